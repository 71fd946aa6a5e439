# api_declared_functions(OUT HEADERS COUNT): the names of the functions that the API headers
# declare (ICQAPI_EXPORT ... ICQAPI_CALL NAME(), in OUT; a fatal error unless there are COUNT
# of them, so that a header the scan misreads cannot pass for an empty API. For the scripts
# that check a built library's export list (run with cmake -P).
function(api_declared_functions out headers count)
  set(declared)
  foreach(header IN LISTS headers)
    file(READ ${header} text)
    string(REGEX MATCHALL "ICQAPI_EXPORT[^;(]*ICQAPI_CALL[ \t\r\n]+[A-Za-z_0-9]+[ \t\r\n]*\\("
           declarations "${text}")
    foreach(declaration IN LISTS declarations)
      string(REGEX REPLACE ".*ICQAPI_CALL[ \t\r\n]+([A-Za-z_0-9]+).*" "\\1" name "${declaration}")
      list(APPEND declared ${name})
    endforeach()
  endforeach()
  list(LENGTH declared found)
  if(NOT found EQUAL count)
    message(FATAL_ERROR "found ${found} functions in the headers, not ${count}: ${declared}")
  endif()
  set(${out} ${declared} PARENT_SCOPE)
endfunction()
