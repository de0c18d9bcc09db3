// The date, time, timestamp and interval literals: the escape parser that
// reads parameters and defaults ({d '...'}, {ts '...'}, {INTERVAL ...}),
// the SQL parser's literal makers, and the interval literal with each
// qualifier. What reads as a value goes into every C type.
//
// Input: a selector byte (the qualifier of the INTERVAL form and a buffer
// size), then the text.
#include "fuzz_check.h"
#include "fuzz_convert.h"

#include "dataioparse.h"
#include "literals.h"
#include "sql92parse.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char* const qualifiers[] = {
    "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND", "YEAR TO MONTH", "DAY TO HOUR", "DAY TO MINUTE",
    "DAY TO SECOND", "HOUR TO MINUTE", "HOUR TO SECOND", "MINUTE TO SECOND", "SECOND(3, 2)", "DAY(9) TO SECOND(9)",
    "YEAR(1)",
};

// The text as the body of a quoted SQL literal.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    const std::string text(reinterpret_cast<const char*>(data) + 1,
                           strnlen(reinterpret_cast<const char*>(data) + 1, size - 1));
    const int32_t small = 1 + (selector >> 4);
    mem_handle* mem = tv_mem_alloc_handle(nullptr);

    // The whole text as an escape of each kind.
    DatetimeParseContext* context = datetime_parse_context_new(mem);
    FUZZ_CHECK(context, "no memory");
    for (int32_t kind : {DATAIO_DATE, DATAIO_TIME, DATAIO_TIMESTAMP}) {
        SQL_TIMESTAMP_STRUCT out{};
        parse_datetime_literal(context, text.c_str(), &out, kind);
    }
    Value interval{};
    interval.kind = NODE_VALUE;
    if (parse_datetime_literal(context, text.c_str(), &interval, DATAIO_INTERVAL) == DATAIO_OK &&
        (interval.type == VT_INTERVAL_YM || interval.type == VT_INTERVAL_DS)) {
        char printed[128];
        interval_as_text(&interval, printed, sizeof printed, 1);
        fuzz_convert_all(&interval, small);
    }
    datetime_parse_context_free(context);

    // The text as the quoted body of a literal of each class.
    for (int32_t literal_class : {LIT_DATE, LIT_TIME, LIT_TIMESTAMP, LIT_STRING})
        if (Value* v = make_literal(literal_class, quoted(text).c_str(), mem)) fuzz_convert_all(v, small);

    // An INTERVAL literal with one of the qualifiers, through the SQL parser.
    const std::string sql = "SELECT INTERVAL " + quoted(text) + " " + qualifiers[selector % std::size(qualifiers)];
    ParseContext* parse = parse_context_new(mem);
    if (sql_parse(parse, sql.c_str(), 0, nullptr, 0) == PARSE_OK) {
        auto* statement = static_cast<QueryStatementNode*>(ListData(ListFirst(parse->root->list)));
        auto* item = static_cast<SelectItemNode*>(
            ListData(ListFirst(statement->query->query_specification->select->items->list)));
        Value* v = reinterpret_cast<Value*>(item->expr);
        if (v && v->kind == NODE_VALUE) {
            check_interval_precision(v);
            fuzz_convert_all(v, small);
        }
    }

    tv_mem_release_handle(mem);
    return 0;
}
