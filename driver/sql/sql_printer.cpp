// The SQL text printer. Every piece is either a fixed text of the printer,
// a number formatted through print_text, or text of the statement handed to
// the sink as it stands (never through a format or a fixed buffer). The
// output is generous with blanks and parentheses; it is meant for the
// parser, which reads it back to the same tree.
#include "sql_printer.h"

#include "functions.h"
#include "literals.h"
#include "sql92lex.h"
#include "sql92parse.h"

#include <cinttypes>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <initializer_list>
#include <vector>

namespace {

// Bundles the output sink with the caller's context so that the helpers below pass one argument.
// Control runs from print_node to expression, which hands kinds it does not know to clause, then
// to statement, then to unexpected. Children go back through node, so nesting in the tree is
// recursion on the stack, except where a loop below flattens it.
struct Printer {
    print_sink sink;
    PrintContext* context;
};

// The piece reaches the sink unformatted, so a percent sign inside statement text stays literal,
// and its length is not bounded by any buffer here. Text taken from a statement must go this way
// and not through print_text.
void put(const Printer& p, const char* piece) { p.sink(piece, p.context->argument); }

// The way back into the dispatcher for a child. A null child prints nothing, because print_node
// returns at once, so callers may pass optional children without a test. The pointer must be to a
// record that starts with its kind, since that is read first.
void node(const Printer& p, const void* n) { print_node(static_cast<const Node*>(n), p.sink, p.context); }

// The separator goes only between elements, and it is put even when an element is null and prints
// nothing. The empty arguments of a call keep their places that way: 1, nothing and 3 print as "1,
// , 3". A null list prints nothing at all.
void list(const Printer& p, const ListNode* l, const char* separator = ", ") {
    if (!l) return;
    for (ListElement* e = ListFirst(l->list); e; e = ListNext(e)) {
        node(p, ListData(e));
        if (ListNext(e)) put(p, separator);
    }
}

// The ranges are compared directly and not through the C library's character classes, so the
// locale has no influence. Bytes above 127 match nothing, which sends names that hold them to the
// quoted form.
bool word_start(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '@' || c == '_'; }
// Digits and the dollar sign are accepted only after the first character, so "a1$" passes as a
// bare word while "1a" and "$a" do not.
bool word_char(unsigned char c) { return word_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// The texts, one after the other, read back as one bare word.
bool is_plain_word(std::initializer_list<const char*> parts) {
    // The flag lives across the parts, so only the very first character of the joined text has to
    // be a word start. The parts "srv", "$" and "tab" pass as srv$tab, although "$" alone would
    // fail.
    bool first = true;
    for (const char* part : parts) {
        for (const unsigned char* s = reinterpret_cast<const unsigned char*>(part); *s; ++s) {
            if (first ? !word_start(*s) : !word_char(*s)) return false;
            first = false;
        }
    }
    // Still set when all parts were empty. An empty name is therefore not a plain word, and
    // ident_text writes it as "" in double quotes instead of printing nothing.
    return !first;
}

// Text inside quotes, each quote written twice, in pieces of a small
// buffer.
void put_quoted_text(const Printer& p, const char* text, char quote) {
    char chunk[256];
    size_t n = 0;
    for (const char* s = text; *s; ++s) {
        // One source character can take two bytes and the terminator needs a third. Flushing once
        // n reaches 254 means a step starts at 253 at most, ends at 255 at most, and leaves the
        // last byte of the 256 for the terminator.
        if (n + 2 >= sizeof chunk) {
            chunk[n] = '\0';
            put(p, chunk);
            n = 0;
        }
        chunk[n++] = *s;
        if (*s == quote) chunk[n++] = quote;
    }
    chunk[n] = '\0';
    if (n) put(p, chunk);
}

// An identifier as it was written: in brackets, in double quotes (quotes
// inside doubled) or bare. With a link, the name part is link$name, which
// the parser splits again. A bare name the scanner would not read back as
// one word (a link split off a quoted name) is put in double quotes.
void ident_text(const Printer& p, const char* link, const IdentNode* id) {
    // A null identifier or null text counts as empty. With a link and no catalog the result is the
    // link and its dollar sign alone, for instance srv$, so the link is not lost.
    const char* text = id && id->text ? id->text : "";
    const char* prefix = link ? link : "";
    const char* dollar = link ? "$" : "";
    bool delimited = id && id->delimited, bracketed = id && id->bracketed;
    // The bracketed form is kept only when neither part holds one of the characters listed here. A
    // name written in brackets that does hold one falls to the next branch and comes out in double
    // quotes.
    if (bracketed && !std::strpbrk(text, "!.[`]") && !std::strpbrk(prefix, "!.[`]")) {
        for (const char* piece : {"[", prefix, dollar, text, "]"})
            if (*piece) put(p, piece);
    } else if (delimited || bracketed || !is_plain_word({prefix, dollar, text})) {
        // Prefix, dollar sign and name share one pair of quotes, because together they form a
        // single name part. Doubling is applied to the prefix and the name separately, and the
        // dollar sign needs none.
        put(p, "\"");
        put_quoted_text(p, prefix, '"');
        if (*dollar) put(p, dollar);
        put_quoted_text(p, text, '"');
        put(p, "\"");
    } else {
        for (const char* piece : {prefix, dollar, text})
            if (*piece) put(p, piece);
    }
}

// Unlike ident_text, this prints nothing at all for a null identifier, so a missing qualifier
// leaves just its dot behind.
void ident(const Printer& p, const IdentNode* id) {
    if (id) ident_text(p, nullptr, id);
}

// Once an outer qualifier is present, all the dots inside it are written even if a middle part is
// null: catalog c and table t without a schema print as c..t. Dropping the empty part would shift
// the catalog into the schema's place. The node itself is read without a test, so callers must not
// pass null.
void table_name(const Printer& p, const TableNameNode* t) {
    if (t->link) {
        ident(p, t->link);
        put(p, ".");
        ident(p, t->catalog);
        put(p, ".");
        ident(p, t->schema);
        put(p, ".");
    } else if (t->catalog) {
        ident(p, t->catalog);
        put(p, ".");
        ident(p, t->schema);
        put(p, ".");
    } else if (t->schema) {
        ident(p, t->schema);
        put(p, ".");
    }
    ident(p, t->table);
}

// A column reference has at most four parts, so a link goes with its
// catalog as link$catalog.
void column_ref(const Printer& p, const ColumnRefNode* c) {
    // Catalog and link are handled together because they share the first of the four parts. With
    // link l, catalog c, schema s, table t and column x the text is l$c.s.t.x, and a missing
    // schema leaves two dots in a row.
    if (c->link || c->catalog) {
        if (c->link) ident_text(p, c->link->text, c->catalog);
        else ident(p, c->catalog);
        put(p, ".");
        ident(p, c->schema);
        put(p, ".");
        ident(p, c->table);
        put(p, ".");
    } else if (c->schema) {
        ident(p, c->schema);
        put(p, ".");
        ident(p, c->table);
        put(p, ".");
    } else if (c->table) {
        ident(p, c->table);
        put(p, ".");
    }
    ident(p, c->column);
}

// Takes the behaviour code of the DROP and REVOKE nodes. Zero, meaning none was written, and any
// other value print nothing.
void behaviour(const Printer& p, int32_t b) {
    if (b == 1) put(p, " CASCADE ");
    else if (b == 2) put(p, " RESTRICT ");
}

// A double as text that reads back as the same double: the shortest digits
// that do, with a point or an exponent so that the parser makes a double of
// it again (a plain decimal only within six digits before and after the
// point).
void double_literal(const Printer& p, double d) {
    char text[64];
    // Three bytes are held back from the conversion: two for a ".0" that may be appended below and
    // one for the terminator, which to_chars does not write. The conversion does not depend on the
    // locale, so the point is always a period.
    auto r = std::to_chars(text, text + sizeof text - 3, d);
    *r.ptr = '\0';
    // An e means the text already has an exponent; the n catches inf and nan, which have no digits
    // to count. All of these skip the block and are printed as they stand.
    if (!std::strpbrk(text, "eEn")) {
        const char* digits = text[0] == '-' ? text + 1 : text;
        const char* point = std::strchr(digits, '.');
        size_t before = point ? static_cast<size_t>(point - digits) : std::strlen(digits);
        // Without a point the count is 1, standing for the single zero that ".0" is about to add.
        size_t after = point ? std::strlen(point + 1) : 1;
        // 123456 has six digits before the point and prints as 123456.0. 1234567 has seven, so it
        // is converted again and prints as 1.234567e+06. The minus sign was stepped over above and
        // does not count as a digit.
        if (before <= 6 && after <= 6) {
            if (!point) std::strcat(text, ".0");
            put(p, text);
            return;
        }
        r = std::to_chars(text, text + sizeof text - 1, d, std::chars_format::scientific);
        *r.ptr = '\0';
    }
    put(p, text);
}

// An exact numeric as the parser reads it back: with its scale's fraction
// digits, and with at least seven integer digits when both parts are short
// (shorter digits would read as an INTEGER or a DOUBLE literal instead).
void numeric_literal(const Printer& p, const Value* v) {
    char text[1024];
    // The sign is split off first so that the zero padding below goes between the sign and the
    // digits and the digit counts do not include it.
    std::string digits = value_as_text(v, text, sizeof text);
    std::string sign;
    if (!digits.empty() && digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    const size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = point == std::string::npos ? "" : digits.substr(point + 1);
    // Restores trailing zeros that the text form may lack, so the fraction is never shorter than
    // the scale. A value with text 12.5 and scale 2 gets the fraction 50.
    if (v->scale > 0 && fraction.size() < static_cast<size_t>(v->scale))
        fraction.append(v->scale - fraction.size(), '0');
    // Continuing with 12.50: both parts have six digits or fewer, so five zeros go in front and
    // the text becomes 0000012.50. When either part is already longer than six digits nothing is
    // added.
    if (whole.size() <= 6 && fraction.size() <= 6) whole.insert(0, 7 - whole.size(), '0');
    // Sent straight to the sink, since the padded text may be longer than the buffer it started
    // in. The trailing blank keeps the digits apart from whatever is printed next.
    put(p, (sign + whole + (fraction.empty() ? "" : "." + fraction) + " ").c_str());
}

// Prints a literal in a form chosen by the value's type tag. The tag decides which member of the
// data union is valid, so each case must read only its own member.
void value(const Printer& p, const Value* v) {
    switch (v->type) {
    case VT_INTEGER: print_text(p.sink, p.context, "%d ", v->data.integer); break;
    case VT_DOUBLE: double_literal(p, v->data.dbl); break;
    case VT_STRING: {
        // One piece per character: a sink that stops taking pieces stops
        // inside the literal at the exact character.
        put(p, "'");
        char one[2] = {0, 0};
        // Ends at the stored length or at a zero byte, whichever comes first, so the text need not
        // be terminated.
        for (int32_t i = 0; i < v->length && v->data.text[i]; ++i) {
            if (v->data.text[i] == '\'') {
                put(p, "''");
                continue;
            }
            one[0] = v->data.text[i];
            put(p, one);
        }
        put(p, "' ");
        break;
    }
    case VT_BIT: print_text(p.sink, p.context, "B'%d' ", v->data.integer ? 1 : 0); break;
    case VT_BINARY:
        put(p, "X'");
        // Two digits a byte, with leading zeros, and counted by length alone: unlike in a string,
        // a zero byte is data here and prints as 00.
        for (int32_t i = 0; i < v->length; ++i) print_text(p.sink, p.context, "%02X", v->data.bytes[i]);
        put(p, "'");
        break;
    case VT_DATE:
        print_text(p.sink, p.context, "{d'%04d-%02d-%02d'}", v->data.date.year, v->data.date.month, v->data.date.day);
        break;
    case VT_TIME:
        print_text(p.sink, p.context, "{t'%02d:%02d:%02d'}", v->data.time.hour, v->data.time.minute,
                   v->data.time.second);
        break;
    case VT_TIMESTAMP: {
        // With the fraction the literal held: the text printed must select
        // the rows the statement selects.
        const SQL_TIMESTAMP_STRUCT& t = v->data.timestamp;
        char fraction[12] = "";
        // The fraction is in billionths of a second. Zero prints no point at all, and a value of a
        // full second or more is left out because it would not fit the nine digits.
        if (t.fraction > 0 && t.fraction < 1000000000) {
            std::snprintf(fraction, sizeof fraction, ".%09u", static_cast<unsigned>(t.fraction));
            // Strips trailing zeros: 500000000 is formatted as .500000000 and ends as .5. The loop
            // needs no lower bound, because the test above guarantees a digit other than zero
            // before the point is reached.
            for (size_t n = std::strlen(fraction); fraction[n - 1] == '0'; --n) fraction[n - 1] = '\0';
        }
        print_text(p.sink, p.context, "{ts'%04d-%02d-%02d %02d:%02d:%02d%s'}", t.year, t.month, t.day, t.hour, t.minute,
                   t.second, fraction);
        break;
    }
    case VT_NUMERIC: numeric_literal(p, v); break;
    case VT_NULL: put(p, " NULL "); break;
    case VT_INTERVAL_YM:
    case VT_INTERVAL_DS: {
        char text[160];
        put(p, interval_as_text(v, text, sizeof text, 1));
        break;
    }
    case VT_CURRENT_DATE: put(p, "CURRENT DATE "); break;
    case VT_USER: put(p, "USER "); break;
    case VT_CURRENT_TIME:
    case VT_CURRENT_TIMESTAMP:
        put(p, v->type == VT_CURRENT_TIME ? "CURRENT TIME " : "CURRENT TIMESTAMP ");
        // A precision of zero or less is treated as not written, so the keyword stands without
        // parentheses.
        if (v->precision > 0) print_text(p.sink, p.context, "( %d ) ", v->precision);
        break;
    case VT_IDENTITY: put(p, "@@IDENTITY "); break;
    // An unknown type leaves a visible marker in the text instead of silently dropping an operand.
    default: put(p, "<unexpected value type>"); break;
    }
}

void precision_clause(const Printer& p, const PrecisionNode* c) {
    print_text(p.sink, p.context, " ( %d", c->precision);
    // A zero scale is omitted: precision 10 with scale 0 gives ( 10 ), and with scale 2 gives (
    // 10, 2 ).
    if (c->scale != 0) print_text(p.sink, p.context, ", %d ) ", c->scale);
    else put(p, " ) ");
}

// Turns an SQL type code back into its type name. What length means depends on the type: a
// character or byte count, a FLOAT or fractional-seconds precision, or the leading precision of an
// interval. An unknown code prints nothing.
void data_type(const Printer& p, const DataTypeNode* d) {
    auto with_length = [&](const char* text, int32_t length) {
        print_text(p.sink, p.context, "%s( %d ) ", text, length);
    };
    // The leading precision belongs to the start field and the fraction to SECOND as end field, so
    // they print in different places. A length of 3 and a fraction of 2 on DAY TO SECOND give
    // INTERVAL DAY( 3 ) TO SECOND ( 2 ).
    auto interval_to = [&](const char* start, const char* end, bool seconds) {
        put(p, start);
        if (d->length > 0) print_text(p.sink, p.context, "( %d )", d->length);
        put(p, end);
        if (seconds && d->fraction > 0) print_text(p.sink, p.context, "( %d )", d->fraction);
    };
    auto interval_single = [&](const char* text) {
        put(p, text);
        if (d->length > 0) print_text(p.sink, p.context, "( %d ) ", d->length);
        else put(p, " ");
    };
    switch (d->sql_type) {
    case SQL_CHAR:
        // Without a length CHARACTER is CHARACTER(1); any other length,
        // 0 included, is written out.
        if (d->length != 1) with_length(" CHARACTER", d->length);
        else put(p, " CHARACTER ");
        break;
    case SQL_VARCHAR: with_length(" CHARACTER VARYING", d->length); break;
    case SQL_LONGVARCHAR: put(p, " LONG VARCHAR "); break;
    case SQL_WCHAR: with_length(" NATIONAL CHARACTER", d->length); break;
    case SQL_WVARCHAR: with_length(" NATIONAL CHARACTER VARYING", d->length); break;
    case SQL_WLONGVARCHAR: put(p, " LONG NATIONAL CHARACTER VARYING "); break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
        put(p, d->sql_type == SQL_NUMERIC ? " NUMERIC " : " DECIMAL ");
        if (d->precision) precision_clause(p, d->precision);
        break;
    case SQL_INTEGER: put(p, " INTEGER "); break;
    case SQL_SMALLINT: put(p, " SMALLINT "); break;
    case SQL_TINYINT: put(p, " TINYINT "); break;
    case SQL_BIGINT: put(p, " BIGINT "); break;
    case SQL_BIT: put(p, " BIT "); break;
    case SQL_FLOAT:
        put(p, " FLOAT ");
        if (d->length >= 1) print_text(p.sink, p.context, "( %d ) ", d->length);
        break;
    case SQL_REAL: put(p, " REAL "); break;
    case SQL_DOUBLE: put(p, " DOUBLE PRECISION "); break;
    // ODBC has two codes each for date, time and timestamp, the older SQL_DATE family and the
    // later SQL_TYPE_DATE family. Both must be accepted, and both print the same name.
    case SQL_DATE:
    case SQL_TYPE_DATE: put(p, " DATE "); break;
    case SQL_TIME:
    case SQL_TYPE_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
        put(p, (d->sql_type == SQL_TIME || d->sql_type == SQL_TYPE_TIME) ? " TIME " : " TIMESTAMP ");
        if (d->length >= 1) print_text(p.sink, p.context, "( %d ) ", d->length);
        break;
    case SQL_BINARY: with_length(" BINARY", d->length); break;
    case SQL_VARBINARY: with_length(" VARBINARY", d->length); break;
    case SQL_LONGVARBINARY: put(p, " LONG VARBINARY "); break;
    case SQL_INTERVAL_YEAR: interval_single(" INTERVAL YEAR "); break;
    case SQL_INTERVAL_MONTH: interval_single(" INTERVAL MONTH"); break;
    case SQL_INTERVAL_DAY: interval_single(" INTERVAL DAY"); break;
    case SQL_INTERVAL_HOUR: interval_single(" INTERVAL HOUR"); break;
    case SQL_INTERVAL_MINUTE: interval_single(" INTERVAL MINUTE"); break;
    // A single SECOND can carry two numbers, a leading and a fractional precision, so it uses the
    // precision node and not length like the other single fields.
    case SQL_INTERVAL_SECOND:
        put(p, " INTERVAL SECOND");
        if (d->precision) precision_clause(p, d->precision);
        else put(p, " ");
        break;
    case SQL_INTERVAL_YEAR_TO_MONTH: interval_to(" INTERVAL YEAR", " TO MONTH ", false); break;
    case SQL_INTERVAL_DAY_TO_HOUR: interval_to(" INTERVAL DAY", " TO HOUR ", false); break;
    case SQL_INTERVAL_DAY_TO_MINUTE: interval_to(" INTERVAL DAY", " TO MINUTE ", false); break;
    case SQL_INTERVAL_DAY_TO_SECOND: interval_to(" INTERVAL DAY", " TO SECOND ", true); break;
    case SQL_INTERVAL_HOUR_TO_MINUTE: interval_to(" INTERVAL HOUR", " TO MINUTE ", false); break;
    case SQL_INTERVAL_HOUR_TO_SECOND: interval_to(" INTERVAL HOUR", " TO SECOND ", true); break;
    case SQL_INTERVAL_MINUTE_TO_SECOND: interval_to(" INTERVAL MINUTE", " TO SECOND ", true); break;
    default: break;
    }
}

bool is_joined(const FromItemNode* f) { return f && f->join; }

// The left side is printed without parentheses even when it is itself a join, since that is the
// order in which joins are read back. For a JOIN b JOIN c, the inner join a JOIN b is the left
// operand and simply comes first.
void joined_table(const Printer& p, const JoinedTableNode* j) {
    put(p, " ");
    node(p, j->left);
    if (j->natural) put(p, " NATURAL");
    // The test is on inner_outer before side, because an inner join also carries the LEFT side
    // code. Looking at side alone would print LEFT for it.
    if (j->inner_outer == JOIN_INNER) {
        put(p, " INNER");
    } else {
        put(p, j->side == JOIN_SIDE_RIGHT ? " RIGHT" : j->side == JOIN_SIDE_FULL ? " FULL" : " LEFT");
        put(p, " OUTER");
    }
    put(p, " JOIN ");
    // Joins chain from the left when read back; one nested on the right
    // keeps its place in parentheses.
    if (is_joined(j->right)) {
        put(p, "( ");
        node(p, j->right);
        put(p, " )");
    } else {
        node(p, j->right);
    }
    // USING and ON exclude each other, and a natural join has neither, since its condition comes
    // from the common column names.
    if (j->using_columns) {
        put(p, " USING ( ");
        list(p, j->using_columns);
        put(p, " )");
    } else if (!j->natural) {
        put(p, " ON ");
        node(p, j->on);
    }
    put(p, " ");
}

// A query expression without its own specification is taken to be a UNION. This is the same test
// query_expression makes first.
bool is_union(const QueryExprNode* q) { return q && !q->query_specification; }

// (a UNION ALL b) UNION c needs its parentheses, because without them b UNION c would be grouped
// first and the duplicates would be removed differently. The right side can be another UNION and
// needs none.
void query_expression(const Printer& p, const QueryExprNode* q) {
    if (q->query_specification) {
        node(p, q->query_specification);
        return;
    }
    // A UNION groups from the right when read back; one on the left keeps
    // its place in parentheses.
    if (is_union(q->left)) {
        put(p, "( ");
        node(p, q->left);
        put(p, " )");
    } else {
        node(p, q->left);
    }
    put(p, " UNION ");
    if (q->union_all) put(p, "ALL ");
    node(p, q->right);
}

// Both bounds are inclusive. The kind is tested before the cast and the value type before the
// integer is read, so any node, or null, may be passed.
bool is_integer_literal(const Node* n, int32_t low, int32_t high) {
    if (!n || n->kind != PN_VALUE) return false;
    const Value* v = node_cast<Value>(n);
    return v->type == VT_INTEGER && v->data.integer >= low && v->data.integer <= high;
}

// Names the grammar only takes inside {fn ...}: keywords other than those
// it calls as functions by themselves.
bool needs_fn_escape(const char* name) {
    static const char* const callable[] = {"CHAR",   "YEAR",   "MONTH", "HOUR", "MINUTE",
                                           "SECOND", "INSERT", "LEFT",  "RIGHT"};
    // A name that is not a keyword reads as an ordinary function name and needs no escape. The
    // comparison below is exact, so it matches only the upper-case spelling.
    if (!keyword_token(name)) return false;
    for (const char* c : callable)
        if (std::strcmp(c, name) == 0) return false;
    return true;
}

// The SQL-92 forms have keywords between their operands and keep them in operand1 to operand3. The
// other functions keep theirs in args and reach the general call at the end, as does an EXTRACT
// whose field cannot be named.
void function_call(const Printer& p, const FunctionNode* f) {
    switch (f->id) {
    case FN_SQL92_BIT_LENGTH:
    case FN_SQL92_CHARACTER_LENGTH:
    case FN_SQL92_OCTET_LENGTH:
        put(p, f->id == FN_SQL92_BIT_LENGTH     ? " BIT_LENGTH( "
               : f->id == FN_SQL92_OCTET_LENGTH ? " OCTET_LENGTH( "
                                                : " CHARACTER_LENGTH( ");
        node(p, f->operand1);
        put(p, " ) ");
        return;
    case FN_SQL92_LOWER:
    case FN_SQL92_UPPER:
        put(p, function_name(f->id));
        put(p, "( ");
        node(p, f->operand1);
        put(p, " ) ");
        return;
    case FN_SQL92_POSITION:
        put(p, " POSITION( ");
        node(p, f->operand1);
        put(p, " IN ");
        node(p, f->operand2);
        put(p, " ) ");
        return;
    case FN_SQL92_SUBSTRING:
        put(p, " SUBSTRING( ");
        node(p, f->operand1);
        put(p, " FROM ");
        node(p, f->operand2);
        if (f->operand3) {
            put(p, " FOR ");
            node(p, f->operand3);
        }
        put(p, " ) ");
        return;
    // Only the outer parentheses come from here. The operand prints the mode, the trim character
    // and FROM when it is a PN_TRIM node.
    case FN_SQL92_TRIM:
        put(p, " TRIM( ");
        node(p, f->operand1);
        put(p, " ) ");
        return;
    case FN_ID_EXTRACT: {
        const int32_t field = extract_field(f);
        if (field < 0) break; // printed as the call the parser read
        static const char* const fields[] = {" YEAR ", " MONTH ", " DAY ", " HOUR ", " MINUTE ", " SECOND "};
        put(p, " EXTRACT( ");
        put(p, fields[field]);
        put(p, " FROM ");
        // The second argument can be fetched without tests, because extract_field returns a field
        // only for a list of exactly two elements. The first one, the field number, has already
        // become the keyword.
        node(p, static_cast<const Node*>(ListData(ListNext(ListFirst(f->args->list)))));
        put(p, " )");
        return;
    }
    default: break;
    }
    const char* name = function_name(f->id);
    if (!name) {
        print_text(p.sink, p.context, "<unexpected node type %" PRIxPTR "->%d>", reinterpret_cast<uintptr_t>(f),
                   f->kind);
        return;
    }
    // The same flag opens and closes the escape, so a keyword name such as one found by
    // keyword_token comes out as {fn NAME( ... ) } with its brace always matched.
    bool escape = needs_fn_escape(name);
    if (escape) put(p, "{fn ");
    put(p, name);
    put(p, "( ");
    // POSITION separates its two arguments with IN where the other functions use commas.
    list(p, f->args, f->id == FN_ID_POSITION ? " IN " : ", ");
    put(p, f->id == FN_ID_POSITION ? " )" : " ) ");
    if (escape) put(p, "}");
}

void set_function(const Printer& p, const SetFunctionNode* s) {
    // Indexed directly by the SF_ codes 1 to 5, so the order must match that enum. COUNT(*), FIRST
    // and LAST have codes outside this range and are handled before the table is used.
    static const char* const names[] = {"", "COUNT", "MAX", "MIN", "SUM", "AVG"};
    if (s->function == SF_COUNT_ALL) {
        put(p, " COUNT(*) ");
        return;
    }
    if (s->function == SF_FIRST || s->function == SF_LAST) {
        put(p, s->function == SF_FIRST ? " FIRST( " : " LAST( ");
        node(p, s->argument);
    } else if (s->function >= SF_COUNT && s->function <= SF_AVG) {
        print_text(p.sink, p.context, " %s( %s ", names[s->function], s->distinct ? "DISTINCT" : "ALL");
        // With DISTINCT the operand is a plain column kept in its own field, and argument is not
        // read. ALL is written out when there is no DISTINCT, which has the same meaning as
        // leaving it off.
        node(p, s->distinct ? node_cast<Node>(s->distinct_column) : s->argument);
    } else {
        return;
    }
    put(p, " ) ");
}

// Returns the node as a link that one of the loops in operator_node may follow, or null to end the
// walk. A binary node marked always_true is refused, because its operands must not be printed; it
// then goes through node and prints as (0=0).
const OperatorNode* as_operator(const Node* n, bool logical) {
    if (!n || n->kind != PN_OPERATOR) return nullptr;
    const OperatorNode* o = node_cast<OperatorNode>(n);
    if (logical) return (o->op_class == OPC_AND || o->op_class == OPC_OR) ? o : nullptr;
    return (o->op_class == OPC_BINARY && !o->always_true) ? o : nullptr;
}

// The level at which the parser chains an operator from the left (a * b /
// c, a + b - c || d), or 0 for one it does not chain.
int32_t chain_level(int32_t op) {
    switch (op) {
    case OP_MULTIPLY:
    case OP_DIVIDE: return 1;
    case OP_ADD:
    case OP_SUBTRACT:
    case OP_CONCAT: return 2;
    default: return 0;
    }
}

// A chain a + b + c nests to the left and a AND b AND c to the right, as
// long as the statement has terms; both are walked in a loop, so that
// printing takes no more stack for a long chain than for a short one. A
// link of a chain prints without parentheses of its own, as it was read:
// the parser bounds how deep parentheses nest far below how long a chain
// may be, so a long chain printed one parenthesis a link would not read
// back.
void operator_node(const Printer& p, const OperatorNode* o) {
    switch (o->op_class) {
    case OPC_BINARY: {
        // The predicate has been marked true by a rewrite, so a condition that always holds takes
        // its place. The surrounding AND or OR stays well formed that way.
        if (o->always_true) {
            put(p, " (0=0) ");
            return;
        }
        // The left spine, from o down; each level opens a parenthesis unless
        // it continues the chain of the level above it.
        std::vector<const OperatorNode*> spine{o};
        while (const OperatorNode* next = as_operator(spine.back()->left, false)) spine.push_back(next);
        // For a + b - c the spine is minus, then plus; both are level 2, so only the top opens and
        // the text is ( a + b - c ). For (a + b) * c the levels differ and both open, giving ( ( a
        // + b ) * c ). Comparisons have level 0 and always open.
        auto opens = [&](size_t i) {
            return i == 0 || chain_level(spine[i]->op) == 0 ||
                   chain_level(spine[i]->op) != chain_level(spine[i - 1]->op);
        };
        // All opening parentheses come before the leftmost operand, outermost first. The loop
        // further down asks opens the same question for each level, which is what keeps the two
        // sides balanced.
        for (size_t i = 0; i < spine.size(); ++i)
            if (opens(i)) put(p, "( ");
        // The bottom of the spine has the leftmost operand. For a unary minus it is null and
        // prints nothing, so the operator comes directly after the parenthesis.
        node(p, spine.back()->left);
        // Back up the spine, from the bottom to o, each level's right side.
        for (size_t i = spine.size(); i-- > 0;) {
            const OperatorNode* level = spine[i];
            const char* text = operator_text(level->op);
            print_text(p.sink, p.context, " %s ", text ? text : "");
            // A subquery used as an operand does not print parentheses of its own, so they are
            // added here. Any other right operand goes through node, where an operator opens its
            // own: a - (b - c) keeps its grouping.
            if (level->right && level->right->kind == PN_QUERY_SPEC) {
                put(p, "( ");
                node(p, level->right);
                put(p, " )");
            } else {
                node(p, level->right);
            }
            if (opens(i)) put(p, " )");
        }
        return;
    }
    case OPC_NOT:
        // The outer parentheses bind NOT to its operand, so that the negation stays one unit
        // inside a larger condition.
        put(p, "( ");
        put(p, " NOT ");
        node(p, o->right);
        put(p, ")");
        return;
    case OPC_AND:
    case OPC_OR: {
        int32_t open = 0;
        const Node* rest = node_cast<Node>(o);
        int32_t chained = 0; // the class of the level above
        while (const OperatorNode* level = as_operator(rest, true)) {
            // A parenthesis opens only where the class changes. a AND b AND c prints as ( a AND b
            // AND c), while a AND (b OR c) opens a second one before b and gives ( a AND ( b OR
            // c)).
            if (level->op_class != chained) {
                put(p, "( ");
                ++open;
            }
            // Only the right side is followed in the loop. An AND or OR on the left is printed by
            // recursion and gets its own parentheses there.
            node(p, level->left);
            put(p, level->op_class == OPC_AND ? " AND " : " OR ");
            rest = level->right;
            chained = level->op_class;
        }
        // The last operand ends the chain. Every parenthesis opened on the way down encloses
        // everything to its right, so all of them can close together after it.
        node(p, rest);
        while (open-- > 0) put(p, ")");
        return;
    }
    default: return;
    }
}

void column_constraint(const Printer& p, const ColumnConstraintNode* c) {
    switch (c->constraint) {
    case CC_UNIQUE: put(p, "UNIQUE "); break;
    case CC_PRIMARY_KEY: put(p, "PRIMARY KEY "); break;
    case CC_CHECK:
        // The grammar wants the parentheses; a predicate does not print its
        // own.
        put(p, "CHECK ( ");
        node(p, c->check);
        put(p, " ) ");
        break;
    case CC_NOT_NULL: put(p, "NOT NULL "); break;
    case CC_REFERENCES:
        put(p, "REFERENCES ");
        table_name(p, c->ref_table);
        if (c->ref_column) {
            put(p, " ( ");
            ident(p, c->ref_column);
            put(p, " ) ");
        } else {
            put(p, " ");
        }
        break;
    case CC_DEFAULT: {
        // DEFAULT takes a signed literal, not a parenthesised negation.
        put(p, "DEFAULT ");
        const Node* v = c->default_value;
        // A negated default prints as a minus followed by its operand: DEFAULT - 5. Sending the
        // operator node through node would give ( - 5 ) instead.
        if (v && v->kind == PN_OPERATOR && node_cast<OperatorNode>(v)->op == OP_NEGATE) {
            put(p, "- ");
            v = node_cast<OperatorNode>(v)->right;
        }
        node(p, v);
        put(p, " ");
        break;
    }
    default: break;
    }
}

void table_constraint(const Printer& p, const TableConstraintNode* c) {
    switch (c->constraint) {
    case TC_UNIQUE:
    case TC_PRIMARY_KEY:
        put(p, c->constraint == TC_UNIQUE ? " UNIQUE ( " : " PRIMARY KEY ( ");
        list(p, c->columns);
        put(p, " ) ");
        break;
    case TC_CHECK:
        put(p, " CHECK ( ");
        node(p, c->check);
        put(p, " ) ");
        break;
    case TC_FOREIGN_KEY: {
        // Indexed by on_delete, so the order must follow the codes 0 to 3 of that field. The range
        // is checked before the table is read.
        static const char* const actions[] = {" ON DELETE NO ACTION ", " ON DELETE CASCADE ", " ON DELETE SET NULL ",
                                              " ON DELETE SET DEFAULT "};
        put(p, " FOREIGN KEY ( ");
        list(p, c->columns);
        put(p, " ) REFERENCES ");
        table_name(p, c->ref_table);
        if (c->ref_columns) {
            put(p, " ( ");
            list(p, c->ref_columns);
            put(p, " ) ");
        }
        if (c->on_delete >= 0 && c->on_delete <= 3) put(p, actions[c->on_delete]);
        break;
    }
    default: break;
    }
}

void interval_field(const Printer& p, const IntervalFieldNode* f) {
    static const char* const names[] = {"", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
    // The names table covers the codes up to SECOND as an end field. A single SECOND has the next
    // code and is handled apart, because its precision is in a separate clause and not in the
    // field's own number.
    if (f->field >= IF_YEAR && f->field <= IF_SECOND_END) {
        if (f->precision != 0) print_text(p.sink, p.context, " %s( %d ) ", names[f->field], f->precision);
        else print_text(p.sink, p.context, " %s ", names[f->field]);
    } else if (f->field == IF_SECOND_SINGLE) {
        put(p, " SECOND ");
        if (f->clause) precision_clause(p, f->clause);
    }
}

void privilege(const Printer& p, const PrivilegeNode* v) {
    static const char* const names[] = {"", "DELETE", "INSERT", "SELECT", "UPDATE", "REFERENCES"};
    if (v->privilege < 1 || v->privilege > 5) return;
    put(p, names[v->privilege]);
    // A column list is written for UPDATE and REFERENCES only, codes 4 and 5.
    if ((v->privilege == 4 || v->privilege == 5) && v->columns) {
        put(p, " ( ");
        list(p, v->columns);
        put(p, " ) ");
    }
}

// The end of the dispatch for a kind nobody handles. It writes the node's address and its kind
// number into the output, so the text shows where the tree was not understood, and printing goes
// on with the next piece.
void unexpected(const Printer& p, const Node* n) {
    print_text(p.sink, p.context, "<unexpected node type %" PRIxPTR "->%d>", reinterpret_cast<uintptr_t>(n), n->kind);
}

// The last of the three dispatch levels, for whole statements. Table names are printed by direct
// calls to table_name, not through node, so the name fields used here must be set; optional parts
// are tested first.
void statement(const Printer& p, const Node* n) {
    switch (n->kind) {
    case PN_ALTER_ADD: {
        auto a = node_cast<AlterAddNode>(n);
        put(p, "ALTER TABLE ");
        table_name(p, a->table);
        put(p, " ADD COLUMN ");
        // A single element is written bare and several go in parentheses. A null list also takes
        // the second path and gives an empty pair.
        if (a->elements && ListCount(a->elements->list) == 1) {
            list(p, a->elements);
        } else {
            put(p, " ( ");
            list(p, a->elements);
            put(p, " ) ");
        }
        return;
    }
    case PN_ALTER_DROP: {
        auto a = node_cast<AlterDropNode>(n);
        put(p, "ALTER TABLE ");
        table_name(p, a->table);
        put(p, " DROP COLUMN ");
        ident(p, a->column);
        behaviour(p, a->behaviour);
        return;
    }
    case PN_CREATE_INDEX: {
        auto c = node_cast<CreateIndexNode>(n);
        put(p, "CREATE ");
        if (c->unique) put(p, "UNIQUE ");
        put(p, "INDEX ");
        table_name(p, c->index);
        put(p, " ON ");
        table_name(p, c->table);
        put(p, " ( ");
        list(p, c->columns);
        put(p, " ) ");
        return;
    }
    case PN_CREATE_TABLE: {
        auto c = node_cast<CreateTableNode>(n);
        put(p, "CREATE TABLE ");
        table_name(p, c->table);
        // ON takes precedence: if both names are set, only the ON name is printed.
        if (c->on_name) {
            put(p, " ON ");
            ident(p, c->on_name);
        } else if (c->as_name) {
            put(p, " AS ");
            ident(p, c->as_name);
        }
        put(p, " ( ");
        list(p, c->elements);
        put(p, " ) ");
        return;
    }
    case PN_CREATE_VIEW: {
        auto v = node_cast<CreateViewNode>(n);
        put(p, "CREATE VIEW ");
        table_name(p, v->view);
        if (v->columns) {
            put(p, " ( ");
            list(p, v->columns);
            put(p, " ) ");
        }
        put(p, " AS ");
        node(p, v->query);
        if (v->check_option) put(p, " WITH CHECK OPTION ");
        return;
    }
    case PN_DELETE_CURSOR: {
        auto d = node_cast<DeleteCursorNode>(n);
        put(p, "DELETE FROM ");
        table_name(p, d->table);
        put(p, " WHERE CURRENT OF ");
        ident(p, d->cursor);
        return;
    }
    case PN_DELETE: {
        auto d = node_cast<DeleteNode>(n);
        put(p, "DELETE FROM ");
        table_name(p, d->table);
        if (d->where) {
            put(p, " WHERE ");
            node(p, d->where);
        }
        return;
    }
    case PN_DROP_INDEX: {
        auto d = node_cast<DropIndexNode>(n);
        put(p, "DROP INDEX ");
        table_name(p, d->index);
        put(p, " ON ");
        table_name(p, d->table);
        return;
    }
    case PN_DROP_TABLE:
    case PN_DROP_VIEW: {
        auto d = node_cast<DropTableNode>(n);
        put(p, n->kind == PN_DROP_TABLE ? "DROP TABLE " : "DROP VIEW ");
        table_name(p, d->table);
        behaviour(p, d->behaviour);
        return;
    }
    case PN_GRANT: {
        auto g = node_cast<GrantNode>(n);
        put(p, "GRANT ");
        // A null privilege list stands for ALL PRIVILEGES and a null grantee list for PUBLIC, so
        // null must be kept apart from a list with nothing in it. REVOKE below follows the same
        // rule.
        if (g->privileges) list(p, g->privileges);
        else put(p, "ALL PRIVILEGES");
        put(p, " ON TABLE ");
        table_name(p, g->table);
        put(p, " TO ");
        if (g->grantees) list(p, g->grantees);
        else put(p, "PUBLIC ");
        if (g->grant_option) put(p, " WITH GRANT OPTION");
        return;
    }
    case PN_INSERT: {
        auto i = node_cast<InsertNode>(n);
        put(p, "INSERT INTO ");
        table_name(p, i->table);
        node(p, i->source);
        return;
    }
    case PN_REVOKE: {
        auto r = node_cast<RevokeNode>(n);
        put(p, "REVOKE ");
        if (r->privileges) list(p, r->privileges);
        else put(p, "ALL PRIVILEGES ");
        put(p, " ON ");
        table_name(p, r->table);
        put(p, " FROM ");
        if (r->grantees) list(p, r->grantees);
        else put(p, " PUBLIC ");
        behaviour(p, r->behaviour);
        return;
    }
    case PN_QUERY_STATEMENT: {
        auto q = node_cast<QueryStatementNode>(n);
        node(p, q->query);
        if (q->order_by) {
            put(p, " ORDER BY ");
            list(p, q->order_by);
        }
        return;
    }
    case PN_SELECT_FOR_UPDATE: {
        auto f = node_cast<SelectForUpdateNode>(n);
        node(p, f->select);
        put(p, " FOR UPDATE OF ");
        list(p, f->columns);
        return;
    }
    case PN_UPDATE_CURSOR:
    case PN_UPDATE: {
        // The two UPDATE forms are different records: the set list is common to both, but one ends
        // in a cursor name and the other in a condition. Each access therefore picks its cast by
        // this flag.
        bool cursor = n->kind == PN_UPDATE_CURSOR;
        put(p, "UPDATE ");
        table_name(p, cursor ? node_cast<UpdateCursorNode>(n)->table : node_cast<UpdateNode>(n)->table);
        put(p, " SET ");
        list(p, cursor ? node_cast<UpdateCursorNode>(n)->set_items : node_cast<UpdateNode>(n)->set_items);
        if (cursor) {
            put(p, " WHERE CURRENT OF ");
            ident(p, node_cast<UpdateCursorNode>(n)->cursor);
        } else if (node_cast<UpdateNode>(n)->where) {
            put(p, " WHERE ");
            node(p, node_cast<UpdateNode>(n)->where);
        }
        return;
    }
    case PN_CALL: {
        auto c = node_cast<CallNode>(n);
        put(p, "{ ");
        // Form 0 is the call with a return value. Its marker is written as fixed text here, not
        // printed from return_marker.
        if (c->form == 0) put(p, "?= ");
        put(p, "call ");
        table_name(p, c->procedure);
        // Without an argument list even the parentheses are left out. Empty arguments are null
        // elements, and list keeps their commas.
        if (c->arguments) {
            put(p, "(");
            list(p, c->arguments);
            put(p, ")");
        }
        put(p, "}");
        return;
    }
    case PN_COMMIT: put(p, "COMMIT WORK "); return;
    case PN_ROLLBACK: put(p, "ROLLBACK WORK "); return;
    case PN_CREATE_USER: {
        auto u = node_cast<CreateUserNode>(n);
        put(p, "CREATE USER ");
        ident(p, u->user);
        if (u->authorization) {
            put(p, " AUTHORIZATION ");
            ident(p, u->authorization);
        }
        if (u->in_name) {
            put(p, " IN ");
            ident(p, u->in_name);
        }
        return;
    }
    case PN_DROP_USER: {
        auto u = node_cast<DropUserNode>(n);
        put(p, "DROP USER ");
        ident(p, u->user);
        if (u->in_name) {
            put(p, " IN ");
            ident(p, u->in_name);
        }
        return;
    }
    default: unexpected(p, n); return;
    }
}

// The middle level of the dispatch: the parts that statements are built from. Kinds not listed
// here are passed on to statement.
void clause(const Printer& p, const Node* n) {
    switch (n->kind) {
    case PN_SELECT: {
        auto s = node_cast<SelectNode>(n);
        put(p, " SELECT ");
        if (s->quantifier == 1) put(p, "ALL ");
        else if (s->quantifier == 2) put(p, "DISTINCT ");
        // A null item list means the bare star. A star qualified by a table is an ordinary item
        // with all_of set and is printed under PN_SELECT_ITEM.
        if (s->items) list(p, s->items);
        else put(p, "* ");
        if (s->from) {
            put(p, " FROM ");
            list(p, s->from);
        }
        if (s->where) {
            put(p, " WHERE ");
            node(p, s->where);
        }
        return;
    }
    case PN_QUERY_SPEC: {
        auto q = node_cast<QuerySpecNode>(n);
        node(p, q->select);
        if (q->group_by) {
            put(p, " GROUP BY ");
            list(p, q->group_by);
        }
        if (q->having) {
            put(p, " HAVING ");
            node(p, q->having);
        }
        return;
    }
    case PN_QUERY_EXPR: query_expression(p, node_cast<QueryExprNode>(n)); return;
    case PN_INSERT_SOURCE: {
        auto s = node_cast<InsertSourceNode>(n);
        if (s->columns) {
            put(p, " ( ");
            list(p, s->columns);
            put(p, " ) ");
        }
        // The three sources are tried in this order: DEFAULT VALUES, a query, then a list of
        // values. The last is the fallback, so it is also what prints when nothing else is set.
        if (s->default_values) {
            put(p, " DEFAULT VALUES ");
        } else if (s->query) {
            node(p, s->query);
        } else {
            put(p, " VALUES ( ");
            list(p, s->values);
            put(p, " ) ");
        }
        return;
    }
    case PN_FROM_ITEM: {
        auto f = node_cast<FromItemNode>(n);
        // A join is tested first, then a derived table, and only then is the table name read. The
        // correlation name follows whichever form was printed.
        if (f->join) {
            node(p, f->join);
        } else if (!f->derived) {
            table_name(p, f->table);
        } else {
            put(p, "( ");
            node(p, f->derived);
            put(p, " )");
        }
        if (f->correlation) {
            put(p, " ");
            ident(p, f->correlation);
        }
        return;
    }
    case PN_SET_ITEM: {
        auto s = node_cast<SetItemNode>(n);
        ident(p, s->column);
        put(p, " = ");
        // The two flags come before the pointers, since NULL and DEFAULT have no expression to
        // print. If there is no value either, the subquery is printed, and it needs its
        // parentheses added here.
        if (s->is_null) {
            put(p, "NULL ");
        } else if (s->is_default) {
            put(p, "DEFAULT VALUE ");
        } else if (s->value) {
            node(p, s->value);
        } else {
            put(p, "( ");
            node(p, s->subquery);
            put(p, " )");
        }
        return;
    }
    case PN_INDEX_COLUMN: {
        auto c = node_cast<IndexColumnNode>(n);
        ident(p, c->column);
        // The direction is always written, so ASC appears even where the statement left it out.
        // Any code other than 2 counts as ascending.
        put(p, c->direction == 2 ? " DESC" : " ASC ");
        return;
    }
    case PN_TABLE_ELEMENT: {
        auto e = node_cast<TableElementNode>(n);
        if (e->column) node(p, e->column);
        else node(p, e->constraint);
        return;
    }
    case PN_PRIVILEGE: privilege(p, node_cast<PrivilegeNode>(n)); return;
    case PN_SELECT_ITEM: {
        auto s = node_cast<SelectItemNode>(n);
        if (s->all_of) {
            // At most four parts before the star, as in a column
            // reference: a link goes with its catalog as link$catalog.
            const TableNameNode* t = s->all_of;
            // The link case cannot use table_name, which would write the link as a part of its own
            // and make five parts with the star.
            if (t->link) {
                ident_text(p, t->link->text, t->catalog);
                put(p, ".");
                ident(p, t->schema);
                put(p, ".");
                ident(p, t->table);
            } else {
                table_name(p, t);
            }
            put(p, ".*");
            return;
        }
        node(p, s->expr);
        if (s->alias) {
            put(p, " AS ");
            ident(p, s->alias);
        }
        return;
    }
    case PN_ORDER_ITEM: {
        auto o = node_cast<OrderItemNode>(n);
        node(p, o->expr);
        put(p, o->direction == 2 ? " DESC " : " ASC ");
        return;
    }
    case PN_KEYWORD_VALUE: put(p, node_cast<KeywordValueNode>(n)->which == 1 ? " NULL " : " DEFAULT "); return;
    case PN_JOINED_TABLE: joined_table(p, node_cast<JoinedTableNode>(n)); return;
    case PN_TABLE_NAME: table_name(p, node_cast<TableNameNode>(n)); return;
    case PN_IDENT: ident(p, node_cast<IdentNode>(n)); return;
    case PN_COLUMN_REF: column_ref(p, node_cast<ColumnRefNode>(n)); return;
    case PN_COLUMN_DEF: {
        auto d = node_cast<ColumnDefNode>(n);
        ident(p, d->name);
        data_type(p, d->type);
        // The separator is empty because column constraints follow one another without commas; the
        // constraints printed above end in a blank of their own.
        list(p, d->constraints, "");
        return;
    }
    case PN_DATA_TYPE: data_type(p, node_cast<DataTypeNode>(n)); return;
    case PN_COLUMN_CONSTRAINT: column_constraint(p, node_cast<ColumnConstraintNode>(n)); return;
    case PN_TABLE_CONSTRAINT: table_constraint(p, node_cast<TableConstraintNode>(n)); return;
    case PN_PRECISION: precision_clause(p, node_cast<PrecisionNode>(n)); return;
    case PN_INTERVAL_QUALIFIER: {
        auto q = node_cast<IntervalQualifierNode>(n);
        // A qualifier is either one field or a pair joined by TO. The pair is read only when
        // single is null.
        if (q->single) {
            node(p, q->single);
        } else {
            node(p, q->start);
            put(p, " TO ");
            node(p, q->end);
        }
        return;
    }
    case PN_INTERVAL_FIELD: interval_field(p, node_cast<IntervalFieldNode>(n)); return;
    default: statement(p, n); return;
    }
}

// The first level of the dispatch, for operands and predicates. Everything not listed here falls
// through to clause, so a new kind needs a case in just one of the three functions.
void expression(const Printer& p, const Node* n) {
    switch (n->kind) {
    case PN_VALUE: value(p, node_cast<Value>(n)); return;
    // The marker's ordinal is not part of the text. A reader can only number markers by their
    // order, so changing the order in which children are printed would change which value goes to
    // which marker.
    case PN_PARAMETER: put(p, " ? "); return;
    case PN_CAST: {
        auto c = node_cast<CastNode>(n);
        put(p, " CAST ( ");
        if (c->operand) node(p, c->operand);
        else put(p, "NULL");
        put(p, " AS ");
        node(p, c->target);
        put(p, ") ");
        return;
    }
    case PN_FUNCTION: function_call(p, node_cast<FunctionNode>(n)); return;
    case PN_SET_FUNCTION: set_function(p, node_cast<SetFunctionNode>(n)); return;
    case PN_TRIM: {
        static const char* const modes[] = {"", "LEADING ", "TRAILING ", "BOTH "};
        auto t = node_cast<TrimNode>(n);
        if (t->mode >= 1 && t->mode <= 3) put(p, modes[t->mode]);
        if (t->character) node(p, t->character);
        // FROM is written even when neither mode nor character is given. The TRIM name and the
        // parentheses come from the function node around this one.
        put(p, " FROM ");
        node(p, t->source);
        return;
    }
    case PN_EXISTS: {
        auto e = node_cast<ExistsNode>(n);
        put(p, e->negated ? " NOT EXISTS ( " : " EXISTS ( ");
        node(p, e->subquery);
        put(p, " ) ");
        return;
    }
    case PN_LIKE: {
        auto l = node_cast<LikeNode>(n);
        node(p, l->operand);
        if (l->negated) put(p, " NOT ");
        put(p, " LIKE ");
        node(p, l->pattern);
        if (l->escape) {
            put(p, " ESCAPE ");
            node(p, l->escape);
        }
        return;
    }
    case PN_IS_NULL: {
        auto i = node_cast<IsNullNode>(n);
        node(p, i->operand);
        put(p, i->negated ? " IS NOT NULL" : " IS NULL");
        return;
    }
    case PN_IN: {
        auto i = node_cast<InNode>(n);
        // With neither a subquery nor values there is nothing to match, so IN becomes a condition
        // that is false for each row and NOT IN one that is true. The operand is not printed in
        // this case.
        if (!i->subquery && !i->values) {
            put(p, i->negated ? " 1 = 1 " : " 1 = 0 ");
            return;
        }
        node(p, i->operand);
        if (i->negated) put(p, " NOT ");
        put(p, " IN ");
        put(p, " ( ");
        if (i->subquery) node(p, i->subquery);
        else list(p, i->values);
        put(p, ")");
        return;
    }
    case PN_QUANTIFIED: {
        // NOT goes in front of the whole predicate: the grammar has no NOT
        // between an operand and its comparison.
        auto q = node_cast<QuantifiedNode>(n);
        if (q->negated) put(p, " NOT ( ");
        node(p, q->operand);
        const char* text = operator_text(q->op);
        print_text(p.sink, p.context, " %s ", text ? text : "");
        put(p, q->quantifier == 1 ? " ALL " : q->quantifier == 2 ? " ANY " : " SOME ");
        put(p, " ( ");
        node(p, q->subquery);
        put(p, " ) ");
        if (q->negated) put(p, " ) ");
        return;
    }
    case PN_OPERATOR: operator_node(p, node_cast<OperatorNode>(n)); return;
    case PN_LIST: list(p, node_cast<ListNode>(n)); return;
    case PN_CASE: {
        auto c = node_cast<CaseNode>(n);
        put(p, " CASE ");
        if (c->operand) {
            node(p, c->operand);
            put(p, " ");
        }
        // No separator is needed between the branches, because each WHEN starts with its own
        // blank.
        list(p, c->whens, "");
        if (c->else_result) {
            put(p, " ELSE ");
            node(p, c->else_result);
        }
        put(p, " END ");
        return;
    }
    case PN_NULLIF: {
        auto f = node_cast<NullIfNode>(n);
        put(p, "NULLIF( ");
        node(p, f->first);
        put(p, ", ");
        node(p, f->second);
        put(p, ")");
        return;
    }
    case PN_COALESCE:
        put(p, "COALESCE( ");
        list(p, node_cast<CoalesceNode>(n)->args);
        put(p, ")");
        return;
    case PN_WHEN: {
        auto w = node_cast<WhenNode>(n);
        put(p, " WHEN ");
        node(p, w->condition);
        put(p, " THEN ");
        node(p, w->result);
        return;
    }
    default: clause(p, n); return;
    }
}

} // namespace

// The entry point and also the step taken for each child. The null test here is what lets the
// helpers pass absent children. The context is handed on unchanged through the whole recursion, so
// it must stay valid until the outermost call returns.
void print_node(const Node* n, print_sink sink, PrintContext* context) {
    if (!n || !sink || !context) return;
    expression(Printer{sink, context}, n);
}

void print_tree(const Node* n, print_sink sink, void* argument) {
    PrintContext context{argument, 0};
    print_node(n, sink, &context);
}

void print_statement_list(const ListNode* statements, print_sink sink, void* argument) {
    if (!statements || !sink) return;
    // One context serves all statements of the list, and it lives on this function's stack, so a
    // sink must not keep a pointer into it.
    PrintContext context{argument, 0};
    for (ListElement* e = ListFirst(statements->list); e; e = ListNext(e)) {
        print_node(static_cast<const Node*>(ListData(e)), sink, &context);
        // The semicolon goes only between statements, so a single statement prints without one. It
        // is sent directly to the sink with the caller's argument.
        if (ListNext(e)) sink("; ", argument);
    }
}

void print_parse_tree(const ParseContext* context, print_sink sink, void* argument) {
    if (context) print_statement_list(context->root, sink, argument);
}

// For numbers and short fixed words only. Output is cut at 1023 characters without notice, so
// names and literals of a statement go through put. The sink and context are used without a null
// test, unlike in print_node.
void print_text(print_sink sink, PrintContext* context, const char* format, ...) {
    char piece[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    sink(piece, context->argument);
}

const char* operator_text(int32_t op) {
    switch (op) {
    case OP_ADD: return "+";
    case OP_SUBTRACT:
    // Negation shares the sign of subtraction. The two differ only in the missing left operand,
    // which operator_node prints as nothing.
    case OP_NEGATE: return "-";
    case OP_CONCAT: return "||";
    case OP_MULTIPLY: return "*";
    case OP_DIVIDE: return "/";
    case OP_LESS: return "<";
    case OP_GREATER: return ">";
    case OP_GREATER_EQUAL: return ">=";
    case OP_LESS_EQUAL: return "<=";
    case OP_EQUAL: return "=";
    case OP_NOT_EQUAL: return "<>";
    // Null marks a code without a text. The callers in the printer replace it with an empty string
    // before it reaches a format.
    default: return nullptr;
    }
}

// Returns 0 to 5 for YEAR to SECOND, or -1 unless the call has exactly two arguments and the first
// is an integer literal in that range. A missing list or a third argument therefore gives -1, and
// so does a first argument of 6 or a parameter marker.
int32_t extract_field(const FunctionNode* call) {
    ListElement* first = ListFirst(call->args ? call->args->list : nullptr);
    ListElement* second = first ? ListNext(first) : nullptr;
    if (!second || ListNext(second)) return -1;
    const Node* field = static_cast<const Node*>(ListData(first));
    return is_integer_literal(field, 0, 5) ? static_cast<int32_t>(node_cast<Value>(field)->data.integer) : -1;
}
