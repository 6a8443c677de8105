# Runs kvohost with a bad command line and checks that it refuses it:
#   ARGS    the arguments, separated by "|"
#   STATUS  the expected exit status
#   EXPECT  text that must appear in the output
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${KVOHOST} ${args}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                INPUT_FILE /dev/null
                TIMEOUT 60)
set(all "${out}${err}")
if(NOT "${status}" STREQUAL "${STATUS}")
  message(FATAL_ERROR "exit status ${status}, expected ${STATUS}\n--- output ---\n${all}")
endif()
string(FIND "${all}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "expected text not found: ${EXPECT}\n--- output ---\n${all}")
endif()
