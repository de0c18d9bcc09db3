// SQLGetDiagRec.
#include "diagheader.h"
#include "entry.h"

namespace {
const char source[] = "getdiagrec";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                                SQLSMALLINT* TextLength) {
    TRACE_CALL(source, "SQLGetDiagRec( %i, %h, %i, %p, %p, %p, %i, %p )", HandleType, Handle, RecNumber,
               static_cast<void*>(Sqlstate), static_cast<void*>(NativeError), static_cast<void*>(MessageText),
               BufferLength, static_cast<void*>(TextLength));
    ErrorHeader* diag = diag_header(HandleType, Handle);
    if (!diag) return TRACE_RETURN(source, "SQLGetDiagRec", SQL_INVALID_HANDLE);
    if (BufferLength < 0) return TRACE_RETURN(source, "SQLGetDiagRec", SQL_ERROR);
    int rc = GetDiagRec(diag, RecNumber, reinterpret_cast<char*>(Sqlstate), NativeError,
                        reinterpret_cast<char*>(MessageText), BufferLength, TextLength);
    SQLRETURN result = rc == 100 ? SQL_NO_DATA : rc < 0 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    return TRACE_RETURN(source, "SQLGetDiagRec", result);
}
