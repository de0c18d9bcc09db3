// The type catalogue and the ODBC sizes of its types.
#include "type_catalogue.h"
#include "handle_records.h"

#include <sqlext.h>

namespace {

// Builds a fixed table of SQL types at compile time and answers lookups and size questions about
// them. Each row starts from literal arguments, then has its size fields replaced by what
// type_sizes computes, so for types with ODBC sizes the literals are mostly inputs rather than
// final values. The exported functions either search the finished table or run the same size
// computation on a caller's description. The table is constant, so lookups share no mutable state.
constexpr void copy_text(char* out, const char* text) {
    int i = 0;
    // Stopping at 63 characters leaves room for the terminator in the 64-byte arrays of TypeInfo;
    // longer text is cut.
    for (; text[i] && i < 63; ++i) out[i] = text[i];
    out[i] = '\0';
}

// The declared length of a character or binary type, which its column
// size is.
constexpr int64_t declared_length(const TypeInfo& t) {
    // The field read must be one that set_sizes leaves equal to the length, so that sizes can be
    // applied again without growing. A VARBINARY of 255 octets gets display size 510, so its
    // length is read from octet_length; a WVARCHAR of 255 characters gets octet length 1020, so
    // its length is read from display_size.
    switch (t.sql_type) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return t.octet_length;
    default: return t.display_size;
    }
}

constexpr TypeSizes sizes_of(const TypeInfo& t, bool* ok) {
    return type_sizes(t.sql_type, declared_length(t), t.precision, t.scale, ok);
}

constexpr void set_sizes(TypeInfo* t) {
    bool ok = false;
    const TypeSizes s = sizes_of(*t, &ok);
    // Intervals and unknown codes leave here before anything is written, so their rows keep the
    // literal sizes.
    if (!ok) return;
    // Both fields take decimal digits: the DOUBLE row passes 53 as its radix precision and 2 as
    // its radix, but ends with 15 and 10.
    t->column_size = t->radix_precision = s.column_size;
    t->display_size = s.display_size;
    t->octet_length = s.octet_length;
    t->radix = s.radix;
    switch (t->sql_type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        // Precision below 1 becomes 1 and a negative scale becomes 0. The NUMERIC row passes
        // precision 16, so its column size becomes 16 and its display size and octet length 18,
        // whatever the literals said.
        t->precision = s.column_size;
        t->scale = s.decimal_digits;
        break;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
    // Character and binary types keep the precision and scale they came with; their length is
    // already in the size fields.
    case SQL_LONGVARBINARY: break;
    // A datetime's precision is its fractional digits.
    case SQL_DATE:
    case SQL_TYPE_DATE:
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    // A date has no decimal digits (-1), which is stored as 0. A TIMESTAMP with precision 0 gets 3
    // and column size 23; one with precision 12 is held to 9 and column size 29.
    case SQL_TYPE_TIMESTAMP: t->precision = described_digits(s); break;
    // This corrects literals too: SMALLINT passes precision 6 and ends with 5.
    default: t->precision = s.column_size; break;
    }
}

constexpr TypeInfo row(int32_t type, const char* constant, const char* name, int32_t code, int32_t lead,
                       int32_t display, const char* prefix, const char* suffix, int32_t radix, int32_t octet,
                       int32_t precision, int32_t scale, int32_t verbose, int32_t searchable, int32_t case_sensitive,
                       int32_t unsigned_attribute, int32_t size, int32_t radix_precision, const char* create_params) {
    // Zeroes the fields that no argument sets, such as decimal_digits, mongo_path and cell_octets.
    TypeInfo t{};
    t.sql_type = type;
    t.datetime_code = code;
    t.interval_precision = lead;
    t.display_size = display;
    copy_text(t.literal_prefix, prefix);
    copy_text(t.literal_suffix, suffix);
    copy_text(t.constant_name, constant);
    copy_text(t.type_name, name);
    t.nullable = 1;
    t.radix = radix;
    t.octet_length = octet;
    t.precision = precision;
    t.scale = scale;
    t.verbose_type = verbose;
    t.searchable = searchable;
    t.case_sensitive = case_sensitive;
    t.unsigned_attribute = unsigned_attribute;
    t.updatable = 2;
    t.column_size = size;
    t.radix_precision = radix_precision;
    copy_text(t.create_params, create_params);
    // Must follow the assignments above, because it reads the type, display size, octet length,
    // precision and scale. BIGINT passes octet length 20 and leaves with 8.
    set_sizes(&t);
    return t;
}

// The largest int32_t, used as the length of the LONG types. Sizes derived from it, such as four
// bytes per wide character, are clamped back to this value.
constexpr int32_t big = 2147483647;

// Positions are visible through type_catalogue_row, so reordering rows changes what an index
// returns. Too many rows fail to compile, but too few would leave zeroed entries at the end.
// Dates, times and timestamps appear under both their ODBC 3 codes (91 to 93) and ODBC 2 codes (9
// to 11), so either finds a row.
constexpr TypeInfo catalogue[TYPE_CATALOGUE_SIZE] = {
    row(4, "SQL_INTEGER", "INTEGER", 0, 0, 11, "", "", 10, 4, 10, 0, 4, 3, 0, 0, 10, 10, ""),
    row(5, "SQL_SMALLINT", "SMALLINT", 0, 0, 6, "", "", 10, 2, 6, 0, 5, 3, 0, 0, 5, 5, ""),
    row(-6, "SQL_TINYINT", "TINYINT", 0, 0, 4, "", "", 10, 1, 4, 0, -6, 3, 0, 0, 3, 3, ""),
    row(-5, "SQL_BIGINT", "BIGINT", 0, 0, 20, "", "", 10, 20, 20, 0, -5, 3, 0, 0, 19, 19, ""),
    row(8, "SQL_DOUBLE", "DOUBLE PRECISION", 0, 0, 22, "", "", 2, 8, 15, 0, 8, 3, 0, 0, 15, 53, ""),
    row(6, "SQL_FLOAT", "FLOAT", 0, 0, 22, "", "", 2, 8, 15, 0, 6, 3, 0, 0, 15, 53, ""),
    row(7, "SQL_REAL", "REAL", 0, 0, 13, "", "", 2, 4, 7, 0, 7, 3, 0, 0, 7, 24, ""),
    row(1, "SQL_CHAR", "CHARACTER", 0, 0, 255, "'", "'", 0, 255, 0, 0, 1, 3, 1, -1, 255, 255, "length"),
    row(-8, "SQL_WCHAR", "NATIONAL CHARACTER", 0, 0, 255, "'", "'", 0, 255, 0, 0, -8, 3, 1, -1, 255, 255, "length"),
    row(12, "SQL_VARCHAR", "CHARACTER VARYING", 0, 0, 255, "'", "'", 0, 255, 0, 0, 12, 3, 1, -1, 255, 255, "length"),
    row(-9, "SQL_NVARCHAR", "NATIONAL CHARACTER VARYING", 0, 0, 255, "'", "'", 0, 255, 0, 0, -9, 3, 1, -1, 255, 255,
        "length"),
    row(-1, "SQL_LONGVARCHAR", "LONG CHARACTER VARYING", 0, 0, big, "'", "'", 0, big, 0, 0, -1, 1, 1, -1, big, big, ""),
    row(-10, "SQL_WLONGNARCHAR", "LONG NATIONAL CHARACTER VARYING", 0, 0, big, "'", "'", 0, big, 0, 0, -10, 1, 1, -1,
        big, big, ""),
    row(-4, "SQL_LONGVARBINARY", "LONG VARBINARY", 0, 0, big, "'", "'", 0, big, 0, 0, -4, 0, 0, -1, big, big, ""),
    row(2, "SQL_NUMERIC", "NUMERIC", 0, 0, 22, "", "", 10, 19, 16, 0, 2, 3, 0, 0, 22, 22, "precision,scale"),
    row(3, "SQL_DECIMAL", "DECIMAL", 0, 0, 22, "", "", 10, 8, 15, 0, 3, 3, 0, 0, 22, 22, "precision,scale"),
    row(-7, "SQL_BIT", "BIT", 0, 0, 1, "B'", "'", 10, 1, 1, 0, -7, 3, 0, 1, 1, 1, ""),
    row(-2, "SQL_BINARY", "BINARY", 0, 0, 255, "0x", "", 0, 255, 0, 0, -2, 0, 0, -1, 255, 255, "length"),
    row(-3, "SQL_VARBINARY", "VARBINARY", 0, 0, 255, "0x", "", 0, 255, 0, 0, -3, 0, 0, -1, 255, 255, "length"),
    row(91, "SQL_DATE", "DATE", 1, 0, 10, "{d'", "'}", 0, 6, 0, 0, 9, 3, 0, -1, 10, 10, ""),
    row(92, "SQL_TIME", "TIME", 2, 0, 8, "{t'", "'}", 0, 6, 0, 0, 9, 3, 0, -1, 8, 8, ""),
    // A timestamp holds milliseconds: "yyyy-mm-dd hh:mm:ss.fff".
    row(93, "SQL_TIMESTAMP", "TIMESTAMP", 3, 0, 23, "{ts'", "'}", 0, 16, 3, 0, 9, 3, 0, -1, 23, 23, ""),
    row(9, "SQL_DATE", "DATE", 1, 0, 10, "{d'", "'}", 0, 6, 0, 0, 9, 3, 0, -1, 10, 10, ""),
    row(10, "SQL_TIME", "TIME", 2, 0, 8, "{t'", "'}", 0, 6, 0, 0, 9, 3, 0, -1, 8, 8, ""),
    row(11, "SQL_TIMESTAMP", "TIMESTAMP", 3, 0, 23, "{ts'", "'}", 0, 16, 3, 0, 9, 3, 0, -1, 23, 23, ""),
    row(101, "SQL_INTERVAL_YEAR", "INTERVAL YEAR", 1, 2, 2, "{INTERVAL", "YEAR}", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2,
        "precision"),
    row(102, "SQL_INTERVAL_MONTH", "INTERVAL MONTH", 2, 2, 2, "{INTERVAL", "MONTH}", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2,
        "precision"),
    row(103, "SQL_INTERVAL_DAY", "INTERVAL DAY", 3, 2, 2, "{INTERVAL", "DAY}", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2,
        "precision"),
    row(104, "SQL_INTERVAL_HOUR", "INTERVAL HOUR", 4, 2, 2, "{INTERVAL", "HOUR}", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2,
        "precision"),
    row(105, "SQL_INTERVAL_MINUTE", "INTERVAL MINUTE", 5, 2, 2, "{INTERVAL", "MINUTE}", 0, 28, 0, 0, 10, 3, 0, 0, 2, 2,
        "precision"),
    row(106, "SQL_INTERVAL_SECOND", "INTERVAL SECOND", 6, 2, 9, "{INTERVAL", "SECOND}", 0, 28, 0, 6, 10, 3, 0, 0, 9, 9,
        "precision,scale"),
    row(107, "SQL_INTERVAL_YEAR_TO_MONTH", "INTERVAL YEAR TO MONTH", 7, 2, 5, "{INTERVAL", "YEAR TO MONTH}", 0, 28, 0,
        0, 10, 3, 0, 0, 5, 5, "precision"),
    row(108, "SQL_INTERVAL_DAY_TO_HOUR", "INTERVAL DAY TO HOUR", 8, 2, 5, "{INTERVAL", "DAY TO HOUR}", 0, 28, 0, 0, 10,
        3, 0, 0, 5, 5, "precision"),
    row(109, "SQL_INTERVAL_DAY_TO_MINUTE", "INTERVAL DAY TO MINUTE", 9, 2, 8, "{INTERVAL", "DAY TO MINUTE}", 0, 28, 0,
        0, 10, 3, 0, 0, 8, 8, "precision"),
    row(110, "SQL_INTERVAL_DAY_TO_SECOND", "INTERVAL DAY TO SECOND", 10, 2, 18, "{INTERVAL", "DAY TO SECOND}", 0, 28, 0,
        6, 10, 3, 0, 0, 18, 18, "precision,scale"),
    row(111, "SQL_INTERVAL_HOUR_TO_MINUTE", "INTERVAL HOUR TO MINUTE", 11, 2, 5, "{INTERVAL", "HOUR TO MINUTE}", 0, 28,
        0, 0, 10, 3, 0, 0, 5, 5, "precision"),
    row(112, "SQL_INTERVAL_HOUR_TO_SECOND", "INTERVAL HOUR TO SECOND", 12, 2, 16, "{INTERVAL", "HOUR TO SECOND}", 0, 28,
        0, 6, 10, 3, 0, 0, 16, 16, "precision,scale"),
    row(113, "SQL_INTERVAL_MINUTE_TO_SECOND", "INTERVAL MINUTE TO SECOND", 13, 2, 12, "{INTERVAL", "MINUTE TO SECOND}",
        0, 28, 0, 6, 10, 3, 0, 0, 12, 12, "precision,scale"),
};

} // namespace

// When ok comes back false the returned sizes are only derived from display_size: the INTERVAL DAY
// row yields octet length 2, while the row itself holds 28.
TypeSizes type_sizes_of(const TypeInfo& t, bool* ok) { return sizes_of(t, ok); }

// The type code and its length, precision and scale must be set beforehand.
void apply_type_sizes(TypeInfo* t) { set_sizes(t); }

TypeSizes record_type_sizes(const DescriptorRecord& r, bool* ok) {
    // Only the five fields that the size computation reads are filled. The length of a binary
    // record is taken from octet_length, that of a character record from display_size.
    TypeInfo t{};
    t.sql_type = r.concise_type;
    t.display_size = r.display_size;
    t.octet_length = r.octet_length;
    t.precision = r.precision;
    t.scale = r.scale;
    return sizes_of(t, ok);
}

const TypeInfo* type_catalogue_row(int32_t index) {
    // A caller can walk the table from 0 until it gets null.
    if (index < 0 || index >= TYPE_CATALOGUE_SIZE) return nullptr;
    return &catalogue[index];
}

int type_info_for_sql_type(TypeInfo* out, int32_t sql_type) {
    for (const TypeInfo& t : catalogue) {
        if (t.sql_type == sql_type) {
            // A null out turns the call into a test of whether the code is known.
            if (out) *out = t;
            return 0;
        }
    }
    return -1;
}
