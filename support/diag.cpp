// Diagnostic headers and records, and their read-back for SQLGetDiagRec and
// SQLGetDiagField.
//
// Every header operation runs under numbered lock 3. A handle's header is
// normally touched only by the thread holding its connection's lock, but a
// few refusals (a disconnect while an asynchronous job holds that lock) and
// the diagnostic reads must not wait for a job to end.
#include "diag_states.h"
#include "tvsupp.h"
#include "unicode.h"

#include <cstring>
#include <string>

namespace {

struct state_pair {
    const char* odbc3;
    const char* odbc2;
};

// Searched from the top; the first match wins (so HY092 maps to S1009).
constexpr state_pair sqlstate_map[] = {
    {"01001", "01S03"}, {"HY019", "22003"}, {"22007", "22008"}, {"22018", "22005"},
    {"07005", "24000"}, {"07008", "S1000"}, {"07009", "S1002"}, {"42000", "37000"},
    {"HY018", "70100"}, {"42S01", "S0001"}, {"42S02", "S0002"}, {"42S11", "S0011"},
    {"42S12", "S0012"}, {"42S21", "S0021"}, {"42S22", "S0022"}, {"42S23", "S0023"},
    {"HY000", "S1000"}, {"HY001", "S1001"}, {"HY003", "S1003"}, {"HY004", "S1004"},
    {"HY008", "S1008"}, {"HY009", "S1009"}, {"HY024", "S1009"}, {"HY092", "S1009"},
    {"HY007", "S1010"}, {"HY010", "S1010"}, {"HY011", "S1011"}, {"HY012", "S1012"},
    {"HY090", "S1090"}, {"HY091", "S1091"}, {"HY092", "S1092"}, {"HY096", "S1096"},
    {"HY097", "S1097"}, {"HY098", "S1098"}, {"HY099", "S1099"}, {"HY100", "S1100"},
    {"HY101", "S1101"}, {"HY103", "S1103"}, {"HY104", "S1104"}, {"HY105", "S1105"},
    {"HY106", "S1106"}, {"HY107", "S1107"}, {"HY108", "S1108"}, {"HY109", "S1109"},
    {"HY110", "S1110"}, {"HY111", "S1111"}, {"HYC00", "S1C00"}, {"HYT00", "S1T00"},
};
static_assert(std::size(sqlstate_map) == 48);

struct function_name {
    int32_t code;
    const char* text;
};

constexpr function_name dynamic_function_names[] = {
    {-2, "DROP_INDEX"},   {-1, "CREATE INDEX"},  {4, "ALTER TABLE"},
    {19, "DELETE WHERE"}, {32, "DROP TABLE"},    {36, "DROP VIEW"},
    {38, "DYNAMIC DELETE CURSOR"}, {48, "GRANT"}, {50, "INSERT"},
    {59, "REVOKE"},       {77, "CREATE TABLE"},  {81, "DYNAMIC UPDATE CURSOR"},
    {82, "UPDATE WHERE"}, {84, "CREATE VIEW"},   {85, "SELECT CURSOR"},
};

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string well_formed(const std::string& text) {
    size_t bad = utf8_invalid_offset(text.data(), text.size());
    if (bad == text.size()) return text;
    std::string out;
    size_t at = 0;
    while (bad < text.size()) {
        out.append(text, at, bad - at);
        out += "\xEF\xBF\xBD";
        uint32_t cp;
        at = bad + utf8_decode_char(reinterpret_cast<const unsigned char*>(text.data()) + bad, text.size() - bad, &cp);
        bad = at + utf8_invalid_offset(text.data() + at, text.size() - at);
    }
    out.append(text, at, std::string::npos);
    return out;
}

// Field identifiers of SQLGetDiagField.
enum {
    DIAG_RETURNCODE = 1, DIAG_NUMBER = 2, DIAG_ROW_COUNT = 3, DIAG_SQLSTATE = 4,
    DIAG_NATIVE = 5, DIAG_MESSAGE_TEXT = 6, DIAG_DYNAMIC_FUNCTION = 7,
    DIAG_CLASS_ORIGIN = 8, DIAG_SUBCLASS_ORIGIN = 9, DIAG_CONNECTION_NAME = 10,
    DIAG_SERVER_NAME = 11, DIAG_DYNAMIC_FUNCTION_CODE = 12,
    DIAG_CURSOR_ROW_COUNT = -1249, DIAG_ROW_NUMBER = -1248, DIAG_COLUMN_NUMBER = -1247,
    HANDLE_TYPE_STMT = 3,
};

// Frees `record` and every record after it.
void free_records_from(ErrorHeader* header, ErrorRecord* record) {
    while (record) {
        ErrorRecord* next = record->next;
        tv_mem_free(header->mem, record->origin);
        tv_mem_free(header->mem, record->message);
        tv_mem_free(header->mem, record->subclass_origin);
        tv_mem_free(header->mem, record);
        record = next;
    }
}

void discard_records(ErrorHeader* header) {
    free_records_from(header, header->first);
    header->first = header->last = nullptr;
    header->record_count = 0;
}

// The records are kept in the order they were posted (a step that fails
// drops what it posted from the end) and read back in the order ODBC ranks
// them.
ErrorRecord* record_at(ErrorHeader* header, int32_t number) {
    ErrorRecord* record = header->first;
    for (int32_t i = 1; record && i < number; ++i) record = record->next;
    return record;
}

// ODBC's ranking: errors that end the transaction or the connection first,
// then the other errors, then the implementation-defined no-data states
// (class 02), then the warnings (class 01). An application that reads the
// first record of a failed call reads an error.
int32_t rank_of(const ErrorRecord* record) {
    const char* s = record->sqlstate;
    if (s[0] == '0' && s[1] == '1') return 3;
    if (s[0] == '0' && s[1] == '2') return 2;
    if ((s[0] == '4' && s[1] == '0') || (s[0] == '0' && s[1] == '8')) return 0;
    return 1;
}

// The number-th record (from 1) by rank, posting order within a rank.
ErrorRecord* ranked_record_at(ErrorHeader* header, int32_t number) {
    for (int32_t rank = 0; rank <= 3; ++rank)
        for (ErrorRecord* record = header->first; record; record = record->next)
            if (rank_of(record) == rank && --number == 0) return record;
    return nullptr;
}

void write_int32(void* out, int32_t v) {
    if (out) std::memcpy(out, &v, sizeof v);
}

// The row counts and row numbers are SQLLEN fields: a 32-bit write would
// leave the upper half of the application's variable as it was.
void write_length(void* out, int64_t v) {
    if (out) std::memcpy(out, &v, sizeof v);
}

} // namespace

TV_API const char* map_sqlstate_odbc2(const char* sqlstate) {
    if (!sqlstate) return sqlstate;
    for (const state_pair& p : sqlstate_map)
        if (std::strcmp(p.odbc3, sqlstate) == 0) return p.odbc2;
    return sqlstate;
}

TV_API const char* dynamic_function_name(int32_t code) {
    for (const function_name& f : dynamic_function_names)
        if (f.code == code) return f.text;
    return "";
}

TV_API ErrorHeader* CreateErrorHeader(mem_handle* mem, void* owner) {
    ErrorHeader* header = static_cast<ErrorHeader*>(newNode(sizeof(ErrorHeader), NODE_ERROR_HEADER, mem));
    if (!header) return nullptr;
    header->mem = mem;
    header->odbc_version = owner ? static_cast<tv_env_prefix*>(owner)->odbc_version : -1;
    header->sqlerror_next = -1;
    return header;
}

TV_API void SetupErrorHeader(ErrorHeader* header, int32_t code) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (!header) return;
    discard_records(header);
    header->return_code = 0;
    header->row_count = 0;
    header->dynamic_function_code = code;
    header->sqlerror_next = -1;
}

TV_API void DiscardErrorsAfter(ErrorHeader* header, int32_t keep, int32_t return_code) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (!header || keep < 0 || header->record_count <= keep) return;
    ErrorRecord* last_kept = keep > 0 ? record_at(header, keep) : nullptr;
    free_records_from(header, last_kept ? last_kept->next : header->first);
    if (last_kept) last_kept->next = nullptr;
    else header->first = nullptr;
    header->last = last_kept;
    header->record_count = keep;
    header->return_code = return_code;
}

TV_API void NumberErrorsAfter(ErrorHeader* header, int32_t from, int32_t row, int32_t column) {
    LocateErrorsAfter(header, from, row, column, nullptr);
}

namespace {

// The states of a value that does not convert to its target (22001 string
// data right truncated, 22003 out of range, 22018 invalid character value,
// HY105 invalid parameter type), in their ODBC 3 and ODBC 2 forms.
bool value_state(const char* sqlstate) {
    for (const char* s : {"22001", "22003", "22018", "22005", "HY105", "S1105"})
        if (std::strcmp(sqlstate, s) == 0) return true;
    return false;
}

} // namespace

TV_API void LocateErrorsAfter(ErrorHeader* header, int32_t from, int32_t row, int32_t column, const char* where) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (!header || header->record_count <= from) return;
    for (ErrorRecord* record = record_at(header, from + 1); record; record = record->next) {
        if (record->row == 0) record->row = row;
        if (record->column == 0) record->column = column;
        if (!where || !*where || !value_state(record->sqlstate) || !record->message) continue;
        std::string message = well_formed(std::string(record->message) + where);
        if (message.size() > TV_MESSAGE_LIMIT) message.resize(utf8_whole_prefix(message.data(), TV_MESSAGE_LIMIT));
        char* text = string_duplicate(message.c_str(), header->mem);
        if (!text) continue; // out of memory: the record keeps its text
        tv_mem_free(header->mem, record->message);
        record->message = text;
    }
}

TV_API int32_t SetReturnCode(ErrorHeader* header, int32_t code) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (header) header->return_code = code;
    return code;
}

TV_API int32_t SetErrorCount(ErrorHeader* header, int32_t count) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (header) header->row_count = count;
    return count;
}

TV_API void VPostError(ErrorHeader* header, int32_t class_flag, int32_t column, const char* origin,
                       int32_t native_error, int32_t row, const char* subclass_origin,
                       const char* sqlstate, const char* format, va_list args) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (!header) return;
    if (!origin) origin = TV_DEFAULT_ORIGIN;
    if (!sqlstate) sqlstate = "HY000";
    if (header->odbc_version != 3) sqlstate = map_sqlstate_odbc2(sqlstate);

    std::string message = "[";
    message += origin;
    message += "]";
    if (format) {
        va_list copy;
        va_copy(copy, args);
        char small[512];
        int n = std::vsnprintf(small, sizeof small, format, copy);
        va_end(copy);
        if (n > 0 && static_cast<size_t>(n) < sizeof small) {
            message += small;
        } else if (n > 0) {
            std::string big(static_cast<size_t>(n) + 1, '\0');
            std::vsnprintf(big.data(), big.size(), format, args);
            big.resize(static_cast<size_t>(n));
            message += big;
        }
    }
    // Texts quoted into a message (a statement, a server's reply, a name)
    // may hold bytes that are not UTF-8; an application decoding the
    // message must not meet them, nor the half of a character the limit
    // would cut.
    message = well_formed(message);
    if (message.size() > TV_MESSAGE_LIMIT) message.resize(utf8_whole_prefix(message.data(), TV_MESSAGE_LIMIT));

    mem_handle* mem = header->mem;
    ErrorRecord* record = static_cast<ErrorRecord*>(newNode(sizeof(ErrorRecord), NODE_ERROR_RECORD, mem));
    if (!record) return;
    record->class_flag = class_flag;
    record->column = column;
    record->native_error = native_error;
    record->row = row;
    std::snprintf(record->sqlstate, sizeof record->sqlstate, "%s", sqlstate);
    record->origin = string_duplicate(origin, mem);
    record->message = string_duplicate(message.c_str(), mem);
    record->subclass_origin = string_duplicate(subclass_origin ? subclass_origin : "", mem);
    if (!record->origin || !record->message || !record->subclass_origin) {
        tv_mem_free(mem, record->origin);
        tv_mem_free(mem, record->message);
        tv_mem_free(mem, record->subclass_origin);
        tv_mem_free(mem, record);
        return; // out of memory: the caller's return code stands
    }
    if (header->last) header->last->next = record;
    else header->first = record;
    header->last = record;
    header->record_count++;
}

TV_API void PostError(ErrorHeader* header, int32_t class_flag, int32_t column, const char* origin,
                      int32_t native_error, int32_t row, const char* subclass_origin,
                      const char* sqlstate, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPostError(header, class_flag, column, origin, native_error, row, subclass_origin, sqlstate, format, args);
    va_end(args);
}

namespace {

struct OriginPair {
    int32_t class_flag; // 1 reports the class origin "ODBC 3.0", any other "ISO 9075"
    const char* subclass_origin;
};

OriginPair origins_of(DiagOrigin origin) {
    switch (origin) {
    case DiagOrigin::iso: return {2, "ISO 9075"};
    case DiagOrigin::odbc: return {1, "ODBC 3.0"};
    case DiagOrigin::engine: return {1, "ODBC3.0"};
    case DiagOrigin::iso_class_odbc: return {2, "ODBC 3.0"};
    case DiagOrigin::odbc_class_iso: return {1, "ISO 9075"};
    }
    return {2, "ISO 9075"};
}

} // namespace

TV_API void VPostState(ErrorHeader* header, int32_t native_error, const DiagState* state, va_list args) {
    if (!header || !state) return;
    const OriginPair o = origins_of(state->origin);
    VPostError(header, o.class_flag, 0, nullptr, native_error, 0, o.subclass_origin, state->sqlstate, state->format,
               args);
}

TV_API void PostState(ErrorHeader* header, const DiagState* state, ...) {
    va_list args;
    va_start(args, state);
    VPostState(header, 0, state, args);
    va_end(args);
}

TV_API void PostDalError(void* handle, const char* origin, int32_t native_error,
                         const char* sqlstate, const char* text) {
    if (!handle) return;
    ErrorHeader* header = nullptr;
    switch (static_cast<Node*>(handle)->kind) {
    case NODE_ENVIRONMENT: header = static_cast<tv_env_prefix*>(handle)->diag; break;
    case NODE_CONNECTION: header = static_cast<tv_dbc_prefix*>(handle)->diag; break;
    case NODE_STATEMENT: header = static_cast<tv_stmt_prefix*>(handle)->diag; break;
    default: return;
    }
    SetReturnCode(header, -1);
    PostError(header, 2, 0, origin, native_error, 0, "ISO 9075", sqlstate, "%s", text ? text : "");
}

TV_API void FreeErrorHeader(ErrorHeader* header) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (!header) return;
    discard_records(header);
    tv_mem_free(header->mem, header);
}

TV_API int GetDiagRec(ErrorHeader* header, int32_t record_number, char* sqlstate_out,
                      int32_t* native_out, char* message_buffer, int32_t buffer_length,
                      int16_t* message_length_out) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (!header || record_number <= 0) return -1;
    if (record_number > header->record_count) return 100;
    ErrorRecord* record = ranked_record_at(header, record_number);
    if (!record) return 100;
    if (sqlstate_out) std::memcpy(sqlstate_out, record->sqlstate, 6);
    if (native_out) *native_out = record->native_error;
    return copy_str_buffer(message_buffer, buffer_length, message_length_out, record->message);
}

TV_API int GetDiagField(int32_t handle_type, ErrorHeader* header, int32_t record_number,
                        int32_t field_id, void* value_out, int32_t buffer_length,
                        int16_t* length_out) {
    numbered_lock_guard lock(TV_LOCK_DIAGNOSTICS);
    if (!header || record_number < 0) return -1;
    char* text = static_cast<char*>(value_out);
    bool statement = handle_type == HANDLE_TYPE_STMT;

    // Header fields: any record number.
    switch (field_id) {
    case DIAG_RETURNCODE: {
        int16_t rc = static_cast<int16_t>(header->return_code);
        if (value_out) std::memcpy(value_out, &rc, sizeof rc);
        return 0;
    }
    case DIAG_NUMBER: write_int32(value_out, header->record_count); return 0;
    case DIAG_ROW_COUNT:
        if (!statement) return -1;
        write_length(value_out, header->row_count);
        return 0;
    case DIAG_CURSOR_ROW_COUNT:
        if (!statement) return -1;
        write_length(value_out, -1);
        return 0;
    case DIAG_DYNAMIC_FUNCTION:
        if (!statement) return -1;
        return copy_str_buffer(text, buffer_length, length_out, dynamic_function_name(header->dynamic_function_code));
    case DIAG_DYNAMIC_FUNCTION_CODE:
        if (!statement) return -1;
        write_int32(value_out, header->dynamic_function_code);
        return 0;
    case DIAG_SQLSTATE: case DIAG_NATIVE: case DIAG_MESSAGE_TEXT: case DIAG_CLASS_ORIGIN:
    case DIAG_SUBCLASS_ORIGIN: case DIAG_CONNECTION_NAME: case DIAG_SERVER_NAME:
    case DIAG_ROW_NUMBER: case DIAG_COLUMN_NUMBER:
        break;
    default: return -1;
    }

    // Record fields.
    if (record_number == 0) return -1;
    if (record_number > header->record_count) return 100;
    ErrorRecord* record = ranked_record_at(header, record_number);
    if (!record) return 100;
    switch (field_id) {
    case DIAG_SQLSTATE: return copy_str_buffer(text, buffer_length, length_out, record->sqlstate);
    case DIAG_NATIVE: write_int32(value_out, record->native_error); return 0;
    case DIAG_MESSAGE_TEXT: return copy_str_buffer(text, buffer_length, length_out, record->message);
    case DIAG_CLASS_ORIGIN:
        return copy_str_buffer(text, buffer_length, length_out, record->class_flag == 1 ? "ODBC 3.0" : "ISO 9075");
    case DIAG_SUBCLASS_ORIGIN: return copy_str_buffer(text, buffer_length, length_out, record->subclass_origin);
    case DIAG_CONNECTION_NAME: return copy_str_buffer(text, buffer_length, length_out, record->origin);
    case DIAG_SERVER_NAME: return copy_str_buffer(text, buffer_length, length_out, TV_SERVER_NAME);
    // A record no row (of a rowset or of the parameter sets) or no column
    // (of the result or the parameters) is known for answers -1: no number.
    case DIAG_ROW_NUMBER: write_length(value_out, record->row > 0 ? record->row : -1); return 0;
    case DIAG_COLUMN_NUMBER: write_int32(value_out, record->column > 0 ? record->column : -1); return 0;
    }
    return -1;
}
