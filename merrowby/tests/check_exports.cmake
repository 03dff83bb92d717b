# Checks the dynamic symbol table of libMerrowby.so: exactly the fourteen exports are defined
# there, as C++ names of their declarations. Run as: cmake -DNM=<nm> -DLIB=<library> -P check_exports.cmake
execute_process(COMMAND ${NM} -D -C --defined-only ${LIB}
  OUTPUT_VARIABLE table ERROR_VARIABLE errors RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed (${rc}): ${errors}")
endif()
message(STATUS "nm -D -C --defined-only ${LIB}:\n${table}")
string(REPLACE "\n" ";" lines "${table}")
set(functions "")
set(others "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
    if(CMAKE_MATCH_1 STREQUAL "T")
      list(APPEND functions "${CMAKE_MATCH_2}")
    else()
      list(APPEND others "${CMAKE_MATCH_1} ${CMAKE_MATCH_2}")
    endif()
  endif()
endforeach()
list(SORT functions)
set(expected
  "MERROWBY_CONN_SERVER(int, int)"
  "MERROWBY_DISCON_SERVER(int, int)"
  "MERROWBY_FIND_IMEI_STD_CONN(int, int, wchar_t const*, wchar_t const*, tagSQL_RECORD_SET_S*)"
  "MERROWBY_FIND_MO_STD_CONN(int, int, wchar_t const*, tagSQL_RECORD_SET_S*)"
  "MERROWBY_FREE_ALL()"
  "MERROWBY_GET_STATUS_IDX(wchar_t const*)"
  "MERROWBY_GET_STATUS_NAME(int, CStringT<wchar_t>*)"
  "MERROWBY_INIT_FIRST()"
  "MERROWBY_LOAD_ARG(int, tagVesk_PROG_ARG*)"
  "MERROWBY_LOAD_SERVER_PARAMS(int, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*)"
  "MERROWBY_UPDATE_HISTORY_STD_CONN(int, int, wchar_t const*, wchar_t const*, bool, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*)"
  "MERROWBY_UPDATE_IMEI_STD_CONN(int, int, wchar_t const*, wchar_t const*, tagSQL_RECORD_SET_S*)"
  "MERROWBY_UPDATE_PIN_TEST(int, char*, int)"
  "MERROWBY_UPLOAD_HISTORY_STD_CONN(int, int, wchar_t const*, bool, wchar_t const*, wchar_t const*, wchar_t const*, wchar_t const*)")
list(SORT expected)
if(NOT functions STREQUAL expected)
  message(FATAL_ERROR "exported functions are '${functions}', expected '${expected}'")
endif()
if(others)
  message(FATAL_ERROR "further symbols are exported: ${others}")
endif()
