// The trace writer, connection-string masking and the supported-OS check.
#include "trace.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

// Compares the text these helpers write with text the tests build on their own: headers and
// pointers are formatted again with snprintf, and the system name is read from uname. The header
// and directive tests call the trace functions directly, while the log_message tests observe
// standard error or a log file. Those log_message tests share two pieces of process-wide state,
// the trace mask and the TVMG_CONFIG_FILE variable, which the TraceMask fixture sets up and puts
// back around each test. The masking and OS tests keep no state and check return codes together
// with buffer contents, including cut and refused output.
size_t tv_os_ident_rows(const char* identifier); // internal helper of os_check.cpp

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Turns a variadic call into the va_list that tv_trace_expand takes. The compiler checks no
// argument against its directive, so each caller must pass exactly the type the directive reads;
// that is why null arguments are cast to a pointer type.
std::string expand(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out;
    tv_trace_expand(out, format, args);
    va_end(args);
    return out;
}

// The spelling of %p, above all for a null pointer, differs between C libraries, so expectations
// call this instead of holding a literal.
std::string ptr(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// Builds the expected header without calling tv_trace_header. With process id 1234,
// "[1234]statement.cpp@0091" has 24 characters, so six spaces follow and the colon is character
// 31.
std::string header_for(const char* file, int line) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "[%ld]%s@%04d", static_cast<long>(getpid()), file, line);
    std::string h = buf;
    // The test must come before the subtraction: sizes are unsigned, so 30 minus a longer length
    // would wrap to a huge count.
    if (h.size() < 30) h.append(30 - h.size(), ' ');
    return h + ":";
}

// ---------------------------------------------------------------------------
// Trace line

TEST(TraceHeader, PadsToThirtyCharactersThenColon) {
    struct Case {
        const char* file;
        int line;
    };
    std::vector<Case> cases = {
        {"statement.cpp", 91},                                     // 13 characters: padded
        {"a_source_file_with_a_rather_long_name.cpp", 7},          // longer than 30: no padding
        {"x.cpp", 12345},                                          // more than four digits
    };
    for (const Case& k : cases) {
        std::string out;
        tv_trace_header(out, k.file, k.line);
        EXPECT_EQ(out, header_for(k.file, k.line)) << k.file << "@" << k.line;
    }

    // Spot check against a hand-made header: "[" pid "]statement.cpp@0091".
    std::string out;
    tv_trace_header(out, "statement.cpp", 91);
    std::string head = "[" + std::to_string(getpid()) + "]statement.cpp@0091";
    // Stops the test before the unsigned subtraction below can wrap. The fixed parts take 20
    // characters, which leaves room for a process id of up to nine digits.
    ASSERT_LT(head.size(), 30u);
    EXPECT_EQ(out, head + std::string(30 - head.size(), ' ') + ":");
}

// The header is appended: its padding counts from where it starts, not from
// the start of the string.
TEST(TraceHeader, AppendsAfterExistingText) {
    std::string out = "prefix";
    tv_trace_header(out, "statement.cpp", 91);
    EXPECT_EQ(out, "prefix" + header_for("statement.cpp", 91));
}

TEST(TraceExpand, Directives) {
    // These locals must outlive the table, because several directives print an address and then
    // the value found there, and the expected strings are made from the same addresses.
    int32_t seven = 7;
    void* target = &seven;
    void* ptr_to_ptr = &target;
    int16_t three = 3;
    const char* abc = "ABC";
    struct Case {
        const char* what;
        std::string actual;
        std::string expected;
    };
    // The expand calls run while the table is being built; the loop below only compares finished
    // strings. For %S the length follows the text: 2 cuts "ABC" to "AB", -3 means up to the
    // terminator, and any other negative value such as -7 gives question marks. %*S takes a
    // pointer to a 16-bit length instead, so three cuts "ABCDEF" to "ABC", and a null pointer
    // prints the whole text.
    std::vector<Case> cases = {
        {"%I", expand("n=%I", -5), "n=-5"},
        {"%i", expand("%i", static_cast<int16_t>(-2)), "-2"},
        {"%U", expand("%U", 4000000000u), "4000000000"},
        {"%u", expand("%u", static_cast<uint16_t>(65535)), "65535"},
        {"%p %h", expand("%p %h", target, static_cast<void*>(nullptr)), ptr(target) + " " + ptr(nullptr)},
        {"%s", expand("%s", abc), ptr(abc) + "->ABC"},
        {"%s null", expand("%s", static_cast<const char*>(nullptr)), "<NULLPTR>"},
        {"%S cut", expand("%S", "ABC", 2), "\"AB\"{2}"},
        {"%S nts", expand("%S", "ABC", -3), "\"ABC\"{SQL_NTS}"},
        {"%S nts null", expand("%S", static_cast<const char*>(nullptr), -3), "<NULL>{SQL_NTS}"},
        {"%S negative", expand("%S", "ABC", -7), "\"????\"{-7}"},
        {"%e 1", expand("%e", 1), "SQL_SUCESS_WITH_INFO"},
        {"%e 5", expand("%e", 5), "UNKNOWN=5"},
        {"%e others", expand("%e %e %e %e %e %e", -2, -1, 0, 2, 99, 100),
         "SQL_INVALID_HANDLE SQL_ERROR SQL_SUCCESS SQL_STILL_EXECUTING SQL_NEED_DATA SQL_NO_DATA"},
        {"%*I", expand("%*I", &seven), ptr(&seven) + "->7"},
        {"%*I null", expand("%*I", static_cast<int32_t*>(nullptr)), "<NULLPTR>"},
        {"%*h", expand("%*h", ptr_to_ptr), ptr(ptr_to_ptr) + "->" + ptr(target)},
        {"%*h null", expand("%*h", static_cast<void**>(nullptr)), "<NULLPTR>"},
        {"%*S", expand("%*S", "ABCDEF", &three), "\"ABC\"{" + ptr(&three) + "->3}"},
        {"%*S no text", expand("%*S", static_cast<const char*>(nullptr), &three), "<NULLSTR>{" + ptr(&three) + "->3}"},
        {"%*S no length", expand("%*S", "ABCDEF", static_cast<int16_t*>(nullptr)), "\"ABCDEF\"{NULL}"},
        {"%*S neither", expand("%*S", static_cast<const char*>(nullptr), static_cast<int16_t*>(nullptr)),
         "<NULLSTR>{NULL}"},
        // Unknown directives write nothing and take no argument.
        {"unknown", expand("a%%b%qc%*xd%I", 5), "abcd5"},
        {"trailing %", expand("end%"), "end"},
        {"allochandle", expand("SQLAllocHandle( %i, %h, %p )", 1, static_cast<void*>(nullptr), static_cast<void*>(nullptr)),
         "SQLAllocHandle( 1, " + ptr(nullptr) + ", " + ptr(nullptr) + " )"},
    };
    for (const Case& k : cases) EXPECT_EQ(k.actual, k.expected) << "directive " << k.what;
}

// The return trace of a cut output string, whose length reports the full
// text, must not read past the application's buffer: %*S stops at the
// terminator, as %S does.
TEST(TraceExpand, StarSStopsAtTheTerminator) {
    // The block holds exactly "AB" and its terminator, so a memory checker can catch a read of
    // even one byte more, which an array on the stack with slack after it might hide.
    char* text = static_cast<char*>(std::malloc(3));
    std::memcpy(text, "AB", 3);
    int16_t full_length = 40; // what the copy reported; the buffer held only "AB"
    std::string out = expand("%*S", text, &full_length);
    std::free(text);
    EXPECT_EQ(out, "\"AB\"{" + ptr(&full_length) + "->40}");
}

// Each test gets a configuration file of its own (absent until a test writes
// it), so that a log_file set on the machine never takes the trace away.
class TraceMask : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to be a writable array, since mkdtemp replaces the X characters in place with the
        // name it created.
        char pattern[] = "/tmp/tv_trace_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // after the setenv below.
        if (const char* old = std::getenv("TVMG_CONFIG_FILE")) saved_config = old;
        setenv("TVMG_CONFIG_FILE", (dir / "configuration.ini").c_str(), 1);
    }
    // The mask belongs to the process, not to the fixture, so it goes back to 0 here;
    // ConfiguredLogFileReceivesTheLinesAppended counts on starting with tracing off.
    void TearDown() override {
        tv_trace_set_mask(0);
        // An empty saved value is taken to mean that the variable was not set, so it is removed
        // instead of being set to an empty string.
        if (saved_config.empty()) unsetenv("TVMG_CONFIG_FILE");
        else setenv("TVMG_CONFIG_FILE", saved_config.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    // Opening the stream truncates the file, so a later call replaces the earlier setting. The
    // temporary stream is closed at the end of the statement, which puts the text on disk before
    // the next log_message call.
    void set_log_file(const std::filesystem::path& path) {
        std::ofstream(dir / "configuration.ini") << "[SOFTWARE\\Tervale SQL Engine\\Configuration\\System\\settings]\n"
                                                 << "log_file=" << path.string() << "\n";
    }
    // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
    // comparison and not as an error of its own.
    static std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path dir;
    std::string saved_config;
};

TEST_F(TraceMask, WritesOnlyWhenTheMasksShareABit) {
    struct Case {
        uint32_t process_mask;
        uint32_t call_mask;
        bool writes;
    };
    // Sharing one bit is enough: 12 has two bits set and still lets a TV_TRACE_RETURN_FAIL call
    // through. A zero on either side, even against all 32 bits, writes nothing.
    std::vector<Case> cases = {
        {0, TV_TRACE_ENTRY, false}, {0, 0xFFFFFFFFu, false}, {TV_TRACE_ENTRY, TV_TRACE_RETURN_FAIL, false},
        {TV_TRACE_ENTRY, TV_TRACE_ENTRY, true}, {12, TV_TRACE_RETURN_FAIL, true}, {0xFFFFFFFFu, 1, true},
        {TV_TRACE_ENTRY, 0, false},
    };
    for (const Case& k : cases) {
        tv_trace_set_mask(k.process_mask);
        EXPECT_EQ(tv_trace_get_mask(), k.process_mask);
        CaptureStderr();
        log_message("statement.cpp", 91, k.call_mask, "x=%I", 1);
        // Ends the capture as well as returning the text, so it must run before the next round
        // starts a new capture.
        std::string written = GetCapturedStderr();
        EXPECT_EQ(!written.empty(), k.writes)
            << "process mask " << k.process_mask << ", call mask " << k.call_mask << ", wrote \"" << written << "\"";
    }
}

TEST_F(TraceMask, LineIsHeaderExpansionAndLineFeed) {
    tv_trace_set_mask(TV_TRACE_ENTRY | TV_TRACE_RETURN_FAIL);
    CaptureStderr();
    log_message("statement.cpp", 91, TV_TRACE_ENTRY, "SQLAllocHandle( %i, %h, %p )", 1, static_cast<void*>(nullptr),
                static_cast<void*>(nullptr));
    log_message("statement.cpp", 92, TV_TRACE_RETURN_FAIL, "=%e", -1);
    // A null format still gives a complete line, with a fixed text in place of the expansion.
    log_message("statement.cpp", 93, TV_TRACE_ENTRY, nullptr);
    std::string written = GetCapturedStderr();
    std::string expected = header_for("statement.cpp", 91) + "SQLAllocHandle( 1, " + ptr(nullptr) + ", " +
                           ptr(nullptr) + " )\n" + header_for("statement.cpp", 92) + "=SQL_ERROR\n" +
                           header_for("statement.cpp", 93) + "<NULL FORMAT>\n";
    EXPECT_EQ(written, expected);
}

TEST_F(TraceMask, ConfiguredLogFileReceivesTheLinesAppended) {
    std::filesystem::path log = dir / "trace.log";
    // Text already in the file shows that the trace appends; truncating on open would lose
    // "earlier".
    std::ofstream(log) << "earlier\n";
    set_log_file(log);

    CaptureStderr();
    log_message("statement.cpp", 90, TV_TRACE_ENTRY, "off"); // mask 0: nothing anywhere
    tv_trace_set_mask(TV_TRACE_ENTRY);
    log_message("statement.cpp", 91, TV_TRACE_ENTRY, "one %I", 1);
    log_message("statement.cpp", 92, TV_TRACE_ENTRY, "two");
    // The log file replaces standard error and is not an extra copy of it, so nothing may arrive
    // here.
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(contents(log), "earlier\n" + header_for("statement.cpp", 91) + "one 1\n" +
                                 header_for("statement.cpp", 92) + "two\n");
}

TEST_F(TraceMask, UnopenableLogFileFallsBackToStandardError) {
    // The parent directories do not exist, so the open fails; the last check makes sure that the
    // trace did not create them.
    set_log_file(dir / "no" / "such" / "trace.log");
    tv_trace_set_mask(TV_TRACE_ENTRY);
    CaptureStderr();
    log_message("statement.cpp", 91, TV_TRACE_ENTRY, "lost?");
    EXPECT_EQ(GetCapturedStderr(), header_for("statement.cpp", 91) + "lost?\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// A log_file that is not a plain file of this user is never written to and
// never holds the call (a FIFO nobody reads would block an open that waits):
// the line goes to standard error instead.
TEST_F(TraceMask, ALogFileThatIsNotAPlainFileFallsBackToStandardErrorAtOnce) {
    const std::filesystem::path plain = dir / "plain.log";
    std::ofstream(plain) << "kept\n";
    // The link points at plain.log, so a trace that followed it would open a perfectly good file
    // and change "kept", which the check after the loop would notice.
    const std::filesystem::path fifo = dir / "trace.fifo", link = dir / "link.log", folder = dir / "folder";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(plain, link);
    std::filesystem::create_directory(folder);
    tv_trace_set_mask(TV_TRACE_ENTRY);
    for (const std::filesystem::path& path : {fifo, link, folder}) {
        set_log_file(path);
        std::atomic<bool> done{false};
        std::string written;
        CaptureStderr();
        // The call runs on its own thread so that an open that blocks on the FIFO delays only that
        // thread, and the test can report it instead of hanging.
        std::thread writer([&] {
            log_message("statement.cpp", 91, TV_TRACE_ENTRY, "elsewhere");
            done = true;
        });
        // The limit only matters when the call is stuck; normally the loop ends within one 5 ms
        // sleep of done being set.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        int reader = -1;
        if (!done) {
            ADD_FAILURE() << path << ": the trace waits on it";
            // Opening the read end without waiting succeeds at once and releases a writer blocked
            // in its own open, so the join below can return.
            reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK); // lets it go on
        }
        // Joining comes before the reader is closed, so the writer never writes to a pipe without
        // a reader, and before the capture is read, so the line is complete.
        writer.join();
        if (reader >= 0) close(reader);
        written = GetCapturedStderr();
        EXPECT_EQ(written, header_for("statement.cpp", 91) + "elsewhere\n") << path;
    }
    EXPECT_EQ(contents(plain), "kept\n");
}

// ---------------------------------------------------------------------------
// Masking secrets in connection strings

TEST(MaskConnectionString, HidesEveryPasswordLikeValue) {
    struct Case {
        const char* in;
        const char* expected;
    };
    // The mask is eight stars whatever the length of the value, and the key keeps its own case.
    // Inside braces a doubled "}}" is a literal brace and a semicolon is plain text: in
    // "PWD={a;b}}c};UID=u" the value ends at the single brace after c, and in "{a}}}" the third
    // brace closes it.
    std::vector<Case> cases = {
        {"DSN=x;UID=u;PWD=secret", "DSN=x;UID=u;PWD=********"},
        {"pwd=abc;", "pwd=********;"},
        {"PASSWORD=a;MD_PASSWORD=b;PEM_PWD=c;My_Pwd=d;UID=e", "PASSWORD=********;MD_PASSWORD=********;PEM_PWD=********;My_Pwd=********;UID=e"},
        {"PWD={a;b}}c};UID=u", "PWD=********;UID=u"},
        {"PWD={a}}};DATABASE=db", "PWD=********;DATABASE=db"},
        {"UID={a;PWD=b};X=1", "UID={a;PWD=b};X=1"},   // a braced value is not parsed for keys
        {"PWDX=1;PASSWORDS=2", "PWDX=1;PASSWORDS=2"}, // only keys ending in the words
        {"DRIVER={Tervale};SERVER=h", "DRIVER={Tervale};SERVER=h"},
        {"junk;PWD=s", "junk;PWD=********"},
        {"", ""},
    };
    for (const Case& k : cases) {
        char out[256];
        // A length of -3 means that the input runs to its terminator; the result 0 says that the
        // masked text fitted.
        EXPECT_EQ(mask_connection_string(k.in, -3, out, sizeof out), 0) << k.in;
        EXPECT_STREQ(out, k.expected) << "input " << k.in;
    }
}

TEST(MaskConnectionString, LengthsAndBuffers) {
    char out[64];
    // Only the given length of the input counts.
    EXPECT_EQ(mask_connection_string("UID=u;PWD=secret;EXTRA=1", 16, out, sizeof out), 0);
    EXPECT_STREQ(out, "UID=u;PWD=********");
    // A small output buffer cuts the masked text, never the secret's value.
    char small[12];
    // Twelve bytes hold eleven characters and the terminator: the ten of "UID=u;PWD=" and one
    // star. The result 1 reports the cut.
    EXPECT_EQ(mask_connection_string("UID=u;PWD=secret", -3, small, sizeof small), 1);
    EXPECT_STREQ(small, "UID=u;PWD=*");
    // A null or zero-sized output is refused with -1, whereas a null input below counts as empty
    // text and succeeds.
    EXPECT_EQ(mask_connection_string("PWD=x", -3, nullptr, 10), -1);
    EXPECT_EQ(mask_connection_string("PWD=x", -3, out, 0), -1);
    EXPECT_EQ(mask_connection_string(nullptr, -3, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
}

// ---------------------------------------------------------------------------
// Supported-OS check

std::string running_system() {
    struct utsname u;
    // This has to be EXPECT and not ASSERT, because a fatal assertion returns without a value and
    // does not compile in a function that returns a string.
    EXPECT_EQ(uname(&u), 0);
    return std::string(u.sysname) + " " + u.release;
}

TEST(OsCheck, KnownIdentifiersReportTheRunningSystem) {
    for (const char* ident : {"AAAI", "AAAA", "AAAH"}) {
        // The old content shows that the buffer is really overwritten. All three identifiers must
        // give the same text, since it describes the running machine and not the identifier.
        char text[300] = "junk";
        EXPECT_EQ(tv_os_check(ident, text, sizeof text, 0), 1) << ident;
        EXPECT_EQ(std::string(text), running_system()) << ident;
    }
}

TEST(OsCheck, Failures) {
    char text[300] = "junk";
    // An unknown identifier fails but still fills the buffer, with a message naming it.
    EXPECT_EQ(tv_os_check("XYZ", text, sizeof text, 0), -1);
    EXPECT_STREQ(text, "Ident XYZ not found");
    EXPECT_EQ(tv_os_check("AAAI", nullptr, 300, 0), -1);
    // Resets the buffer, which still holds the message from the first call, so that the check
    // below can tell that a zero length writes nothing.
    std::strcpy(text, "junk");
    EXPECT_EQ(tv_os_check("AAAI", text, 0, 0), -1);
    EXPECT_STREQ(text, "junk");
    EXPECT_EQ(tv_os_check("aaai", text, sizeof text, 0), -1); // names match exactly
}

TEST(OsCheck, TextIsCutToItsLengthLessOne) {
    char text[8];
    // The filler makes a write past the given length visible: with length 4, three characters and
    // the terminator fill indexes 0 to 3, and index 4 must still be '#'.
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(tv_os_check("AAAI", text, 4, 0), 1);
    EXPECT_EQ(std::string(text), running_system().substr(0, 3));
    EXPECT_EQ(text[4], '#');

    std::memset(text, '#', sizeof text);
    // The failure message is cut by the same rule: length 6 leaves five characters of "Ident NOPE
    // not found".
    EXPECT_EQ(tv_os_check("NOPE", text, 6, 0), -1);
    EXPECT_STREQ(text, "Ident");
}

TEST(OsCheck, IdentifierTablesHaveTheirRowCounts) {
    struct Case {
        const char* ident;
        size_t rows;
    };
    // The counts are fixed here, so adding or removing a row in one of these tables means changing
    // its number too. AAAJ is expected to have no rows.
    std::vector<Case> cases = {{"AAAA", 38}, {"AAAB", 41}, {"AAAC", 42}, {"AAAD", 44}, {"AAAE", 50},
                               {"AAAF", 55}, {"AAAG", 61}, {"AAAH", 76}, {"AAAI", 94}, {"AAAJ", 0}};
    for (const Case& k : cases) EXPECT_EQ(tv_os_ident_rows(k.ident), k.rows) << k.ident;
}

} // namespace
