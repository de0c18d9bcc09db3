// SQLNativeSql and SQLNativeSqlW: a statement parsed and printed back as
// the driver's SQL.
#include "statements.h"
#include "sql_printer.h"
#include "sql92parse.h"
#include "statetransitions.h"
#include "wide.h"

#include <cstring>
#include <string>

namespace {

// Parses a statement and prints the parse tree back into the caller's buffer. The printer hands
// its text piece by piece to native_sql_sink, which stores what fits and counts the rest, so one
// pass gives both the text and its full length. The wide export converts the input to UTF-8, runs
// the same core and has the answer widened. Errors and the truncation warning go to the
// connection's diagnostics.
const char source[] = "nativesql";

// The printed text so far: whole pieces while they fit the buffer less its
// terminator, and the length of all of them.
struct native_sql_output {
    // Null when the caller asks only for the length.
    char* buffer;
    int64_t room; // characters the buffer takes besides its terminator
    int64_t written;
    int64_t total;
    // Once set it stays set, so that no later, shorter piece lands after a gap.
    bool full;
};

int native_sql_sink(const char* piece, void* argument) {
    native_sql_output* out = static_cast<native_sql_output*>(argument);
    const int64_t n = static_cast<int64_t>(std::strlen(piece));
    out->total += n;
    // With room 9 and pieces of 6, 5 and 2 characters, the first is stored, the second would reach
    // 11 and sets full, and the third is dropped although 8 would fit. Written ends at 6 and total
    // at 13.
    if (!out->full && out->buffer && out->written + n <= out->room) {
        std::memcpy(out->buffer + out->written, piece, static_cast<size_t>(n));
        out->written += n;
    } else {
        out->full = true;
    }
    return 0;
}

} // namespace

SQLRETURN native_sql_internal(Connection* dbc, const SQLCHAR* in, SQLINTEGER in_length, SQLCHAR* out,
                              SQLINTEGER buffer_length, SQLINTEGER* out_length) {
    if (!in) return post_error(dbc->diag, diag_state::null_pointer);
    // A length of 0 is accepted as an empty text. The buffer length matters only when there is a
    // buffer, which must then hold at least the terminator.
    if ((in_length < 0 && in_length != SQL_NTS) || (out && buffer_length < 1))
        return post_error(dbc->diag, diag_state::buffer_length);
    if (dbc_state_transition(STATE_CHECK, dbc, SQL_API_SQLNATIVESQL, 0) < 0) return SQL_ERROR;

    const char* chars = reinterpret_cast<const char*>(in);
    // The copy gives the parser a terminated string; a text passed with an explicit length need
    // not end in NUL.
    const std::string text = in_length == SQL_NTS ? std::string(chars) : std::string(chars, static_cast<size_t>(in_length));
    // As for a statement: the parser would stop at the NUL.
    if (text.find('\0') != std::string::npos) {
        return post_error(dbc->diag, diag_state::syntax, "NUL character inside the statement text");
    }
    if (refuse_invalid_text(dbc->diag, text, 0)) return SQL_ERROR;
    // The parse gets a memory handle of its own, so each way out below drops the context with one
    // release.
    mem_handle* memory = tv_mem_alloc_handle(dbc->memory);
    ParseContext* context = memory ? parse_context_new(memory) : nullptr;
    if (!context) {
        if (memory) tv_mem_release_handle(memory);
        return post_error(dbc->diag, diag_state::memory);
    }
    if (sql_parse(context, text.c_str(), 0, nullptr, dbc->case_sensitive) != PARSE_OK) {
        // The error text is taken from the context, so it must be posted before the memory is
        // released.
        post_error(dbc->diag, diag_state::syntax, parse_error_text(context));
        tv_mem_release_handle(memory);
        return SQL_ERROR;
    }
    // A buffer length of 10 gives room 9. Without a buffer the room is 0 and the sink only counts.
    native_sql_output output{reinterpret_cast<char*>(out), out ? int64_t{buffer_length} - 1 : 0, 0, 0, false};
    print_parse_tree(context, native_sql_sink, &output);
    tv_mem_release_handle(memory);
    // Written never exceeds room, which is the buffer length less one, so the terminator stays
    // inside the buffer.
    if (out) out[output.written] = '\0';
    // Reports the length of the whole text, even when it was cut, and caps it at INT32_MAX because
    // the caller's variable has 32 bits.
    if (out_length) *out_length = static_cast<SQLINTEGER>(std::min<int64_t>(output.total, INT32_MAX));
    if (out && output.total > output.written)
        return post_warning(dbc->diag, diag_state::truncated);
    return SQL_SUCCESS;
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                               SQLCHAR* OutStatementText, SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    auto core = [&](Connection* dbc) -> SQLRETURN {
        return native_sql_internal(dbc, InStatementText, TextLength1, OutStatementText, BufferLength, TextLength2Ptr);
    };
    return dbc_entry(ODBC_CALL("SQLNativeSql", SQL_API_SQLNATIVESQL, "( %h, %S, %p, %I, %p )", ConnectionHandle,
                               InStatementText, static_cast<int>(TextLength1), static_cast<void*>(OutStatementText),
                               static_cast<int32_t>(BufferLength), static_cast<void*>(TextLength2Ptr)),
                     ConnectionHandle, core);
}

extern "C" __attribute__((visibility("default")))
SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR* InStatementText, SQLINTEGER TextLength1,
                                SQLWCHAR* OutStatementText, SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
    auto core = [&](Connection* dbc) -> SQLRETURN {
        // Bad arguments go straight to the core, so both forms report the same errors. The empty
        // string only stands for "not null": the core refuses the length before it reads the text.
        if (!InStatementText || (TextLength1 < 0 && TextLength1 != SQL_NTS))
            return native_sql_internal(dbc, InStatementText ? reinterpret_cast<const SQLCHAR*>("") : nullptr,
                                       TextLength1, reinterpret_cast<SQLCHAR*>(OutStatementText), BufferLength,
                                       TextLength2Ptr);
        // The buffer length counts characters; a buffer without room for one
        // is refused by the core.
        return with_utf8_text(InStatementText, TextLength1, dbc->diag, [&](const SQLCHAR* text, SQLINTEGER length) {
            // The cast wide buffer is not written to, because the core returns at its length
            // check.
            if (OutStatementText && BufferLength < 1)
                return native_sql_internal(dbc, text, length, reinterpret_cast<SQLCHAR*>(OutStatementText),
                                           BufferLength, TextLength2Ptr);
            // The core prints into the out and out_length it is handed here, not into the caller's
            // buffer, since it produces UTF-8 bytes while the caller counts wide characters.
            return wide_text_output(dbc->diag, OutStatementText, BufferLength, TextLength2Ptr, 1, wide_answer::text,
                                    [&](void* out, SQLINTEGER out_length, SQLINTEGER* printed, int*) {
                                        return native_sql_internal(dbc, text, length, static_cast<SQLCHAR*>(out),
                                                                   out_length, printed);
                                    });
        });
    };
    return dbc_entry(ODBC_CALL("SQLNativeSqlW", SQL_API_SQLNATIVESQL, "( %h, %p, %I, %p, %I, %p )", ConnectionHandle,
                               static_cast<void*>(InStatementText), static_cast<int32_t>(TextLength1),
                               static_cast<void*>(OutStatementText), static_cast<int32_t>(BufferLength),
                               static_cast<void*>(TextLength2Ptr)), ConnectionHandle, core);
}
