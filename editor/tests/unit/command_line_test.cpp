// The command line as a table of cases: every option, the values they
// take, the refusals, and the secrets the setup library sends on standard
// input.
#include "command_line.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <sstream>

namespace {

using args = std::vector<std::string>;

// A row gives the arguments without the program name, the text that stands in for standard input,
// and the expected return value of parse_command_line. The rows are filled by position, so a field
// added or moved here has to be matched in the table below.
struct parse_case {
    // Goes into the scoped trace, so a failure inside a shared loop or lambda names the row it
    // came from.
    const char* what;
    args arguments;
    const char* stdin_text;
    // Where this is false the row has no check: only the refusal itself is compared, not what the
    // parser had stored in the DBINFO by then.
    bool valid;
    // Checked only for a valid command line.
    std::function<void(const DBINFO&)> check;
};

// Puts the program name in front, as argv has it: {"-ps", "0"} becomes {"tvmgse", "-ps", "0"}, and
// the row without arguments still passes one element. The list is taken by value, so the insertion
// leaves the table's row as it was.
args with_program(args a) {
    a.insert(a.begin(), "tvmgse");
    return a;
}

TEST(EditorCommandLine, Cases) {
    const std::vector<parse_case> cases = {
        {"no arguments", {}, "", false, nullptr},
        {"every text option",
         {"-dsn", "Sales", "-ds", "db1:27018", "-db", "sales", "-du", "ann", "-dp", "p@ss:/", "-ss", "meta",
          "-sc", "sales_schema", "-su", "bob", "-sp", "s3cret", "-debug", "/tmp/dump.txt"},
         "", true,
         [](const DBINFO& i) {
             EXPECT_EQ(i.dsn, "Sales");
             EXPECT_EQ(i.server, "db1:27018");
             EXPECT_EQ(i.database, "sales");
             EXPECT_EQ(i.user, "ann");
             // The characters @, : and / must arrive as typed; any escaping for a URI is not the
             // parser's work.
             EXPECT_EQ(i.password, "p@ss:/");
             EXPECT_EQ(i.schema_server, "meta");
             EXPECT_EQ(i.schema_database, "sales_schema");
             EXPECT_EQ(i.schema_user, "bob");
             EXPECT_EQ(i.schema_password, "s3cret");
             EXPECT_EQ(i.dump_file, "/tmp/dump.txt");
             // Neither -ssl nor -ps was given. The unset state is distinct from an explicit no,
             // and a preview size of 0 means no -ps at all, since a typed "-ps 0" gives 100 in a
             // row below.
             EXPECT_EQ(i.ssl, tri::unset);
             EXPECT_EQ(i.preview_size, 0);
         }},
        {"every TLS option",
         {"-ssl", "y", "-cafile", "/ca.pem", "-cadir", "/cas", "-crlfile", "/crl.pem", "-pemfile", "/me.pem",
          "-pempwd", "pw", "-wcv", "Y"},
         "", true,
         [](const DBINFO& i) {
             // This row types a small y for -ssl and a capital Y for -wcv; both letters must count
             // as yes.
             EXPECT_EQ(i.ssl, tri::yes);
             // The fallback "-" differs from the expected text, so an option that was never stored
             // fails the comparison instead of an empty optional being read.
             EXPECT_EQ(i.tls.ca_file.value_or("-"), "/ca.pem");
             EXPECT_EQ(i.tls.ca_dir.value_or("-"), "/cas");
             EXPECT_EQ(i.tls.crl_file.value_or("-"), "/crl.pem");
             EXPECT_EQ(i.tls.pem_file.value_or("-"), "/me.pem");
             EXPECT_EQ(i.tls.pem_pwd.value_or("-"), "pw");
             // The one option -wcv fills two fields, the plain flag among the TLS settings and the
             // three-state weak_cert, and they have to agree.
             EXPECT_TRUE(i.tls.weak_cert_validation);
             EXPECT_EQ(i.weak_cert, tri::yes);
         }},
        {"-ssl n and -wcv n", {"-ssl", "n", "-wcv", "N"}, "", true,
         [](const DBINFO& i) {
             EXPECT_EQ(i.ssl, tri::no);
             EXPECT_EQ(i.weak_cert, tri::no);
             EXPECT_FALSE(i.tls.weak_cert_validation);
             // Without -cafile the optional holds no value at all, which is not the same as
             // holding an empty path.
             EXPECT_FALSE(i.tls.ca_file.has_value());
         }},
        {"the setup library's extra options",
         {"-sa", "admin", "-sasl", "Y", "-srv_dsn", "y", "-md_srv_dsn", "N", "-ignoreauth", "Y"}, "", true,
         [](const DBINFO& i) {
             EXPECT_EQ(i.auth_source, "admin");
             EXPECT_EQ(i.ignore_auth, tri::yes);
             EXPECT_EQ(i.sasl, tri::yes);
             // The two SRV options get opposite answers, y and N, so that storing one in the
             // other's field would show.
             EXPECT_EQ(i.srv, tri::yes);
             EXPECT_EQ(i.schema_srv, tri::no);
         }},
        {"the setup library's whole list, secrets on standard input",
         {"-ds", "db1:27018", "-db", "sales", "-du", "ann", "-ss", "meta", "-sc", "s", "-sa", "admin", "-su", "bob",
          "-ps", "0", "-ssl", "Y", "-sasl", "Y", "-wcv", "Y", "-srv_dsn", "Y", "-md_srv_dsn", "Y", "-pemfile", "/p",
          "-cafile", "/c", "-cadir", "/d", "-crlfile", "/r", "--secrets-stdin"},
         "Password=pw\nMD_Password=mpw\npem_pwd=pp\n", true,
         [](const DBINFO& i) {
             EXPECT_EQ(i.server, "db1:27018");
             EXPECT_EQ(i.schema_user, "bob");
             // The three secrets appear only in the piped text, never among this row's arguments,
             // so these values prove that the input was read.
             EXPECT_EQ(i.password, "pw");
             EXPECT_EQ(i.schema_password, "mpw");
             EXPECT_EQ(i.tls.pem_pwd.value_or("-"), "pp");
             EXPECT_EQ(i.tls.crl_file.value_or("-"), "/r");
             EXPECT_EQ(i.preview_size, 100);
             EXPECT_EQ(i.ssl, tri::yes);
             EXPECT_EQ(i.schema_srv, tri::yes);
         }},
        {"-ps 0 is 100", {"-ps", "0"}, "", true, [](const DBINFO& i) { EXPECT_EQ(i.preview_size, 100); }},
        {"-ps -1 is 1000", {"-ps", "-1"}, "", true, [](const DBINFO& i) { EXPECT_EQ(i.preview_size, 1000); }},
        {"-ps 250", {"-ps", "250"}, "", true, [](const DBINFO& i) { EXPECT_EQ(i.preview_size, 250); }},
        {"-ps leading digits", {"-ps", "42rows"}, "", true, [](const DBINFO& i) { EXPECT_EQ(i.preview_size, 42); }},
        {"-ps no number is 0, so 100", {"-ps", "many"}, "", true,
         [](const DBINFO& i) { EXPECT_EQ(i.preview_size, 100); }},
        {"-ps beyond int32 held", {"-ps", "99999999999"}, "", true,
         [](const DBINFO& i) { EXPECT_EQ(i.preview_size, INT32_MAX); }},
        {"-cw 0 is 4096", {"-cw", "0"}, "", true, [](const DBINFO& i) { EXPECT_EQ(i.display_width, 4096); }},
        {"-cw -1 is 32768", {"-cw", "-1"}, "", true, [](const DBINFO& i) { EXPECT_EQ(i.display_width, 32768); }},
        {"-cw 80", {"-cw", "+80"}, "", true, [](const DBINFO& i) { EXPECT_EQ(i.display_width, 80); }},
        {"a repeated option: the later wins", {"-db", "a", "-db", "b"}, "", true,
         [](const DBINFO& i) { EXPECT_EQ(i.database, "b"); }},
        {"a value that looks like an option but is none", {"-dp", "-secret-"}, "", true,
         [](const DBINFO& i) { EXPECT_EQ(i.password, "-secret-"); }},
        {"-ds alone", {"-ds"}, "", false, nullptr},
        {"an option where a value belongs", {"-ds", "-db", "x"}, "", false, nullptr},
        {"a value without an option", {"sales"}, "", false, nullptr},
        {"an unknown option", {"-xx", "1"}, "", false, nullptr},
        {"options match in their case only", {"-DS", "db1"}, "", false, nullptr},
        {"-ssl yes", {"-ssl", "yes"}, "", false, nullptr},
        {"-wcv 1", {"-wcv", "1"}, "", false, nullptr},
        {"-sasl maybe", {"-sasl", "maybe"}, "", false, nullptr},
        {"secrets on standard input",
         {"-ds", "db1", "--secrets-stdin", "-db", "sales"}, "Password=a=b c\nMD_Password=meta\r\n\npem_pwd=pem\n", true,
         [](const DBINFO& i) {
             // The line is split at its first = only, so "Password=a=b c" keeps the second one in
             // the value. The same input also holds a line ending in a carriage return, which must
             // not become part of "meta", and an empty line, which is skipped.
             EXPECT_EQ(i.password, "a=b c");
             EXPECT_EQ(i.schema_password, "meta");
             EXPECT_EQ(i.tls.pem_pwd.value_or("-"), "pem");
             // The option -db comes after --secrets-stdin, so this shows that the flag takes no
             // value and does not end the parsing.
             EXPECT_EQ(i.database, "sales");
         }},
        {"secret keys in any case, empty values", {"--secrets-stdin"}, "password=\nMD_PASSWORD=x\n", true,
         [](const DBINFO& i) {
             // "password=" is a valid line with an empty value, whereas "Password" without the =
             // is refused in a row below.
             EXPECT_EQ(i.password, "");
             EXPECT_EQ(i.schema_password, "x");
         }},
        {"secrets win over typed passwords", {"-dp", "typed", "--secrets-stdin"}, "Password=piped\n", true,
         [](const DBINFO& i) { EXPECT_EQ(i.password, "piped"); }},
        {"without the flag standard input is not read", {"-dp", "typed"}, "Password=piped\n", true,
         [](const DBINFO& i) { EXPECT_EQ(i.password, "typed"); }},
        {"an unknown secret key", {"--secrets-stdin"}, "Server=evil\n", false, nullptr},
        {"a secrets line without =", {"--secrets-stdin"}, "Password\n", false, nullptr},
        {"the flag where a value belongs", {"-dp", "--secrets-stdin"}, "", false, nullptr},
    };
    for (const parse_case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new record and a new stream for each row, so that no row depends on the one before it.
        DBINFO info;
        std::istringstream in(c.stdin_text);
        const bool valid = parse_command_line(with_program(c.arguments), info, in);
        // An expectation rather than an assertion, so one wrong row does not keep the later ones
        // from running.
        EXPECT_EQ(valid, c.valid);
        // The rows with nullptr hold an empty std::function, and calling that would throw, hence
        // the second condition.
        if (valid && c.check) c.check(info);
    }
}

// A parse starts from nothing: nothing of an earlier one survives.
TEST(EditorCommandLine, ResetsEarlierValues) {
    // Both parses below share this one record on purpose; with a fresh one for the second parse
    // the test would prove nothing.
    DBINFO info;
    std::istringstream none;
    // Sets four fields of different kinds: a string, a three-state value, an optional and a
    // number. It is asserted because the second parse tests nothing unless these were really
    // filled.
    ASSERT_TRUE(parse_command_line(with_program({"-ds", "a", "-ssl", "Y", "-pemfile", "/p", "-ps", "5"}), info, none));
    // Names only -db, so the server "a" and the preview size 5 can be gone afterwards only if the
    // parser cleared them itself.
    ASSERT_TRUE(parse_command_line(with_program({"-db", "b"}), info, none));
    EXPECT_EQ(info.server, "");
    EXPECT_EQ(info.ssl, tri::unset);
    EXPECT_FALSE(info.tls.pem_file.has_value());
    EXPECT_EQ(info.preview_size, 0);
}

TEST(EditorCommandLine, UsageNamesEveryOption) {
    const std::string usage = usage_text();
    // This list is kept by hand: a new option is checked against the usage text only once it is
    // added here.
    for (const char* option : {"-dsn", "-ds", "-db", "-du", "-dp", "-ss", "-sc", "-su", "-sp", "-ps", "-cw", "-debug",
                               "-ssl", "-cafile", "-cadir", "-pemfile", "-pempwd", "-wcv", "-sa", "-sasl", "-srv_dsn",
                               "-md_srv_dsn", "-ignoreauth", "--secrets-stdin"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    // Short lines, so that a message box breaks none of them again, and an
    // option never cut from its value: every line closes what it opens.
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        // The line comes without its newline, so the limit applies to the visible text alone.
        EXPECT_LE(line.size(), usage_line_width) << line;
        // An option broken over two lines would leave one [ and no ] on the first of them, 1
        // against 0, and fail here.
        EXPECT_EQ(std::count(line.begin(), line.end(), '['), std::count(line.begin(), line.end(), ']')) << line;
        // An odd count means that a quoted text was opened on this line and closed on another.
        EXPECT_EQ(std::count(line.begin(), line.end(), '"') % 2, 0) << line;
    }
}

} // namespace
