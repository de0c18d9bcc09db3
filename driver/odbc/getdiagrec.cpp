// SQLGetDiagRec and SQLGetDiagRecW, and the choice of a handle's header that
// the diagnostic calls share.
#include "async.h"
#include "diagheader.h"
#include "entry.h"
#include "wide.h"

namespace {

// Reads diagnostic records and fields from any of the four handle types. choose_header turns a
// type and handle into an ErrorHeader or a final return code, diagnostics_running holds back the
// header of a statement still executing, and reader_result maps the reader's code to an ODBC one.
// The two internal functions apply these steps in that order and serve both the narrow and the
// wide entry points.
const char source[] = "getdiagrec";

// The header of the handle, or the call's answer when there is none to read.
struct header_choice {
    // Null means there is nothing to read, and rc is then the answer of the whole call.
    ErrorHeader* diag;
    SQLRETURN rc;
};

// A null handle is refused before its type is looked at, so it gives SQL_INVALID_HANDLE even with
// an unknown type. A handle that the as_ function for its type turns into null gives the same
// answer, while an unknown type with a non-null handle gives SQL_ERROR.
header_choice choose_header(SQLSMALLINT type, SQLHANDLE handle) {
    if (!handle) return {nullptr, SQL_INVALID_HANDLE};
    ErrorHeader* diag = nullptr;
    switch (type) {
    case SQL_HANDLE_ENV: if (Environment* e = as_env(handle)) diag = e->diag; break;
    case SQL_HANDLE_DBC: if (Connection* c = as_dbc(handle)) diag = c->diag; break;
    case SQL_HANDLE_STMT: if (Statement* s = as_stmt(handle)) diag = s->diag; break;
    case SQL_HANDLE_DESC: if (Descriptor* d = as_desc(handle)) diag = d->diag; break;
    default: return {nullptr, SQL_ERROR}; // no header to post on
    }
    return {diag, static_cast<SQLRETURN>(diag ? SQL_SUCCESS : SQL_INVALID_HANDLE)};
}

// The readers' codes 0, 1 and 100 have the same values as the ODBC codes they map to. Anything
// else, negative or not, becomes SQL_ERROR.
SQLRETURN reader_result(int rc) {
    switch (rc) {
    case 0: return SQL_SUCCESS;
    case 1: return SQL_SUCCESS_WITH_INFO;
    case 100: return SQL_NO_DATA;
    default: return SQL_ERROR;
    }
}

} // namespace

// Only statements can be running here. The other handle types, and a handle that as_stmt turns
// into null, answer false.
bool diagnostics_running(SQLSMALLINT type, SQLHANDLE handle) {
    Statement* stmt = type == SQL_HANDLE_STMT ? as_stmt(handle) : nullptr;
    return stmt && async_is_running(stmt);
}

SQLRETURN get_diag_rec_internal(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record_number, SQLCHAR* sqlstate,
                                SQLINTEGER* native_error, SQLCHAR* message, SQLSMALLINT buffer_length,
                                SQLSMALLINT* text_length) {
    header_choice h = choose_header(type, handle);
    if (!h.diag) return h.rc;
    // Comes before the length check, so a running statement answers SQL_NO_DATA even for a
    // negative buffer length, and no output is touched.
    if (diagnostics_running(type, handle)) return SQL_NO_DATA;
    if (buffer_length < 0) return SQL_ERROR;
    return reader_result(GetDiagRec(h.diag, record_number, reinterpret_cast<char*>(sqlstate), native_error,
                                    reinterpret_cast<char*>(message), buffer_length, text_length));
}

SQLRETURN get_diag_field_internal(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record_number,
                                  SQLSMALLINT identifier, SQLPOINTER value, SQLSMALLINT buffer_length,
                                  SQLSMALLINT* string_length) {
    header_choice h = choose_header(type, handle);
    if (!h.diag) return h.rc;
    // The header is not read while the statement runs. The return code field is answered through
    // the function's own result, the record count is written as 0, and other fields succeed with
    // the buffer left as it was.
    if (diagnostics_running(type, handle)) {
        if (identifier == SQL_DIAG_RETURNCODE) return SQL_STILL_EXECUTING;
        if (identifier == SQL_DIAG_NUMBER && value) *static_cast<SQLINTEGER*>(value) = 0;
        return SQL_SUCCESS;
    }
    // Unlike the record reader, this one makes no length check of its own and passes buffer_length
    // on unchanged.
    return reader_result(GetDiagField(type, h.diag, record_number, identifier, value, buffer_length, string_length));
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLCHAR* Sqlstate,
                                SQLINTEGER* NativeError, SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                                SQLSMALLINT* TextLength) {
    TRACE_CALL(source, "SQLGetDiagRec( %i, %h, %i, %p, %p, %p, %i, %p )", HandleType, Handle, RecNumber,
               static_cast<void*>(Sqlstate), static_cast<void*>(NativeError), static_cast<void*>(MessageText),
               BufferLength, static_cast<void*>(TextLength));
    return TRACE_RETURN(source, "SQLGetDiagRec",
                        get_diag_rec_internal(HandleType, Handle, RecNumber, Sqlstate, NativeError, MessageText,
                                              BufferLength, TextLength));
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber, SQLWCHAR* Sqlstate,
                                 SQLINTEGER* NativeError, SQLWCHAR* MessageText, SQLSMALLINT BufferLength,
                                 SQLSMALLINT* TextLength) {
    TRACE_CALL(source, "SQLGetDiagRecW( %i, %h, %i, %p, %p, %p, %i, %p )", HandleType, Handle, RecNumber,
               static_cast<void*>(Sqlstate), static_cast<void*>(NativeError), static_cast<void*>(MessageText),
               BufferLength, static_cast<void*>(TextLength));
    // The buffer length counts characters. Reading diagnostics posts none.
    SQLRETURN rc = wide_text_output(nullptr, MessageText, BufferLength, TextLength, 1, wide_answer::text,
                                    [&](void* out, SQLSMALLINT out_length, SQLSMALLINT* length, int*) {
                                        // The state is written in narrow form into the caller's
                                        // wide buffer, to be widened in place afterwards. Its six
                                        // bytes fit, as the buffer has room for six wider
                                        // characters.
                                        return get_diag_rec_internal(HandleType, Handle, RecNumber,
                                                                     reinterpret_cast<SQLCHAR*>(Sqlstate), NativeError,
                                                                     static_cast<SQLCHAR*>(out), out_length, length);
                                    });
    // Six is the five characters of a SQLSTATE plus the terminator. After SQL_NO_DATA or an error
    // there may be no narrow state in the buffer, so widening is limited to success.
    if (SQL_SUCCEEDED(rc)) widen_result(Sqlstate, 6, nullptr, SQL_SUCCESS, 1);
    return TRACE_RETURN(source, "SQLGetDiagRecW", rc);
}
