# SPDX-License-Identifier: Apache-2.0
# Manual pages quaxel-host(8) and quaxel-check(8), written by help2man from
# the built programs' own --help and --version, so that they list exactly
# the options the programs take. QUAXEL_MAN_PAGES: AUTO makes them when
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
  foreach(program quaxel-host quaxel-check)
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
