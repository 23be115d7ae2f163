# Installation: the program, its manual page and shell completions (both
# generated from the command tree at build time) and the documentation with
# the examples.
#
#   cmake --install build --prefix /usr/local      (DESTDIR works too)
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
install(DIRECTORY examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        PATTERN demo EXCLUDE)

# --- tests of the installation, the package and the examples

if(CHANVET_TESTS)
  set(_t ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  add_test(NAME Packaging.Install
           COMMAND bash ${_t}/packaging/install.sh ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(Packaging.Install
                       PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
endif()
