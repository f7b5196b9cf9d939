# SPDX-License-Identifier: Apache-2.0
# Manual pages quaxel-host(8), quaxel-check(8) and quaxel-webhook(8), written by help2man from
# the built programs' own --help and --version, so that they list exactly
# the options the programs take, and upload.ini(5) from the README. QUAXEL_MAN_PAGES: AUTO makes them when
# help2man is installed, ON requires it (the packages), OFF skips them.
set(QUAXEL_MAN_PAGES AUTO CACHE STRING "Make the manual pages with help2man: AUTO, ON or OFF")
set_property(CACHE QUAXEL_MAN_PAGES PROPERTY STRINGS AUTO ON OFF)
find_program(QUAXEL_HELP2MAN help2man)
if(QUAXEL_MAN_PAGES STREQUAL "ON" AND NOT QUAXEL_HELP2MAN)
  message(FATAL_ERROR "QUAXEL_MAN_PAGES=ON needs help2man (apt-get install help2man)")
endif()

if(NOT QUAXEL_MAN_PAGES STREQUAL "OFF" AND QUAXEL_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
  set(man_dir "${CMAKE_SOURCE_DIR}/deploy/man")
  set(pages)
  foreach(program quaxel-host quaxel-check quaxel-webhook)
    if(TARGET ${program})
      set(page "${CMAKE_BINARY_DIR}/man/${program}.8")
      add_custom_command(OUTPUT "${page}"
        COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
        COMMAND sh "${man_dir}/make-man-page.sh" "$<TARGET_FILE:${program}>"
                "${man_dir}/${program}.h2m" "${page}"
        DEPENDS ${program} "${man_dir}/make-man-page.sh" "${man_dir}/${program}.h2m"
        COMMENT "Writing the manual page ${program}(8)" VERBATIM)
      list(APPEND pages "${page}")
    endif()
  endforeach()
  add_custom_target(man-pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man8")
endif()

# upload.ini(5), from the README's configuration table (one description of
# the keys for both); needs only Python.
find_package(Python3 COMPONENTS Interpreter)
if(NOT QUAXEL_MAN_PAGES STREQUAL "OFF" AND Python3_Interpreter_FOUND)
  set(QUAXEL_CONFIG_PAGE "${CMAKE_BINARY_DIR}/man/upload.ini.5")
  add_custom_command(OUTPUT "${QUAXEL_CONFIG_PAGE}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/man"
    COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/deploy/man/config-page.py"
            "${CMAKE_SOURCE_DIR}/README.md" "${QUAXEL_CONFIG_PAGE}"
    DEPENDS "${CMAKE_SOURCE_DIR}/deploy/man/config-page.py" "${CMAKE_SOURCE_DIR}/README.md"
    COMMENT "Writing the manual page upload.ini(5)" VERBATIM)
  add_custom_target(config-man-page ALL DEPENDS "${QUAXEL_CONFIG_PAGE}")
  install(FILES "${QUAXEL_CONFIG_PAGE}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man5")
  # The page says what the README's table says, and the table has a row for
  # every key the extension reads.
  if(QUAXEL_TESTS)
    add_test(NAME config_manual_page
      COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/deploy/man/config-page.py" --check
              "${CMAKE_SOURCE_DIR}/README.md" "${CMAKE_SOURCE_DIR}/config/config_keys.h" "${QUAXEL_CONFIG_PAGE}")
    set_tests_properties(config_manual_page PROPERTIES LABELS unit)
  endif()
elseif(QUAXEL_MAN_PAGES STREQUAL "ON")
  message(FATAL_ERROR "QUAXEL_MAN_PAGES=ON needs python3 for upload.ini(5)")
endif()
