# Runs the conformance kit against the faulty server with FAULT and checks its report: each
# of CHECKS fails (or, for the fault "none", passes), and the exit status says so.
#   cmake -DKIT=... -DSERVER=... -DFAULT=... -DSOCKET=... -DCHECKS=a,b -P CatchesFault.cmake
execute_process(COMMAND ${KIT} --socket ${SOCKET} --quick --wait-ms 1500 --flood 20
                        --driver "${SERVER} --socket ${SOCKET} --fault ${FAULT}"
                OUTPUT_VARIABLE report RESULT_VARIABLE status)
message("${report}")
if(FAULT STREQUAL "none")
  set(verdict PASS)
else()
  set(verdict FAIL)
endif()
string(REPLACE "," ";" CHECKS "${CHECKS}")
foreach(check IN LISTS CHECKS)
  string(FIND "${report}" "\n${verdict} ${check} [" at)
  if(at LESS 0)
    message(FATAL_ERROR "the kit did not report ${verdict} ${check} against the fault ${FAULT}")
  endif()
endforeach()
# The server never pushes a notification, so the notification checks fail even without a
# fault: the status is 1 either way, never 0 or 2.
if(NOT status EQUAL 1)
  message(FATAL_ERROR "the kit's exit status is ${status}, not 1")
endif()
