// The SQL scanner: turns one SQL text into the tokens the parser consumes.
// Each parse owns a Scanner; nothing is kept between parses or shared
// between threads.
#pragma once

#include "tvsupp.h"

struct ParseContext;

// Token codes. Single-character tokens use the character's own code (as an
// unsigned byte); the keyword codes are those of the keyword table.
enum SqlToken : int32_t {
    TOK_END = 0,
    KW_ALTER = 258,
    KW_TABLE = 259,
    KW_ADD = 260,
    KW_DROP = 261,
    KW_CREATE = 262,
    KW_ON = 263,
    KW_FOR = 264,
    KW_UPDATE = 265,
    KW_SET = 266,
    KW_SELECT = 267,
    KW_REVOKE = 268,
    KW_VALUES = 269,
    KW_INTO = 270,
    KW_INSERT = 271,
    KW_DEFAULT = 272,
    KW_TO = 273,
    KW_GRANT = 274,
    KW_INDEX = 275,
    KW_OF = 276,
    KW_WHERE = 277,
    KW_CURRENT = 278,
    KW_DELETE = 279,
    KW_FROM = 280,
    KW_VIEW = 281,
    KW_AS = 282,
    KW_COLUMN = 283,
    KW_CASCADE = 284,
    KW_UNIQUE = 285,
    KW_RESTRICT = 286,
    KW_PRIVILEGES = 287,
    KW_ALL = 288,
    KW_WITH = 289,
    KW_OPTION = 290,
    KW_DISTINCT = 291,
    KW_GROUP = 292,
    KW_BY = 293,
    KW_HAVING = 294,
    KW_ORDER = 295,
    KW_NULL = 296,
    KW_OR = 297,
    KW_VALUE = 298,
    KW_CHAR = 299,
    KW_CHARACTER = 300,
    KW_VARCHAR = 301,
    KW_LONG = 302,
    KW_DECIMAL = 303,
    KW_DEC = 304,
    KW_NUMERIC = 305,
    KW_SMALLINT = 306,
    KW_INTEGER = 307, // also INT
    KW_TINYINT = 308,
    KW_BIGINT = 309,
    KW_REAL = 310,
    KW_FLOAT = 311,
    KW_DOUBLE = 312,
    KW_PRECISION = 313,
    KW_BIT = 314,
    KW_BINARY = 315,
    KW_VARBINARY = 316,
    KW_DATE = 317,
    KW_TIME = 318,
    KW_TIMESTAMP = 319,
    KW_INTERVAL = 320,
    KW_NATIONAL = 321,
    KW_YEAR = 322,
    KW_MONTH = 323,
    KW_DAY = 324,
    KW_HOUR = 325,
    KW_MINUTE = 326,
    KW_SECOND = 327,
    KW_USER = 328,
    KW_ASC = 329,
    KW_DESC = 330,
    KW_PRIMARY = 331,
    KW_KEY = 332,
    KW_CHECK = 333,
    KW_FOREIGN = 334,
    KW_REFERENCES = 335,
    KW_AND = 336,
    KW_NOT = 337,
    KW_NO = 338,
    KW_JOIN = 339,
    KW_USING = 340,
    KW_VARYING = 341,
    KW_NATURAL = 342,
    KW_INNER = 343,
    KW_OUTER = 344,
    KW_LEFT = 345,
    KW_RIGHT = 346,
    KW_CAST = 347,
    KW_CHAR_LENGTH = 348,
    KW_CHARACTER_LENGTH = 349,
    KW_OCTET_LENGTH = 350,
    KW_POSITION = 351,
    KW_IN = 352,
    KW_TRIM = 353,
    KW_SUBSTRING = 354,
    KW_COUNT = 355,
    KW_BETWEEN = 356,
    KW_UNION = 357,
    KW_EXISTS = 358,
    KW_LIKE = 359,
    KW_ESCAPE = 360,
    KW_OVERLAPS = 361,
    KW_LEADING = 362,
    KW_TRAILING = 363,
    KW_BOTH = 364,
    KW_AVG = 365,
    KW_MAX = 366,
    KW_MIN = 367,
    KW_SUM = 368,
    TOK_LESS_EQUAL = 369,
    TOK_GREATER_EQUAL = 370,
    TOK_NOT_EQUAL = 371,
    KW_IS = 372,
    KW_LAST = 373,
    KW_FIRST = 374,
    KW_ANY = 375,
    KW_SOME = 376,
    KW_PUBLIC = 377,
    KW_FULL = 378,
    KW_BIT_LENGTH = 379,
    KW_TOP = 380,
    KW_CURRENT_DATE = 381,
    KW_CURRENT_TIME = 382,
    KW_CURRENT_TIMESTAMP = 383,
    KW_CURRENT_USER = 384,
    TOK_INTERVAL_QUOTE = 385,
    TOK_INTERVAL_SPACE = 386,
    KW_NULLIF = 387,
    KW_COALESCE = 388,
    KW_CASE = 389,
    KW_END = 390,
    KW_ELSE = 391,
    KW_WHEN = 392,
    KW_THEN = 393,
    KW_COMMIT = 394,
    KW_ROLLBACK = 395,
    KW_WORK = 396,
    KW_TEXT = 398,
    KW_MEMO = 399,
    KW_LONGCHAR = 400,
    KW_IIF = 401,
    KW_IMAGE = 402,
    KW_AUTO_INCREMENT = 403,
    KW_SIGNED = 404,
    KW_UNSIGNED = 405,
    KW_MIDDLEINT = 406,
    KW_TINYBLOB = 407,
    KW_MEDIUMBLOB = 408,
    KW_LONGBLOB = 409,
    KW_IDENTITY = 410,
    KW_DATETIME = 411,
    KW_CONSTRAINT = 412,
    KW_AUTHORIZATION = 413,
    KW_AUTONUMBER = 414,
    KW_LOWER = 415,
    KW_UPPER = 416,
    KW_COUNTER = 417,
    KW_BYTE = 418,
    KW_TRUE = 419,
    KW_FALSE = 420,
    KW_YES = 421,
    KW_AT_IDENTITY = 422,
    KW_AUTOINCREMENT = 423,
    TOK_IDENTIFIER = 424,
    TOK_UNSIGNED_INTEGER = 425,
    TOK_STRING_LITERAL = 426,
    TOK_APPROXIMATE_NUMERIC = 427,
    TOK_DELIMITED_IDENTIFIER = 428,
    TOK_QUALIFIER = 429,
    TOK_DELIMITED_QUALIFIER = 430,
    TOK_HASH_LITERAL = 431,
    TOK_BRACKET_IDENTIFIER = 432,
    TOK_BRACKET_QUALIFIER = 433,
    TOK_BIT_STRING = 434,
    TOK_HEX_STRING = 435,
    TOK_ESC_FN = 436,
    TOK_ESC_CLOSE = 437,
    TOK_ESC_DATE = 438,
    TOK_ESC_TIME = 439,
    TOK_ESC_TIMESTAMP = 440,
    TOK_ESC_INTERVAL = 441,
    TOK_ESC_ESCAPE = 442,
    TOK_ESC_OJ = 443,
    TOK_ESC_CALL = 444,
    TOK_ESC_RETURN_CALL = 445,
    TOK_CONCAT_OP = 446,
    // Not a token: a token value could not be allocated.
    LEX_NO_MEMORY = -1,
};

enum ScanState : int32_t {
    LEX_INITIAL = 0,
    LEX_INTERVAL_INTRO = 1, // after INTERVAL, before the opening quote
    LEX_INTERVAL_BODY = 2,  // between the quotes of an interval literal
};

enum CaseMode : int32_t {
    CASE_AS_WRITTEN = 0,
    CASE_UPPER = 1,
    CASE_LOWER = 2,
};

struct Keyword {
    const char* name;
    int32_t token;
};

struct Scanner {
    const unsigned char* text; // never written
    size_t length;             // bytes to scan; the text need not end there
    size_t pos;
    int32_t state;
    int32_t case_mode;
    int32_t identifier_next;   // every word is an identifier
    int32_t data_type_context; // INTERVAL does not start a literal
    int32_t day_keyword;       // DAY is a keyword, not an identifier
    ParseContext* context;     // token values and messages go here
    // The token last scanned.
    int32_t token;
    char* value;        // its text value in the parse memory, or null
    size_t token_start; // where it was written, trailing blanks cut
    size_t token_length;
    // Room left in the parse memory's current block of number texts, which
    // the scanner shares out instead of giving each number a block.
    char* number_room;
    size_t number_room_left;
};

// Starts a scan of length bytes of text.
void lex_init(Scanner* scanner, ParseContext* context, const char* text, size_t length, int32_t case_mode);
// The next token's code (TOK_END at the end of the text), or LEX_NO_MEMORY.
int32_t sql_lex(Scanner* scanner);
void lex_set_identifier_next(Scanner* scanner, int32_t on);
void lex_set_data_type_context(Scanner* scanner, int32_t on);
void lex_set_day_keyword(Scanner* scanner, int32_t on);
// Writes "<message> near '<text of the current token>'" into the context's
// error text, shortened to fit.
void lex_error(Scanner* scanner, const char* message);
// A copy of n bytes of text, terminated, in the context's parse memory.
char* parse_strdup(ParseContext* context, const char* text, size_t n);

// Keyword or identifier for a scanned word; the value is set as for a token.
int32_t classify_word(Scanner* scanner, const char* word, size_t n);
int keyword_compare(const char* a, const char* b);
// The keyword table, sorted by lower-case spelling.
const Keyword* keyword_table(int32_t* count);
// The keyword token of a word, or 0 when it is not a keyword.
int32_t keyword_token(const char* word);
