# Runs a program that makes a shipped file into the build tree and fails
# when the result differs from the shipped copy.
#   MAKER, ARGS (separated by "|"; the output path last), OUT, SHIPPED
string(REPLACE "|" ";" args "${ARGS}")
file(REMOVE ${OUT})
execute_process(COMMAND ${MAKER} ${args} ${OUT} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${MAKER} failed (${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${SHIPPED} RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  message(FATAL_ERROR "${SHIPPED} is out of date: ${MAKER} now makes ${OUT}")
endif()
