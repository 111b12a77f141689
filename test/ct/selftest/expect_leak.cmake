# SPDX-License-Identifier: Apache-2.0
# Runs COMMAND (valgrind with the ct options, then a leaking program) and passes only when
# valgrind failed the run with exit code 1, reported EXPECT, and traced it to the poisoned secret.
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 1)
  message(FATAL_ERROR "expected valgrind to fail the run with 1, got '${rc}':\n${out}\n${err}")
endif()
string(FIND "${err}" "${EXPECT}" _at)
if(_at EQUAL -1)
  message(FATAL_ERROR "valgrind did not report '${EXPECT}':\n${err}")
endif()
if(NOT err MATCHES "Uninitialised value was created by a client request")
  message(FATAL_ERROR "the report does not trace back to the poisoned secret:\n${err}")
endif()
message(STATUS "leak caught as expected")
