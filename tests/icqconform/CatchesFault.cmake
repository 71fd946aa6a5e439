# Runs the conformance kit against the faulty server with FAULT and checks its report: each
# of CHECKS fails and the exit status is 1; with the fault "none", nothing fails and the exit
# status is 0.
#   cmake -DKIT=... -DSERVER=... -DFAULT=... -DSOCKET=... -DCHECKS=a,b -P CatchesFault.cmake
execute_process(COMMAND ${KIT} --socket ${SOCKET} --quick --wait-ms 2000
                        --driver "${SERVER} --socket ${SOCKET} --fault ${FAULT}"
                OUTPUT_VARIABLE report RESULT_VARIABLE status)
message("${report}")
if(FAULT STREQUAL "none")
  string(FIND "${report}" "\nFAIL " failed)
  if(NOT failed EQUAL -1 OR NOT status EQUAL 0)
    message(FATAL_ERROR "the kit failed a server without a fault (exit status ${status})")
  endif()
  return()
endif()
string(REPLACE "," ";" CHECKS "${CHECKS}")
foreach(check IN LISTS CHECKS)
  string(FIND "${report}" "\nFAIL ${check} [" at)
  if(at LESS 0)
    message(FATAL_ERROR "the kit did not report FAIL ${check} against the fault ${FAULT}")
  endif()
endforeach()
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the kit's exit status is ${status}, not 1")
endif()
