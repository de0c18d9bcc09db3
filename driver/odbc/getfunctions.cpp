// SQLGetFunctions: which ODBC functions the driver provides.
#include "entry.h"
#include "statetransitions.h"

#include <cstring>

namespace {

// Tells an application which functions it may call, from one table of identifiers. SQLGetFunctions
// passes through dbc_entry to get_functions_internal, which answers in one of three shapes: a
// bitmap, an array of 100 flags or a single flag. All three are derived from the same table, so
// they agree wherever an identifier can be expressed in each.
const char source[] = "getfunctions";

// One row of the table. The lookups compare only the identifier; the address is there to make the
// linker resolve the function.
struct provided_function {
    SQLUSMALLINT id;   // SQL_API identifier
    const void* entry; // the exported function
};

// Every ODBC function the library exports, by its SQL_API identifier (the
// wide forms share their narrow form's). SQLBulkOperations is exported but
// not offered: it only refuses. Each entry takes the function's
// address, so a function claimed here and not built fails the link; the
// driver's tests check the converse against the built library.
const provided_function provided[] = {
    {SQL_API_SQLGETFUNCTIONS, reinterpret_cast<const void*>(&SQLGetFunctions)},
    {SQL_API_SQLGETINFO, reinterpret_cast<const void*>(&SQLGetInfo)},
    {SQL_API_SQLALLOCHANDLESTD, reinterpret_cast<const void*>(&SQLAllocHandleStd)},
    {SQL_API_SQLALLOCHANDLE, reinterpret_cast<const void*>(&SQLAllocHandle)},
    {SQL_API_SQLFREEHANDLE, reinterpret_cast<const void*>(&SQLFreeHandle)},
    {SQL_API_SQLGETDIAGFIELD, reinterpret_cast<const void*>(&SQLGetDiagField)},
    {SQL_API_SQLGETDIAGREC, reinterpret_cast<const void*>(&SQLGetDiagRec)},
    {SQL_API_SQLGETENVATTR, reinterpret_cast<const void*>(&SQLGetEnvAttr)},
    {SQL_API_SQLSETENVATTR, reinterpret_cast<const void*>(&SQLSetEnvAttr)},
    {SQL_API_SQLCONNECT, reinterpret_cast<const void*>(&SQLConnect)},
    {SQL_API_SQLDRIVERCONNECT, reinterpret_cast<const void*>(&SQLDriverConnect)},
    {SQL_API_SQLBROWSECONNECT, reinterpret_cast<const void*>(&SQLBrowseConnect)},
    {SQL_API_SQLDISCONNECT, reinterpret_cast<const void*>(&SQLDisconnect)},
    {SQL_API_SQLENDTRAN, reinterpret_cast<const void*>(&SQLEndTran)},
    {SQL_API_SQLBINDPARAMETER, reinterpret_cast<const void*>(&SQLBindParameter)},
    {SQL_API_SQLNUMPARAMS, reinterpret_cast<const void*>(&SQLNumParams)},
    {SQL_API_SQLDESCRIBEPARAM, reinterpret_cast<const void*>(&SQLDescribeParam)},
    {SQL_API_SQLGETCONNECTATTR, reinterpret_cast<const void*>(&SQLGetConnectAttr)},
    {SQL_API_SQLSETCONNECTATTR, reinterpret_cast<const void*>(&SQLSetConnectAttr)},
    {SQL_API_SQLGETSTMTATTR, reinterpret_cast<const void*>(&SQLGetStmtAttr)},
    {SQL_API_SQLSETSTMTATTR, reinterpret_cast<const void*>(&SQLSetStmtAttr)},
    {SQL_API_SQLGETDESCFIELD, reinterpret_cast<const void*>(&SQLGetDescField)},
    {SQL_API_SQLSETDESCFIELD, reinterpret_cast<const void*>(&SQLSetDescField)},
    {SQL_API_SQLGETDESCREC, reinterpret_cast<const void*>(&SQLGetDescRec)},
    {SQL_API_SQLSETDESCREC, reinterpret_cast<const void*>(&SQLSetDescRec)},
    {SQL_API_SQLCOPYDESC, reinterpret_cast<const void*>(&SQLCopyDesc)},
    {SQL_API_SQLBINDCOL, reinterpret_cast<const void*>(&SQLBindCol)},
    {SQL_API_SQLNUMRESULTCOLS, reinterpret_cast<const void*>(&SQLNumResultCols)},
    {SQL_API_SQLDESCRIBECOL, reinterpret_cast<const void*>(&SQLDescribeCol)},
    {SQL_API_SQLCOLATTRIBUTE, reinterpret_cast<const void*>(&SQLColAttribute)},
    {SQL_API_SQLGETDATA, reinterpret_cast<const void*>(&SQLGetData)},
    {SQL_API_SQLPREPARE, reinterpret_cast<const void*>(&SQLPrepare)},
    {SQL_API_SQLEXECUTE, reinterpret_cast<const void*>(&SQLExecute)},
    {SQL_API_SQLEXECDIRECT, reinterpret_cast<const void*>(&SQLExecDirect)},
    {SQL_API_SQLNATIVESQL, reinterpret_cast<const void*>(&SQLNativeSql)},
    {SQL_API_SQLPARAMDATA, reinterpret_cast<const void*>(&SQLParamData)},
    {SQL_API_SQLPUTDATA, reinterpret_cast<const void*>(&SQLPutData)},
    {SQL_API_SQLFETCH, reinterpret_cast<const void*>(&SQLFetch)},
    {SQL_API_SQLFETCHSCROLL, reinterpret_cast<const void*>(&SQLFetchScroll)},
    {SQL_API_SQLEXTENDEDFETCH, reinterpret_cast<const void*>(&SQLExtendedFetch)},
    {SQL_API_SQLMORERESULTS, reinterpret_cast<const void*>(&SQLMoreResults)},
    {SQL_API_SQLROWCOUNT, reinterpret_cast<const void*>(&SQLRowCount)},
    {SQL_API_SQLCANCEL, reinterpret_cast<const void*>(&SQLCancel)},
    {SQL_API_SQLCLOSECURSOR, reinterpret_cast<const void*>(&SQLCloseCursor)},
    {SQL_API_SQLFREESTMT, reinterpret_cast<const void*>(&SQLFreeStmt)},
    {SQL_API_SQLGETCURSORNAME, reinterpret_cast<const void*>(&SQLGetCursorName)},
    {SQL_API_SQLSETCURSORNAME, reinterpret_cast<const void*>(&SQLSetCursorName)},
    {SQL_API_SQLSETPOS, reinterpret_cast<const void*>(&SQLSetPos)},
    {SQL_API_SQLTABLES, reinterpret_cast<const void*>(&SQLTables)},
    {SQL_API_SQLCOLUMNS, reinterpret_cast<const void*>(&SQLColumns)},
    {SQL_API_SQLCOLUMNPRIVILEGES, reinterpret_cast<const void*>(&SQLColumnPrivileges)},
    {SQL_API_SQLFOREIGNKEYS, reinterpret_cast<const void*>(&SQLForeignKeys)},
    {SQL_API_SQLPRIMARYKEYS, reinterpret_cast<const void*>(&SQLPrimaryKeys)},
    {SQL_API_SQLPROCEDURES, reinterpret_cast<const void*>(&SQLProcedures)},
    {SQL_API_SQLPROCEDURECOLUMNS, reinterpret_cast<const void*>(&SQLProcedureColumns)},
    {SQL_API_SQLSPECIALCOLUMNS, reinterpret_cast<const void*>(&SQLSpecialColumns)},
    {SQL_API_SQLSTATISTICS, reinterpret_cast<const void*>(&SQLStatistics)},
    {SQL_API_SQLTABLEPRIVILEGES, reinterpret_cast<const void*>(&SQLTablePrivileges)},
    {SQL_API_SQLGETTYPEINFO, reinterpret_cast<const void*>(&SQLGetTypeInfo)},
    // ODBC 2 (SQL_API_SQLCOLATTRIBUTES is SQLColAttribute's identifier).
    {SQL_API_SQLALLOCENV, reinterpret_cast<const void*>(&SQLAllocEnv)},
    {SQL_API_SQLALLOCCONNECT, reinterpret_cast<const void*>(&SQLAllocConnect)},
    {SQL_API_SQLALLOCSTMT, reinterpret_cast<const void*>(&SQLAllocStmt)},
    {SQL_API_SQLFREEENV, reinterpret_cast<const void*>(&SQLFreeEnv)},
    {SQL_API_SQLFREECONNECT, reinterpret_cast<const void*>(&SQLFreeConnect)},
    {SQL_API_SQLTRANSACT, reinterpret_cast<const void*>(&SQLTransact)},
    {SQL_API_SQLERROR, reinterpret_cast<const void*>(&SQLError)},
    {SQL_API_SQLSETCONNECTOPTION, reinterpret_cast<const void*>(&SQLSetConnectOption)},
    {SQL_API_SQLGETCONNECTOPTION, reinterpret_cast<const void*>(&SQLGetConnectOption)},
    {SQL_API_SQLSETSTMTOPTION, reinterpret_cast<const void*>(&SQLSetStmtOption)},
    {SQL_API_SQLGETSTMTOPTION, reinterpret_cast<const void*>(&SQLGetStmtOption)},
    {SQL_API_SQLSETPARAM, reinterpret_cast<const void*>(&SQLSetParam)},
    {SQL_API_SQLBINDPARAM, reinterpret_cast<const void*>(&SQLBindParam)},
    {SQL_API_SQLPARAMOPTIONS, reinterpret_cast<const void*>(&SQLParamOptions)},
    {SQL_API_SQLSETSCROLLOPTIONS, reinterpret_cast<const void*>(&SQLSetScrollOptions)},
};

// A linear search, so the order of the rows does not matter. An identifier without a row, such as
// that of SQLBulkOperations, is answered as not provided.
bool is_provided(SQLUSMALLINT id) {
    for (const provided_function& f : provided)
        if (f.id == id) return true;
    return false;
}

// The FunctionId sets how much is written, and no length is passed to check it against. The caller
// must supply SQL_API_ODBC3_ALL_FUNCTIONS_SIZE elements for the bitmap, 100 for the older array,
// and one for a single function.
SQLRETURN get_functions_internal(Connection* dbc, SQLUSMALLINT function, SQLUSMALLINT* supported) {
    // Runs before the pointer test, so a call made in the wrong state reports that even when
    // Supported is null.
    if (dbc_state_transition(STATE_APPLY, dbc, SQL_API_SQLGETFUNCTIONS, function) < 0) return SQL_ERROR;
    if (!supported) return post_error(dbc->diag, diag_state::null_pointer);

    // The two special identifiers must be recognised before the single lookup: neither names a
    // function, and both would otherwise be answered as not provided.
    if (function == SQL_API_ODBC3_ALL_FUNCTIONS) {
        // Clears the whole bitmap first, because the loop only sets bits and the caller's memory
        // may hold anything. The size is in elements, hence the multiplication.
        std::memset(supported, 0, SQL_API_ODBC3_ALL_FUNCTIONS_SIZE * sizeof *supported);
        // Sixteen identifiers share an element: the upper bits of the identifier choose the
        // element and the low four choose the bit. SQLGetInfo is 45, so 45 >> 4 = 2 and 45 & 15 =
        // 13 set bit 13 of element 2; SQLAllocHandle is 1001 and sets bit 9 of element 62. The
        // SQL_FUNC_EXISTS macro of the ODBC headers reads this layout, so it cannot change.
        for (const provided_function& f : provided) supported[f.id >> 4] |= static_cast<SQLUSMALLINT>(1 << (f.id & 15));
    } else if (function == SQL_API_ALL_FUNCTIONS) {
        // The ODBC 2 form has one element for each identifier from 0 to 99 instead of a bit.
        std::memset(supported, 0, 100 * sizeof *supported);
        // The bound keeps writes inside the array. SQLAllocHandle, with identifier 1001, has no
        // element here and can be reported only by the bitmap or by a single query.
        for (const provided_function& f : provided)
            if (f.id < 100) supported[f.id] = SQL_TRUE;
    } else {
        // Exactly one element is written, so a pointer to a single variable is enough.
        supported[0] = is_provided(function) ? SQL_TRUE : SQL_FALSE;
    }
    return SQL_SUCCESS;
}

} // namespace

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId, SQLUSMALLINT* Supported) {
    return dbc_entry(ODBC_CALL("SQLGetFunctions", SQL_API_SQLGETFUNCTIONS, "( %h, %i, %p )", ConnectionHandle,
                               FunctionId, static_cast<void*>(Supported)),
                     ConnectionHandle,
                     [&](Connection* dbc) { return get_functions_internal(dbc, FunctionId, Supported); });
}
