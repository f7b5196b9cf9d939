# SPDX-License-Identifier: Apache-2.0
# The tree's version, one for every program and package, ordered as dpkg
# orders versions so that a newer build installed over an older one is an
# upgrade:
#   a commit tagged v1.2                      1.2
#   N commits after the tag v1.2              1.2+git<N>.g<hash>
#   a repository without such a tag           <VERSION>+git<N>.g<hash>, N
#                                             counting every commit
#   no repository (a source archive)          the VERSION file's text
#
#   include(cmake/version.cmake) then quaxel_version(OUT SOURCE_DIR)
#   cmake -DSOURCE_DIR=DIR -P cmake/version.cmake   prints it
function(quaxel_version out source_dir)
  file(STRINGS "${source_dir}/VERSION" base LIMIT_COUNT 1)
  string(STRIP "${base}" base)
  if(NOT base MATCHES "^[0-9][0-9A-Za-z.]*$")
    message(FATAL_ERROR "${source_dir}/VERSION: '${base}' is not a version such as 1.2")
  endif()
  set(version "${base}")
  find_package(Git QUIET)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=10 HEAD
                    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE hash
                    RESULT_VARIABLE not_a_repository OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    set(not_a_repository 1)
  endif()
  if(NOT not_a_repository)
    execute_process(COMMAND "${GIT_EXECUTABLE}" describe --tags --match "v[0-9]*" --long --abbrev=10
                    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE described
                    RESULT_VARIABLE untagged OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(NOT untagged AND described MATCHES "^v(.+)-([0-9]+)-g([0-9a-f]+)$")
      set(version "${CMAKE_MATCH_1}")
      if(NOT CMAKE_MATCH_2 EQUAL 0)
        string(APPEND version "+git${CMAKE_MATCH_2}.g${CMAKE_MATCH_3}")
      endif()
    else()
      execute_process(COMMAND "${GIT_EXECUTABLE}" rev-list --count HEAD
                      WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE count
                      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      string(APPEND version "+git${count}.g${hash}")
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

# The files whose change means another commit: configuring again after a
# commit picks up its version.
function(quaxel_version_watch source_dir)
  find_package(Git QUIET)
  if(NOT GIT_EXECUTABLE)
    return()
  endif()
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --symbolic-full-name HEAD
                  WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE ref
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  foreach(name HEAD ${ref} packed-refs)
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path "${name}"
                    WORKING_DIRECTORY "${source_dir}" OUTPUT_VARIABLE path
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(path AND EXISTS "${path}")
      set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${path}")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  quaxel_version(version "${SOURCE_DIR}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${version}")
endif()
