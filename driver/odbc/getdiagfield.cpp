// SQLGetDiagField.
#include "diagheader.h"
#include "entry.h"

namespace {
const char source[] = "getdiagfield";
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                  SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo, SQLSMALLINT BufferLength,
                                  SQLSMALLINT* StringLength) {
    TRACE_CALL(source, "SQLGetDiagField( %i, %h, %i, %i, %p, %i, %p )", HandleType, Handle, RecNumber, DiagIdentifier,
               DiagInfo, BufferLength, static_cast<void*>(StringLength));
    ErrorHeader* diag = diag_header(HandleType, Handle);
    if (!diag) return TRACE_RETURN(source, "SQLGetDiagField", SQL_INVALID_HANDLE);
    int rc = GetDiagField(HandleType, diag, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
    SQLRETURN result = rc == 100 ? SQL_NO_DATA : rc < 0 ? SQL_ERROR : rc == 1 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    return TRACE_RETURN(source, "SQLGetDiagField", result);
}
