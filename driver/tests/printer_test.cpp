// The SQL text printer: every statement form, join, predicate, literal
// class and escape prints to its expected text, the text parses back to a
// tree that prints the same, and the pieces reach the sink as they should.
#include "sql_printer.h"
#include "sql92lex.h"
#include "sql92parse.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Sink for the joined text. The printer hands the pointer it was given back as out, which here
// must be a std::string. The piece is copied, so it need not outlive the call.
int append(const char* piece, void* out) {
    static_cast<std::string*>(out)->append(piece);
    return 0;
}

// Sink that keeps each call apart. Two printers that give the same joined text but cut it
// differently are equal under append and differ here, so out must be a vector of strings.
int collect(const char* piece, void* out) {
    static_cast<std::vector<std::string>*>(out)->push_back(piece);
    return 0;
}

// Each test gets its own memory handle from SetUp, and every context or node it makes comes from
// that handle. Nothing frees them singly, so they must not be used after TearDown. The helpers
// below return strings that own their text.
class Print : public ::testing::Test {
protected:
    mem_handle* mem = nullptr;
    void SetUp() override { mem = tv_mem_alloc_handle(nullptr); }
    void TearDown() override { tv_mem_release_handle(mem); }

    // The printed text of a parse, or the parser's message.
    std::string reprint(const std::string& sql, int32_t mode = 0) {
        // A new context for each call keeps a second parse in the same test, such as the
        // read-back, apart from the state of the first.
        ParseContext* context = parse_context_new(mem);
        // The "error: " prefix turns a refused statement into ordinary text, so it shows up as a
        // mismatch in a comparison. LongChainsReadBackAsPrinted looks for this exact prefix, so
        // change both together.
        if (sql_parse(context, sql.c_str(), 0, nullptr, mode) != PARSE_OK)
            return std::string("error: ") + parse_error_text(context);
        std::string out;
        print_parse_tree(context, append, &out);
        return out;
    }

    // The calls the sink received, in order, for one statement text parsed in mode 0.
    std::vector<std::string> pieces(const char* sql) {
        ParseContext* context = parse_context_new(mem);
        // EXPECT is used because gtest's ASSERT macros return without a value and so do not
        // compile in a function that returns a vector.
        EXPECT_EQ(sql_parse(context, sql, 0, nullptr, 0), PARSE_OK) << sql;
        std::vector<std::string> out;
        print_parse_tree(context, collect, &out);
        return out;
    }
};

// Two checks per row: the exact text, blanks included, and that this text is a fixed point of
// parsing and printing. The text often differs from the input: INT comes out as INTEGER, and b NOT
// BETWEEN 3 AND 4 as ( b < 3  ) OR ( b > 4  ).
TEST_F(Print, EveryFormPrintsToItsTextAndParsesBackToTheSameText) {
    struct Case {
        const char* sql;
        // Compared byte for byte. Doubled and trailing blanks are part of the expectation, so an
        // editor or formatter that trims them breaks the row.
        const char* printed;
    };
    // Raw strings with the sql delimiter let a row hold double quotes, parentheses and a lone
    // backslash, as in ESCAPE '\', just as the parser sees them. To add a row, give the input
    // first and the printed form second.
    const Case cases[] = {
        {R"sql(ALTER TABLE t ADD COLUMN a INT NOT NULL DEFAULT 0)sql",
         R"sql(ALTER TABLE t ADD COLUMN a INTEGER NOT NULL DEFAULT 0  )sql"},
        {R"sql(ALTER TABLE t ADD (a INT, b CHAR(3)))sql",
         R"sql(ALTER TABLE t ADD COLUMN  ( a INTEGER , b CHARACTER( 3 )  ) )sql"},
        {R"sql(ALTER TABLE t ADD CONSTRAINT pk PRIMARY KEY (a))sql",
         R"sql(ALTER TABLE t ADD COLUMN  PRIMARY KEY ( a ) )sql"},
        {R"sql(ALTER TABLE s.t DROP COLUMN a CASCADE)sql",
         R"sql(ALTER TABLE s.t DROP COLUMN a CASCADE )sql"},
        {R"sql(CREATE UNIQUE INDEX i ON t (a ASC, b DESC) ON KEY (2))sql",
         R"sql(CREATE UNIQUE INDEX i ON t ( a ASC , b DESC ) )sql"},
        {R"sql(CREATE TABLE s.t ON coll (a INTEGER PRIMARY KEY, b VARCHAR(20) DEFAULT 'x' NOT NULL, c DECIMAL(10,2) DEFAULT -1.5 UNIQUE, d INTERVAL DAY(4) TO SECOND(3), e TIMESTAMP(3) REFERENCES u NULL, f NUMERIC CHECK (f IS NULL), g INTERVAL SECOND(4,2), h NATIONAL CHAR(2), i LONG VARBINARY, j INT REFERENCES u (x), UNIQUE (a, b), FOREIGN KEY (c) REFERENCES u ON DELETE CASCADE, FOREIGN KEY (d) REFERENCES v (x), CHECK (a > 0)))sql",
         R"sql(CREATE TABLE s.t ON coll ( a INTEGER PRIMARY KEY , b CHARACTER VARYING( 20 ) DEFAULT 'x'  NOT NULL , c DECIMAL  ( 10, 2 ) DEFAULT - 1.5 UNIQUE , d INTERVAL DAY( 4 ) TO SECOND ( 3 ), e TIMESTAMP ( 3 ) REFERENCES u , f NUMERIC CHECK ( f IS NULL ) , g INTERVAL SECOND ( 4, 2 ) , h NATIONAL CHARACTER( 2 ) , i LONG VARBINARY , j INTEGER REFERENCES u ( x ) ,  UNIQUE ( a, b ) ,  FOREIGN KEY ( c ) REFERENCES u ON DELETE CASCADE ,  FOREIGN KEY ( d ) REFERENCES v ( x )  ON DELETE NO ACTION ,  CHECK ( ( a > 0  ) )  ) )sql"},
        {R"sql(CREATE TABLE t AS coll (a AUTOINCREMENT DEFAULT INTERVAL '1' DAY, b BIT DEFAULT NULL, c FLOAT(8) DEFAULT 1E-7, d REAL, e DOUBLE, f INTERVAL YEAR(3) TO MONTH, g INTERVAL HOUR TO SECOND(2), h DATE, i TIME, j BINARY(4), k TINYINT, l BIGINT, m SMALLINT))sql",
         R"sql(CREATE TABLE t AS coll ( a INTEGER DEFAULT INTERVAL '1' DAY , b BIT DEFAULT  NULL  , c FLOAT ( 8 ) DEFAULT 1e-07 , d REAL , e DOUBLE PRECISION , f INTERVAL YEAR( 3 ) TO MONTH , g INTERVAL HOUR TO SECOND ( 2 ), h DATE , i TIME , j BINARY( 4 ) , k TINYINT , l BIGINT , m SMALLINT  ) )sql"},
        {R"sql(CREATE VIEW v (a, b) AS SELECT a, b FROM t WITH CHECK OPTION)sql",
         R"sql(CREATE VIEW v ( a, b )  AS  SELECT a, b FROM t WITH CHECK OPTION )sql"},
        {R"sql(CREATE VIEW v AS SELECT a FROM t UNION SELECT b FROM u)sql",
         R"sql(CREATE VIEW v AS  SELECT a FROM t UNION  SELECT b FROM u)sql"},
        {R"sql(CREATE USER bob AUTHORIZATION alice IN x)sql",
         R"sql(CREATE USER bob AUTHORIZATION alice IN x)sql"},
        {R"sql(DROP USER bob IN x)sql",
         R"sql(DROP USER bob IN x)sql"},
        {R"sql(DELETE FROM t WHERE CURRENT OF c1)sql",
         R"sql(DELETE FROM t WHERE CURRENT OF c1)sql"},
        {R"sql(DELETE FROM t WHERE a = 1)sql",
         R"sql(DELETE FROM t WHERE ( a = 1  ))sql"},
        {R"sql(DELETE FROM t WHERE CURRENT DATE > d)sql",
         R"sql(DELETE FROM t WHERE ( CURRENT DATE  > d ))sql"},
        {R"sql(DROP INDEX i ON t)sql",
         R"sql(DROP INDEX i ON t)sql"},
        {R"sql(DROP TABLE t RESTRICT)sql",
         R"sql(DROP TABLE t RESTRICT )sql"},
        {R"sql(DROP VIEW v CASCADE)sql",
         R"sql(DROP VIEW v CASCADE )sql"},
        {R"sql(GRANT SELECT, UPDATE (a, b) ON TABLE t TO bob, alice WITH GRANT OPTION)sql",
         R"sql(GRANT SELECT, UPDATE ( a, b )  ON TABLE t TO bob, alice WITH GRANT OPTION)sql"},
        {R"sql(GRANT ALL ON t TO PUBLIC)sql",
         R"sql(GRANT ALL PRIVILEGES ON TABLE t TO PUBLIC )sql"},
        {R"sql(REVOKE ALL PRIVILEGES ON t FROM PUBLIC CASCADE)sql",
         R"sql(REVOKE ALL PRIVILEGES  ON t FROM  PUBLIC  CASCADE )sql"},
        {R"sql(REVOKE INSERT, DELETE, REFERENCES (a) ON t FROM bob)sql",
         R"sql(REVOKE INSERT, DELETE, REFERENCES ( a )  ON t FROM bob)sql"},
        {R"sql(INSERT INTO t DEFAULT VALUES)sql",
         R"sql(INSERT INTO t DEFAULT VALUES )sql"},
        {R"sql(INSERT INTO t (a, b, c, d) VALUES (1, NULL, DEFAULT, 'x'))sql",
         R"sql(INSERT INTO t ( a, b, c, d )  VALUES ( 1 ,  NULL ,  DEFAULT , 'x'  ) )sql"},
        {R"sql(INSERT INTO t SELECT * FROM u)sql",
         R"sql(INSERT INTO t SELECT *  FROM u)sql"},
        {R"sql(UPDATE t SET a = 1, b = NULL, c = DEFAULT VALUE, d = (SELECT MAX(x) FROM u) WHERE e = 2)sql",
         R"sql(UPDATE t SET a = 1 , b = NULL , c = DEFAULT VALUE , d = (  SELECT  MAX( ALL x )  FROM u ) WHERE ( e = 2  ))sql"},
        {R"sql(UPDATE t SET a = (b) + 1 WHERE CURRENT OF cur)sql",
         R"sql(UPDATE t SET a = ( b + 1  ) WHERE CURRENT OF cur)sql"},
        {R"sql({call p})sql",
         R"sql({ call p})sql"},
        {R"sql({call dbo.p(1, , ?)})sql",
         R"sql({ call dbo.p(1 , ,  ? )})sql"},
        {R"sql({?= call p(?)})sql",
         R"sql({ ?= call p( ? )})sql"},
        {R"sql(COMMIT)sql",
         R"sql(COMMIT WORK )sql"},
        {R"sql(ROLLBACK WORK)sql",
         R"sql(ROLLBACK WORK )sql"},
        {R"sql(SELECT a FROM t FOR UPDATE OF a, t.b)sql",
         R"sql( SELECT a FROM t FOR UPDATE OF a, t.b)sql"},
        {R"sql(SELECT a FROM t FOR UPDATE OF)sql",
         R"sql( SELECT a FROM t FOR UPDATE OF )sql"},
        {R"sql(SELECT DISTINCT TOP 5 a, b AS x, t.* FROM t, u WHERE a = 1 ORDER BY 1 DESC, a)sql",
         R"sql( SELECT DISTINCT a, b AS x, t.* FROM t, u WHERE ( a = 1  ) ORDER BY 1  DESC , a ASC )sql"},
        {R"sql(SELECT ALL a FROM t GROUP BY a, b HAVING COUNT(*) > 1)sql",
         R"sql( SELECT ALL a FROM t GROUP BY a, b HAVING (  COUNT(*)  > 1  ))sql"},
        {R"sql(SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v)sql",
         R"sql( SELECT a FROM t UNION  SELECT b FROM u UNION ALL  SELECT c FROM v)sql"},
        {R"sql((SELECT a FROM t UNION SELECT b FROM u) UNION ALL SELECT c FROM v)sql",
         R"sql((  SELECT a FROM t UNION  SELECT b FROM u ) UNION ALL  SELECT c FROM v)sql"},
        {R"sql(SELECT 1; SELECT 2)sql",
         R"sql( SELECT 1 ;  SELECT 2 )sql"},
        {R"sql(SELECT * FROM a NATURAL JOIN b, c RIGHT JOIN d USING (k) FULL OUTER JOIN e ON d.k = e.k)sql",
         R"sql( SELECT *  FROM  a NATURAL INNER JOIN b ,   c RIGHT OUTER JOIN d USING ( k )  FULL OUTER JOIN e ON ( d.k = e.k ) )sql"},
        {R"sql(SELECT * FROM {oj f LEFT OUTER JOIN g ON f.k = g.k}, (h INNER JOIN i ON h.k = i.k))sql",
         R"sql( SELECT *  FROM  f LEFT OUTER JOIN g ON ( f.k = g.k ) ,  h INNER JOIN i ON ( h.k = i.k ) )sql"},
        {R"sql(SELECT * FROM a JOIN b JOIN c ON x = 1 ON y = 2)sql",
         R"sql( SELECT *  FROM  a INNER JOIN (  b INNER JOIN c ON ( x = 1  )  ) ON ( y = 2  ) )sql"},
        {R"sql(SELECT * FROM a NATURAL JOIN (b JOIN c ON x = 1))sql",
         R"sql( SELECT *  FROM  a NATURAL INNER JOIN (  b INNER JOIN c ON ( x = 1  )  ) )sql"},
        {R"sql(SELECT * FROM (SELECT 1 FROM j) AS jj, k kk, mylink$cat.dbo.t, l.c.s.t, c..t)sql",
         R"sql( SELECT *  FROM (  SELECT 1  FROM j ) jj, k kk, mylink.cat.dbo.t, l.c.s.t, c..t)sql"},
        {R"sql(SELECT mylink$cat.dbo.t.a, x$.s.t.c, a..b, [my col], "a""b", [t].[select], "s".x FROM [my t])sql",
         R"sql( SELECT mylink$cat.dbo.t.a, x$.s.t.c, a..b, [my col], "a""b", [t].[select], "s".x FROM [my t])sql"},
        {R"sql(SELECT * FROM t WHERE a BETWEEN 1 AND 2 AND b NOT BETWEEN 3 AND 4)sql",
         R"sql( SELECT *  FROM t WHERE ( ( ( a >= 1  ) AND ( a <= 2  )) AND ( ( b < 3  ) OR ( b > 4  ))))sql"},
        {R"sql(SELECT * FROM t WHERE c IN (1, 2) OR d NOT IN (SELECT x FROM u))sql",
         R"sql( SELECT *  FROM t WHERE ( c IN  ( 1 , 2 ) OR d NOT  IN  (  SELECT x FROM u)))sql"},
        {R"sql(SELECT * FROM t WHERE e LIKE 'a%' ESCAPE '\' AND f NOT LIKE ? {escape '!'} AND name LIKE USER)sql",
         R"sql( SELECT *  FROM t WHERE ( e LIKE 'a%'  ESCAPE '\'  AND f NOT  LIKE  ?  ESCAPE '!'  AND name LIKE USER ))sql"},
        {R"sql(SELECT * FROM t WHERE g IS NULL AND h IS NOT NULL)sql",
         R"sql( SELECT *  FROM t WHERE ( g IS NULL AND h IS NOT NULL))sql"},
        {R"sql(SELECT * FROM t WHERE EXISTS (SELECT * FROM u) AND NOT EXISTS (SELECT * FROM v))sql",
         R"sql( SELECT *  FROM t WHERE (  EXISTS (  SELECT *  FROM u )  AND  NOT EXISTS (  SELECT *  FROM v ) ))sql"},
        {R"sql(SELECT * FROM t WHERE i = ANY (SELECT x FROM u) AND j < ALL (SELECT y FROM v) AND NOT k >= SOME (SELECT z FROM w))sql",
         R"sql( SELECT *  FROM t WHERE ( i =  ANY  (  SELECT x FROM u )  AND j <  ALL  (  SELECT y FROM v )  AND  NOT ( k >=  SOME  (  SELECT z FROM w )  ) ))sql"},
        {R"sql(SELECT * FROM t WHERE l = (SELECT MAX(x) FROM u) AND (m, n) OVERLAPS (o, p))sql",
         R"sql( SELECT *  FROM t WHERE ( ( l = (  SELECT  MAX( ALL x )  FROM u ) ) AND ( ( m >= o ) AND ( m <= o )) AND ( n >= p ) AND ( n <= p )))sql"},
        {R"sql(SELECT * FROM t WHERE NOT (a = 1 AND b > 2 OR c <> 3 AND d < 4 AND e <= 5))sql",
         R"sql( SELECT *  FROM t WHERE ( ( ( a <> 1  ) OR ( b <= 2  )) AND ( ( c = 3  ) OR ( d >= 4  ) OR ( e > 5  ))))sql"},
        {R"sql(SELECT -a, +b, a * b / c - d + e || f & g, -(a + b), (a - (b - c)) FROM t)sql",
         R"sql( SELECT (  - a ), b, ( ( a * b / c ) - d + e || f || g ), (  - ( a + b ) ), ( a - ( b - c ) ) FROM t)sql"},
        {R"sql(SELECT CAST(x AS INTEGER), CAST(NULL AS CHAR(5)), CAST(x AS INTERVAL DAY TO SECOND), CONVERT(x, SQL_VARCHAR) FROM t)sql",
         R"sql( SELECT  CAST ( x AS  INTEGER ) ,  CAST ( NULL AS  CHARACTER( 5 ) ) ,  CAST ( x AS  INTERVAL DAY TO SECOND ) ,  CAST ( x AS  CHARACTER VARYING( 254 ) )  FROM t)sql"},
        {R"sql(SELECT COUNT(*), COUNT(DISTINCT a), SUM(ALL b), AVG(c), MIN(d), MAX(e), FIRST(f), LAST(g) FROM t)sql",
         R"sql( SELECT  COUNT(*) ,  COUNT( DISTINCT a ) ,  SUM( ALL b ) ,  AVG( ALL c ) ,  MIN( ALL d ) ,  MAX( ALL e ) ,  FIRST( f ) ,  LAST( g )  FROM t)sql"},
        {R"sql(SELECT CASE WHEN a = 1 THEN 'x' ELSE 'z' END, CASE a WHEN 1 THEN b END, IIF(a > 1, 2, 3), IIF(a, 2, 3), NULLIF(a, b), COALESCE(a, b, c) FROM t)sql",
         R"sql( SELECT  CASE  WHEN ( a = 1  ) THEN 'x'  ELSE 'z'  END ,  CASE a  WHEN 1  THEN b END ,  CASE  WHEN ( a > 1  ) THEN 2  ELSE 3  END ,  CASE  WHEN ( a <> 0  ) THEN 2  ELSE 3  END , NULLIF( a, b), COALESCE( a, b, c) FROM t)sql"},
        {R"sql(SELECT SUBSTRING(s FROM 1 FOR 2), SUBSTRING(s FROM 1), POSITION('a' IN s), CHAR_LENGTH(s), OCTET_LENGTH(s), BIT_LENGTH(s), UPPER(s), LOWER(s) FROM t)sql",
         R"sql( SELECT  SUBSTRING( s FROM 1  FOR 2  ) ,  SUBSTRING( s FROM 1  ) ,  POSITION( 'a'  IN s ) ,  CHARACTER_LENGTH( s ) ,  OCTET_LENGTH( s ) ,  BIT_LENGTH( s ) , UPPER( s ) , LOWER( s )  FROM t)sql"},
        {R"sql(SELECT TRIM(BOTH 'x' FROM s), TRIM(s), TRIM(LEADING FROM s), TRIM(? FROM s), TRIM('a' || s) FROM t)sql",
         R"sql( SELECT  TRIM( BOTH 'x'  FROM s ) ,  TRIM(  FROM s ) ,  TRIM( LEADING  FROM s ) ,  TRIM(  ?  FROM s ) ,  TRIM(  FROM ( 'a'  || s ) )  FROM t)sql"},
        // What is not "field FROM value" prints as the call that was read
        // (validation refuses it), not as some field.
        {R"sql(SELECT EXTRACT(b*AR FROM d), EXTRACT(dAY, 4) t)sql",
         R"sql( SELECT EXTRACT( ( b * AR ), d ) , EXTRACT( dAY, 4  )  AS t)sql"},
        {R"sql(SELECT {fn SUBSTRING(s, 1, 2)}, {fn CHAR_LENGTH(s)}, {fn UCASE(s)}, {fn LOCATE('a', s)}, {fn POSITION('a' IN s)}, {fn OCTET_LENGTH(s)}, {fn BIT_LENGTH(s)} FROM t)sql",
         R"sql( SELECT MID( s, 1 , 2  ) , {fn CHARACTER_LENGTH( s ) }, UCASE( s ) , LOCATE( 'a' , s ) , {fn POSITION( 'a'  IN s )}, {fn OCTET_LENGTH( s ) }, {fn BIT_LENGTH( s ) } FROM t)sql"},
        {R"sql(SELECT {fn CURRENT_TIME(3)}, {fn CURTIME()}, {fn CURRENT_DATE()}, {fn USER()}, {fn INT(x)}, {fn NOW()}, {fn DATABASE()}, {fn CONCAT(a, b)} FROM t)sql",
         R"sql( SELECT {fn CURRENT_TIME( 3  ) }, {fn CURRENT_TIME(  ) }, CURDATE(  ) , {fn USER(  ) }, {fn INT( x ) }, NOW(  ) , DATABASE(  ) , CONCAT( a, b )  FROM t)sql"},
        {R"sql(SELECT EXTRACT(YEAR FROM d), EXTRACT(DAY FROM d), {fn EXTRACT(SECOND FROM d)}, LEFT$(s, 3), RIGHT(s, 2), CHAR(65), YEAR(d), MONTH(d), HOUR(x), MINUTE(x), SECOND(x), INSERT(s, 1, 2, 'x') FROM t)sql",
         R"sql( SELECT  EXTRACT(  YEAR  FROM d ),  EXTRACT(  DAY  FROM d ),  EXTRACT(  SECOND  FROM d ), LEFT( s, 3  ) , RIGHT( s, 2  ) , CHAR( 65  ) , YEAR( d ) , MONTH( d ) , HOUR( x ) , MINUTE( x ) , SECOND( x ) , INSERT( s, 1 , 2 , 'x'  )  FROM t)sql"},
        {R"sql(SELECT {fn TIMESTAMPADD(SQL_TSI_DAY, 1, d)}, {fn IFNULL(a, 0)} FROM t)sql",
         R"sql( SELECT TIMESTAMPADD( SQL_TSI_DAY, 1 , d ) , IFNULL( a, 0  )  FROM t)sql"},
        {R"sql(SELECT 'it''s 100%', '', B'1', X'ABC', 0x0102, TRUE, NO, 42, 1234567, 1.5, 2.0, .5, 12., 1E-7, 1.5E300, 1234567.5, 0.0000001 FROM t)sql",
         R"sql( SELECT 'it''s 100%' , '' , B'1' , X'0ABC', X'0102', B'1' , B'0' , 42 , 1234567 , 1.5, 2.0, 0.5, 12.0, 1e-07, 1.5e+300, 1234567.5 , 0.0000001  FROM t)sql"},
        // A star after a link: link$catalog, as in a column reference.
        {R"sql(SELECT x$c.s.t.*, "q""$".s.t.*, CAST(a AS CHAR(0)), CAST(a AS CHAR) FROM t)sql",
         R"sql( SELECT x$c.s.t.*, "q""$".s.t.*,  CAST ( a AS  CHARACTER( 0 ) ) ,  CAST ( a AS  CHARACTER )  FROM t)sql"},
        // Exact numerics keep their type and scale: fewer digits would read
        // back as an INTEGER or a DOUBLE.
        {R"sql(SELECT 0000001, 0.0000000, 1234567.500, 0000000.000001 FROM t)sql",
         R"sql( SELECT 0000001 , 0.0000000 , 1234567.500 , 0000000.000001  FROM t)sql"},
        {R"sql(SELECT {d '2001-02-03'}, DATE '2000-02-29', {t '04:05:06'}, TIME '23:59:59', {ts '2001-02-03 04:05:06.789'}, TIMESTAMP '2001-02-03 04:05:06', #2001/02/03#, #2001-02-03 10:11:12# FROM t)sql",
         R"sql( SELECT {d'2001-02-03'}, {d'2000-02-29'}, {t'04:05:06'}, {t'23:59:59'}, {ts'2001-02-03 04:05:06.789'}, {ts'2001-02-03 04:05:06'}, {ts'2001-02-03 00:00:00'}, {ts'2001-02-03 10:11:12'} FROM t)sql"},
        {R"sql(SELECT CURRENT_DATE, CURRENT DATE, CURRENT_TIME, CURRENT_TIME(3), CURRENT TIMESTAMP(2), USER, CURRENT_USER, @@IDENTITY FROM t)sql",
         R"sql( SELECT CURRENT DATE , CURRENT DATE , CURRENT TIME , CURRENT TIME ( 3 ) , CURRENT TIMESTAMP ( 2 ) , USER , USER , @@IDENTITY  FROM t)sql"},
        {R"sql(SELECT INTERVAL '1 10' DAY TO HOUR, INTERVAL -'5' MINUTE, INTERVAL '1-2' YEAR TO MONTH, {interval '12.345' SECOND}, INTERVAL '100' DAY(3) FROM t)sql",
         R"sql( SELECT INTERVAL '1 10' DAY TO HOUR, INTERVAL -'5' MINUTE, INTERVAL '1-02' YEAR TO MONTH, INTERVAL '12.345' SECOND, INTERVAL '100' DAY(3) FROM t)sql"},
        {R"sql(SELECT INTERVAL '1 02:03:04.5' DAY(3) TO SECOND, INTERVAL '3:4.25' MINUTE TO SECOND, INTERVAL '5' SECOND(3,2), {INTERVAL +'1:2' HOUR TO MINUTE}, INTERVAL '1:2:3.5' HOUR TO SECOND(2) FROM t)sql",
         R"sql( SELECT INTERVAL '1 02:03:04.5' DAY(3) TO SECOND, INTERVAL '3:04.25' MINUTE TO SECOND, INTERVAL '5' SECOND(3,2), INTERVAL '1:02' HOUR TO MINUTE, INTERVAL '1:02:03.5' HOUR TO SECOND(2) FROM t)sql"},
        {R"sql(SELECT a FROM t WHERE a = ? AND b = ? AND c IN (?, ?))sql",
         R"sql( SELECT a FROM t WHERE ( ( a =  ?  ) AND ( b =  ?  ) AND c IN  (  ? ,  ? )))sql"},
        {R"sql(SELECT "my link$cat".s.t.c FROM "my link$cat".s.t)sql",
         R"sql( SELECT "my link$cat".s.t.c FROM "my link"."cat".s.t)sql"},
        {R"sql(SELECT [l$k].s.t.c, "x$".s.t.c, "q""$r".s.t.c FROM [x$y].s.t)sql",
         R"sql( SELECT [l$k].s.t.c, x$.s.t.c, "q""$r".s.t.c FROM x.[y].s.t)sql"},
        {R"sql(SELECT "a%b", "%d%s" FROM t)sql",
         R"sql( SELECT "a%b", "%d%s" FROM t)sql"},
    };
    // EXPECT rather than ASSERT in the loop lets one run report every row that differs, with the
    // input SQL beside each.
    for (const Case& c : cases) {
        std::string once = reprint(c.sql);
        EXPECT_EQ(once, c.printed) << "sql: " << c.sql;
        // Catches text that grows or shifts on each pass. For example, WHERE a = 1 prints as WHERE
        // ( a = 1  ), and reading that back must not add a second pair of parentheses. The same
        // holds for X'ABC', which gains its leading zero once, as X'0ABC'.
        EXPECT_EQ(reprint(once), once) << "sql: " << c.sql;
    }
}

// The mode goes to sql_parse alone, so folding is settled before printing starts. With CASE_UPPER,
// plain names become upper case, while names in brackets or double quotes keep their letters.
TEST_F(Print, CaseFoldedNamesStayAsTheyAreRead) {
    EXPECT_EQ(reprint("SELECT abc, [Def], \"Ghi\" FROM t", CASE_UPPER), " SELECT ABC, [Def], \"Ghi\" FROM T");
    // The printed text is parsed again in the same mode. ABC is already upper case and does not
    // change, and [Def] survives only because its brackets were printed; a bare Def would fold to
    // DEF.
    EXPECT_EQ(reprint(reprint("SELECT abc, [Def] FROM t", CASE_UPPER), CASE_UPPER), " SELECT ABC, [Def] FROM T");
}

// Fixes where the output is cut as well as what it says. Joining two pieces or moving a blank from
// one to the next fails here even if the whole text stays the same.
TEST_F(Print, Pieces) {
    // Shows where the doubled blanks in the table come from: "1 " ends with a blank and " )"
    // starts with one, giving "1  )". In the same way "* " and " FROM " give two blanks after the
    // star.
    EXPECT_EQ(pieces("SELECT * FROM t WHERE a = 1"),
              (std::vector<std::string>{" SELECT ", "* ", " FROM ", "t", " WHERE ", "( ", "a", " = ", "1 ", " )"}));
    // The body of a string literal arrives one character per call, with the embedded quote doubled
    // as a single piece. The percent sign passes through as plain text, and the closing quote
    // carries the trailing blank.
    EXPECT_EQ(pieces("SELECT 'it''s 100%'"),
              (std::vector<std::string>{" SELECT ", "'", "i", "t", "''", "s", " ", "1", "0", "0", "%", "' "}));
    // COUNT(a) has no quantifier in the input, yet ALL is printed, in one piece with the function
    // name and the opening parenthesis.
    EXPECT_EQ(pieces("SELECT COUNT(a)"), (std::vector<std::string>{" SELECT ", " COUNT( ALL ", "a", " ) "}));
    // The separator comes between statements and not after the last one: "; " follows the SELECT,
    // and nothing follows COMMIT WORK.
    EXPECT_EQ(pieces("SELECT 1; COMMIT"), (std::vector<std::string>{" SELECT ", "1 ", "; ", "COMMIT WORK "}));
    // LEFT JOIN is printed with OUTER spelled out, in three pieces. Only that run is checked, so
    // the pieces around it may change without touching this test.
    std::vector<std::string> left = pieces("SELECT x FROM a LEFT JOIN b USING (k)");
    std::vector<std::string> expected = {" LEFT", " OUTER", " JOIN "};
    // std::search returns the end iterator when the run is not found, so anything else means the
    // three pieces came one after another in this order.
    EXPECT_NE(std::search(left.begin(), left.end(), expected.begin(), expected.end()), left.end());
}

// Starts from a double set directly in a node, so the printer is tested on values no SQL literal
// had to produce first. The text is then parsed, and both the type and the value must match.
TEST_F(Print, DoublesReadBackAsTheSameDouble) {
    struct Case {
        double value;
        const char* text;
    };
    // The texts use no more digits than needed: 0.1 stays 0.1. A whole number keeps a mark of its
    // type, as in 2.0 or 1e+08. The table above prints the literal 1234567.5 as it was written,
    // but the same value held as a VT_DOUBLE prints as 1.2345675e+06. 5e-324 is the smallest
    // positive double.
    const Case cases[] = {
        {1.5, "1.5"}, {2.0, "2.0"}, {0.1, "0.1"}, {1e-7, "1e-07"}, {123456.654321, "123456.654321"},
        {1234567.5, "1.2345675e+06"}, {1.5e300, "1.5e+300"}, {5e-324, "5e-324"}, {100000000.0, "1e+08"},
    };
    for (const Case& c : cases) {
        Value* v = static_cast<Value*>(newNode(sizeof(Value), NODE_VALUE, mem));
        v->type = VT_DOUBLE;
        v->data.dbl = c.value;
        std::string text;
        // print_tree takes a bare node and needs no parse context, so a node made by hand can be
        // printed on its own. A Value is passed as a Node pointer, as it is elsewhere in the tree.
        print_tree(reinterpret_cast<Node*>(v), append, &text);
        EXPECT_EQ(text, c.text) << c.value;
        ParseContext* context = parse_context_new(mem);
        // ASSERT, because the lines below follow pointers deep into the tree and need a successful
        // parse.
        ASSERT_EQ(sql_parse(context, ("SELECT " + text).c_str(), 0, nullptr, 0), PARSE_OK) << text;
        // The way down to the number: the first statement in the root list, its query
        // specification, the first item of the select list, and that item's expression, which is
        // the literal itself.
        auto* statement = static_cast<QueryStatementNode*>(ListData(ListFirst(context->root->list)));
        auto* item = static_cast<SelectItemNode*>(ListData(ListFirst(statement->query->query_specification->select->items->list)));
        const Value* back = reinterpret_cast<const Value*>(item->expr);
        EXPECT_EQ(back->type, VT_DOUBLE) << text;
        // Exact equality is meant here. A tolerance would hide a text with one digit too few,
        // which is the very loss this test looks for.
        EXPECT_EQ(back->data.dbl, c.value) << text;
    }
}

// The edges of the printer: a very long name, a node type and a value type it has no text for, a
// null node and an operator code out of range.
TEST_F(Print, LongNamesAndUnknownNodes) {
    std::string name(5000, 'n');
    // All 5000 characters must come out, so no step between the parser and the sink may cut a name
    // to a fixed length.
    EXPECT_EQ(reprint("SELECT " + name + " FROM t"), " SELECT " + name + " FROM t");
    // A node whose type number the printer does not handle. It must give a visible marker in the
    // output instead of failing silently.
    Node* odd = static_cast<Node*>(newNode(sizeof(Node), 131, mem));
    std::string text;
    print_tree(odd, append, &text);
    // rfind with position 0 is a prefix test. Only the start of the marker and its last six
    // characters, which hold the type number, are fixed; what lies between is left open.
    EXPECT_EQ(text.rfind("<unexpected node type ", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 6), "->131>");
    Value* bigint = static_cast<Value*>(newNode(sizeof(Value), NODE_VALUE, mem));
    bigint->type = VT_BIGINT;
    // append adds to what is there, so the string is emptied before each new print.
    text.clear();
    print_tree(reinterpret_cast<Node*>(bigint), append, &text);
    EXPECT_EQ(text, "<unexpected value type>");
    text.clear();
    // A null node is allowed and sends no text, so the string stays empty.
    print_tree(nullptr, append, &text);
    EXPECT_EQ(text, "");
    EXPECT_STREQ(operator_text(OP_NEGATE), "-");
    // A code with no operator gives a null pointer, not an empty string, so a caller must test for
    // it before using the text.
    EXPECT_EQ(operator_text(99), nullptr);
}

// Carries the input to the thread and the result back through pthread's single void pointer.
// printed stays 0 if the parse fails, which the size check in the test then reports.
struct LongChain {
    std::string sql;
    size_t printed = 0;
};

// Thread body: parses and prints on the thread's own small stack. It makes and releases its own
// memory handle, as there is no fixture here, and leaves all checks to the thread that joins it.
void* print_long_chain(void* argument) {
    LongChain* job = static_cast<LongChain*>(argument);
    mem_handle* mem = tv_mem_alloc_handle(nullptr);
    ParseContext* context = parse_context_new(mem);
    if (sql_parse(context, job->sql.c_str(), 0, nullptr, 0) == PARSE_OK) {
        std::string out;
        print_parse_tree(context, append, &out);
        job->printed = out.size();
    }
    tv_mem_release_handle(mem);
    return nullptr;
}

// The longest chains a statement may hold print in a loop, not by recursion.
TEST(PrintChains, LongChainsPrintOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Sanitizer builds use much larger stack frames, so they get 8 MiB; the small limit would fail
    // them for reasons unrelated to recursion.
    const size_t stack = 8u << 20;
#else
    // 256 KiB over 990 links is about 264 bytes per link, so a printer that recursed once per link
    // would be likely to run out. That ends the whole process with a crash, not with a failed
    // expectation.
    const size_t stack = 256u << 10;
#endif
    // One chain of conditions and one of arithmetic. After 990 links the first is 27 + 990 * 9 =
    // 8937 characters long and the second 8 + 990 * 4 = 3968.
    std::string ors = "SELECT 1 FROM t WHERE a = 1", sums = "SELECT 1";
    for (int i = 0; i < 990; ++i) {
        ors += " OR a = 1";
        sums += " + a";
    }
    for (const std::string& sql : {ors, sums}) {
        LongChain job;
        job.sql = sql;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, stack);
        pthread_t thread;
        // ASSERT, because the join below needs a thread that was really started.
        ASSERT_EQ(pthread_create(&thread, &attr, print_long_chain, &job), 0);
        // job lives on this stack and the thread writes to it, so the join must come before
        // printed is read and before job goes out of scope.
        pthread_join(thread, nullptr);
        pthread_attr_destroy(&attr);
        // The printed form adds blanks and parentheses, so it must be longer than the input. A
        // parse that failed leaves 0, and output cut short is likely to fall below the limit too.
        EXPECT_GT(job.printed, sql.size()) << sql.substr(0, 30);
    }
}

} // namespace

namespace {

// A chain may be far longer than parentheses may nest: each chain the parser
// accepts prints to text it reads back to the same text.
TEST_F(Print, LongChainsReadBackAsPrinted) {
    // Builds first followed by n copies of link: "SELECT 1" with " / 36" and 400 gives 400
    // divisions in a row.
    auto chain = [](const char* first, const char* link, int n) {
        std::string text = first;
        for (int i = 0; i < n; ++i) text += link;
        return text;
    };
    // 301 names for each side of OVERLAPS. In the table above, two names a side print as four
    // comparisons joined by AND, so long rows are another way to reach a long AND chain.
    std::string pairs = "a";
    for (int i = 0; i < 300; ++i) pairs += ", a";
    // Long runs of one operator, mixed operators of equal rank, and products inside sums. In the
    // AND/OR mix AND binds tighter, so 300 links read as 301 alternatives. If each link printed
    // its own pair of parentheses, the text would nest too deeply to be read back.
    const std::string cases[] = {
        chain("SELECT 1", " / 36", 400),
        chain("SELECT a", " + b - c || d", 300),
        chain("SELECT a * b", " + a * b / c", 300),
        chain("SELECT 1 FROM t WHERE a = 1", " AND b = 2", 400),
        chain("SELECT 1 FROM t WHERE a = 1", " OR b = 2", 400),
        chain("SELECT 1 FROM t WHERE a = 1", " AND b = 2 OR c = 3", 300),
        "SELECT 1 FROM t WHERE (" + pairs + ") OVERLAPS (" + pairs + ")",
    };
    for (const std::string& sql : cases) {
        const std::string once = reprint(sql);
        // Checked first, because a refused chain gives an error text, and parsing that text could
        // give the same error again and pass the comparison below.
        ASSERT_NE(once.rfind("error: ", 0), 0u) << sql.substr(0, 60) << ": " << once;
        // No expected text is written out for these; it is enough that printing the text read back
        // changes nothing. Messages show just the first 60 characters, as the statements are very
        // long.
        EXPECT_EQ(reprint(once), once) << sql.substr(0, 60);
    }
    // Parentheses that change the grouping stay.
    EXPECT_EQ(reprint("SELECT (a + b) * c - (d - e) / f, a - (b - c) FROM t"),
              " SELECT ( ( ( a + b ) * c ) - ( ( d - e ) / f ) ), ( a - ( b - c ) ) FROM t");
    // The two outer conditions and the OR group print as three terms of one AND. Were the inner
    // parentheses lost, AND would bind first, and a row with a = 1, b = 2 and d = 0 would match
    // although d = 4 is required.
    EXPECT_EQ(reprint("SELECT 1 FROM t WHERE a = 1 AND (b = 2 OR c = 3) AND d = 4"),
              " SELECT 1  FROM t WHERE ( ( a = 1  ) AND ( ( b = 2  ) OR ( c = 3  )) AND ( d = 4  ))");
}

} // namespace
