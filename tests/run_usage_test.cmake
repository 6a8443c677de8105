# Runs kvohost with one command line and checks its exit status and output:
#   ARGS    the arguments, separated by "|"
#   STATUS  the expected exit status
#   EXPECT  texts that must appear in the output, in this order, separated by "|"
#   REJECT  (optional) texts that must not appear anywhere, separated by "|"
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
string(REPLACE "|" ";" expected "${EXPECT}")
set(rest "${all}")
foreach(text IN LISTS expected)
  string(FIND "${rest}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "expected text not found (in order): ${text}\n--- output ---\n${all}")
  endif()
  string(LENGTH "${text}" len)
  math(EXPR after "${at} + ${len}")
  string(SUBSTRING "${rest}" ${after} -1 rest)
endforeach()
string(REPLACE "|" ";" rejected "${REJECT}")
foreach(text IN LISTS rejected)
  string(FIND "${all}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "unexpected text found: ${text}\n--- output ---\n${all}")
  endif()
endforeach()
