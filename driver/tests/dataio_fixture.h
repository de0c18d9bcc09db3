// A statement whose implementation row descriptor holds hand-made values,
// for the tests of values to application types. The connection's
// get_deferred_column hands each record's value back as it stands.
#pragma once

#include "dataio.h"
#include "handle_fixture.h"
#include "unicode.h"

#include "../../support/tests/value_makers.h"

#include <algorithm>
#include <string>
#include <vector>

// UTF-16 units back to UTF-8, so that wide output compares with a readable
// literal; a lone surrogate shows as U+FFFD.
inline std::string utf8_of(const char16_t* units, size_t n) {
    std::string out(static_cast<size_t>(utf16_to_utf8(units, n, nullptr, 0, nullptr, 1)), '\0');
    utf16_to_utf8(units, n, out.data(), out.size(), nullptr, 1);
    return out;
}

// What a converter left in an application buffer, as readable text: the
// text of character targets (up to the terminator, within `capacity`
// bytes), hexadecimal for binary targets (`bytes` of them), the number or
// the fields of the fixed-size types.
inline std::string shown(int32_t c_type, const unsigned char* buffer, size_t bytes, size_t capacity) {
    char out[256] = "";
    auto read = [&](auto& field) { std::memcpy(&field, buffer, sizeof field); };
    switch (c_type) {
    case SQL_C_CHAR:
        return std::string(reinterpret_cast<const char*>(buffer), strnlen(reinterpret_cast<const char*>(buffer), capacity));
    case SQL_C_WCHAR: {
        std::vector<char16_t> units;
        for (size_t i = 0; i + 1 < capacity; i += 2) {
            char16_t u;
            std::memcpy(&u, buffer + i, 2);
            if (u == 0) break;
            units.push_back(u);
        }
        return utf8_of(units.data(), units.size());
    }
    case SQL_C_BINARY: {
        std::string hex;
        for (size_t i = 0; i < bytes; ++i) {
            std::snprintf(out, sizeof out, "%02x", buffer[i]);
            hex += out;
        }
        return hex;
    }
    case SQL_C_SLONG: { int32_t v; read(v); return std::to_string(v); }
    case SQL_C_ULONG: { uint32_t v; read(v); return std::to_string(v); }
    case SQL_C_SSHORT: { int16_t v; read(v); return std::to_string(v); }
    case SQL_C_USHORT: { uint16_t v; read(v); return std::to_string(v); }
    case SQL_C_STINYINT: { int8_t v; read(v); return std::to_string(v); }
    case SQL_C_UTINYINT: { uint8_t v; read(v); return std::to_string(v); }
    case SQL_C_SBIGINT: { int64_t v; read(v); return std::to_string(v); }
    case SQL_C_BIT: { uint8_t v; read(v); return std::to_string(v); }
    case SQL_C_FLOAT: { float v; read(v); std::snprintf(out, sizeof out, "%.9g", v); return out; }
    case SQL_C_DOUBLE: { double v; read(v); std::snprintf(out, sizeof out, "%.17g", v); return out; }
    case SQL_C_NUMERIC: {
        SQL_NUMERIC_STRUCT n;
        read(n);
        char digits[64];
        numeric_to_string(&n, digits, sizeof digits, nullptr);
        std::snprintf(out, sizeof out, "%s p%d s%d", digits, n.precision, n.scale);
        return out;
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
        SQL_DATE_STRUCT d;
        read(d);
        std::snprintf(out, sizeof out, "%d-%u-%u", d.year, d.month, d.day);
        return out;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
        SQL_TIME_STRUCT t;
        read(t);
        std::snprintf(out, sizeof out, "%u:%u:%u", t.hour, t.minute, t.second);
        return out;
    }
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
        SQL_TIMESTAMP_STRUCT t;
        read(t);
        std::snprintf(out, sizeof out, "%d-%u-%u %u:%u:%u.%u", t.year, t.month, t.day, t.hour, t.minute, t.second,
                      static_cast<unsigned>(t.fraction));
        return out;
    }
    default: {
        if (c_type < SQL_C_INTERVAL_YEAR || c_type > SQL_C_INTERVAL_MINUTE_TO_SECOND) return "<type?>";
        SQL_INTERVAL_STRUCT iv;
        read(iv);
        const SQL_YEAR_MONTH_STRUCT& ym = iv.intval.year_month;
        const SQL_DAY_SECOND_STRUCT& ds = iv.intval.day_second;
        const bool year_month = iv.interval_type == SQL_IS_YEAR || iv.interval_type == SQL_IS_MONTH ||
                                iv.interval_type == SQL_IS_YEAR_TO_MONTH;
        if (year_month)
            std::snprintf(out, sizeof out, "t%d %s%u-%u", static_cast<int>(iv.interval_type),
                          iv.interval_sign ? "-" : "", static_cast<unsigned>(ym.year), static_cast<unsigned>(ym.month));
        else
            std::snprintf(out, sizeof out, "t%d %s%u %u:%u:%u.%u", static_cast<int>(iv.interval_type),
                          iv.interval_sign ? "-" : "", static_cast<unsigned>(ds.day), static_cast<unsigned>(ds.hour),
                          static_cast<unsigned>(ds.minute), static_cast<unsigned>(ds.second),
                          static_cast<unsigned>(ds.fraction));
        return out;
    }
    }
}

class DataIo : public ValueFixture, protected TestHandles {
protected:
    SQLHANDLE handle = nullptr;
    Statement* stmt = nullptr;

    void SetUp() override {
        ValueFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(open_handles(&handle));
        stmt = as_stmt(handle);
        stmt->connection->services.get_deferred_column = [](DescriptorRecord* r, Connection*) { return r->value; };
    }
    void TearDown() override {
        close_handles();
        ValueFixture::TearDown();
    }

    // Makes `value` result column 1, of the given SQL type.
    DescriptorRecord& column(Value* value, int16_t sql_type = SQL_VARCHAR, int16_t precision = 0,
                             int16_t scale = 0) {
        Descriptor* ird = stmt->cur_ird;
        EXPECT_EQ(desc_alloc_records(ird, 1, 0), 0);
        ird->count = 1;
        DescriptorRecord& r = ird->records[1];
        r.value = value;
        r.concise_type = sql_type;
        r.precision = precision;
        r.scale = scale;
        return r;
    }

    // The SQLSTATEs posted on the statement since the last clear, in order.
    std::string states() {
        std::string out;
        for (ErrorRecord* r = stmt->diag->first; r; r = r->next) out += (out.empty() ? "" : " ") + std::string(r->sqlstate);
        return out;
    }
    void clear() { SetupErrorHeader(stmt->diag, 0); }

    // One call of get_column_data for column 1 with a buffer of
    // buffer_length bytes (and a guard area behind it that must stay
    // untouched), the length and indicator at one address as SQLGetData
    // passes them. shown_as: the C type to read the buffer as, when
    // c_type is SQL_C_DEFAULT.
    struct outcome {
        int rc;
        SQLLEN length;
        std::string data;
        std::string states;
    };
    outcome get(int32_t c_type, int32_t buffer_length, int32_t reset = 0, int32_t shown_as = 0, int32_t column = 1) {
        std::vector<unsigned char> buffer(static_cast<size_t>(buffer_length) + 32, 0xEE);
        SQLLEN length = -999;
        clear();
        const int rc = get_column_data(stmt, column, c_type, 0, buffer.data(), buffer_length, &length, &length, reset);
        for (size_t i = static_cast<size_t>(buffer_length); i < buffer.size(); ++i)
            if (buffer[i] != 0xEE) {
                ADD_FAILURE() << "written past the buffer's " << buffer_length << " bytes";
                break;
            }
        outcome o{rc, length, "", states()};
        if (rc == 0 || rc == 1) {
            const size_t bytes = static_cast<size_t>(std::clamp<SQLLEN>(length, 0, buffer_length));
            o.data = shown(shown_as ? shown_as : c_type, buffer.data(), bytes, static_cast<size_t>(buffer_length));
        } else if (buffer[0] != 0xEE) {
            ADD_FAILURE() << "the target was written by a call that returned " << rc;
        }
        return o;
    }

    Value* long_value(int32_t type, const std::string& bytes) {
        Value* v = typed(type);
        v->long_buffer = allocate_long_buffer(mem, 0, 0, nullptr, type == VT_LONG_STRING ? -1 : -4);
        EXPECT_NE(v->long_buffer, nullptr);
        if (!bytes.empty()) {
            EXPECT_EQ(append_to_long_buffer(v->long_buffer, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        }
        return v;
    }
};
