# Fails when the driver library exports anything but ODBC entry points and
# the few functions other deliverables call by name, or when one of the
# ODBC 2 and wide-character entry points that applications call is missing,
# or a wide entry point lacks its narrow form.
cmake_policy(SET CMP0057 NEW)
set(required
  SQLAllocEnv SQLAllocConnect SQLAllocStmt SQLFreeEnv SQLFreeConnect SQLTransact
  SQLSetConnectOption SQLSetConnectOptionW SQLGetConnectOption SQLGetConnectOptionW
  SQLSetStmtOption SQLGetStmtOption SQLColAttributes SQLColAttributesW SQLParamOptions
  SQLSetScrollOptions SQLSetParam SQLBindParam SQLError SQLExtendedFetch
  SQLConnectW SQLDriverConnectW SQLExecDirectW SQLPrepareW SQLNativeSqlW
  SQLGetCursorNameW SQLSetCursorName SQLSetCursorNameW SQLDescribeColW SQLColAttributeW
  SQLGetDiagRecW SQLGetDiagFieldW SQLGetInfoW SQLGetConnectAttrW SQLSetConnectAttrW
  SQLGetStmtAttrW SQLSetStmtAttrW SQLGetDescFieldW SQLSetDescFieldW SQLGetDescRecW
  SQLTablesW SQLColumnsW SQLColumnPrivilegesW SQLForeignKeysW SQLPrimaryKeysW
  SQLProceduresW SQLProcedureColumnsW SQLSpecialColumnsW SQLStatisticsW
  SQLTablePrivilegesW SQLGetTypeInfoW)
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REPLACE "\n" ";" lines "${symbols}")
set(count 0)
set(exported "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE "^[0-9a-f]+ [A-Za-z] " "" name "${line}")
  if(NOT name MATCHES "^(SQL[A-Za-z]+|driver_test)$")
    message(FATAL_ERROR "unexpected export from the driver: ${name}")
  endif()
  list(APPEND exported "${name}")
  math(EXPR count "${count} + 1")
endforeach()
# Every wide entry point has its narrow form: an ANSI application has no
# other way to the function.
foreach(name IN LISTS exported)
  if(name MATCHES "^(SQL[A-Za-z]+)W$")
    if(NOT CMAKE_MATCH_1 IN_LIST exported)
      message(FATAL_ERROR "the driver exports ${name} without ${CMAKE_MATCH_1}")
    endif()
  endif()
endforeach()
foreach(name IN LISTS required)
  if(NOT name IN_LIST exported)
    message(FATAL_ERROR "the driver does not export ${name}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "the driver exports nothing")
endif()
message(STATUS "${count} exports, all ODBC entry points")
