# SPDX-License-Identifier: Apache-2.0
# Fails unless the library's dynamic symbol table defines exactly the ISAPI
# entry points it serves (besides the usual linker-made section symbols), and
# when the library holds the tests' system-call fault injection.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND names ${name})
endforeach()
list(SORT names)
if(NOT names STREQUAL "GetExtensionVersion;HttpExtensionProc;TerminateExtension")
  message(FATAL_ERROR "unexpected exports: ${names}")
endif()
message(STATUS "exports: ${names}")

execute_process(COMMAND nm -C --defined-only ${LIB} OUTPUT_VARIABLE all RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]*platform::seam::[^\n]*" injection "${all}")
if(injection)
  message(FATAL_ERROR "the library holds the tests' fault injection: ${injection}")
endif()
