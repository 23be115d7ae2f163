# Installation and the Debian package: the program, its manual page and shell
# completions (both generated from the command tree at build time), the
# documentation with the examples, and CPack's DEB settings. Their tests are
# declared in tests/CMakeLists.txt.
#
#   cmake --install build --prefix /usr/local      (DESTDIR works too)
#   cd build && cpack -G DEB                        (scripts/package wraps it)
include(GNUInstallDirs)

# --- generated files

add_executable(chanvet-gendocs tools/gendocs.cpp)
target_link_libraries(chanvet-gendocs PRIVATE chanvet_cmd)

# The date in the page's footer; SOURCE_DATE_EPOCH, when set, fixes it.
string(TIMESTAMP CHANVET_MAN_DATE "%Y-%m-%d" UTC)
set(CHANVET_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(CHANVET_MAN_PAGE ${CHANVET_GENERATED_DIR}/chanvet.1)
add_custom_command(
  OUTPUT ${CHANVET_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CHANVET_GENERATED_DIR}
  COMMAND chanvet-gendocs man --version ${PROJECT_VERSION} --date ${CHANVET_MAN_DATE}
          --output ${CHANVET_MAN_PAGE}
  DEPENDS chanvet-gendocs
  COMMENT "Writing the chanvet(1) manual page"
  VERBATIM)
set(_generated ${CHANVET_MAN_PAGE})
foreach(_shell bash zsh fish)
  set(_out ${CHANVET_GENERATED_DIR}/completion.${_shell})
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CHANVET_GENERATED_DIR}
    COMMAND chanvet-gendocs completion ${_shell} --output ${_out}
    DEPENDS chanvet-gendocs
    COMMENT "Writing the ${_shell} completion of chanvet"
    VERBATIM)
  list(APPEND _generated ${_out})
endforeach()
add_custom_target(chanvet_docs ALL DEPENDS ${_generated})

# The changelog of the documentation folder, in Debian's format (the package
# keeps it as changelog.gz); its date is the build's, as the manual page's.
set(CHANVET_PACKAGE_MAINTAINER "chanvet developers <chanvet@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
string(TIMESTAMP CHANVET_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(CHANVET_CHANGELOG ${CHANVET_GENERATED_DIR}/changelog)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${CHANVET_CHANGELOG} @ONLY)

# --- the local stream server of the demo (not installed)

add_executable(chanvet-demo-server examples/demo/streamserver.cpp)
target_link_libraries(chanvet-demo-server PRIVATE Threads::Threads)

# --- install rules

install(TARGETS chanvet RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CHANVET_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CHANVET_GENERATED_DIR}/completion.bash
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME chanvet)
install(FILES ${CHANVET_GENERATED_DIR}/completion.zsh
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions RENAME _chanvet)
install(FILES ${CHANVET_GENERATED_DIR}/completion.fish
        DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d RENAME chanvet.fish)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)
install(FILES ${CHANVET_CHANGELOG} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN demo EXCLUDE)

# --- the Debian package

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chanvet)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR chanvet)
set(CPACK_PACKAGE_CONTACT ${CHANVET_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "IPTV playlist checker")
# Lines of at most 79 characters: the control file puts a blank before each.
set(CPACK_PACKAGE_DESCRIPTION
    "chanvet gathers extended M3U playlists from files, URLs and a registry of\n"
    "named playlists, probes every channel's stream with a short ranged HTTP GET,\n"
    "thousands at a time, tags the channels by regular expression rules and\n"
    "reports which channels still play, as log lines and as a JSON document.\n"
    "Results can be kept in Redis. It is made to run from a shell, cron or a\n"
    "systemd timer.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CHANVET_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: from the libraries the program links, as dpkg-shlibdeps finds them
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ca-certificates)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, jq, redis-server")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Debian keeps manual pages and the changelog compressed.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/compress_man_pages.cmake)
include(CPack)
