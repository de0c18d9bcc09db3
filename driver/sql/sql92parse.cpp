// The SQL parser: recursive descent over the scanner, one token of
// lookahead scanned on demand. The scanner's three steering flags are set
// before the token they affect is scanned, so no token is ever read in the
// wrong mode. Everything is built in the context's parse memory; a failure
// leaves through ParseFailure to sql_parse, which owns the result code.
#include "sql92parse.h"

#include "functions.h"
#include "sql92lex.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The parser's own recursion (parentheses, sub-queries, CASE and function
// arguments) and the height of the tree it builds are both bounded, so that
// neither the parse nor the later walks over the tree can exhaust a
// thread's stack however the text nests. SQLPrepare and SQLExecute run on
// the application's thread: the deepest tree accepted here is typed,
// optimised and evaluated within a quarter of a megabyte of stack, the
// heaviest walk (typing) taking about an eighth of a kilobyte per level.
constexpr int32_t MAX_NESTING = 200;
// Nest raises nesting and height together on recursion, while grow raises height alone for another
// link of a chain. So a + b + c + ... may run far past 200 operands without nesting, and is
// stopped by this second limit instead.
constexpr int32_t MAX_HEIGHT = 1000;

// Thrown by fail and caught in sql_parse, which returns result to its caller. Nodes belong to the
// parse memory, so unwinding has none of them to free; the one thing it undoes is the counting
// done by Nest.
struct ParseFailure {
    int32_t result;
};

// The state of one parse, a local of sql_parse that starts zeroed. have_token tells whether
// lex.token and lex.value describe a token that is still to be consumed; once it is false, the
// next peek scans again and overwrites both.
struct Parser {
    Scanner lex;
    ParseContext* context;
    mem_handle* mem;
    bool have_token;
    int32_t nesting;
    int32_t height;
    Node* pending; // a primary already read that begins the next expression
};

// What an expression-level parse produced: inside parentheses a condition
// or a list may stand where an expression was expected.
enum : int32_t { IT_EXPR, IT_COND, IT_LIST };

// cls says how to read node: an expression for IT_EXPR, a condition for IT_COND and a ListNode for
// IT_LIST. Callers must test it before they use node, because a parse started with cond_ok or
// bare_ok can hand back a kind they did not ask for.
struct Item {
    Node* node;
    int32_t cls;
    bool parenthesized; // the whole item was one parenthesised primary
};

// lex_error quotes the scanner's current token, so the message points at whatever was scanned
// last. This is why many callers check a value before they advance past it: the text in the error
// is then the offending one.
[[noreturn]] void fail(Parser* p, int32_t result, const char* message) {
    lex_error(&p->lex, message);
    throw ParseFailure{result};
}

[[noreturn]] void syntax_error(Parser* p) { fail(p, PARSE_SYNTAX, "syntax error"); }
[[noreturn]] void out_of_memory(Parser* p) { fail(p, PARSE_EXHAUSTED, "memory exhausted"); }

// vsnprintf cuts the message to the 512-byte buffer, so a long name from the statement shortens
// the text and cannot overrun it. The format attribute lets the compiler check the arguments
// against the format.
[[noreturn]] __attribute__((format(printf, 2, 3))) void action_error(Parser* p, const char* format, ...) {
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    fail(p, PARSE_ACTION, message);
}

// Counts one level of recursion for as long as the object lives, on normal return and on unwinding
// alike. Functions that can re-enter themselves through nested text hold one on their stack; a new
// recursive rule needs one too, or its depth goes uncounted.
struct Nest {
    Parser* p;
    explicit Nest(Parser* parser) : p(parser) {
        // When this throws, the destructor of this object does not run and the counts stay raised.
        // That has no effect, since the failure ends the parse and the Parser is dropped with it.
        if (++p->nesting > MAX_NESTING || ++p->height > MAX_HEIGHT)
            fail(p, PARSE_EXHAUSTED, "statement too complex");
    }
    ~Nest() {
        --p->nesting;
        --p->height;
    }
    Nest(const Nest&) = delete;
    Nest& operator=(const Nest&) = delete;
};

// One more link of a chain (a + b + ..., a AND b AND ...): the tree grows
// one level although the parser does not recurse.
void grow(Parser* p, int32_t* links) {
    // The caller keeps links so that it can take the same number off height when its chain ends.
    // Operands read while the chain is still open are therefore counted on top of the links before
    // them.
    ++*links;
    if (++p->height > MAX_HEIGHT) fail(p, PARSE_EXHAUSTED, "statement too complex");
}

// Scans at most one token and keeps it until advance. Since nothing is scanned before it is asked
// for, a scanner flag set right after advance, accept or expect takes effect on the very next
// token.
int32_t peek(Parser* p) {
    if (!p->have_token) {
        if (sql_lex(&p->lex) == LEX_NO_MEMORY) out_of_memory(p);
        p->have_token = true;
    }
    return p->lex.token;
}

// The peek makes sure there is a token to drop when none has been scanned yet. The next token is
// not read here, and lex.token and lex.value keep their contents until the next peek scans.
void advance(Parser* p) {
    peek(p);
    p->have_token = false;
}

// On a mismatch the token stays in place for the next test, so a chain of accept calls tries
// alternatives without losing input. After a match no token is held, which is the moment to change
// a scanner flag.
bool accept(Parser* p, int32_t token) {
    if (peek(p) != token) return false;
    advance(p);
    return true;
}

// The check comes before the advance, so a syntax error quotes the token that was found in place
// of the expected one.
void expect(Parser* p, int32_t token) {
    if (peek(p) != token) syntax_error(p);
    advance(p);
}

// Turns a failed allocation into a parse failure, so callers can use the result without a test.
// They also leave optional fields unset and later read them as null or zero, as split_link does
// with link, so this code counts on newNode giving zeroed nodes.
template <typename T>
T* make(Parser* p, int32_t kind) {
    T* n = static_cast<T*>(newNode(sizeof(T), kind, p->mem));
    if (!n) out_of_memory(p);
    return n;
}

// The list node is made on the first item, so a null list stands for no items. A null item is
// stored like another: parse_call uses that to hold the place of an argument left out. The result
// must be kept, since the first call returns a new node.
ListNode* append(Parser* p, ListNode* list, void* item) {
    if (!list) list = make<ListNode>(p, PN_LIST);
    List* l = ListAppend(item, list->list, p->mem);
    if (!l) out_of_memory(p);
    list->list = l;
    return list;
}

int32_t list_count(const ListNode* list) { return list ? ListCount(list->list) : 0; }

// index counts from zero, and zero or a negative index gives the first element. An index past the
// end leaves e null, and ListData is then called with null.
Node* list_item(const ListNode* list, int32_t index) {
    ListElement* e = ListFirst(list ? list->list : nullptr);
    while (e && index-- > 0) e = ListNext(e);
    return static_cast<Node*>(ListData(e));
}

// For builders whose null result means that memory ran out. Builders that also return null for bad
// text go through checked_literal instead, which reports a different result code and message.
Node* need(Parser* p, void* made) {
    if (!made) out_of_memory(p);
    return static_cast<Node*>(made);
}

// The one place where operator nodes are filled. AND and OR are told by op_class and pass 0 as op;
// comparisons and arithmetic use OPC_BINARY with an OP_ code. A negation has a null left and its
// operand on the right.
Node* make_operator(Parser* p, int32_t op_class, int32_t op, Node* left, Node* right) {
    OperatorNode* n = make<OperatorNode>(p, PN_OPERATOR);
    n->op_class = op_class;
    n->op = op;
    n->left = left;
    n->right = right;
    return node_cast<Node>(n);
}

Node* as_node(void* n) { return static_cast<Node*>(n); }

// ---------------------------------------------------------------------------
// Numbers written as digits in the grammar

bool digits_to_int(const char* digits, int32_t* out) {
    // A 64-bit total makes the range test simple: it is checked after each digit, so it stops just
    // above INT32_MAX, long before it could overflow. 2147483647 is accepted and 2147483648
    // refused. The output is written on success alone.
    int64_t v = 0;
    if (!digits || !*digits) return false;
    for (const char* d = digits; *d; ++d) {
        if (*d < '0' || *d > '9') return false;
        v = v * 10 + (*d - '0');
        if (v > INT32_MAX) return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

// Reads an unsigned number that must fit int32_t. The range check precedes the advance so that the
// error quotes the number itself. A sign is refused, because the token must be the integer.
int32_t parse_count(Parser* p) {
    if (peek(p) != TOK_UNSIGNED_INTEGER) syntax_error(p);
    int32_t v = 0;
    if (!digits_to_int(p->lex.value, &v)) fail(p, PARSE_ACTION, "numeric value out of range");
    advance(p);
    return v;
}

// [( n )]: the number, or the default when absent.
int32_t optional_count(Parser* p, int32_t absent) {
    // Without a parenthesis nothing is consumed and the caller's default comes back. CHAR thus
    // yields 1 and CHAR(20) yields 20, while an empty CHAR() is a syntax error, since parse_count
    // needs a number.
    if (!accept(p, '(')) return absent;
    int32_t v = parse_count(p);
    expect(p, ')');
    return v;
}

int32_t required_count(Parser* p) {
    expect(p, '(');
    int32_t v = parse_count(p);
    expect(p, ')');
    return v;
}

// ---------------------------------------------------------------------------
// Names

bool is_ident_token(int32_t t) {
    return t == TOK_IDENTIFIER || t == TOK_DELIMITED_IDENTIFIER || t == TOK_BRACKET_IDENTIFIER;
}

bool is_qualifier_token(int32_t t) {
    return t == TOK_QUALIFIER || t == TOK_DELIMITED_QUALIFIER || t == TOK_BRACKET_QUALIFIER;
}

// The node keeps the pointer it is given and copies nothing, so text must live in the parse
// memory, as token values and parse_strdup results do.
IdentNode* make_ident(Parser* p, char* text, int32_t delimited, int32_t bracketed) {
    IdentNode* id = make<IdentNode>(p, PN_IDENT);
    id->text = text;
    id->delimited = delimited;
    id->bracketed = bracketed;
    return id;
}

// The identifier or qualifier token just peeked, as an identifier node.
IdentNode* current_ident(Parser* p) {
    // Reads the scanner's fields directly, so the caller must have peeked the token and not yet
    // let another be scanned.
    int32_t t = p->lex.token;
    char* text = p->lex.value;
    if (t == TOK_QUALIFIER) {
        size_t n = std::strlen(text);
        // A plain qualifier's value ends with its separator, so "sales." becomes "sales". The cut
        // is made in the token's own text: calling this twice for one token would remove a letter
        // of the name as well.
        if (n > 0) text[n - 1] = '\0'; // its . or !
    }
    return make_ident(p, text, t == TOK_DELIMITED_IDENTIFIER || t == TOK_DELIMITED_QUALIFIER,
                      t == TOK_BRACKET_IDENTIFIER || t == TOK_BRACKET_QUALIFIER);
}

IdentNode* parse_ident(Parser* p) {
    if (!is_ident_token(peek(p))) syntax_error(p);
    IdentNode* id = current_ident(p);
    advance(p);
    return id;
}

ListNode* parse_ident_list(Parser* p) {
    ListNode* list = append(p, nullptr, parse_ident(p));
    while (accept(p, ',')) list = append(p, list, parse_ident(p));
    return list;
}

ListNode* parse_paren_ident_list(Parser* p) {
    expect(p, '(');
    ListNode* list = parse_ident_list(p);
    expect(p, ')');
    return list;
}

// The parts in written order, filled from index 0. For a..t they are {a, null, t} with count 3,
// which table_name_from reads from the right as table t, no schema, catalog a. A final * sets star
// and is not counted.
struct NameParts {
    IdentNode* part[4]; // null for an empty part
    int32_t count;
    bool star; // the last part was *
};

// Up to three qualifier parts (or empty parts written as a lone point, never
// the first) and a last part.
void parse_name(Parser* p, NameParts* n, bool allow_star) {
    n->count = 0;
    n->star = false;
    if (is_qualifier_token(peek(p))) {
        n->part[n->count++] = current_ident(p);
        advance(p);
        // Stops at three qualifiers so that the last part still fits in part[4]. A further
        // qualifier then reaches the test below and is a syntax error.
        while (n->count < 3) {
            int32_t t = peek(p);
            if (is_qualifier_token(t)) n->part[n->count++] = current_ident(p);
            else if (t == '.') n->part[n->count++] = nullptr;
            else break;
            advance(p);
        }
    }
    int32_t t = peek(p);
    if (is_ident_token(t)) {
        n->part[n->count++] = current_ident(p);
    } else if (t == '*' && n->count > 0) {
        if (!allow_star) fail(p, PARSE_ACTION, "Wildcard not allowed here");
        n->star = true;
    } else {
        syntax_error(p);
    }
    advance(p);
    // The name is over, so the words after it must be read as keywords again, such as SET after
    // UPDATE t. The advance above left no token scanned, so the change applies from the next one
    // on.
    lex_set_identifier_next(&p->lex, 0);
}

// A catalog part "link$catalog" names a link too; nothing after the $
// leaves no catalog.
void split_link(Parser* p, IdentNode** link, IdentNode** catalog) {
    // An explicit link wins, and without a catalog there is nothing to split. For catalog srv$cat
    // the link becomes srv and the catalog cat; for srv$ the catalog is dropped. The split is at
    // the first $.
    if (*link || !*catalog) return;
    char* dollar = std::strchr((*catalog)->text, '$');
    if (!dollar) return;
    *link = make_ident(p, parse_strdup(p->context, (*catalog)->text, static_cast<size_t>(dollar - (*catalog)->text)), 0, 0);
    if (!(*link)->text) out_of_memory(p);
    // The catalog now points into the middle of its old text, which works because that text stays
    // in the parse memory. The link part had to be copied, as it needs a terminator where the $
    // stands.
    if (dollar[1]) (*catalog)->text = dollar + 1;
    else *catalog = nullptr;
}

// Parts fill a table name from the right: table, schema, catalog, link.
TableNameNode* table_name_from(Parser* p, const NameParts* n, int32_t count) {
    // For a.b.t, count is 3: table is t, schema b and catalog a. The count is passed separately
    // from n, and it must be at least 1 because the last part is read without a test.
    TableNameNode* t = make<TableNameNode>(p, PN_TABLE_NAME);
    IdentNode* const* part = n->part;
    t->table = part[count - 1];
    if (count >= 2) t->schema = part[count - 2];
    if (count >= 3) t->catalog = part[count - 3];
    if (count >= 4) t->link = part[count - 4];
    split_link(p, &t->link, &t->catalog);
    return t;
}

// Parts fill a column reference from the right: column, table, schema,
// catalog.
ColumnRefNode* column_ref_from(Parser* p, const NameParts* n) {
    // Four parts end in catalog here and not in link, so a link for a column can come from
    // split_link alone: l$c.s.t.x gives link l, catalog c, schema s, table t and column x.
    ColumnRefNode* c = make<ColumnRefNode>(p, PN_COLUMN_REF);
    IdentNode* const* part = n->part;
    int32_t count = n->count;
    c->column = part[count - 1];
    if (count >= 2) c->table = part[count - 2];
    if (count >= 3) c->schema = part[count - 3];
    if (count >= 4) c->catalog = part[count - 4];
    split_link(p, &c->link, &c->catalog);
    return c;
}

TableNameNode* parse_table_name(Parser* p) {
    NameParts n;
    parse_name(p, &n, false);
    return table_name_from(p, &n, n.count);
}

ColumnRefNode* parse_column_ref(Parser* p) {
    NameParts n;
    parse_name(p, &n, false);
    return column_ref_from(p, &n);
}

// For a column written as one bare name; the table, schema, catalog and link stay null.
// is_day_name and convert_call test for exactly this shape.
ColumnRefNode* column_ref_of(Parser* p, IdentNode* column) {
    ColumnRefNode* c = make<ColumnRefNode>(p, PN_COLUMN_REF);
    c->column = column;
    return c;
}

// ---------------------------------------------------------------------------
// Forward declarations of the mutually recursive parts

Node* parse_expression(Parser* p);
Item parse_expression_item(Parser* p, bool cond_ok);
Node* parse_condition(Parser* p);
Item parse_condition_item(Parser* p, bool bare_ok);
QuerySpecNode* parse_query_spec(Parser* p);
QueryExprNode* parse_query_expression(Parser* p, QuerySpecNode* first);
DataTypeNode* parse_data_type(Parser* p);
FromItemNode* parse_from_item(Parser* p);
Node* parse_keyword_call(Parser* p, const char* name);
Node* call_by_name(Parser* p, const char* name);

// ---------------------------------------------------------------------------
// Literals

Node* checked_literal(Parser* p, Value* v, const char* message) {
    // Here null means that the text is not a valid literal of its kind, and the parse ends with
    // PARSE_ACTION and the given message. Compare need, which takes null as exhausted memory.
    if (!v) fail(p, PARSE_ACTION, message);
    return node_cast<Node>(v);
}

// A quoted literal after DATE, TIME, TIMESTAMP or their escapes.
Node* dated_literal(Parser* p, int32_t literal_class, const char* message, bool escape) {
    // Drops the keyword or escape opener that the caller has peeked. The string must follow at
    // once, so DATE used as something other than a literal prefix fails here.
    advance(p);
    if (peek(p) != TOK_STRING_LITERAL) syntax_error(p);
    // The value is built while the string is still the current token, so a message such as
    // "Invalid DATE literal" quotes that string. Advancing first would be harmless to the value
    // but could make the message point elsewhere.
    Node* v = checked_literal(p, make_literal(literal_class, p->lex.value, p->mem), message);
    advance(p);
    if (escape) expect(p, TOK_ESC_CLOSE);
    return v;
}

// CURRENT TIME and CURRENT_TIME share this. The precision in parentheses is optional, and 0 is
// passed when it is not written.
Node* current_time_literal(Parser* p, int32_t literal_class) {
    int32_t precision = optional_count(p, 0);
    return need(p, make_current_time_value(literal_class, precision, p->mem));
}

// The literal after CURRENT: CURRENT DATE, CURRENT TIME [( p )],
// CURRENT TIMESTAMP [( p )].
Node* current_literal(Parser* p) {
    switch (peek(p)) {
    case KW_DATE: advance(p); return need(p, make_literal(LIT_CURRENT_DATE, nullptr, p->mem));
    case KW_TIME: advance(p); return current_time_literal(p, LIT_CURRENT_TIME);
    case KW_TIMESTAMP: advance(p); return current_time_literal(p, LIT_CURRENT_TIMESTAMP);
    default: syntax_error(p);
    }
}

// Zero means that the token is not an interval field, so callers test the result and raise the
// syntax error themselves. SECOND maps to its role as the end of a range; parse_interval_qualifier
// swaps in IF_SECOND_SINGLE when it stands alone.
int32_t field_of_token(int32_t t) {
    switch (t) {
    case KW_YEAR: return IF_YEAR;
    case KW_MONTH: return IF_MONTH;
    case KW_DAY: return IF_DAY;
    case KW_HOUR: return IF_HOUR;
    case KW_MINUTE: return IF_MINUTE;
    case KW_SECOND: return IF_SECOND_END;
    default: return 0;
    }
}

// A whole field inside the quotes of an interval. It differs from parse_count in its error text,
// which names the interval literal and not a number out of range.
int32_t interval_int(Parser* p) {
    if (peek(p) != TOK_UNSIGNED_INTEGER) syntax_error(p);
    int32_t v = 0;
    if (!digits_to_int(p->lex.value, &v)) fail(p, PARSE_ACTION, "Invalid INTERVAL literal");
    advance(p);
    return v;
}

// seconds: n, n., .n or n.n. Returns the integer literal or exact numeric;
// *point tells whether a point was written, *whole holds n without one.
Value* interval_seconds(Parser* p, bool* point, int32_t* whole) {
    *point = false;
    // The digits default to "0" so that .5 is built from "0" and "5". For 5.25 the pieces are "5"
    // and "25", and for 5. they are "5" and "0".
    const char* integer_digits = "0";
    bool integer_written = peek(p) != '.';
    if (!integer_written) {
        *point = true;
    } else {
        if (peek(p) != TOK_UNSIGNED_INTEGER) syntax_error(p);
        integer_digits = p->lex.value;
        if (!digits_to_int(integer_digits, whole)) fail(p, PARSE_ACTION, "Invalid INTERVAL literal");
        advance(p);
        if (peek(p) == '.') *point = true;
    }
    // Without a point no value is built. The null tells the caller that the number is in *whole,
    // which lets the same text serve as hours, months or seconds, depending on what follows it.
    if (!*point) return nullptr;
    advance(p);
    const char* fraction = "0";
    if (peek(p) == TOK_UNSIGNED_INTEGER) {
        fraction = p->lex.value;
        advance(p);
    } else if (!integer_written) {
        syntax_error(p); // a lone point
    }
    Value* v = make_exact_numeric(integer_digits, fraction, p->mem);
    if (!v) fail(p, PARSE_ACTION, "Invalid INTERVAL literal");
    return v;
}

// Gives the seconds field one form whether or not a point was written: the exact numeric as it is,
// or an integer literal made from whole. Sixteen bytes hold the ten digits of the largest int32_t
// and the terminator.
Value* seconds_literal(Parser* p, Value* with_point, int32_t whole) {
    if (with_point) return with_point;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", whole);
    return node_cast<Value>(need(p, make_integer_literal(digits, p->mem)));
}

// The fields between the quotes of an interval literal.
IntervalFieldsNode* parse_interval_fields(Parser* p) {
    // The digits alone do not say what they count, so the numbers go into neutral slots first and
    // second, with integer_count telling how many are filled. The qualifier read after the closing
    // quote goes with them to make_interval_literal.
    IntervalFieldsNode* f = make<IntervalFieldsNode>(p, PN_INTERVAL_FIELDS);
    bool point = false;
    int32_t n1 = 0;
    Value* s1 = interval_seconds(p, &point, &n1);
    // '5.25' ends here: a fraction can belong to seconds alone, so nothing may follow it, and
    // integer_count is left unset. A further field would meet the closing quote that the caller
    // expects.
    if (point) {
        f->seconds = s1;
        return f;
    }
    switch (peek(p)) {
    case ':': {
        advance(p);
        int32_t n2 = 0;
        // The number after the first colon may be minutes or the final seconds. '10:20.5' gives
        // first 10 and seconds 20.5; '10:20:30' gives first 10, second 20 and seconds 30; '10:20'
        // leaves 20 in second and sets no seconds.
        Value* s2 = interval_seconds(p, &point, &n2);
        f->first = n1;
        if (point) {
            f->seconds = s2;
            f->integer_count = 1;
        } else if (accept(p, ':')) {
            int32_t n3 = 0;
            Value* s3 = interval_seconds(p, &point, &n3);
            f->second = n2;
            f->seconds = seconds_literal(p, s3, n3);
            f->integer_count = 2;
        } else {
            f->second = n2;
            f->integer_count = 2;
        }
        break;
    }
    // A blank between numbers marks a day in front of a time. '3 4:05:06.7' gives day 3, first 4,
    // second 5 and seconds 6.7. day_present is needed because a written day of 0 would otherwise
    // look like no day.
    case TOK_INTERVAL_SPACE:
        advance(p);
        f->day = n1;
        f->day_present = 1;
        // What follows the day must be a whole number, and the one after it too. A point is
        // accepted in the third time field only, so '3 4:05.5' is refused.
        f->first = interval_int(p);
        f->integer_count = 1;
        if (accept(p, ':')) {
            f->second = interval_int(p);
            f->integer_count = 2;
            if (accept(p, ':')) {
                int32_t n3 = 0;
                Value* s3 = interval_seconds(p, &point, &n3);
                f->seconds = seconds_literal(p, s3, n3);
            }
        }
        break;
    // '1-6' gives first 1 and second 6, just as '1:6' would. year_month is what keeps the two
    // forms apart afterwards.
    case '-':
        advance(p);
        f->first = n1;
        f->second = interval_int(p);
        f->integer_count = 2;
        f->year_month = 1;
        break;
    default:
        f->first = n1;
        f->integer_count = 1;
        break;
    }
    return f;
}

IntervalFieldNode* make_field(Parser* p, int32_t field) {
    IntervalFieldNode* f = make<IntervalFieldNode>(p, PN_INTERVAL_FIELD);
    f->field = field;
    return f;
}

IntervalQualifierNode* parse_interval_qualifier(Parser* p) {
    // A single field goes into single and a range into start and end, so one of the two forms is
    // filled. DAY(3) TO SECOND(6) gives start DAY with precision 3 and end SECOND with precision
    // 6. The pairing of the two fields is not checked in this function.
    IntervalQualifierNode* q = make<IntervalQualifierNode>(p, PN_INTERVAL_QUALIFIER);
    int32_t field = field_of_token(peek(p));
    if (!field) syntax_error(p);
    advance(p);
    // SECOND in first place cannot start a range, so it takes its own path: it allows both a
    // leading precision and a fraction, as in SECOND(2, 6), and returns without looking for TO.
    if (field == IF_SECOND_END) {
        IntervalFieldNode* f = make_field(p, IF_SECOND_SINGLE);
        if (accept(p, '(')) {
            PrecisionNode* pc = make<PrecisionNode>(p, PN_PRECISION);
            pc->precision = parse_count(p);
            if (accept(p, ',')) pc->scale = parse_count(p);
            expect(p, ')');
            f->clause = pc;
        }
        q->single = f;
        return q;
    }
    IntervalFieldNode* start = make_field(p, field);
    start->precision = optional_count(p, 0);
    if (!accept(p, KW_TO)) {
        q->single = start;
        return q;
    }
    int32_t end_field = field_of_token(peek(p));
    if (!end_field) syntax_error(p);
    advance(p);
    IntervalFieldNode* end = make_field(p, end_field);
    // After TO, a precision is accepted for SECOND only. In DAY TO HOUR(3) the parenthesis is left
    // for the caller.
    if (end_field == IF_SECOND_END) end->precision = optional_count(p, 0);
    q->start = start;
    q->end = end;
    return q;
}

// INTERVAL [+|-] 'fields' qualifier, or the same inside {interval ...}.
Node* parse_interval_literal(Parser* p, bool escape) {
    // Drops INTERVAL or its escape opener. The sign is read outside the quotes and defaults to a
    // blank, which tells make_interval_literal that none was written.
    advance(p);
    char sign = ' ';
    if (accept(p, '+')) sign = '+';
    else if (accept(p, '-')) sign = '-';
    expect(p, TOK_INTERVAL_QUOTE);
    IntervalFieldsNode* fields = parse_interval_fields(p);
    expect(p, TOK_INTERVAL_QUOTE);
    IntervalQualifierNode* qualifier = parse_interval_qualifier(p);
    Value* v = make_interval_literal(sign, fields, qualifier, p->mem);
    // DAY must be a keyword while the qualifier is read and an ordinary name afterwards, so that a
    // column called DAY still works. It is turned off before the failure test, and nothing in the
    // parser turns it on.
    lex_set_day_keyword(&p->lex, 0);
    if (!v) fail(p, PARSE_ACTION, "Invalid INTERVAL literal");
    if (escape) expect(p, TOK_ESC_CLOSE);
    return node_cast<Node>(v);
}

// The literal that begins at the current token, or null when none does
// (nothing is consumed then).
Node* parse_literal(Parser* p) {
    int32_t t = peek(p);
    // Taken before any advance, because looking at the following token overwrites lex.value. The
    // number cases need this: they peek for a point first and build the value afterwards.
    char* text = p->lex.value;
    switch (t) {
    case TOK_STRING_LITERAL:
        advance(p);
        return need(p, make_literal(LIT_STRING, text, p->mem));
    case TOK_BIT_STRING: {
        Node* v = checked_literal(p, make_literal(LIT_BIT, text, p->mem), "Invalid BIT literal");
        advance(p);
        return v;
    }
    case TOK_HEX_STRING:
        advance(p);
        return need(p, make_literal(LIT_HEX, text, p->mem));
    // YES and TRUE give the same boolean literal as each other, as do NO and FALSE. The written
    // word is not kept.
    case KW_TRUE:
    case KW_YES:
        advance(p);
        return need(p, make_literal(LIT_BOOLEAN, "1", p->mem));
    case KW_FALSE:
    case KW_NO:
        advance(p);
        return need(p, make_literal(LIT_BOOLEAN, "0", p->mem));
    case TOK_HASH_LITERAL: {
        Node* v = checked_literal(p, make_literal(LIT_HASH, text, p->mem), "Invalid TIMESTAMP literal");
        advance(p);
        return v;
    }
    case TOK_ESC_DATE: return dated_literal(p, LIT_DATE, "Invalid DATE literal", true);
    case KW_DATE: return dated_literal(p, LIT_DATE, "Invalid DATE literal", false);
    case TOK_ESC_TIME: return dated_literal(p, LIT_TIME, "Invalid TIME literal", true);
    case KW_TIME: return dated_literal(p, LIT_TIME, "Invalid TIME literal", false);
    case TOK_ESC_TIMESTAMP: return dated_literal(p, LIT_TIMESTAMP, "Invalid TIMESTAMP literal", true);
    case KW_TIMESTAMP: return dated_literal(p, LIT_TIMESTAMP, "Invalid TIMESTAMP literal", false);
    case TOK_UNSIGNED_INTEGER: {
        advance(p);
        // The scanner delivers 12.5 as three tokens. They are joined here as
        // make_exact_numeric("12", "5"); 12. gives "12" and "0". Without a point the digits go to
        // make_integer_literal.
        if (!accept(p, '.'))
            return checked_literal(p, make_integer_literal(text, p->mem), "Invalid NUMERIC literal");
        const char* fraction = "0";
        if (peek(p) == TOK_UNSIGNED_INTEGER) {
            fraction = p->lex.value;
            advance(p);
        }
        return checked_literal(p, make_exact_numeric(text, fraction, p->mem), "Invalid NUMERIC literal");
    }
    case '.': {
        advance(p);
        // A leading point needs digits after it, unlike a trailing one: .5 is a number, and a
        // point by itself is a syntax error.
        if (peek(p) != TOK_UNSIGNED_INTEGER) syntax_error(p);
        Node* v = checked_literal(p, make_exact_numeric("0", p->lex.value, p->mem), "Invalid NUMERIC literal");
        advance(p);
        return v;
    }
    case TOK_APPROXIMATE_NUMERIC: {
        Node* v = checked_literal(p, make_approximate_numeric(text, p->mem), "Invalid FLOAT literal");
        advance(p);
        return v;
    }
    case KW_CURRENT_DATE: advance(p); return need(p, make_literal(LIT_CURRENT_DATE, nullptr, p->mem));
    case KW_CURRENT_TIME: advance(p); return current_time_literal(p, LIT_CURRENT_TIME);
    case KW_CURRENT_TIMESTAMP: advance(p); return current_time_literal(p, LIT_CURRENT_TIMESTAMP);
    case KW_CURRENT: advance(p); return current_literal(p);
    case KW_USER:
    case KW_CURRENT_USER: advance(p); return need(p, make_literal(LIT_USER, nullptr, p->mem));
    case KW_AT_IDENTITY: advance(p); return need(p, make_literal(LIT_IDENTITY, nullptr, p->mem));
    case KW_INTERVAL: return parse_interval_literal(p, false);
    case TOK_ESC_INTERVAL: return parse_interval_literal(p, true);
    // Null with the token still in place lets parse_primary_item and parse_default_value raise
    // their own syntax error.
    default: return nullptr;
    }
}

Node* parse_marker(Parser* p) {
    expect(p, '?');
    // Markers are numbered from 0 in the order they are parsed, which follows the text because the
    // parser does not go back. A change that reads operands out of order would renumber the
    // application's parameters.
    return as_node(need(p, make_parameter_marker(p->context->marker_count++, p->mem)));
}

// ---------------------------------------------------------------------------
// Function calls

int32_t count_args(const ListNode* args) { return list_count(args); }

// For functions with a grammar of their own, such as SUBSTRING with FROM and FOR. Their operands
// sit in fixed slots, with null for one not written, whereas make_call stores a list and checks
// its length.
Node* make_sql92_call(Parser* p, int32_t id, Node* a, Node* b, Node* c) {
    FunctionNode* f = make<FunctionNode>(p, PN_FUNCTION);
    f->id = id;
    f->operand1 = a;
    f->operand2 = b;
    f->operand3 = c;
    f->entry = function_entry(id);
    return as_node(f);
}

// The type named by CONVERT's second argument, which must be a bare name.
Node* convert_call(Parser* p, ListNode* args) {
    // The second argument was parsed as an ordinary expression, so a type name arrives as a column
    // reference. In CONVERT(x, SQL_INTEGER) the column SQL_INTEGER is taken as a name, and a
    // qualified one such as t.SQL_INTEGER is refused.
    Node* target = list_item(args, 1);
    const ColumnRefNode* c = target && target->kind == PN_COLUMN_REF ? node_cast<ColumnRefNode>(target) : nullptr;
    if (!c || !c->column || c->table || c->schema || c->catalog || c->link)
        fail(p, PARSE_ACTION, "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE'");
    DataTypeNode* type = convert_target_type(c->column, p->mem);
    if (!type) action_error(p, "unexpected target type %s in CONVERT", c->column->text);
    // The result is the node that CAST produces, so later code meets one kind of conversion and
    // not two. The function node for CONVERT is not made.
    CastNode* cast = make<CastNode>(p, PN_CAST);
    cast->operand = list_item(args, 0);
    cast->target = type;
    return as_node(cast);
}

Node* make_call(Parser* p, const char* written, ListNode* args) {
    const char* name = written;
    // The two $ spellings are looked up under the plain name, while error messages use the name as
    // it was written.
    if (string_compare(written, "LEFT$") == 0) name = "LEFT";
    else if (string_compare(written, "RIGHT$") == 0) name = "RIGHT";
    int32_t id = lookup_function(name, 0);
    if (id == FN_NOT_FOUND) action_error(p, "unknown function name %s", written);
    int32_t required = 0, maximum = 0;
    function_arg_count(id, &required, &maximum);
    int32_t n = count_args(args);
    // Checked before the CONVERT branch, so convert_call also works on a list whose length has
    // been accepted.
    if (n < required || n > maximum)
        action_error(p, "incorrect number of arguments to %s(), %d expected, %d found", written, required, n);
    if (id == FN_ID_CONVERT) return convert_call(p, args);
    FunctionNode* f = make<FunctionNode>(p, PN_FUNCTION);
    f->id = id;
    f->args = args;
    f->entry = function_entry(id);
    return as_node(f);
}

// Passes the field of "field FROM x" as a number text one below the field's code, so YEAR becomes
// "0" and DAY becomes "2". The field must be one that field_of_token returns, since 0 would index
// before the table.
Node* field_literal(Parser* p, int32_t field) {
    static const char* const codes[] = {"0", "1", "2", "3", "4", "5"};
    return need(p, make_integer_literal(codes[field - 1], p->mem));
}

// The name DAY in "DAY FROM x" is the field, although outside an interval
// the scanner reads DAY as a name.
bool is_day_name(const Node* n) {
    // Requires a bare, unquoted name. A quoted "DAY" or t.DAY stays a column, which lets a
    // statement use such a column in front of FROM.
    if (!n || n->kind != PN_COLUMN_REF) return false;
    const ColumnRefNode* c = node_cast<ColumnRefNode>(n);
    return c->column && !c->table && !c->schema && !c->catalog && !c->link && !c->column->delimited &&
           !c->column->bracketed && string_compare(c->column->text, "DAY") == 0;
}

// Leaves DAY out, since outside an interval it arrives as an identifier; parse_call_args handles
// it after the expression has been read. The names are what make_call looks up when the keyword
// turns out to be a call.
const char* field_keyword_name(int32_t t) {
    switch (t) {
    case KW_YEAR: return "YEAR";
    case KW_MONTH: return "MONTH";
    case KW_HOUR: return "HOUR";
    case KW_MINUTE: return "MINUTE";
    case KW_SECOND: return "SECOND";
    default: return nullptr;
    }
}

// Call arguments after "(", up to the ")": nothing, e, ...; a FROM b;
// field FROM b; a IN b.
ListNode* parse_call_args(Parser* p) {
    // Leaves the closing parenthesis for the caller and returns null, which count_args counts as
    // zero arguments.
    if (peek(p) == ')') return nullptr;
    int32_t t = peek(p);
    // YEAR and the like may be a field or a function, and the token after them decides. YEAR FROM
    // d gives the arguments "0" and d. Otherwise the keyword is already consumed, so the call must
    // be completed here.
    if (const char* keyword = field_keyword_name(t)) {
        advance(p);
        if (accept(p, KW_FROM)) {
            ListNode* list = append(p, nullptr, field_literal(p, field_of_token(t)));
            return append(p, list, parse_expression(p));
        }
        // Hands the finished call YEAR(d) to parse_expression as its first primary, so that an
        // argument such as YEAR(d) + 1 is read to its end and not cut off after the call.
        p->pending = parse_keyword_call(p, keyword);
    }
    Node* a = parse_expression(p);
    if (accept(p, KW_FROM)) {
        // DAY FROM d has been parsed as a column named DAY by the time FROM is seen, so it is
        // replaced with the field number here, giving the same shape as for the keyword fields.
        if (is_day_name(a)) a = field_literal(p, IF_DAY);
        ListNode* list = append(p, nullptr, a);
        return append(p, list, parse_expression(p));
    }
    // a IN b becomes two ordinary arguments. parse_expression stops in front of IN, because IN
    // belongs to conditions, so the word is still there to be tested.
    if (accept(p, KW_IN)) {
        ListNode* list = append(p, nullptr, a);
        return append(p, list, parse_expression(p));
    }
    ListNode* list = append(p, nullptr, a);
    while (accept(p, ',')) list = append(p, list, parse_expression(p));
    return list;
}

Node* call_by_name(Parser* p, const char* name) {
    expect(p, '(');
    ListNode* args = parse_call_args(p);
    expect(p, ')');
    return make_call(p, name, args);
}

Node* parse_keyword_call(Parser* p, const char* name) { return call_by_name(p, name); }

Node* parse_fn_escape(Parser* p) {
    advance(p);
    // Must come between the advance and the next peek: names such as LEFT and INSERT are keywords
    // elsewhere and would fail the identifier test. It is switched off again before the arguments
    // are scanned, so keywords inside them work as usual.
    lex_set_identifier_next(&p->lex, 1);
    if (!is_ident_token(peek(p))) syntax_error(p);
    // Saved before the next token is scanned, because lex.value will then belong to the
    // parenthesis or an argument.
    char* name = p->lex.value;
    advance(p);
    lex_set_identifier_next(&p->lex, 0);
    Node* call = call_by_name(p, name);
    expect(p, TOK_ESC_CLOSE);
    return call;
}

// For the built-in forms that take one expression in parentheses. The id is fixed by the keyword,
// so no lookup by name and no argument count check is needed.
Node* parse_one_arg_form(Parser* p, int32_t id) {
    advance(p);
    expect(p, '(');
    Node* a = parse_expression(p);
    expect(p, ')');
    return make_sql92_call(p, id, a, nullptr, nullptr);
}

// Tells parse_trim whether the token after a leading literal starts a new operand. It mirrors what
// parse_primary_item accepts, so a primary added there belongs here too. The signs + and - are
// left out because after a literal they continue the expression, as in TRIM('a' + b).
bool begins_expression(int32_t t) {
    switch (t) {
    case '(': case '?': case '.':
    case TOK_IDENTIFIER: case TOK_DELIMITED_IDENTIFIER: case TOK_BRACKET_IDENTIFIER:
    case TOK_QUALIFIER: case TOK_DELIMITED_QUALIFIER: case TOK_BRACKET_QUALIFIER:
    case TOK_STRING_LITERAL: case TOK_UNSIGNED_INTEGER: case TOK_APPROXIMATE_NUMERIC:
    case TOK_BIT_STRING: case TOK_HEX_STRING: case TOK_HASH_LITERAL:
    case TOK_ESC_FN: case TOK_ESC_DATE: case TOK_ESC_TIME: case TOK_ESC_TIMESTAMP: case TOK_ESC_INTERVAL:
    case KW_CAST: case KW_CASE: case KW_IIF: case KW_NULLIF: case KW_COALESCE:
    case KW_DATE: case KW_TIME: case KW_TIMESTAMP: case KW_INTERVAL:
    case KW_CURRENT: case KW_CURRENT_DATE: case KW_CURRENT_TIME: case KW_CURRENT_TIMESTAMP:
    case KW_CURRENT_USER: case KW_USER: case KW_AT_IDENTITY:
    case KW_TRUE: case KW_FALSE: case KW_YES: case KW_NO:
    case KW_CHAR: case KW_YEAR: case KW_MONTH: case KW_HOUR: case KW_MINUTE: case KW_SECOND:
    case KW_INSERT: case KW_LEFT: case KW_RIGHT:
    case KW_BIT_LENGTH: case KW_CHAR_LENGTH: case KW_CHARACTER_LENGTH: case KW_OCTET_LENGTH:
    case KW_LOWER: case KW_UPPER: case KW_POSITION: case KW_SUBSTRING: case KW_TRIM:
    case KW_COUNT: case KW_AVG: case KW_MAX: case KW_MIN: case KW_SUM: case KW_FIRST: case KW_LAST:
        return true;
    default: return false;
    }
}

// TRIM ( [LEADING | TRAILING | BOTH] [character] [FROM] source ), where the
// character is a string literal or a marker.
Node* parse_trim(Parser* p) {
    advance(p);
    expect(p, '(');
    TrimNode* trim = make<TrimNode>(p, PN_TRIM);
    // mode stays 0 when no side is written, so later code can tell that from an explicit BOTH,
    // which is 3.
    switch (peek(p)) {
    case KW_LEADING: trim->mode = 1; advance(p); break;
    case KW_TRAILING: trim->mode = 2; advance(p); break;
    case KW_BOTH: trim->mode = 3; advance(p); break;
    default: break;
    }
    int32_t t = peek(p);
    if (t == TOK_STRING_LITERAL || t == '?') {
        Node* first = (t == '?') ? parse_marker(p) : parse_literal(p);
        // Having read a literal or marker, the next token settles its role. FROM, or the start of
        // another operand, makes it the character to trim; a closing parenthesis makes it the
        // source; something else, such as ||, makes it the first part of the source.
        int32_t next = peek(p);
        if (next == KW_FROM) {
            advance(p);
            trim->character = first;
            trim->source = parse_expression(p);
        } else if (next == ')') {
            trim->source = first;
        } else if (begins_expression(next)) {
            trim->character = first;
            trim->source = parse_expression(p);
        } else {
            // The literal begins the source itself: TRIM('a' || b).
            p->pending = first;
            trim->source = parse_expression(p);
        }
    } else {
        // Covers TRIM(LEADING FROM x) and the plain TRIM(x). No character is stored in either
        // case, and FROM is optional.
        accept(p, KW_FROM);
        trim->source = parse_expression(p);
    }
    expect(p, ')');
    return make_sql92_call(p, FN_SQL92_TRIM, as_node(trim), nullptr, nullptr);
}

Node* parse_set_function(Parser* p, int32_t function, const char* name) {
    advance(p);
    expect(p, '(');
    SetFunctionNode* sf = make<SetFunctionNode>(p, PN_SET_FUNCTION);
    sf->function = function;
    // COUNT(*) gets its own function code and carries no argument. The star is tried for COUNT
    // alone, so SUM(*) reaches parse_expression and fails there.
    if (function == SF_COUNT && accept(p, '*')) {
        sf->function = SF_COUNT_ALL;
        expect(p, ')');
        return as_node(sf);
    }
    // FIRST and LAST accept neither DISTINCT nor ALL. For the others ALL is consumed and not
    // recorded, as it equals writing nothing.
    if (function != SF_FIRST && function != SF_LAST) {
        if (accept(p, KW_DISTINCT)) sf->distinct = 1;
        else accept(p, KW_ALL);
    }
    Node* e = parse_expression(p);
    // With DISTINCT the operand must be a plain column, and it goes into distinct_column with
    // argument left null. Code that reads a set function has to look at distinct first to know
    // which field is filled.
    if (sf->distinct) {
        if (e->kind != PN_COLUMN_REF || !node_cast<ColumnRefNode>(e)->column)
            action_error(p, "Column name expected in %s( DISTINCT ), expression found", name);
        sf->distinct_column = node_cast<ColumnRefNode>(e);
    } else {
        sf->argument = e;
    }
    expect(p, ')');
    return as_node(sf);
}

Node* parse_cast(Parser* p) {
    advance(p);
    expect(p, '(');
    CastNode* cast = make<CastNode>(p, PN_CAST);
    // CAST(NULL AS type) is stored with a null operand, since NULL is not accepted as an
    // expression here. Code that handles casts must take a null operand as the NULL value.
    if (!accept(p, KW_NULL)) cast->operand = parse_expression(p);
    expect(p, KW_AS);
    // Must be set after AS is consumed and before the type's first token is scanned; otherwise
    // INTERVAL in CAST(x AS INTERVAL DAY) would be taken as the start of an interval literal.
    lex_set_data_type_context(&p->lex, 1);
    cast->target = parse_data_type(p);
    lex_set_data_type_context(&p->lex, 0);
    expect(p, ')');
    return as_node(cast);
}

Node* integer_zero(Parser* p) { return need(p, make_integer_literal("0", p->mem)); }

WhenNode* make_when(Parser* p, Node* condition, Node* result) {
    WhenNode* w = make<WhenNode>(p, PN_WHEN);
    w->condition = condition;
    w->result = result;
    return w;
}

// IIF ( condition, a, b ), and IIF ( e, a, b ) with a value e tested
// against zero.
Node* parse_iif(Parser* p) {
    advance(p);
    expect(p, '(');
    // bare_ok lets the test be a value as well as a condition. A parenthesised list can also come
    // back from this call and has no meaning here, so it is refused.
    Item test = parse_condition_item(p, true);
    if (test.cls == IT_LIST) syntax_error(p);
    Node* condition = test.node;
    // IIF(a, 1, 2) is built as CASE WHEN a <> 0 THEN 1 ELSE 2 END, and IIF(a > 1, 1, 2) keeps its
    // condition. Later code sees a CASE and needs no separate handling for IIF.
    if (test.cls == IT_EXPR) condition = make_operator(p, OPC_BINARY, OP_NOT_EQUAL, condition, integer_zero(p));
    expect(p, ',');
    Node* a = parse_expression(p);
    expect(p, ',');
    Node* b = parse_expression(p);
    expect(p, ')');
    CaseNode* c = make<CaseNode>(p, PN_CASE);
    c->whens = append(p, nullptr, make_when(p, condition, a));
    c->else_result = b;
    return as_node(c);
}

Node* parse_case(Parser* p) {
    advance(p);
    CaseNode* c = make<CaseNode>(p, PN_CASE);
    // With an operand, as in CASE x WHEN 1 THEN ..., the WHEN parts are values to compare with it;
    // without one they are conditions. A null operand is what marks the second form.
    if (peek(p) != KW_WHEN) c->operand = parse_expression(p);
    // Makes at least one WHEN necessary, so whens is not null in a finished CASE. Without this
    // test CASE x END would be accepted.
    if (peek(p) != KW_WHEN) syntax_error(p);
    while (accept(p, KW_WHEN)) {
        Node* test = c->operand ? parse_expression(p) : parse_condition(p);
        expect(p, KW_THEN);
        c->whens = append(p, c->whens, make_when(p, test, parse_expression(p)));
    }
    // else_result stays null when ELSE is not written, which differs from an ELSE that holds an
    // expression.
    if (accept(p, KW_ELSE)) c->else_result = parse_expression(p);
    expect(p, KW_END);
    return as_node(c);
}

// ---------------------------------------------------------------------------
// Expressions

// A column reference, or a call when a lone name is followed by "(".
Node* parse_name_primary(Parser* p) {
    if (is_ident_token(peek(p))) {
        IdentNode* id = current_ident(p);
        advance(p);
        lex_set_identifier_next(&p->lex, 0);
        // The parenthesis is what makes a bare name a function call. Qualified names go the other
        // way and become column references, so t.f(1) is not parsed as a call.
        if (peek(p) == '(') return call_by_name(p, id->text);
        return as_node(column_ref_of(p, id));
    }
    return as_node(parse_column_ref(p));
}

Item parse_paren_contents(Parser* p);

// cond_ok says that a parenthesis here may hold a condition or a list, which is so at the very
// start of a predicate. Keyword forms are tried first, then names, then literals, and a token that
// fits none of them is a syntax error.
Item parse_primary_item(Parser* p, bool cond_ok) {
    int32_t t = peek(p);
    switch (t) {
    case '(': {
        advance(p);
        // When (a > 1 OR b > 2) starts a predicate, the parser cannot know at the parenthesis
        // whether a value or a condition follows. parse_paren_contents accepts both and the class
        // in the item tells which was found, so no text is read twice.
        if (cond_ok) {
            Item inner = parse_paren_contents(p);
            expect(p, ')');
            // Kept so that a one-value left side such as (a) OVERLAPS (b) can be told from a
            // OVERLAPS (b). The operator loops clear it when more than the parenthesis is part of
            // the expression.
            inner.parenthesized = true;
            return inner;
        }
        Node* e = parse_expression(p);
        expect(p, ')');
        return {e, IT_EXPR, true};
    }
    case '?': return {parse_marker(p), IT_EXPR, false};
    case KW_CAST: return {parse_cast(p), IT_EXPR, false};
    case KW_NULLIF: {
        advance(p);
        expect(p, '(');
        NullIfNode* n = make<NullIfNode>(p, PN_NULLIF);
        n->first = parse_expression(p);
        expect(p, ',');
        n->second = parse_expression(p);
        expect(p, ')');
        return {as_node(n), IT_EXPR, false};
    }
    case KW_COALESCE: {
        advance(p);
        expect(p, '(');
        CoalesceNode* c = make<CoalesceNode>(p, PN_COALESCE);
        c->args = append(p, nullptr, parse_expression(p));
        while (accept(p, ',')) c->args = append(p, c->args, parse_expression(p));
        expect(p, ')');
        return {as_node(c), IT_EXPR, false};
    }
    case KW_IIF: return {parse_iif(p), IT_EXPR, false};
    case KW_CASE: return {parse_case(p), IT_EXPR, false};
    case KW_BIT_LENGTH: return {parse_one_arg_form(p, FN_SQL92_BIT_LENGTH), IT_EXPR, false};
    case KW_CHAR_LENGTH:
    case KW_CHARACTER_LENGTH: return {parse_one_arg_form(p, FN_SQL92_CHARACTER_LENGTH), IT_EXPR, false};
    case KW_OCTET_LENGTH: return {parse_one_arg_form(p, FN_SQL92_OCTET_LENGTH), IT_EXPR, false};
    case KW_LOWER: return {parse_one_arg_form(p, FN_SQL92_LOWER), IT_EXPR, false};
    case KW_UPPER: return {parse_one_arg_form(p, FN_SQL92_UPPER), IT_EXPR, false};
    case KW_POSITION: {
        advance(p);
        expect(p, '(');
        Node* a = parse_expression(p);
        expect(p, KW_IN);
        Node* b = parse_expression(p);
        expect(p, ')');
        return {make_sql92_call(p, FN_SQL92_POSITION, a, b, nullptr), IT_EXPR, false};
    }
    case KW_SUBSTRING: {
        advance(p);
        expect(p, '(');
        Node* a = parse_expression(p);
        expect(p, KW_FROM);
        Node* b = parse_expression(p);
        Node* c = accept(p, KW_FOR) ? parse_expression(p) : nullptr;
        expect(p, ')');
        return {make_sql92_call(p, FN_SQL92_SUBSTRING, a, b, c), IT_EXPR, false};
    }
    case KW_TRIM: return {parse_trim(p), IT_EXPR, false};
    case KW_COUNT: return {parse_set_function(p, SF_COUNT, "COUNT"), IT_EXPR, false};
    case KW_AVG: return {parse_set_function(p, SF_AVG, "AVG"), IT_EXPR, false};
    case KW_MAX: return {parse_set_function(p, SF_MAX, "MAX"), IT_EXPR, false};
    case KW_MIN: return {parse_set_function(p, SF_MIN, "MIN"), IT_EXPR, false};
    case KW_SUM: return {parse_set_function(p, SF_SUM, "SUM"), IT_EXPR, false};
    case KW_FIRST: return {parse_set_function(p, SF_FIRST, "FIRST"), IT_EXPR, false};
    case KW_LAST: return {parse_set_function(p, SF_LAST, "LAST"), IT_EXPR, false};
    case KW_CHAR: advance(p); return {parse_keyword_call(p, "CHAR"), IT_EXPR, false};
    case KW_YEAR: advance(p); return {parse_keyword_call(p, "YEAR"), IT_EXPR, false};
    case KW_MONTH: advance(p); return {parse_keyword_call(p, "MONTH"), IT_EXPR, false};
    case KW_HOUR: advance(p); return {parse_keyword_call(p, "HOUR"), IT_EXPR, false};
    case KW_MINUTE: advance(p); return {parse_keyword_call(p, "MINUTE"), IT_EXPR, false};
    case KW_SECOND: advance(p); return {parse_keyword_call(p, "SECOND"), IT_EXPR, false};
    case KW_INSERT: advance(p); return {parse_keyword_call(p, "INSERT"), IT_EXPR, false};
    case KW_LEFT: advance(p); return {parse_keyword_call(p, "LEFT"), IT_EXPR, false};
    case KW_RIGHT: advance(p); return {parse_keyword_call(p, "RIGHT"), IT_EXPR, false};
    case TOK_ESC_FN: return {parse_fn_escape(p), IT_EXPR, false};
    default: break;
    }
    if (is_ident_token(t) || is_qualifier_token(t)) return {parse_name_primary(p), IT_EXPR, false};
    if (Node* literal = parse_literal(p)) return {literal, IT_EXPR, false};
    syntax_error(p);
}

Item parse_factor_item(Parser* p, bool cond_ok) {
    // A pending primary was consumed earlier, so the current token is already the one after it. It
    // must be taken before a token is examined, and cleared at once so that the next operand does
    // not receive it again. Code that tests the first token of an expression has to check pending
    // before that.
    if (p->pending) {
        Node* n = p->pending;
        p->pending = nullptr;
        return {n, IT_EXPR, false};
    }
    // A plus sign leaves no node. After a sign a primary must follow, so a second sign, as in -
    // -1, is a syntax error, and -2 * 3 is read as (-2) * 3.
    if (accept(p, '+')) return {parse_primary_item(p, false).node, IT_EXPR, false};
    if (accept(p, '-')) {
        Node* operand = parse_primary_item(p, false).node;
        return {make_operator(p, OPC_BINARY, OP_NEGATE, nullptr, operand), IT_EXPR, false};
    }
    return parse_primary_item(p, cond_ok);
}

Node* parse_factor(Parser* p) { return parse_factor_item(p, false).node; }

// Zero ends the operator loop in parse_term_item, as it does in the other token-to-operator
// functions. This relies on no operator code being 0.
int32_t multiplicative_op(int32_t t) { return t == '*' ? OP_MULTIPLY : t == '/' ? OP_DIVIDE : 0; }

int32_t additive_op(int32_t t) {
    switch (t) {
    case '+': return OP_ADD;
    case '-': return OP_SUBTRACT;
    case TOK_CONCAT_OP: return OP_CONCAT;
    default: return 0;
    }
}

// Multiplication and division, grouped from the left: a / b * c becomes (a / b) * c, each step
// making the tree so far the left operand of the new node.
Item parse_term_item(Parser* p, bool cond_ok) {
    Item first = parse_factor_item(p, cond_ok);
    // A condition or list from parentheses cannot be an operand of arithmetic, so it goes straight
    // up to the predicate. In (a > 1) * 2 the * is then left unread and becomes a syntax error
    // further up.
    if (first.cls != IT_EXPR) return first;
    int32_t links = 0;
    while (int32_t op = multiplicative_op(peek(p))) {
        advance(p);
        Node* right = parse_factor(p);
        first.node = make_operator(p, OPC_BINARY, op, first.node, right);
        first.parenthesized = false;
        grow(p, &links);
    }
    // Gives back the levels counted for this chain, so that a later sibling does not pay for it.
    // Returns before this point happen with no links counted.
    p->height -= links;
    return first;
}

// Addition, subtraction and concatenation over terms, which gives * and / the tighter binding: a +
// b * c becomes a + (b * c). cond_ok goes to the first term only, because after an operator a
// value is needed.
Item parse_expression_item(Parser* p, bool cond_ok) {
    Nest nest(p);
    Item first = parse_term_item(p, cond_ok);
    if (first.cls != IT_EXPR) return first;
    int32_t links = 0;
    while (int32_t op = additive_op(peek(p))) {
        advance(p);
        Node* right = parse_term_item(p, false).node;
        first.node = make_operator(p, OPC_BINARY, op, first.node, right);
        first.parenthesized = false;
        grow(p, &links);
    }
    // The links are returned here and the level held by nest at the end of the function, which
    // leaves height as it was on entry.
    p->height -= links;
    return first;
}

Node* parse_expression(Parser* p) { return parse_expression_item(p, false).node; }

// An item of a list. One that is a single number or text, as nearly every
// item of a long IN list is, is read without the expression's descent when
// the list goes on or ends after it; otherwise the literal begins the
// expression read as usual.
Node* parse_list_item(Parser* p) {
    const int32_t t = peek(p);
    // With a pending primary the current token is not the start of the item, so the short path
    // must not read it.
    if (p->pending || (t != TOK_UNSIGNED_INTEGER && t != TOK_STRING_LITERAL)) return parse_expression(p);
    Node* literal = nullptr;
    {
        // Counts the same level that parse_expression would, so the nesting limit applies equally
        // on both paths. The block ends before parse_expression opens its own level; otherwise one
        // item would count twice.
        Nest nest(p);
        literal = parse_literal(p);
        const int32_t next = peek(p);
        if (next == ',' || next == ')') return literal;
    }
    // For an item such as 5 + a the 5 has been consumed, so it is handed on as the first primary
    // and the expression continues at the +.
    p->pending = literal;
    return parse_expression(p);
}

ListNode* parse_expression_list(Parser* p) {
    ListNode* list = append(p, nullptr, parse_list_item(p));
    while (accept(p, ',')) list = append(p, list, parse_list_item(p));
    return list;
}

// ---------------------------------------------------------------------------
// Search conditions

int32_t comparison_op(int32_t t) {
    switch (t) {
    case '=': return OP_EQUAL;
    case '<': return OP_LESS;
    case '>': return OP_GREATER;
    case TOK_LESS_EQUAL: return OP_LESS_EQUAL;
    case TOK_GREATER_EQUAL: return OP_GREATER_EQUAL;
    case TOK_NOT_EQUAL: return OP_NOT_EQUAL;
    default: return 0;
    }
}

// The operator that holds when op does not: < becomes >= and = becomes <>. Codes that are not
// comparisons come back unchanged, so arithmetic nodes are unaffected.
int32_t complement(int32_t op) {
    switch (op) {
    case OP_LESS: return OP_GREATER_EQUAL;
    case OP_GREATER_EQUAL: return OP_LESS;
    case OP_GREATER: return OP_LESS_EQUAL;
    case OP_LESS_EQUAL: return OP_GREATER;
    case OP_EQUAL: return OP_NOT_EQUAL;
    case OP_NOT_EQUAL: return OP_EQUAL;
    default: return op;
    }
}

// NOT applied to a condition: every node of its own boolean structure is
// negated; the operands of comparisons and predicates (and so any CASE,
// function argument or sub-query inside them) are left as they are.
void negate_condition(Node* n) {
    while (n) {
        // NOT (a = 1 AND b < 2) becomes a <> 1 OR b >= 2. The node is switched first, and since
        // AND and OR turn into each other the test below still recognises it. BETWEEN needs
        // nothing special, as it is already built from AND or OR.
        negate_predicate(n);
        if (n->kind != PN_OPERATOR) return;
        OperatorNode* o = node_cast<OperatorNode>(n);
        if (o->op_class != OPC_AND && o->op_class != OPC_OR) return;
        negate_condition(o->left);
        // Chains of AND and OR group to the right, so the long side is walked by the loop and
        // recursion is spent on the left side, which keeps the stack flat for long conditions.
        n = o->right;
    }
}

// The right-hand side of a comparison: a sub-query in parentheses, or an
// expression (which may itself begin with a parenthesis).
Node* comparison_operand(Parser* p) {
    if (!accept(p, '(')) return parse_expression(p);
    // A sub-query must be recognised before parse_expression is called, as that does not accept
    // SELECT. It is returned as the whole operand, and callers tell it from a value by the node's
    // kind.
    if (peek(p) == KW_SELECT) {
        QuerySpecNode* q = parse_query_spec(p);
        expect(p, ')');
        return as_node(q);
    }
    Node* inner = parse_expression(p);
    expect(p, ')');
    // In a = (b + c) * 2 the parenthesis was consumed to look for SELECT, so its contents are
    // passed on as the first primary and the * 2 is still read as part of the operand.
    p->pending = inner;
    return parse_expression(p);
}

QuerySpecNode* parse_paren_query_spec(Parser* p) {
    expect(p, '(');
    QuerySpecNode* q = parse_query_spec(p);
    expect(p, ')');
    return q;
}

// Patterns and escape characters are limited to a string literal, USER or a marker. A column or a
// general expression after LIKE is a syntax error.
Node* like_operand(Parser* p) {
    switch (peek(p)) {
    case TOK_STRING_LITERAL:
    case KW_USER: return parse_literal(p);
    case '?': return parse_marker(p);
    default: syntax_error(p);
    }
}

Node* like_escape(Parser* p) {
    if (accept(p, KW_ESCAPE)) {
        // Three spellings are accepted: ESCAPE with an operand, the escape clause alone, and
        // ESCAPE followed by the escape clause. The last two share the code below, where the
        // character must be a string literal.
        if (peek(p) != TOK_ESC_ESCAPE) return like_operand(p);
    } else if (peek(p) != TOK_ESC_ESCAPE) {
        return nullptr;
    }
    advance(p);
    if (peek(p) != TOK_STRING_LITERAL) syntax_error(p);
    Node* escape = parse_literal(p);
    expect(p, TOK_ESC_CLOSE);
    return escape;
}

// ( e1, ... ) OVERLAPS ( f1, ... ): the conjunction over the pairs of
// (ei >= fi AND ei <= fi), nested to the right as a chain of ANDs the
// statement spelled out would be (and is printed back as).
Node* parse_overlaps(Parser* p, Item left) {
    expect(p, KW_OVERLAPS);
    // A single value arrives as a plain expression and is wrapped in a list of one, so the loop
    // below treats both forms alike.
    ListNode* lefts = left.cls == IT_LIST ? node_cast<ListNode>(left.node) : append(p, nullptr, left.node);
    expect(p, '(');
    ListNode* rights = parse_expression_list(p);
    expect(p, ')');
    // Both lists are walked together and the loop tests the left one alone, so equal lengths are
    // what keeps r from running out first.
    if (list_count(lefts) != list_count(rights))
        fail(p, PARSE_ACTION, "unmatched value count with OVERLAPS predicate");
    Node* result = nullptr;
    // slot is the place where the rest of the chain goes. For three pairs P, Q and R the result is
    // P AND (Q AND R): each link is stored at slot, which then moves on to the link's right side.
    Node** slot = &result;
    int32_t links = 0;
    ListElement* r = ListFirst(rights->list);
    for (ListElement* l = ListFirst(lefts->list); l; l = ListNext(l), r = ListNext(r)) {
        Node* e = static_cast<Node*>(ListData(l));
        Node* f = static_cast<Node*>(ListData(r));
        // e and f are each used in two comparisons, so the same node is reached by two paths. A
        // later change made to an operand through one comparison shows in the other.
        Node* pair = make_operator(p, OPC_AND, 0, make_operator(p, OPC_BINARY, OP_GREATER_EQUAL, e, f),
                                   make_operator(p, OPC_BINARY, OP_LESS_EQUAL, e, f));
        if (!ListNext(l)) {
            *slot = pair;
            break;
        }
        OperatorNode* link = node_cast<OperatorNode>(make_operator(p, OPC_AND, 0, pair, nullptr));
        *slot = as_node(link);
        slot = &link->right;
        grow(p, &links);
    }
    p->height -= links;
    return result;
}

Item parse_predicate_item(Parser* p) {
    // EXISTS is tested only when nothing is pending, since a pending primary means that the
    // predicate has already begun and the current token follows it.
    if (!p->pending && peek(p) == KW_EXISTS) {
        advance(p);
        ExistsNode* e = make<ExistsNode>(p, PN_EXISTS);
        e->subquery = parse_paren_query_spec(p);
        return {as_node(e), IT_COND, false};
    }
    Item left = parse_expression_item(p, true);
    // A condition in parentheses is a complete predicate, so it is returned without a look at what
    // follows.
    if (left.cls == IT_COND) return left;
    if (left.cls == IT_LIST || (left.parenthesized && peek(p) == KW_OVERLAPS))
        return {parse_overlaps(p, left), IT_COND, false};
    Node* x = left.node;
    int32_t t = peek(p);
    if (int32_t op = comparison_op(t)) {
        advance(p);
        // The quantifier codes are 1 for ALL, 2 for ANY and 3 for SOME. With one of them a
        // sub-query in parentheses must follow; without one the right side is a value or a
        // sub-query.
        int32_t q = peek(p) == KW_ALL ? 1 : peek(p) == KW_ANY ? 2 : peek(p) == KW_SOME ? 3 : 0;
        if (q) {
            advance(p);
            QuantifiedNode* n = make<QuantifiedNode>(p, PN_QUANTIFIED);
            n->operand = x;
            n->op = op;
            n->quantifier = q;
            n->subquery = parse_paren_query_spec(p);
            return {as_node(n), IT_COND, false};
        }
        return {make_operator(p, OPC_BINARY, op, x, comparison_operand(p)), IT_COND, false};
    }
    bool negated = false;
    if (t == KW_NOT) {
        advance(p);
        t = peek(p);
        // NOT after an operand is valid in front of these three words only. IS NOT NULL has its
        // NOT in another place and is read in the KW_IS case.
        if (t != KW_BETWEEN && t != KW_IN && t != KW_LIKE) syntax_error(p);
        negated = true;
    }
    switch (t) {
    case KW_BETWEEN: {
        advance(p);
        Node* low = parse_expression(p);
        expect(p, KW_AND);
        Node* high = parse_expression(p);
        // x NOT BETWEEN 1 AND 5 is built as x < 1 OR x > 5, and the plain form as x >= 1 AND x <=
        // 5. Both comparisons share the node x, so an operand with a marker or a call appears
        // twice in the tree.
        Node* n = negated ? make_operator(p, OPC_OR, 0, make_operator(p, OPC_BINARY, OP_LESS, x, low),
                                          make_operator(p, OPC_BINARY, OP_GREATER, x, high))
                          : make_operator(p, OPC_AND, 0, make_operator(p, OPC_BINARY, OP_GREATER_EQUAL, x, low),
                                          make_operator(p, OPC_BINARY, OP_LESS_EQUAL, x, high));
        return {n, IT_COND, false};
    }
    case KW_IN: {
        advance(p);
        InNode* n = make<InNode>(p, PN_IN);
        n->operand = x;
        n->negated = negated;
        expect(p, '(');
        // Of subquery and values just one is set, which is how later code tells the two kinds of
        // IN apart. An empty list is a syntax error.
        if (peek(p) == KW_SELECT) n->subquery = parse_query_spec(p);
        else n->values = parse_expression_list(p);
        expect(p, ')');
        return {as_node(n), IT_COND, false};
    }
    case KW_LIKE: {
        advance(p);
        LikeNode* n = make<LikeNode>(p, PN_LIKE);
        n->operand = x;
        n->negated = negated;
        n->pattern = like_operand(p);
        n->escape = like_escape(p);
        return {as_node(n), IT_COND, false};
    }
    case KW_IS: {
        advance(p);
        IsNullNode* n = make<IsNullNode>(p, PN_IS_NULL);
        n->operand = x;
        n->negated = accept(p, KW_NOT);
        expect(p, KW_NULL);
        return {as_node(n), IT_COND, false};
    }
    // No predicate follows, so the bare expression is returned as IT_EXPR. The caller decides
    // whether that is allowed, as in IIF or inside parentheses.
    default: return left;
    }
}

Item parse_boolean_operand(Parser* p) {
    if (!p->pending && accept(p, KW_NOT)) {
        // NOT NOT is refused, though NOT (NOT a = 1) is accepted because the inner NOT is read
        // inside the parentheses.
        if (peek(p) == KW_NOT) syntax_error(p);
        Item x = parse_predicate_item(p);
        if (x.cls != IT_COND) syntax_error(p);
        // No NOT node exists: the negation is worked into the condition at once. NOT applies to
        // one predicate, so NOT a = 1 AND b = 2 becomes a <> 1 AND b = 2.
        negate_condition(x.node);
        return x;
    }
    return parse_predicate_item(p);
}

// conjunction [OR condition], conjunction: operand [AND conjunction]; both
// group from the right. Built in one loop: or_slot is where the next OR's
// left operand sits, and_slot where the next AND's.
Item parse_condition_item(Parser* p, bool bare_ok) {
    Nest nest(p);
    Item first = parse_boolean_operand(p);
    int32_t t = peek(p);
    if (first.cls != IT_COND) {
        // A value by itself is passed back when the caller allows it, but once AND or OR follows
        // it would have to be a condition, so that is a syntax error.
        if (bare_ok && t != KW_AND && t != KW_OR) return first;
        syntax_error(p);
    }
    // For a AND b OR c AND d the steps are: AND(a, b) is stored in result; OR(AND(a, b), c)
    // replaces it; then c, where and_slot now points, becomes AND(c, d). AND thus binds tighter
    // than OR without a function for each level.
    Node* result = first.node;
    Node** or_slot = &result;
    Node** and_slot = &result;
    int32_t links = 0;
    while (t == KW_AND || t == KW_OR) {
        advance(p);
        Item x = parse_boolean_operand(p);
        if (x.cls != IT_COND) syntax_error(p);
        if (t == KW_AND) {
            OperatorNode* n = node_cast<OperatorNode>(make_operator(p, OPC_AND, 0, *and_slot, x.node));
            *and_slot = as_node(n);
            // or_slot stays where it is, so a later OR takes the whole AND chain as its left
            // operand, while a later AND takes just the last operand.
            and_slot = &n->right;
        } else {
            OperatorNode* n = node_cast<OperatorNode>(make_operator(p, OPC_OR, 0, *or_slot, x.node));
            *or_slot = as_node(n);
            // After an OR both slots move to its right side, because what follows belongs there:
            // an AND joins onto that operand, and another OR nests under it.
            or_slot = and_slot = &n->right;
        }
        grow(p, &links);
        t = peek(p);
    }
    p->height -= links;
    return {result, IT_COND, false};
}

Node* parse_condition(Parser* p) { return parse_condition_item(p, false).node; }

// Inside parentheses in a condition: a condition, an expression, or a
// list of expressions (the left side of OVERLAPS).
Item parse_paren_contents(Parser* p) {
    Item it = parse_condition_item(p, true);
    // The first entry was read as a possible condition; a comma shows that this is a list, so the
    // entries after it are plain expressions. A condition followed by a comma falls through and
    // fails at the closing parenthesis.
    if (it.cls == IT_EXPR && peek(p) == ',') {
        ListNode* list = append(p, nullptr, it.node);
        while (accept(p, ',')) list = append(p, list, parse_expression(p));
        return {as_node(list), IT_LIST, false};
    }
    return it;
}

// ---------------------------------------------------------------------------
// Queries

void add_extra_predicates(Parser* p, SelectNode* select);

SelectItemNode* parse_select_item(Parser* p) {
    SelectItemNode* item = make<SelectItemNode>(p, PN_SELECT_ITEM);
    // A qualifier may begin t.* or t.c, and the scanner has no way back, so the name is read here
    // with the star allowed. An ordinary column becomes the pending primary, and t.c + 1 continues
    // normally.
    if (is_qualifier_token(peek(p))) {
        NameParts n;
        parse_name(p, &n, true);
        if (n.star) {
            // The star is not among the counted parts, so for s.t.* the count is 2 and the parts
            // name table t in schema s. expr stays null for such an item.
            item->all_of = table_name_from(p, &n, n.count);
            return item;
        }
        p->pending = as_node(column_ref_from(p, &n));
    }
    item->expr = parse_expression(p);
    if (accept(p, KW_AS)) item->alias = parse_ident(p);
    else if (is_ident_token(peek(p))) item->alias = parse_ident(p);
    return item;
}

bool is_join_start(int32_t t) {
    return t == KW_NATURAL || t == KW_JOIN || t == KW_INNER || t == KW_LEFT || t == KW_RIGHT || t == KW_FULL;
}

IdentNode* optional_alias(Parser* p) {
    if (accept(p, KW_AS)) return parse_ident(p);
    if (is_ident_token(peek(p))) return parse_ident(p);
    return nullptr;
}

FromItemNode* wrap_join(Parser* p, JoinedTableNode* j) {
    FromItemNode* f = make<FromItemNode>(p, PN_FROM_ITEM);
    f->join = j;
    return f;
}

FromItemNode* parse_from_primary(Parser* p) {
    int32_t t = peek(p);
    if (t == '(' || t == TOK_ESC_OJ) {
        advance(p);
        // A SELECT can follow a plain parenthesis only; after the outer join escape a join is
        // expected. The derived table's alias is optional here.
        if (t == '(' && peek(p) == KW_SELECT) {
            FromItemNode* f = make<FromItemNode>(p, PN_FROM_ITEM);
            f->derived = parse_query_spec(p);
            expect(p, ')');
            f->correlation = optional_alias(p);
            return f;
        }
        FromItemNode* inner = parse_from_item(p);
        // Parentheses around a single table, as in (t), are refused: what is inside must have
        // produced a join. The inner item is returned as it is, so the parentheses leave no node.
        if (!inner->join) syntax_error(p);
        expect(p, t == '(' ? int32_t{')'} : int32_t{TOK_ESC_CLOSE});
        return inner;
    }
    FromItemNode* f = make<FromItemNode>(p, PN_FROM_ITEM);
    f->table = parse_table_name(p);
    f->correlation = optional_alias(p);
    return f;
}

// One join onto left: [NATURAL] join-type right [ON ... | USING (...)]. A
// right operand directly followed by another join, before any ON or USING,
// is itself the left operand of that join.
FromItemNode* parse_join(Parser* p, FromItemNode* left) {
    Nest nest(p);
    JoinedTableNode* j = make<JoinedTableNode>(p, PN_JOINED_TABLE);
    j->left = left;
    j->natural = accept(p, KW_NATURAL);
    // Outer and left are the defaults that the cases below change. JOIN and INNER JOIN set inner
    // but leave side at left, so side has a meaning only for outer joins.
    j->side = JOIN_SIDE_LEFT;
    j->inner_outer = JOIN_OUTER;
    switch (peek(p)) {
    // The word JOIN is not consumed here, since the expect after the switch does that for all the
    // forms.
    case KW_JOIN: j->inner_outer = JOIN_INNER; break;
    case KW_INNER: j->inner_outer = JOIN_INNER; advance(p); break;
    case KW_LEFT: advance(p); accept(p, KW_OUTER); break;
    case KW_RIGHT: j->side = JOIN_SIDE_RIGHT; advance(p); accept(p, KW_OUTER); break;
    case KW_FULL: j->side = JOIN_SIDE_FULL; advance(p); accept(p, KW_OUTER); break;
    default: syntax_error(p);
    }
    expect(p, KW_JOIN);
    FromItemNode* right = parse_from_primary(p);
    // In a LEFT JOIN b JOIN c ON x ON y, the join after b comes before an ON, so b JOIN c ON x is
    // built first and becomes the right side of the outer one, which then takes ON y. A natural
    // join takes no ON or USING and skips this.
    if (!j->natural) {
        while (is_join_start(peek(p))) right = parse_join(p, right);
        if (accept(p, KW_ON)) j->on = parse_condition(p);
        else if (accept(p, KW_USING)) j->using_columns = parse_paren_ident_list(p);
        else syntax_error(p);
    }
    j->right = right;
    return wrap_join(p, j);
}

FromItemNode* parse_from_item(Parser* p) {
    Nest nest(p);
    FromItemNode* left = parse_from_primary(p);
    int32_t links = 0;
    while (is_join_start(peek(p))) {
        // Joins that follow a complete join group from the left: a JOIN b ON x JOIN c ON y becomes
        // (a JOIN b) JOIN c.
        left = parse_join(p, left);
        grow(p, &links);
    }
    p->height -= links;
    return left;
}

SelectNode* parse_select(Parser* p) {
    expect(p, KW_SELECT);
    SelectNode* s = make<SelectNode>(p, PN_SELECT);
    if (accept(p, KW_ALL)) s->quantifier = 1;
    else if (accept(p, KW_DISTINCT)) s->quantifier = 2;
    if (accept(p, KW_TOP)) s->top = parse_count(p);
    // SELECT * is stored as a null item list, so code that walks the items must treat null as all
    // columns.
    if (!accept(p, '*')) {
        s->items = append(p, nullptr, parse_select_item(p));
        while (accept(p, ',')) s->items = append(p, s->items, parse_select_item(p));
    }
    if (accept(p, KW_FROM)) {
        s->from = append(p, nullptr, parse_from_item(p));
        while (accept(p, ',')) s->from = append(p, s->from, parse_from_item(p));
        // WHERE is looked for inside the FROM branch, so a SELECT without FROM cannot have one and
        // the word would be left unread.
        if (accept(p, KW_WHERE)) s->where = parse_condition(p);
    }
    // Runs for each SELECT read through this function, sub-queries and the parts of a UNION
    // included, and not for the outermost one alone. It must come after FROM and WHERE, as it
    // looks up aliases in the first and adds to the second.
    if (p->context->extra_count > 0) add_extra_predicates(p, s);
    return s;
}

// Separate from parse_select because parse_query_statement has to look for FOR UPDATE between the
// two. The select must already be complete up to its WHERE.
QuerySpecNode* finish_query_spec(Parser* p, SelectNode* select) {
    QuerySpecNode* q = make<QuerySpecNode>(p, PN_QUERY_SPEC);
    q->select = select;
    if (accept(p, KW_GROUP)) {
        expect(p, KW_BY);
        q->group_by = parse_expression_list(p);
    }
    if (accept(p, KW_HAVING)) q->having = parse_condition(p);
    return q;
}

QuerySpecNode* parse_query_spec(Parser* p) {
    Nest nest(p);
    return finish_query_spec(p, parse_select(p));
}

QueryExprNode* wrap_query(Parser* p, QuerySpecNode* query) {
    QueryExprNode* q = make<QueryExprNode>(p, PN_QUERY_EXPR);
    q->query_specification = query;
    return q;
}

QueryExprNode* parse_query_primary(Parser* p) {
    if (peek(p) == KW_SELECT) return wrap_query(p, parse_query_spec(p));
    expect(p, '(');
    QueryExprNode* q = parse_query_expression(p, nullptr);
    expect(p, ')');
    return q;
}

// A UNION B UNION C groups from the right: A UNION (B UNION C).
QueryExprNode* parse_query_expression(Parser* p, QuerySpecNode* first) {
    Nest nest(p);
    // first is a query that the caller has already consumed; with null the first operand is read
    // here, and it may be a parenthesised query.
    QueryExprNode* result = first ? wrap_query(p, first) : parse_query_primary(p);
    QueryExprNode** slot = &result;
    int32_t links = 0;
    while (accept(p, KW_UNION)) {
        // slot points at the last operand, which becomes the left side of the new node. With A, B
        // and C the result is first UNION(A, B), then UNION(A, UNION(B, C)). union_all belongs to
        // the one union it was written with.
        QueryExprNode* u = make<QueryExprNode>(p, PN_QUERY_EXPR);
        u->union_all = accept(p, KW_ALL);
        u->left = *slot;
        u->right = parse_query_primary(p);
        *slot = u;
        slot = &u->right;
        grow(p, &links);
    }
    p->height -= links;
    return result;
}

// A column reference built from name texts, for the extra predicates.
ColumnRefNode* extra_column(Parser* p, SelectNode* select, const char* const* names, int32_t position) {
    ColumnRefNode* c = make<ColumnRefNode>(p, PN_COLUMN_REF);
    // The names come in the order catalog, schema, table, column. Null and empty names are skipped
    // and leave the matching part of the reference null.
    IdentNode** parts[4] = {&c->catalog, &c->schema, &c->table, &c->column};
    for (int i = 0; i < 4; ++i) {
        if (!names[i] || !names[i][0]) continue;
        char* text = parse_strdup(p->context, names[i], std::strlen(names[i]));
        if (!text) out_of_memory(p);
        *parts[i] = make_ident(p, text, 0, 0);
    }
    // position counts the FROM items from 1. When that item has an alias, the column must be
    // qualified by it, because the alias replaces the table's name in the statement; catalog and
    // schema are dropped as they would not fit an alias.
    const FromItemNode* item = node_cast<FromItemNode>(list_item(select->from, position - 1));
    if (item && item->correlation) {
        c->catalog = c->schema = nullptr;
        c->table = item->correlation;
    }
    return c;
}

void add_extra_predicates(Parser* p, SelectNode* select) {
    Node* conjunction = nullptr;
    for (int32_t i = 0; i < p->context->extra_count; ++i) {
        const ExtraPredicate* e = p->context->extras ? p->context->extras[i] : nullptr;
        // A null entry, or a null array with a count above zero, adds nothing. If no entry is
        // left, the WHERE clause stays untouched.
        if (!e) continue;
        Node* left = as_node(extra_column(p, select, e->left, e->left_position));
        // A ready-made reference is linked into the tree as it is, without a copy, so it has to
        // live as long as the tree.
        Node* right = e->right_reference ? as_node(e->right_reference)
                                         : as_node(extra_column(p, select, e->right, e->right_position));
        Node* comparison = make_operator(p, OPC_BINARY, e->op, left, right);
        conjunction = conjunction ? make_operator(p, OPC_AND, 0, conjunction, comparison) : comparison;
    }
    if (!conjunction) return;
    // The statement's own condition becomes one operand of the new AND, so an OR inside it stays
    // together: a OR b with an added x becomes (a OR b) AND x.
    select->where = select->where ? make_operator(p, OPC_AND, 0, select->where, conjunction) : conjunction;
}

// ---------------------------------------------------------------------------
// Data types and definitions

DataTypeNode* new_type(Parser* p, int32_t sql_type, int32_t length) {
    DataTypeNode* d = make<DataTypeNode>(p, PN_DATA_TYPE);
    d->sql_type = sql_type;
    d->length = length;
    d->is_signed = 1;
    return d;
}

PrecisionNode* optional_precision_clause(Parser* p) {
    // Null says that no clause was written, which the caller can tell from an explicit precision
    // of 0.
    if (!accept(p, '(')) return nullptr;
    PrecisionNode* pc = make<PrecisionNode>(p, PN_PRECISION);
    pc->precision = parse_count(p);
    if (accept(p, ',')) pc->scale = parse_count(p);
    expect(p, ')');
    return pc;
}

void optional_signedness(Parser* p, DataTypeNode* d) {
    if (accept(p, KW_UNSIGNED)) d->is_signed = 0;
    else accept(p, KW_SIGNED);
}

// INTERVAL start [( p )] [TO end [( s )]], with the leading precision also
// allowed after a non-SECOND end.
DataTypeNode* parse_interval_type(Parser* p) {
    int32_t start = field_of_token(peek(p));
    if (!start) syntax_error(p);
    advance(p);
    DataTypeNode* d = new_type(p, 0, 0);
    if (start == IF_SECOND_END) {
        d->sql_type = SQL_INTERVAL_SECOND;
        d->precision = optional_precision_clause(p);
        return d;
    }
    // Remembered because the leading precision may be written in two places. DAY(3) TO HOUR and
    // DAY TO HOUR(3) both give length 3, and writing it twice leaves the second parenthesis
    // unread.
    bool leading_written = peek(p) == '(';
    d->length = optional_count(p, 0);
    if (!accept(p, KW_TO)) {
        static const int32_t single[] = {0, SQL_INTERVAL_YEAR, SQL_INTERVAL_MONTH, SQL_INTERVAL_DAY,
                                         SQL_INTERVAL_HOUR, SQL_INTERVAL_MINUTE};
        // The table is indexed by the field codes from year to minute. SECOND returned earlier, so
        // start stays within the table.
        d->sql_type = single[start];
        return d;
    }
    int32_t end = field_of_token(peek(p));
    int32_t type = 0;
    if (start == IF_YEAR && end == IF_MONTH) type = SQL_INTERVAL_YEAR_TO_MONTH;
    else if (start == IF_DAY && end == IF_HOUR) type = SQL_INTERVAL_DAY_TO_HOUR;
    else if (start == IF_DAY && end == IF_MINUTE) type = SQL_INTERVAL_DAY_TO_MINUTE;
    else if (start == IF_DAY && end == IF_SECOND_END) type = SQL_INTERVAL_DAY_TO_SECOND;
    else if (start == IF_HOUR && end == IF_MINUTE) type = SQL_INTERVAL_HOUR_TO_MINUTE;
    else if (start == IF_HOUR && end == IF_SECOND_END) type = SQL_INTERVAL_HOUR_TO_SECOND;
    else if (start == IF_MINUTE && end == IF_SECOND_END) type = SQL_INTERVAL_MINUTE_TO_SECOND;
    // type is 0 both for a token that is not a field and for a pair such as MONTH TO DAY. The test
    // comes before the advance, so the error quotes the offending word.
    if (!type) syntax_error(p);
    advance(p);
    d->sql_type = type;
    // After TO SECOND the parenthesis is a fraction precision and goes to fraction; DAY(3) TO
    // SECOND(6) gives length 3 and fraction 6.
    if (end == IF_SECOND_END) d->fraction = optional_count(p, 0);
    else if (!leading_written) d->length = optional_count(p, 0);
    return d;
}

// Callers turn the data type context on before the first token of the type is scanned. Sizes go
// into length, while DECIMAL and its kin keep a precision clause; types without a size have length
// 0.
DataTypeNode* parse_data_type(Parser* p) {
    int32_t t = peek(p);
    switch (t) {
    case KW_CHAR:
    case KW_CHARACTER:
        advance(p);
        // CHAR without a length is one character, but a varying type must give its length, so CHAR
        // VARYING alone is a syntax error.
        if (accept(p, KW_VARYING)) return new_type(p, SQL_VARCHAR, required_count(p));
        return new_type(p, SQL_CHAR, optional_count(p, 1));
    case KW_VARCHAR: advance(p); return new_type(p, SQL_VARCHAR, required_count(p));
    case KW_LONG:
        advance(p);
        switch (peek(p)) {
        case KW_VARCHAR: advance(p); return new_type(p, SQL_LONGVARCHAR, 0);
        case KW_CHARACTER: advance(p); expect(p, KW_VARYING); return new_type(p, SQL_LONGVARCHAR, 0);
        case KW_VARBINARY: advance(p); return new_type(p, SQL_LONGVARBINARY, 0);
        case KW_NATIONAL:
            advance(p);
            if (accept(p, KW_CHARACTER)) expect(p, KW_VARYING);
            else expect(p, KW_VARCHAR);
            return new_type(p, SQL_WLONGVARCHAR, 0);
        default: syntax_error(p);
        }
    case KW_MEMO:
    case KW_LONGCHAR: advance(p); return new_type(p, SQL_LONGVARCHAR, 0);
    case KW_TEXT:
        advance(p);
        // TEXT(n) is a bounded VARCHAR and TEXT alone is a long type, so the parenthesis changes
        // the type and not just the length.
        if (peek(p) == '(') return new_type(p, SQL_VARCHAR, required_count(p));
        return new_type(p, SQL_LONGVARCHAR, 0);
    case KW_NATIONAL:
        advance(p);
        if (accept(p, KW_VARCHAR)) return new_type(p, SQL_WVARCHAR, required_count(p));
        // NATIONAL must be followed by VARCHAR, CHAR or CHARACTER. The expect raises the error
        // when none of them is there.
        if (!accept(p, KW_CHAR)) expect(p, KW_CHARACTER);
        if (accept(p, KW_VARYING)) return new_type(p, SQL_WVARCHAR, required_count(p));
        return new_type(p, SQL_WCHAR, optional_count(p, 1));
    case KW_DECIMAL:
    case KW_DEC:
    case KW_NUMERIC: {
        advance(p);
        DataTypeNode* d = new_type(p, t == KW_NUMERIC ? SQL_NUMERIC : SQL_DECIMAL, 0);
        d->precision = optional_precision_clause(p);
        return d;
    }
    case KW_SMALLINT:
    case KW_MIDDLEINT:
    case KW_INTEGER:
    case KW_TINYINT:
    case KW_BYTE:
    case KW_BIGINT: {
        advance(p);
        int32_t type = (t == KW_SMALLINT || t == KW_MIDDLEINT) ? SQL_SMALLINT
                       : t == KW_INTEGER                      ? SQL_INTEGER
                       : t == KW_BIGINT                       ? SQL_BIGINT
                                                              : SQL_TINYINT;
        DataTypeNode* d = new_type(p, type, 0);
        optional_signedness(p, d);
        return d;
    }
    case KW_AUTOINCREMENT:
    case KW_COUNTER: {
        advance(p);
        DataTypeNode* d = new_type(p, SQL_INTEGER, 0);
        d->auto_number = 1;
        // A sign word is accepted after AUTOINCREMENT but not after COUNTER. Both are types of
        // their own here, whereas AUTO_INCREMENT, AUTONUMBER and IDENTITY are read as constraints
        // after a type.
        if (t == KW_AUTOINCREMENT) optional_signedness(p, d);
        return d;
    }
    case KW_REAL: advance(p); return new_type(p, SQL_REAL, 0);
    case KW_FLOAT: advance(p); return new_type(p, SQL_FLOAT, optional_count(p, 0));
    case KW_DOUBLE: advance(p); accept(p, KW_PRECISION); return new_type(p, SQL_DOUBLE, 0);
    case KW_BIT: advance(p); return new_type(p, SQL_BIT, 0);
    case KW_BINARY: advance(p); return new_type(p, SQL_BINARY, required_count(p));
    case KW_VARBINARY: advance(p); return new_type(p, SQL_VARBINARY, required_count(p));
    case KW_TINYBLOB:
    case KW_MEDIUMBLOB:
    case KW_LONGBLOB:
    case KW_IMAGE: advance(p); return new_type(p, SQL_LONGVARBINARY, 0);
    case KW_DATE: advance(p); return new_type(p, SQL_TYPE_DATE, 0);
    case KW_TIME: advance(p); return new_type(p, SQL_TYPE_TIME, optional_count(p, 0));
    case KW_TIMESTAMP: advance(p); return new_type(p, SQL_TYPE_TIMESTAMP, optional_count(p, 0));
    case KW_DATETIME: advance(p); return new_type(p, SQL_TYPE_TIMESTAMP, 0);
    case KW_INTERVAL: {
        advance(p);
        DataTypeNode* d = parse_interval_type(p);
        lex_set_day_keyword(&p->lex, 0);
        return d;
    }
    default: syntax_error(p);
    }
}

// DEFAULT's value: NULL, a literal, or a sign and a literal.
Node* parse_default_value(Parser* p) {
    if (accept(p, KW_NULL)) return need(p, make_null_literal(p->mem));
    bool negative = false;
    if (accept(p, '-')) negative = true;
    else accept(p, '+');
    // Only a literal may follow, so DEFAULT a + 1 or a function call is refused. A minus is kept
    // as a negation node around the literal, and a plus is dropped.
    Node* literal = parse_literal(p);
    if (!literal) syntax_error(p);
    return negative ? make_operator(p, OPC_BINARY, OP_NEGATE, nullptr, literal) : literal;
}

int32_t optional_on_key(Parser* p) {
    // Zero stands for no ON KEY clause, so ON KEY(0) looks the same as none.
    if (!accept(p, KW_ON)) return 0;
    expect(p, KW_KEY);
    return required_count(p);
}

// An AS option: name = expression, or an expression alone.
AsOptionNode* parse_as_option(Parser* p) {
    AsOptionNode* o = make<AsOptionNode>(p, PN_AS_OPTION);
    // A name may be the option's own name or the start of its value, and the = decides. Without =
    // the name is already consumed, so it is rebuilt as a call or a column and passed on as
    // pending for the rest of the expression.
    if (is_ident_token(peek(p))) {
        IdentNode* id = current_ident(p);
        advance(p);
        if (accept(p, '=')) {
            o->name = id;
            o->value = parse_expression(p);
            return o;
        }
        p->pending = peek(p) == '(' ? call_by_name(p, id->text) : as_node(column_ref_of(p, id));
    }
    o->value = parse_expression(p);
    return o;
}

ListNode* parse_column_constraints(Parser* p) {
    ListNode* list = nullptr;
    for (;;) {
        int32_t t = peek(p);
        ColumnConstraintNode* c = nullptr;
        // Begins a constraint: it makes the node, gives the increment its default of 1 and
        // consumes the keyword. A case must call it before it reads further tokens or touches c,
        // which is null until then.
        auto start = [&](int32_t constraint) {
            c = make<ColumnConstraintNode>(p, PN_COLUMN_CONSTRAINT);
            c->constraint = constraint;
            c->increment = 1;
            advance(p);
        };
        switch (t) {
        case KW_CHECK:
            start(CC_CHECK);
            expect(p, '(');
            c->check = parse_condition(p);
            expect(p, ')');
            break;
        case KW_AUTO_INCREMENT:
        case KW_AUTONUMBER:
        case KW_IDENTITY:
            start(CC_AUTO_NUMBER);
            // IDENTITY(100, 10) sets seed 100 and increment 10; IDENTITY(100) keeps the increment
            // of 1.
            if (accept(p, '(')) {
                c->seed = parse_count(p);
                if (accept(p, ',')) c->increment = parse_count(p);
                expect(p, ')');
            }
            break;
        case KW_NOT: start(CC_NOT_NULL); expect(p, KW_NULL); break;
        case KW_NULL: start(CC_NULL); break;
        case KW_PRIMARY:
            start(CC_PRIMARY_KEY);
            expect(p, KW_KEY);
            c->on_key = optional_on_key(p);
            break;
        case KW_REFERENCES:
            start(CC_REFERENCES);
            c->ref_table = parse_table_name(p);
            if (accept(p, '(')) {
                c->ref_column = parse_ident(p);
                expect(p, ')');
            }
            break;
        case KW_UNIQUE: start(CC_UNIQUE); break;
        case KW_DEFAULT: start(CC_DEFAULT); c->default_value = parse_default_value(p); break;
        case KW_AS:
            start(CC_AS_MAPPING);
            if (peek(p) == TOK_STRING_LITERAL) {
                c->as_string = node_cast<Value>(parse_literal(p));
            } else {
                c->as_name = parse_ident(p);
                if (accept(p, '(')) {
                    c->as_options = append(p, nullptr, parse_as_option(p));
                    while (accept(p, ',')) c->as_options = append(p, c->as_options, parse_as_option(p));
                    expect(p, ')');
                }
            }
            break;
        // The first token that starts no constraint ends the list and is left for the caller. With
        // no constraint written the result is null. Repeated or conflicting constraints are kept
        // in the order written.
        default: return list;
        }
        list = append(p, list, c);
    }
}

ColumnDefNode* parse_column_def(Parser* p) {
    ColumnDefNode* d = make<ColumnDefNode>(p, PN_COLUMN_DEF);
    d->name = parse_ident(p);
    // Set once the column's name is consumed and before the type is scanned, for the same reason
    // as in parse_cast: INTERVAL has to be read as a type.
    lex_set_data_type_context(&p->lex, 1);
    d->type = parse_data_type(p);
    lex_set_data_type_context(&p->lex, 0);
    d->constraints = parse_column_constraints(p);
    return d;
}

TableConstraintNode* parse_table_constraint(Parser* p) {
    if (accept(p, KW_CONSTRAINT)) parse_ident(p); // the name is not kept
    TableConstraintNode* c = make<TableConstraintNode>(p, PN_TABLE_CONSTRAINT);
    switch (peek(p)) {
    case KW_UNIQUE:
        advance(p);
        c->constraint = TC_UNIQUE;
        c->columns = parse_paren_ident_list(p);
        break;
    case KW_PRIMARY:
        advance(p);
        expect(p, KW_KEY);
        c->constraint = TC_PRIMARY_KEY;
        c->columns = parse_paren_ident_list(p);
        c->on_key = optional_on_key(p);
        break;
    case KW_CHECK:
        advance(p);
        c->constraint = TC_CHECK;
        expect(p, '(');
        c->check = parse_condition(p);
        expect(p, ')');
        break;
    case KW_FOREIGN:
        advance(p);
        expect(p, KW_KEY);
        c->constraint = TC_FOREIGN_KEY;
        c->columns = parse_paren_ident_list(p);
        expect(p, KW_REFERENCES);
        c->ref_table = parse_table_name(p);
        // ref_columns stays null when the referenced columns are not listed.
        if (peek(p) == '(') c->ref_columns = parse_paren_ident_list(p);
        if (accept(p, KW_ON)) {
            expect(p, KW_DELETE);
            // ACTION is not a keyword, so it is read as an identifier. on_delete stays 0, the same
            // as when ON DELETE is not written; 1 is CASCADE, 2 SET NULL and 3 SET DEFAULT.
            if (accept(p, KW_NO)) parse_ident(p); // NO ACTION
            else if (accept(p, KW_CASCADE)) c->on_delete = 1;
            else {
                expect(p, KW_SET);
                if (accept(p, KW_NULL)) c->on_delete = 2;
                else {
                    expect(p, KW_DEFAULT);
                    c->on_delete = 3;
                }
            }
        }
        break;
    default: syntax_error(p);
    }
    return c;
}

bool begins_table_constraint(int32_t t) {
    return t == KW_CONSTRAINT || t == KW_UNIQUE || t == KW_PRIMARY || t == KW_CHECK || t == KW_FOREIGN;
}

TableElementNode* parse_table_element(Parser* p) {
    TableElementNode* e = make<TableElementNode>(p, PN_TABLE_ELEMENT);
    // The keyword decides: a column definition begins with an identifier, so a table constraint
    // can be told from it by its first token.
    if (begins_table_constraint(peek(p))) e->constraint = parse_table_constraint(p);
    else e->column = parse_column_def(p);
    return e;
}

int32_t optional_drop_behaviour(Parser* p) {
    // 1 is CASCADE, 2 is RESTRICT and 0 means that neither was written. ALTER, DROP and REVOKE
    // share these codes.
    if (accept(p, KW_CASCADE)) return 1;
    if (accept(p, KW_RESTRICT)) return 2;
    return 0;
}

// ---------------------------------------------------------------------------
// Statements

Node* parse_alter(Parser* p) {
    expect(p, KW_ALTER);
    expect(p, KW_TABLE);
    TableNameNode* table = parse_table_name(p);
    if (accept(p, KW_ADD)) {
        AlterAddNode* a = make<AlterAddNode>(p, PN_ALTER_ADD);
        a->table = table;
        accept(p, KW_COLUMN);
        // Several columns need parentheses, and a table constraint is accepted only without them.
        // Both forms end in a list of elements, but the parenthesised one holds ColumnDefNode
        // items directly while the other holds a TableElementNode.
        if (accept(p, '(')) {
            a->elements = append(p, nullptr, parse_column_def(p));
            while (accept(p, ',')) a->elements = append(p, a->elements, parse_column_def(p));
            expect(p, ')');
        } else {
            a->elements = append(p, nullptr, parse_table_element(p));
        }
        return as_node(a);
    }
    expect(p, KW_DROP);
    accept(p, KW_COLUMN);
    AlterDropNode* d = make<AlterDropNode>(p, PN_ALTER_DROP);
    d->table = table;
    d->column = parse_ident(p);
    d->behaviour = optional_drop_behaviour(p);
    return as_node(d);
}

Node* parse_create_index(Parser* p, int32_t unique) {
    expect(p, KW_INDEX);
    CreateIndexNode* c = make<CreateIndexNode>(p, PN_CREATE_INDEX);
    c->unique = unique;
    c->index = parse_table_name(p);
    expect(p, KW_ON);
    c->table = parse_table_name(p);
    expect(p, '(');
    do {
        IndexColumnNode* col = make<IndexColumnNode>(p, PN_INDEX_COLUMN);
        col->column = parse_ident(p);
        // 2 is descending and 1 ascending. The comma expression swallows an optional ASC and
        // yields 1 whether or not it was there.
        col->direction = accept(p, KW_DESC) ? 2 : (accept(p, KW_ASC), 1);
        c->columns = append(p, c->columns, col);
    } while (accept(p, ','));
    expect(p, ')');
    c->on_key = optional_on_key(p);
    return as_node(c);
}

Node* parse_create(Parser* p) {
    expect(p, KW_CREATE);
    switch (peek(p)) {
    case KW_TABLE: {
        advance(p);
        CreateTableNode* c = make<CreateTableNode>(p, PN_CREATE_TABLE);
        c->table = parse_table_name(p);
        if (accept(p, KW_ON)) {
            if (peek(p) == TOK_STRING_LITERAL) c->on_string = node_cast<Value>(parse_literal(p));
            else c->on_name = parse_ident(p);
        } else if (accept(p, KW_AS)) {
            c->as_name = parse_ident(p);
        }
        expect(p, '(');
        c->elements = append(p, nullptr, parse_table_element(p));
        while (accept(p, ',')) c->elements = append(p, c->elements, parse_table_element(p));
        expect(p, ')');
        return as_node(c);
    }
    // UNIQUE is consumed here and INDEX is left, because parse_create_index expects to read that
    // word itself.
    case KW_UNIQUE: advance(p); return parse_create_index(p, 1);
    case KW_INDEX: return parse_create_index(p, 0);
    case KW_VIEW: {
        advance(p);
        CreateViewNode* v = make<CreateViewNode>(p, PN_CREATE_VIEW);
        v->view = parse_table_name(p);
        if (peek(p) == '(') v->columns = parse_paren_ident_list(p);
        expect(p, KW_AS);
        v->query = parse_query_expression(p, nullptr);
        // The view's query has been read to its end, including unions, so WITH can only be the
        // check option.
        if (accept(p, KW_WITH)) {
            expect(p, KW_CHECK);
            expect(p, KW_OPTION);
            v->check_option = 1;
        }
        return as_node(v);
    }
    case KW_USER: {
        advance(p);
        CreateUserNode* u = make<CreateUserNode>(p, PN_CREATE_USER);
        u->user = parse_ident(p);
        if (accept(p, KW_AUTHORIZATION)) u->authorization = parse_ident(p);
        if (accept(p, KW_IN)) u->in_name = parse_ident(p);
        return as_node(u);
    }
    default: syntax_error(p);
    }
}

Node* parse_drop(Parser* p) {
    expect(p, KW_DROP);
    switch (peek(p)) {
    case KW_INDEX: {
        advance(p);
        DropIndexNode* d = make<DropIndexNode>(p, PN_DROP_INDEX);
        d->index = parse_table_name(p);
        expect(p, KW_ON);
        d->table = parse_table_name(p);
        return as_node(d);
    }
    case KW_TABLE:
    case KW_VIEW: {
        // The kind is taken before the advance, while the token is still current. Tables and views
        // share one node type, and kind is what separates them.
        int32_t kind = peek(p) == KW_TABLE ? PN_DROP_TABLE : PN_DROP_VIEW;
        advance(p);
        DropTableNode* d = make<DropTableNode>(p, kind);
        d->table = parse_table_name(p);
        d->behaviour = optional_drop_behaviour(p);
        return as_node(d);
    }
    case KW_USER: {
        advance(p);
        DropUserNode* u = make<DropUserNode>(p, PN_DROP_USER);
        u->user = parse_ident(p);
        if (accept(p, KW_IN)) u->in_name = parse_ident(p);
        return as_node(u);
    }
    default: syntax_error(p);
    }
}

// WHERE after DELETE or UPDATE: CURRENT OF a cursor, or a condition (which
// may itself begin with CURRENT DATE and the like). Returns the cursor.
IdentNode* parse_searched_where(Parser* p, Node** where) {
    *where = nullptr;
    if (!accept(p, KW_WHERE)) return nullptr;
    if (accept(p, KW_CURRENT)) {
        if (accept(p, KW_OF)) return parse_ident(p);
        // WHERE CURRENT DATE > x also begins with CURRENT. The word is gone by now, so the literal
        // is finished here and passed on as the first primary of the condition.
        p->pending = current_literal(p);
    }
    *where = parse_condition(p);
    return nullptr;
}

Node* parse_delete(Parser* p) {
    expect(p, KW_DELETE);
    expect(p, KW_FROM);
    TableNameNode* table = parse_table_name(p);
    Node* where = nullptr;
    // A cursor name means a positioned delete, which gets its own node kind; otherwise where holds
    // the condition, or null to cover the whole table.
    if (IdentNode* cursor = parse_searched_where(p, &where)) {
        DeleteCursorNode* d = make<DeleteCursorNode>(p, PN_DELETE_CURSOR);
        d->table = table;
        d->cursor = cursor;
        return as_node(d);
    }
    DeleteNode* d = make<DeleteNode>(p, PN_DELETE);
    d->table = table;
    d->where = where;
    return as_node(d);
}

SetItemNode* parse_set_item(Parser* p) {
    SetItemNode* s = make<SetItemNode>(p, PN_SET_ITEM);
    s->column = parse_ident(p);
    expect(p, '=');
    // NULL and DEFAULT VALUE are recorded as flags, since neither is an expression. One of the two
    // flags, subquery and value is set for an item.
    if (accept(p, KW_NULL)) {
        s->is_null = 1;
    } else if (accept(p, KW_DEFAULT)) {
        expect(p, KW_VALUE);
        s->is_default = 1;
    } else {
        Node* value = comparison_operand(p);
        // comparison_operand is reused because SET a = (SELECT ...) has the same ambiguity as a
        // comparison. The kind of the result decides which field it goes to.
        if (value->kind == PN_QUERY_SPEC) s->subquery = node_cast<QuerySpecNode>(value);
        else s->value = value;
    }
    return s;
}

Node* parse_update(Parser* p) {
    expect(p, KW_UPDATE);
    TableNameNode* table = parse_table_name(p);
    expect(p, KW_SET);
    ListNode* items = append(p, nullptr, parse_set_item(p));
    while (accept(p, ',')) items = append(p, items, parse_set_item(p));
    Node* where = nullptr;
    if (IdentNode* cursor = parse_searched_where(p, &where)) {
        UpdateCursorNode* u = make<UpdateCursorNode>(p, PN_UPDATE_CURSOR);
        u->table = table;
        u->set_items = items;
        u->cursor = cursor;
        return as_node(u);
    }
    UpdateNode* u = make<UpdateNode>(p, PN_UPDATE);
    u->table = table;
    u->set_items = items;
    u->where = where;
    return as_node(u);
}

Node* parse_insert(Parser* p) {
    expect(p, KW_INSERT);
    expect(p, KW_INTO);
    InsertNode* n = make<InsertNode>(p, PN_INSERT);
    n->table = parse_table_name(p);
    InsertSourceNode* s = make<InsertSourceNode>(p, PN_INSERT_SOURCE);
    n->source = s;
    if (accept(p, KW_DEFAULT)) {
        expect(p, KW_VALUES);
        s->default_values = 1;
        return as_node(n);
    }
    // A parenthesis after the table name is taken as the column list, so a query after INSERT INTO
    // t must be written without parentheses.
    if (peek(p) == '(') s->columns = parse_paren_ident_list(p);
    if (peek(p) == KW_SELECT) {
        s->query = parse_query_spec(p);
        return as_node(n);
    }
    expect(p, KW_VALUES);
    expect(p, '(');
    do {
        Node* item;
        // NULL and DEFAULT are not expressions, so they get a node of their own with which set to
        // 1 or 2. The list therefore mixes these nodes with expressions and has to be read by
        // kind. Its length is not compared with the column list here.
        if (peek(p) == KW_NULL || peek(p) == KW_DEFAULT) {
            KeywordValueNode* k = make<KeywordValueNode>(p, PN_KEYWORD_VALUE);
            k->which = peek(p) == KW_NULL ? 1 : 2;
            advance(p);
            item = as_node(k);
        } else {
            item = parse_expression(p);
        }
        s->values = append(p, s->values, item);
    } while (accept(p, ','));
    expect(p, ')');
    return as_node(n);
}

ListNode* parse_privileges(Parser* p) {
    // ALL returns a null list, so null means every privilege and not none. The list form holds at
    // least one entry.
    if (accept(p, KW_ALL)) {
        accept(p, KW_PRIVILEGES);
        return nullptr;
    }
    ListNode* list = nullptr;
    do {
        PrivilegeNode* v = make<PrivilegeNode>(p, PN_PRIVILEGE);
        switch (peek(p)) {
        case KW_DELETE: v->privilege = 1; break;
        case KW_INSERT: v->privilege = 2; break;
        case KW_SELECT: v->privilege = 3; break;
        case KW_UPDATE: v->privilege = 4; break;
        case KW_REFERENCES: v->privilege = 5; break;
        default: syntax_error(p);
        }
        advance(p);
        // Only UPDATE and REFERENCES can be limited to columns. After another privilege a
        // parenthesis is left unread and fails at ON.
        if ((v->privilege == 4 || v->privilege == 5) && peek(p) == '(') v->columns = parse_paren_ident_list(p);
        list = append(p, list, v);
    } while (accept(p, ','));
    return list;
}

ListNode* parse_grantees(Parser* p) {
    // PUBLIC returns null, so a null grantee list stands for everyone.
    if (accept(p, KW_PUBLIC)) return nullptr;
    return parse_ident_list(p);
}

Node* parse_grant(Parser* p) {
    expect(p, KW_GRANT);
    GrantNode* g = make<GrantNode>(p, PN_GRANT);
    g->privileges = parse_privileges(p);
    expect(p, KW_ON);
    accept(p, KW_TABLE);
    g->table = parse_table_name(p);
    expect(p, KW_TO);
    g->grantees = parse_grantees(p);
    if (accept(p, KW_WITH)) {
        expect(p, KW_GRANT);
        expect(p, KW_OPTION);
        g->grant_option = 1;
    }
    return as_node(g);
}

Node* parse_revoke(Parser* p) {
    expect(p, KW_REVOKE);
    RevokeNode* r = make<RevokeNode>(p, PN_REVOKE);
    r->privileges = parse_privileges(p);
    expect(p, KW_ON);
    accept(p, KW_TABLE);
    r->table = parse_table_name(p);
    expect(p, KW_FROM);
    r->grantees = parse_grantees(p);
    r->behaviour = optional_drop_behaviour(p);
    return as_node(r);
}

Node* parse_call(Parser* p) {
    CallNode* c = make<CallNode>(p, PN_CALL);
    // form 1 is a plain call and form 0 one that returns a value. It is taken before the advance,
    // while the token is still current.
    c->form = peek(p) == TOK_ESC_CALL ? 1 : 0;
    advance(p);
    // Lets a procedure be named by a word that is otherwise a keyword. It has to be set after the
    // advance and before parse_table_name scans the name.
    lex_set_identifier_next(&p->lex, 1);
    c->procedure = parse_table_name(p); // clears identifier_next after the name
    if (c->form == 0)
        c->return_marker =
            node_cast<ParamMarkerNode>(need(p, make_parameter_marker(p->context->return_marker_ordinal, p->mem)));
    if (accept(p, '(')) {
        do {
            int32_t t = peek(p);
            // An argument left out keeps its place as a null entry: p(1,,3) gives 1, null, 3, and
            // p() gives a list with one null. Without parentheses arguments itself is null. Code
            // that walks the list must expect null items.
            c->arguments = append(p, c->arguments, (t == ',' || t == ')') ? nullptr : parse_expression(p));
        } while (accept(p, ','));
        expect(p, ')');
    }
    expect(p, TOK_ESC_CLOSE);
    return as_node(c);
}

Node* parse_query_statement(Parser* p) {
    QuerySpecNode* first = nullptr;
    if (peek(p) == KW_SELECT) {
        SelectNode* select = parse_select(p);
        // FOR UPDATE follows directly after the WHERE part, so such a statement has no GROUP BY,
        // UNION or ORDER BY. The column list after OF may be empty, which leaves columns null.
        if (accept(p, KW_FOR)) {
            expect(p, KW_UPDATE);
            expect(p, KW_OF);
            SelectForUpdateNode* f = make<SelectForUpdateNode>(p, PN_SELECT_FOR_UPDATE);
            f->select = select;
            int32_t t = peek(p);
            if (is_ident_token(t) || is_qualifier_token(t)) {
                f->columns = append(p, nullptr, parse_column_ref(p));
                while (accept(p, ',')) f->columns = append(p, f->columns, parse_column_ref(p));
            }
            return as_node(f);
        }
        first = finish_query_spec(p, select);
    }
    QueryStatementNode* q = make<QueryStatementNode>(p, PN_QUERY_STATEMENT);
    // When a SELECT was read, it is passed in as the first operand of a possible UNION. For a
    // statement that begins with a parenthesis first is null and the query is read from there.
    q->query = parse_query_expression(p, first);
    // Read outside the query expression, so ORDER BY applies to the result of the whole union and
    // a sub-query cannot have one.
    if (accept(p, KW_ORDER)) {
        expect(p, KW_BY);
        do {
            OrderItemNode* o = make<OrderItemNode>(p, PN_ORDER_ITEM);
            o->expr = parse_expression(p);
            o->direction = accept(p, KW_DESC) ? 2 : (accept(p, KW_ASC), 1);
            q->order_by = append(p, q->order_by, o);
        } while (accept(p, ','));
    }
    return as_node(q);
}

Node* parse_statement(Parser* p) {
    switch (peek(p)) {
    case KW_ALTER: return parse_alter(p);
    case KW_CREATE: return parse_create(p);
    case KW_DELETE: return parse_delete(p);
    case KW_DROP: return parse_drop(p);
    case KW_GRANT: return parse_grant(p);
    case KW_REVOKE: return parse_revoke(p);
    case KW_INSERT: return parse_insert(p);
    case KW_UPDATE: return parse_update(p);
    case KW_SELECT:
    case '(': return parse_query_statement(p);
    case TOK_ESC_CALL:
    case TOK_ESC_RETURN_CALL: return parse_call(p);
    case KW_COMMIT:
    case KW_ROLLBACK: {
        int32_t kind = peek(p) == KW_COMMIT ? PN_COMMIT : PN_ROLLBACK;
        advance(p);
        accept(p, KW_WORK);
        // COMMIT and ROLLBACK carry no data, so a bare Node with the right kind is enough. WORK is
        // optional and not recorded.
        return need(p, newNode(sizeof(Node), kind, p->mem));
    }
    default: syntax_error(p);
    }
}

ListNode* parse_statement_list(Parser* p) {
    // A statement is required after each semicolon, so an empty one in the middle is a syntax
    // error. Semicolons at the end of the text do not get this far, as sql_parse cuts them off.
    ListNode* list = append(p, nullptr, parse_statement(p));
    while (accept(p, ';')) list = append(p, list, parse_statement(p));
    if (peek(p) != TOK_END) syntax_error(p);
    return list;
}

// Control characters and DEL count as blanks. Bytes from 0x80 up do not, so text in other
// encodings is not trimmed; the unsigned type matters, since as negative values they would pass
// the test below 0x20.
bool is_white(unsigned char c) { return c == ' ' || c < 0x20 || c == 0x7f; }

// SQL_... names of CONVERT's second argument, compared exactly.
const struct {
    const char* name;
    int32_t sql_type;
    int32_t length;
} convert_targets[] = {
    {"SQL_BIGINT", -5, 0},
    {"SQL_BINARY", -2, 254},
    {"SQL_BIT", -7, 1},
    {"SQL_CHAR", 1, 254},
    {"SQL_DECIMAL", 3, 0},
    {"SQL_DOUBLE", 8, 0},
    {"SQL_FLOAT", 6, 0},
    {"SQL_INTEGER", 4, 0},
    {"SQL_INTERVAL_MONTH", 102, 0},
    {"SQL_INTERVAL_YEAR", 101, 0},
    {"SQL_INTERVAL_YEAR_TO_MONTH", 107, 0},
    {"SQL_INTERVAL_DAY", 103, 0},
    {"SQL_INTERVAL_HOUR", 104, 0},
    {"SQL_INTERVAL_MINUTE", 105, 0},
    {"SQL_INTERVAL_SECOND", 106, 0},
    {"SQL_INTERVAL_DAY_TO_HOUR", 108, 0},
    {"SQL_INTERVAL_DAY_TO_MINUTE", 109, 0},
    {"SQL_INTERVAL_DAY_TO_SECOND", 110, 0},
    {"SQL_INTERVAL_HOUR_TO_MINUTE", 111, 0},
    {"SQL_INTERVAL_HOUR_TO_SECOND", 112, 0},
    {"SQL_INTERVAL_MINUTE_TO_SECOND", 113, 0},
    {"SQL_LONGVARBINARY", -4, 0},
    {"SQL_LONGVARCHAR", -1, 0},
    {"SQL_NUMERIC", 2, 0},
    {"SQL_REAL", 7, 0},
    {"SQL_SMALLINT", 5, 0},
    {"SQL_TYPE_DATE", 91, 0},
    {"SQL_TYPE_TIME", 92, 0},
    {"SQL_TYPE_TIMESTAMP", 93, 0},
    {"SQL_DATE", 91, 0},
    {"SQL_TIME", 92, 0},
    {"SQL_TIMESTAMP", 93, 0},
    {"SQL_TINYINT", -6, 0},
    {"SQL_VARBINARY", -3, 254},
    {"SQL_VARCHAR", 12, 254},
};
// Stops the build when a row is added or lost without this number being changed as well.
static_assert(sizeof convert_targets / sizeof convert_targets[0] == 35);

} // namespace

// The context itself comes from parent, while the tree and the texts of a parse go into a memory
// handle of their own under it. Null is returned when either cannot be had, and nothing is left
// allocated then.
ParseContext* parse_context_new(mem_handle* parent) {
    ParseContext* c = static_cast<ParseContext*>(tv_mem_alloc(parent, sizeof(ParseContext)));
    if (!c) return nullptr;
    std::memset(c, 0, sizeof *c);
    c->parent_memory = parent;
    c->parse_memory = tv_mem_alloc_handle(parent);
    if (!c->parse_memory) {
        tv_mem_free(parent, c);
        return nullptr;
    }
    return c;
}

void parse_context_free(ParseContext* context) {
    if (!context) return;
    // The tree under root was built in parse_memory, so it must not be used after this.
    // parent_memory is read from the context, which is why the context is freed last.
    tv_mem_release_handle(context->parse_memory);
    tv_mem_free(context->parent_memory, context);
}

const char* parse_error_text(ParseContext* context) { return context ? context->error_text : ""; }

int sql_parse(ParseContext* context, const char* text, int32_t extra_count, ExtraPredicate** extras,
              int32_t case_mode) {
    if (!context) return PARSE_SYNTAX;
    // Held until the function returns, so one parse at a time runs under this lock. sql_parse must
    // not be called again from inside a parse.
    numbered_lock_guard lock(TV_LOCK_PARSER);
    context->extra_count = extra_count;
    context->extras = extras;
    context->marker_count = 0;
    if (!text) text = "";
    // Looks at one byte more than the limit: enough to tell a text that is too long from one of
    // exactly the allowed length, without reading a huge text to its end.
    size_t total = strnlen(text, PARSE_TEXT_LIMIT + 1);
    if (total > PARSE_TEXT_LIMIT) {
        std::snprintf(context->error_text, sizeof context->error_text, "%s", "Parser limit exceeded (length)");
        return PARSE_SYNTAX;
    }
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t start = 0;
    while (start < total && is_white(bytes[start])) ++start;
    // Trailing blanks and semicolons end the text; its first character
    // always stays.
    size_t end = total;
    while (end > start + 1 && (is_white(bytes[end - 1]) || bytes[end - 1] == ';')) --end;

    // Value-initialised, so no token is held, both counters are 0 and no primary is pending. The
    // scanner gets the trimmed length, as the text is not terminated at that point.
    Parser p{};
    p.context = context;
    p.mem = context->parse_memory;
    lex_init(&p.lex, context, text + start, end - start, case_mode);
    try {
        // root is set only when the whole list has been parsed. After a failure it keeps its
        // former value, so callers must go by the result code and not by root.
        context->root = parse_statement_list(&p);
        return PARSE_OK;
    } catch (const ParseFailure& failure) {
        return failure.result;
    }
}

void negate_predicate(Node* node) {
    // Negates this one node and does not touch its children. Turning an AND into an OR is right
    // only if both sides are negated too, which negate_condition sees to.
    if (!node) return;
    switch (node->kind) {
    // The flag is toggled and not set, so a second negation restores the first state: NOT (x NOT
    // IN (1)) ends as x IN (1).
    case PN_EXISTS: node_cast<ExistsNode>(node)->negated ^= 1; break;
    case PN_LIKE: node_cast<LikeNode>(node)->negated ^= 1; break;
    case PN_IS_NULL: node_cast<IsNullNode>(node)->negated ^= 1; break;
    case PN_IN: node_cast<InNode>(node)->negated ^= 1; break;
    case PN_QUANTIFIED: node_cast<QuantifiedNode>(node)->negated ^= 1; break;
    case PN_OPERATOR: {
        OperatorNode* o = node_cast<OperatorNode>(node);
        if (o->op_class == OPC_AND) o->op_class = OPC_OR;
        else if (o->op_class == OPC_OR) o->op_class = OPC_AND;
        else if (o->op_class == OPC_BINARY) o->op = complement(o->op);
        break;
    }
    default: break;
    }
}

DataTypeNode* convert_target_type(const IdentNode* name, mem_handle* mem) {
    if (!name || !name->text) return nullptr;
    for (const auto& t : convert_targets) {
        // The comparison is case-sensitive, so SQL_CHAR is found and sql_char is not, unless the
        // scanner has already changed the case of the name.
        if (std::strcmp(t.name, name->text) != 0) continue;
        DataTypeNode* d = static_cast<DataTypeNode*>(newNode(sizeof(DataTypeNode), PN_DATA_TYPE, mem));
        if (!d) return nullptr;
        d->sql_type = t.sql_type;
        d->length = t.length;
        d->is_signed = 1;
        return d;
    }
    return nullptr;
}
