# Runs one script test through kvohost with a fresh user folder and compares
# what matters with the expectations kept beside the script:
#   NAME.exit    the expected exit status (default 0)
#   NAME.expect  lines that must appear, in order, in the combined output
#   NAME.reject  lines that must not appear anywhere in the output
# OPTIONS (optional) are kvohost options put before the script.
get_filename_component(dir ${SCRIPT} DIRECTORY)
get_filename_component(name ${SCRIPT} NAME_WE)
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR}/user)
execute_process(COMMAND ${KVOHOST} --user-path ${WORKDIR}/user ${OPTIONS} ${SCRIPT} ${WORKDIR}
                WORKING_DIRECTORY ${WORKDIR}
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err
                TIMEOUT 300)
set(all "${out}${err}")
set(expected_status 0)
if(EXISTS ${dir}/${name}.exit)
  file(STRINGS ${dir}/${name}.exit expected_status LIMIT_COUNT 1)
endif()
if(NOT "${status}" STREQUAL "${expected_status}")
  message(FATAL_ERROR "exit status ${status}, expected ${expected_status}\n--- output ---\n${all}")
endif()
if(EXISTS ${dir}/${name}.expect)
  file(STRINGS ${dir}/${name}.expect lines)
  set(rest "${all}")
  foreach(line IN LISTS lines)
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "expected line not found (in order): ${line}\n--- output ---\n${all}")
    endif()
    string(LENGTH "${line}" len)
    math(EXPR after "${at} + ${len}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endforeach()
endif()
if(EXISTS ${dir}/${name}.reject)
  file(STRINGS ${dir}/${name}.reject lines)
  foreach(line IN LISTS lines)
    string(FIND "${all}" "${line}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "unexpected line found: ${line}\n--- output ---\n${all}")
    endif()
  endforeach()
endif()
