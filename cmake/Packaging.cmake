# The manual page and the shell completions, generated from the command tree
# at build time.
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
