// The SQL scanner. Longest match wins; of two rules matching the same
// length the one listed first in the rule order wins. The text is read in
// place and never written: control characters read as blanks everywhere
// except inside string literals, whose bytes are kept as written.
#include "sql92lex.h"

#include "sql92parse.h"

#include <cstdio>
#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Sorted by lower-case spelling byte by byte, so "_" sorts before letters.
const Keyword keywords[] = {
    {"@@IDENTITY", 422}, {"ADD", 260}, {"ALL", 288}, {"ALTER", 258}, {"AND", 336},
    {"ANY", 375}, {"AS", 282}, {"ASC", 329}, {"AUTHORIZATION", 413}, {"AUTO_INCREMENT", 403},
    {"AUTOINCREMENT", 423}, {"AUTONUMBER", 414}, {"AVG", 365}, {"BETWEEN", 356}, {"BIGINT", 309},
    {"BINARY", 315}, {"BIT", 314}, {"BIT_LENGTH", 379}, {"BOTH", 364}, {"BY", 293},
    {"BYTE", 418}, {"CASCADE", 284}, {"CASE", 389}, {"CAST", 347}, {"CHAR", 299},
    {"CHAR_LENGTH", 348}, {"CHARACTER", 300}, {"CHARACTER_LENGTH", 349}, {"CHECK", 333}, {"COALESCE", 388},
    {"COLUMN", 283}, {"COMMIT", 394}, {"CONSTRAINT", 412}, {"COUNT", 355}, {"COUNTER", 417},
    {"CREATE", 262}, {"CURRENT", 278}, {"CURRENT_DATE", 381}, {"CURRENT_TIME", 382}, {"CURRENT_TIMESTAMP", 383},
    {"CURRENT_USER", 384}, {"DATE", 317}, {"DATETIME", 411}, {"DAY", 324}, {"DEC", 304},
    {"DECIMAL", 303}, {"DEFAULT", 272}, {"DELETE", 279}, {"DESC", 330}, {"DISTINCT", 291},
    {"DOUBLE", 312}, {"DROP", 261}, {"ELSE", 391}, {"END", 390}, {"ESCAPE", 360},
    {"EXISTS", 358}, {"FALSE", 420}, {"FIRST", 374}, {"FLOAT", 311}, {"FOR", 264},
    {"FOREIGN", 334}, {"FROM", 280}, {"FULL", 378}, {"GRANT", 274}, {"GROUP", 292},
    {"HAVING", 294}, {"HOUR", 325}, {"IDENTITY", 410}, {"IIF", 401}, {"IMAGE", 402},
    {"IN", 352}, {"INDEX", 275}, {"INNER", 343}, {"INSERT", 271}, {"INT", 307},
    {"INTEGER", 307}, {"INTERVAL", 320}, {"INTO", 270}, {"IS", 372}, {"JOIN", 339},
    {"KEY", 332}, {"LAST", 373}, {"LEADING", 362}, {"LEFT", 345}, {"LIKE", 359},
    {"LONG", 302}, {"LONGBLOB", 409}, {"LONGCHAR", 400}, {"LOWER", 415}, {"MAX", 366},
    {"MEDIUMBLOB", 408}, {"MEMO", 399}, {"MIDDLEINT", 406}, {"MIN", 367}, {"MINUTE", 326},
    {"MONTH", 323}, {"NATIONAL", 321}, {"NATURAL", 342}, {"NO", 338}, {"NOT", 337},
    {"NULL", 296}, {"NULLIF", 387}, {"NUMERIC", 305}, {"OCTET_LENGTH", 350}, {"OF", 276},
    {"ON", 263}, {"OPTION", 290}, {"OR", 297}, {"ORDER", 295}, {"OUTER", 344},
    {"OVERLAPS", 361}, {"POSITION", 351}, {"PRECISION", 313}, {"PRIMARY", 331}, {"PRIVILEGES", 287},
    {"PUBLIC", 377}, {"REAL", 310}, {"REFERENCES", 335}, {"RESTRICT", 286}, {"REVOKE", 268},
    {"RIGHT", 346}, {"ROLLBACK", 395}, {"SECOND", 327}, {"SELECT", 267}, {"SET", 266},
    {"SIGNED", 404}, {"SMALLINT", 306}, {"SOME", 376}, {"SUBSTRING", 354}, {"SUM", 368},
    {"TABLE", 259}, {"TEXT", 398}, {"THEN", 393}, {"TIME", 318}, {"TIMESTAMP", 319},
    {"TINYBLOB", 407}, {"TINYINT", 308}, {"TO", 273}, {"TOP", 380}, {"TRAILING", 363},
    {"TRIM", 353}, {"TRUE", 419}, {"UNION", 357}, {"UNIQUE", 285}, {"UNSIGNED", 405},
    {"UPDATE", 265}, {"UPPER", 416}, {"USER", 328}, {"USING", 340}, {"VALUE", 298},
    {"VALUES", 269}, {"VARBINARY", 316}, {"VARCHAR", 301}, {"VARYING", 341}, {"VIEW", 281},
    {"WHEN", 392}, {"WHERE", 277}, {"WITH", 289}, {"WORK", 396}, {"YEAR", 322},
    {"YES", 421},};
constexpr int32_t keyword_count = sizeof keywords / sizeof keywords[0];
static_assert(keyword_count == 161);

unsigned char lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c; }
unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_word_start(unsigned char c) { return is_letter(c) || c == '@' || c == '_'; }
bool is_word_char(unsigned char c) { return is_word_start(c) || is_digit(c) || c == '$'; }

// What each byte reads as: a control character as a blank.
constexpr std::array<unsigned char, 256> byte_readings = [] {
    std::array<unsigned char, 256> readings{};
    for (size_t c = 0; c < readings.size(); ++c)
        readings[c] = (c < 0x20 || c == 0x7f) ? ' ' : static_cast<unsigned char>(c);
    return readings;
}();

// A byte as the rules see it: control characters are blanks; 0 past the end.
unsigned char at(const Scanner* s, size_t i) {
    if (i >= s->length) return 0;
    return byte_readings[s->text[i]];
}

size_t skip_blanks(const Scanner* s, size_t i) {
    while (at(s, i) == ' ') ++i;
    return i;
}

int32_t emit(Scanner* s, int32_t token, size_t start, size_t end, bool trailing_blanks) {
    s->token = token;
    s->token_start = start;
    s->token_length = end - start;
    s->pos = trailing_blanks ? skip_blanks(s, end) : end;
    return token;
}

int32_t emit_value(Scanner* s, int32_t token, size_t start, size_t end, bool trailing_blanks, char* value) {
    if (!value) return LEX_NO_MEMORY;
    s->value = value;
    return emit(s, token, start, end, trailing_blanks);
}

char* copy_span(Scanner* s, size_t from, size_t to) {
    char* out = static_cast<char*>(tv_mem_alloc(s->context->parse_memory, to - from + 1));
    if (!out) return nullptr;
    for (size_t i = from; i < to; ++i) out[i - from] = static_cast<char>(at(s, i));
    out[to - from] = '\0';
    return out;
}

// The text of a number token [from, to). Numbers are many and short (a
// long IN list is mostly numbers) and their texts are only read while the
// statement is parsed, so they share blocks of the parse memory, each
// sized for what the rest of the text can hold: no number text is ever
// freed by itself, all go with the parse memory.
char* copy_number(Scanner* s, size_t from, size_t to) {
    const size_t n = to - from + 1;
    if (n > 64) return copy_span(s, from, to);
    if (s->number_room_left < n) {
        // The texts of the numbers from here on, each with its terminator,
        // take at most twice the bytes left.
        const size_t block = std::min<size_t>(2048, 2 * (s->length - from) + 2);
        s->number_room = static_cast<char*>(tv_mem_alloc(s->context->parse_memory, block));
        if (!s->number_room) {
            s->number_room_left = 0;
            return nullptr;
        }
        s->number_room_left = block;
    }
    char* out = s->number_room;
    std::memcpy(out, s->text + from, n - 1);
    out[n - 1] = '\0';
    s->number_room += n;
    s->number_room_left -= n;
    return out;
}

void fold_case(char* text, int32_t mode) {
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; ++p) {
        if (mode == CASE_UPPER) *p = upper(*p);
        else if (mode == CASE_LOWER) *p = lower(*p);
    }
}

// Content rules of the quoted forms.
enum QuoteContent { ANY_BYTE, BIT_DIGITS, HEX_DIGITS };

bool content_allowed(QuoteContent rule, unsigned char c) {
    switch (rule) {
    case BIT_DIGITS: return c == '0' || c == '1';
    case HEX_DIGITS: return is_hex(c);
    default: return true;
    }
}

// Just past the closing quote of the longest quoted run opening at i, or 0
// when the quote is never closed. With pairs, two quotes in a row stand for
// one; the run may still end at the first of them when nothing longer
// closes.
size_t match_quoted(const Scanner* s, size_t i, unsigned char quote, QuoteContent rule, bool pairs) {
    size_t best = 0;
    for (size_t j = i + 1; j < s->length;) {
        unsigned char c = s->text[j];
        if (c == quote) {
            best = j + 1;
            if (pairs && j + 1 < s->length && s->text[j + 1] == quote) {
                j += 2;
                continue;
            }
            break;
        }
        if (!content_allowed(rule, c)) break;
        ++j;
    }
    return best;
}

// The content of a quoted run [open, close) with each pair of quotes made
// one. String literals keep their bytes raw; other forms read control
// characters as blanks.
size_t put_content(const Scanner* s, size_t open, size_t end, unsigned char quote, bool raw, char* out) {
    size_t n = 0;
    for (size_t j = open + 1; j + 1 < end; ++j) {
        unsigned char c = raw ? s->text[j] : at(s, j);
        if (c == quote) ++j; // the second of a pair
        out[n++] = static_cast<char>(c);
    }
    return n;
}

char* quoted_value(Scanner* s, size_t open, size_t end, unsigned char quote, bool raw, bool keep_quotes) {
    char* out = static_cast<char*>(tv_mem_alloc(s->context->parse_memory, end - open + 1));
    if (!out) return nullptr;
    size_t n = 0;
    if (keep_quotes) out[n++] = static_cast<char>(quote);
    n += put_content(s, open, end, quote, raw, out + n);
    if (keep_quotes) out[n++] = static_cast<char>(quote);
    out[n] = '\0';
    return out;
}

// B'..' and X'..' literals: a prefix letter, a quoted part, and further
// quoted parts after blanks that continue the same token. The value is the
// literal as written with each pair of quotes inside a part made one.
int32_t scan_quoted_digits(Scanner* s, size_t p, int32_t token, QuoteContent rule, bool pairs) {
    size_t end = match_quoted(s, p + 1, '\'', rule, pairs);
    if (!end) return 0;
    for (;;) {
        size_t q = skip_blanks(s, end);
        size_t next = (q > end && at(s, q) == '\'') ? match_quoted(s, q, '\'', rule, pairs) : 0;
        if (!next) break;
        end = next;
    }
    char* out = static_cast<char*>(tv_mem_alloc(s->context->parse_memory, end - p + 1));
    if (!out) return LEX_NO_MEMORY;
    size_t n = 0;
    out[n++] = static_cast<char>(s->text[p]);
    for (size_t open = p + 1; open < end;) {
        size_t close = match_quoted(s, open, '\'', rule, pairs);
        out[n++] = '\'';
        n += put_content(s, open, close, '\'', false, out + n);
        out[n++] = '\'';
        size_t q = skip_blanks(s, close);
        if (q >= end) break;
        for (size_t j = close; j < q; ++j) out[n++] = ' ';
        open = q;
    }
    out[n] = '\0';
    return emit_value(s, token, p, end, true, out);
}

// Digits, an approximate numeric or a 0x hexadecimal number, whichever is
// longest; p is at a digit or at a point followed by a digit.
int32_t scan_number(Scanner* s, size_t p) {
    size_t int_end = p;
    while (is_digit(at(s, int_end))) ++int_end;
    size_t approx_end = 0;
    size_t m = int_end;
    if (at(s, m) == '.') {
        ++m;
        while (is_digit(at(s, m))) ++m;
    }
    if (at(s, m) == 'e' || at(s, m) == 'E') {
        size_t k = m + 1;
        if (at(s, k) == '+' || at(s, k) == '-') ++k;
        if (is_digit(at(s, k))) {
            while (is_digit(at(s, k))) ++k;
            approx_end = k;
        }
    }
    size_t hex_end = 0;
    if (at(s, p) == '0' && (at(s, p + 1) == 'x' || at(s, p + 1) == 'X')) {
        hex_end = p + 2;
        while (is_hex(at(s, hex_end))) ++hex_end;
    }
    if (hex_end > approx_end && hex_end > int_end)
        return emit_value(s, TOK_HEX_STRING, p, hex_end, true, copy_span(s, p, hex_end));
    if (approx_end > int_end)
        return emit_value(s, TOK_APPROXIMATE_NUMERIC, p, approx_end, true, copy_number(s, p, approx_end));
    if (int_end == p) return emit(s, '.', p, p + 1, true);
    return emit_value(s, TOK_UNSIGNED_INTEGER, p, int_end, true, copy_number(s, p, int_end));
}

bool word_at(const Scanner* s, size_t i, const char* word) {
    for (; *word; ++word, ++i)
        if (lower(at(s, i)) != static_cast<unsigned char>(*word)) return false;
    return true;
}

int32_t scan_escape(Scanner* s, size_t p) {
    static const struct {
        const char* word;
        int32_t token;
    } openers[] = {
        {"interval", TOK_ESC_INTERVAL}, {"escape", TOK_ESC_ESCAPE}, {"call", TOK_ESC_CALL},
        {"fn", TOK_ESC_FN}, {"ts", TOK_ESC_TIMESTAMP}, {"oj", TOK_ESC_OJ},
        {"d", TOK_ESC_DATE}, {"t", TOK_ESC_TIME},
    };
    size_t j = skip_blanks(s, p + 1);
    for (const auto& o : openers) {
        if (!word_at(s, j, o.word)) continue;
        size_t end = j + std::strlen(o.word);
        if (o.token == TOK_ESC_INTERVAL) {
            s->day_keyword = 1;
            s->state = LEX_INTERVAL_INTRO;
        }
        s->value = nullptr;
        return emit(s, o.token, p, end, true);
    }
    if (at(s, j) == '?') {
        size_t k = skip_blanks(s, j + 1);
        if (at(s, k) == '=') {
            k = skip_blanks(s, k + 1);
            if (word_at(s, k, "call")) {
                s->value = nullptr;
                return emit(s, TOK_ESC_RETURN_CALL, p, k + 4, true);
            }
        }
    }
    return 0;
}

int32_t scan_word(Scanner* s, size_t p) {
    unsigned char c = at(s, p);
    if ((c == 'b' || c == 'B') && at(s, p + 1) == '\'') {
        int32_t t = scan_quoted_digits(s, p, TOK_BIT_STRING, BIT_DIGITS, true);
        if (t) return t;
    }
    if ((c == 'x' || c == 'X') && at(s, p + 1) == '\'') {
        int32_t t = scan_quoted_digits(s, p, TOK_HEX_STRING, HEX_DIGITS, false);
        if (t) return t;
    }
    size_t w = p + 1;
    while (is_word_char(at(s, w))) ++w;
    if (at(s, w) == '.' || at(s, w) == '!') {
        // Never a keyword, and whatever word follows names a part.
        char* value = copy_span(s, p, w + 1);
        if (!value) return LEX_NO_MEMORY;
        fold_case(value, s->case_mode);
        s->identifier_next = 1;
        return emit_value(s, TOK_QUALIFIER, p, w + 1, false, value);
    }
    int32_t token = classify_word(s, reinterpret_cast<const char*>(s->text) + p, w - p);
    if (token == LEX_NO_MEMORY) return token;
    if (token == KW_INTERVAL) {
        s->day_keyword = 1;
        if (!s->data_type_context) s->state = LEX_INTERVAL_INTRO;
    }
    return emit(s, token, p, w, true);
}

int32_t scan_initial(Scanner* s) {
    // Blanks are normally taken by the token before them; the ones after a
    // qualifier are not, and yield no token.
    size_t p = skip_blanks(s, s->pos);
    s->value = nullptr;
    if (p >= s->length) return emit(s, TOK_END, p, p, false);
    unsigned char c = at(s, p);
    switch (c) {
    case '"': {
        size_t end = match_quoted(s, p, '"', ANY_BYTE, true);
        if (!end) break;
        char* value = quoted_value(s, p, end, '"', false, false);
        if (at(s, end) == '.' || at(s, end) == '!') {
            s->identifier_next = 1;
            return emit_value(s, TOK_DELIMITED_QUALIFIER, p, end + 1, false, value);
        }
        return emit_value(s, TOK_DELIMITED_IDENTIFIER, p, end, true, value);
    }
    case '[': {
        size_t j = p + 1;
        while (j < s->length && !std::strchr("!.[`]", at(s, j))) ++j;
        if (at(s, j) != ']') break;
        char* value = copy_span(s, p + 1, j);
        if (at(s, j + 1) == '.' || at(s, j + 1) == '!') {
            s->identifier_next = 1;
            return emit_value(s, TOK_BRACKET_QUALIFIER, p, j + 2, false, value);
        }
        return emit_value(s, TOK_BRACKET_IDENTIFIER, p, j + 1, true, value);
    }
    case '\'': {
        size_t end = match_quoted(s, p, '\'', ANY_BYTE, true);
        if (!end) break;
        return emit_value(s, TOK_STRING_LITERAL, p, end, true, quoted_value(s, p, end, '\'', true, true));
    }
    case '#': {
        size_t j = p + 1;
        while (j < s->length && at(s, j) != '#') ++j;
        if (at(s, j) != '#') break;
        return emit_value(s, TOK_HASH_LITERAL, p, j + 1, true, copy_span(s, p, j + 1));
    }
    case '|':
        if (at(s, p + 1) == '|') return emit(s, TOK_CONCAT_OP, p, p + 2, true);
        break;
    case '&': return emit(s, TOK_CONCAT_OP, p, p + 1, true);
    case '<':
        if (at(s, p + 1) == '>') return emit(s, TOK_NOT_EQUAL, p, p + 2, true);
        if (at(s, p + 1) == '=') return emit(s, TOK_LESS_EQUAL, p, p + 2, true);
        break;
    case '>':
        if (at(s, p + 1) == '=') return emit(s, TOK_GREATER_EQUAL, p, p + 2, true);
        break;
    case '{': {
        int32_t t = scan_escape(s, p);
        if (t) return t;
        break;
    }
    case '}': return emit(s, TOK_ESC_CLOSE, p, p + 1, true);
    case ',':
    case '(':
    case ')': return emit(s, c, p, p + 1, true); // a list's punctuation, straight away
    default:
        if (is_digit(c) || (c == '.' && is_digit(at(s, p + 1)))) return scan_number(s, p);
        if (is_word_start(c)) return scan_word(s, p);
        break;
    }
    return emit(s, c, p, p + 1, true);
}

int32_t scan_interval_intro(Scanner* s) {
    size_t p = skip_blanks(s, s->pos);
    s->value = nullptr;
    if (p >= s->length) return emit(s, TOK_END, p, p, false);
    unsigned char c = at(s, p);
    if (c == '\'') {
        s->state = LEX_INTERVAL_BODY;
        return emit(s, TOK_INTERVAL_QUOTE, p, p + 1, true);
    }
    return emit(s, c, p, p + 1, true);
}

int32_t scan_interval_body(Scanner* s) {
    size_t p = s->pos;
    s->value = nullptr;
    if (p >= s->length) return emit(s, TOK_END, p, p, false);
    unsigned char c = at(s, p);
    if (c == '\'') {
        s->state = LEX_INITIAL;
        return emit(s, TOK_INTERVAL_QUOTE, p, p + 1, true);
    }
    if (is_digit(c)) {
        size_t e = p;
        while (is_digit(at(s, e))) ++e;
        return emit_value(s, TOK_UNSIGNED_INTEGER, p, e, false, copy_number(s, p, e));
    }
    if (c == ' ') {
        // The token's text is the blank run itself, so a message near it
        // shows where the day ended.
        size_t e = skip_blanks(s, p);
        return emit(s, TOK_INTERVAL_SPACE, p, e, false);
    }
    if (c == '.' || c == ':' || c == '-') return emit(s, c, p, p + 1, false);
    return emit(s, c, p, p + 1, true);
}

} // namespace

void lex_init(Scanner* s, ParseContext* context, const char* text, size_t length, int32_t case_mode) {
    std::memset(s, 0, sizeof *s);
    s->text = reinterpret_cast<const unsigned char*>(text);
    s->length = length;
    s->state = LEX_INITIAL;
    s->case_mode = case_mode;
    s->context = context;
}

int32_t sql_lex(Scanner* s) {
    switch (s->state) {
    case LEX_INTERVAL_INTRO: return scan_interval_intro(s);
    case LEX_INTERVAL_BODY: return scan_interval_body(s);
    default: return scan_initial(s);
    }
}

void lex_set_identifier_next(Scanner* s, int32_t on) { s->identifier_next = on; }
void lex_set_data_type_context(Scanner* s, int32_t on) { s->data_type_context = on; }

void lex_set_day_keyword(Scanner* s, int32_t on) {
    s->day_keyword = on;
    // The parser may already hold the word after an interval as its
    // lookahead; outside an interval DAY names a column like any word.
    if (!on && s->token == KW_DAY) {
        char* value = parse_strdup(s->context, reinterpret_cast<const char*>(s->text) + s->token_start,
                                   s->token_length);
        if (!value) return; // stays the keyword: the parse fails on it, as it would anyway
        fold_case(value, s->case_mode);
        s->value = value;
        s->token = TOK_IDENTIFIER;
    }
}

void lex_error(Scanner* s, const char* message) {
    char* out = s->context->error_text;
    const size_t size = sizeof s->context->error_text;
    const char* near_text = reinterpret_cast<const char*>(s->text) + s->token_start;
    size_t near_length = s->token_length;
    size_t message_length = std::strlen(message);
    const size_t decoration = std::strlen(" near ''");
    // The message keeps priority; the token's text is cut to what is left.
    if (message_length + decoration > size - 1) message_length = size - 1 - decoration;
    if (message_length + decoration + near_length > size - 1)
        near_length = size - 1 - decoration - message_length;
    std::snprintf(out, size, "%.*s near '%.*s'", static_cast<int>(message_length), message,
                  static_cast<int>(near_length), near_text);
}

char* parse_strdup(ParseContext* context, const char* text, size_t n) {
    char* out = static_cast<char*>(tv_mem_alloc(context->parse_memory, n + 1));
    if (!out) return nullptr;
    std::memcpy(out, text, n);
    out[n] = '\0';
    return out;
}

int keyword_compare(const char* a, const char* b) {
    if (a == b) return 0;
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        int d = lower(*x) - lower(*y);
        if (d != 0 || !*x) return d;
    }
}

int32_t keyword_token(const char* word) {
    int32_t low = 0, high = keyword_count - 1;
    while (low <= high) {
        int32_t mid = low + (high - low) / 2;
        int d = keyword_compare(word, keywords[mid].name);
        if (d == 0) return keywords[mid].token;
        if (d < 0) high = mid - 1;
        else low = mid + 1;
    }
    return 0;
}

int32_t classify_word(Scanner* s, const char* word, size_t n) {
    while (n > 0 && (word[n - 1] == ' ' || word[n - 1] == '\t' || word[n - 1] == '\r' || word[n - 1] == '\n')) --n;
    char* value = parse_strdup(s->context, word, n);
    if (!value) return LEX_NO_MEMORY;
    if (!s->identifier_next) {
        int32_t token = keyword_token(value);
        if (token && (token != KW_DAY || s->day_keyword)) {
            s->value = value;
            return token;
        }
    }
    fold_case(value, s->case_mode);
    s->value = value;
    return TOK_IDENTIFIER;
}

const Keyword* keyword_table(int32_t* count) {
    if (count) *count = keyword_count;
    return keywords;
}
