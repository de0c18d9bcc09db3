// The MongoDB back-end's log: the message formatter's directives and cuts,
// the logging key's masks, and the lines the writer puts in its file.
#include "mg_kdx.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

// Hands the formatter `room` bytes of a larger buffer and returns what it wrote. `room` must be at
// least 1, and the formatter's result counts the characters before the terminator, so `n` is both
// the index of the NUL and the length kept.
std::string format(int room, const char* text, ...) {
    // With room 25 the string holds 41 characters, and the last 16 must still be '#' afterwards; a
    // write past `room` shows up there instead of corrupting memory.
    std::string out(static_cast<size_t>(room) + 16, '#');
    va_list args;
    va_start(args, text);
    const int n = kdx_log_format(out.data(), room, text, args);
    va_end(args);
    // Nothing beyond room is touched, and the result is terminated.
    EXPECT_EQ(out.substr(static_cast<size_t>(room)), std::string(16, '#')) << text;
    EXPECT_EQ(out[static_cast<size_t>(n)], '\0') << text;
    EXPECT_LT(n, room) << text;
    return out.substr(0, static_cast<size_t>(n));
}

// %q and %Q take two arguments, the text and its length, where -3 prints as SQL_NTS. An unknown
// directive such as %z and a lone % at the end print nothing.
TEST(LogFormat, Directives) {
    bson_t* document = BCON_NEW("a", BCON_INT32(1));
    const struct {
        std::string actual, expected;
    } cases[] = {
        {format(200, "%d %u %l", -5, -7, static_cast<int64_t>(1) << 40), "-5 -7 1099511627776"},
        {format(200, "%x %X %c", 255, 255, 'z'), "ff FF z"},
        {format(200, "<%s>", "text"), "<text>"},
        {format(200, "<%s>", static_cast<const char*>(nullptr)), "<{NULL}>"},
        {format(200, "caf%s", "\xE9!"), "caf\\xE9!"},
        {format(200, "%q", "abc", -3), "'abc'[SQL_NTS]"},
        {format(200, "%q", "abcdef", 3), "'abc'[3]"},
        {format(200, "%q %q", static_cast<const char*>(nullptr), -3, static_cast<const char*>(nullptr), 4),
         "(nul)[SQL_NTS] (nul)[4]"},
        {format(200, "%Q", u"h\u00e9", -3), "'h\\x00E9'[SQL_NTS]"},
        {format(200, "%r %r %r %r %r", -1, 0, 1, 100, 99), "SQL_ERROR SQL_SUCCESS SQL_SUCCESS_WITH_INFO SQL_NO_DATA 99"},
        {format(200, "a%zb%", 1), "ab"},
        {format(200, "%B", document), "{ \"a\" : 1 }"},
        {format(200, "%B", static_cast<const bson_t*>(nullptr)), "{NULL}"},
    };
    // The actual texts were formatted while the table was being built, so `document` had to exist
    // before it and is released only after the comparison.
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
    bson_destroy(document);
}

TEST(LogFormat, CutsLeaveTwentyBytesOfRoom) {
    const std::string long_text(40, 'x');
    // A text gets room - 20 bytes, then "...".
    EXPECT_EQ(format(25, "%s", long_text.c_str()), "xxxxx...");
    // An escaped byte is never split.
    EXPECT_EQ(format(26, "abcd%s", "\xE9\xE9"), "abcd...");
    // With 20 bytes of room or less nothing more is written but "...".
    EXPECT_EQ(format(10, "hello"), "...");
    // Room 3 holds two dots and the terminator; room 1 below holds the terminator alone.
    EXPECT_EQ(format(3, "hello"), "..");
    EXPECT_EQ(format(1, "hello"), "");
    // %q stops copying at 20 bytes of room and still closes its quote.
    EXPECT_EQ(format(30, "%q", long_text.c_str(), -3), "'xxxxxxxxx...'[SQL_NTS]");
    // The quote and nine x's make 10 characters, which leaves 20 of the 30 bytes for the dots, the
    // closing quote and the suffix. The suffix shows the length passed in, 40, not the number of
    // characters copied.
    EXPECT_EQ(format(30, "%q", long_text.c_str(), 40), "'xxxxxxxxx...'[40]");
    // A long line always fits its buffer.
    for (int room : {21, 22, 40, 77, 2048}) format(room, "%s|%q|%Q|%d", long_text.c_str(), long_text.c_str(), -3, u"abc", 3, 7);
}

// Words match in either case, and numbers follow their C prefix: 0x5F is hexadecimal, 010 is octal
// 8, 12 is decimal. "process" adds bit 0x20 to the 0x1F of "yes", and "onerror" adds 0x40. Empty
// and null texts give 0.
TEST(LogMask, NamedValuesAndNumbers) {
    const struct {
        const char* text;
        uint32_t mask;
    } cases[] = {
        {"yes", 0x1F}, {"TRUE", 0x1F}, {"On", 0x1F}, {"process", 0x3F}, {"onerror", 0x5F}, {"error", 0x5F},
        {"0x5F", 0x5F}, {"no", 0}, {"off", 0}, {"false", 0}, {"", 0}, {nullptr, 0}, {"12", 12}, {"010", 8},
    };
    for (const auto& c : cases) EXPECT_EQ(kdx_log_mask_from_text(c.text), c.mask) << (c.text ? c.text : "(null)");
}

// Gives each test a fresh folder and a connection filled in by hand rather than opened: only the
// lock and the log's path are set here, so a test must set log_mask itself before it writes.
class LogWriter : public ::testing::Test {
protected:
    std::filesystem::path dir;
    KDXConnection connection{};

    void SetUp() override {
        // mkdtemp replaces the six X's in place, so this has to be a writable array, and `dir` may
        // be taken from it only after the call.
        char pattern[] = "/tmp/tvmg_log_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        pthread_mutex_init(&connection.log_lock, nullptr);
        use_file(dir / "backend.log");
    }
    void TearDown() override {
        pthread_mutex_destroy(&connection.log_lock);
        std::filesystem::remove_all(dir);
    }
    void use_file(const std::filesystem::path& path) {
        std::snprintf(connection.log_file, sizeof connection.log_file, "%s", path.c_str());
    }
    // A missing file reads as an empty string, just like an empty one, so tests that care about
    // the difference ask exists() as well.
    std::string contents(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(LogWriter, LineFormatAndOwnerOnlyFile) {
    connection.log_mask = kdx_log_mask_from_text("yes");
    kdx_log_write(&connection, "mg_kdx", 42, KDX_LOG_ENTRY, "KDXConnect (%p)", static_cast<void*>(nullptr));
    kdx_log_write(&connection, "mg_kdx", 43, KDX_LOG_CONTINUE, "more");
    const std::string text = contents(dir / "backend.log");
    // regex_match has to cover the whole file, so an extra line fails too. The continued message
    // carries only the thread's id, without time, source or level.
    const std::regex line(
        "TVMGODBC:\\[TID=[0-9A-F]+\\]\\[TIME=[0-9]+\\]\\[mg_kdx:42\\]\\[0x[0-9a-f]+\\]\n\t\tENTRY:\t KDXConnect \\(\\(nil\\)\\)\n"
        "\t\t\\[TID=[0-9A-F]+\\]\\+\t more\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    EXPECT_EQ(kdx_log_refusal(&connection), "");
    struct stat st {};
    ASSERT_EQ(stat((dir / "backend.log").c_str(), &st), 0);
    // Masking with 0777 drops the file type bits and leaves the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// KDX_LOG_CONTINUE follows the detail bit: it is written under KDX_LOG_DETAIL but not under
// KDX_LOG_ENTRY alone.
TEST_F(LogWriter, LevelsOutsideTheMaskAreNotWritten) {
    const struct {
        uint32_t mask;
        uint32_t level;
        bool written;
    } cases[] = {
        {KDX_LOG_ERROR, KDX_LOG_ERROR, true},     {KDX_LOG_ERROR, KDX_LOG_ENTRY, false},
        {KDX_LOG_ERROR, KDX_LOG_DETAIL, false},   {KDX_LOG_DETAIL, KDX_LOG_CONTINUE, true},
        {KDX_LOG_ENTRY, KDX_LOG_CONTINUE, false}, {0, KDX_LOG_ERROR, false},
        {0x5F, KDX_LOG_EXIT, true},
    };
    const char kdx_log_source[] = "md_schema";
    for (const auto& c : cases) {
        // Without this a file left by the previous case would pass for one written by this case.
        // Removing a file that does not exist is no error.
        std::filesystem::remove(dir / "backend.log");
        connection.log_mask = c.mask;
        kdx_log_write(&connection, "md_schema", 1, c.level, "message");
        EXPECT_EQ(std::filesystem::exists(dir / "backend.log"), c.written) << c.mask << " " << c.level;
        // A log call whose level is off does not even compute its arguments.
        std::filesystem::remove(dir / "backend.log");
        // The increment is the probe: it stays 0 when the level is off, which a plain function
        // could not achieve, since its arguments are evaluated before the call.
        int computed = 0;
        KDX_LOG(&connection, c.level, "message %d", ++computed);
        EXPECT_EQ(std::filesystem::exists(dir / "backend.log"), c.written) << c.mask << " " << c.level;
        EXPECT_EQ(computed, c.written ? 1 : 0) << c.mask << " " << c.level;
    }
}

TEST_F(LogWriter, ProcessMaskWritesOneFilePerThread) {
    connection.log_mask = kdx_log_mask_from_text("process");
    kdx_log_write(&connection, "mg_kdx", 1, KDX_LOG_DETAIL, "x");
    char name[64];
    // Process and thread id follow the configured name as eight upper-case hexadecimal digits
    // each, so process 4660 gives ".00001234" first. The thread's part is the kernel's id from
    // gettid, not the pthread handle.
    std::snprintf(name, sizeof name, "backend.log.%08X.%08X", static_cast<unsigned>(getpid()),
                  static_cast<unsigned>(gettid()));
    EXPECT_TRUE(std::filesystem::exists(dir / name));
    EXPECT_FALSE(std::filesystem::exists(dir / "backend.log"));
}

// What someone else may have put at the log's name beforehand is never
// written to, and never waited on: the line is lost instead.
TEST_F(LogWriter, ALogNameTakenBeforehandIsNotWrittenTo) {
    const std::filesystem::path log = dir / "backend.log";
    const std::filesystem::path target = dir / "target";
    int reader = -1; // the read end a FIFO case holds open
    const struct {
        const char* name;
        std::function<bool()> prepare; // false: cannot be set up by this user
    } cases[] = {
        {"a symbolic link", [&] { return std::filesystem::create_symlink(target, log), true; }},
        {"a second name of another file", [&] { return std::filesystem::create_hard_link(target, log), true; }},
        {"a file of another user",
         [&] {
             std::filesystem::copy_file(target, log);
             // Giving a file away usually takes privileges; where chown fails, the case reports
             // false and is skipped. A group of -1 leaves the group unchanged.
             return chown(log.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0;
         }},
        {"a folder", [&] { return std::filesystem::create_directory(log); }},
        {"a FIFO nobody reads", [&] { return mkfifo(log.c_str(), 0600) == 0; }},
        {"a FIFO with a reader",
         [&] {
             if (mkfifo(log.c_str(), 0600) != 0) return false;
             // O_NONBLOCK lets the read end open without waiting for a writer. With a reader
             // present, a non-blocking open for writing succeeds as well, so here the writer
             // cannot rely on that open failing.
             reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
             return reader >= 0;
         }},
        {"a FIFO of another user",
         [&] {
             return mkfifo(log.c_str(), 0666) == 0 && chown(log.c_str(), geteuid() + 1, static_cast<gid_t>(-1)) == 0;
         }},
    };
    connection.log_mask = 0x1F;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A skipped case leaves the loop body before the cleanup at its end, so leftovers such as
        // a copy that could not be given away are cleared here.
        std::filesystem::remove_all(log);
        // The temporary stream closes at the end of this statement, so the text is on file before
        // prepare() links or copies it.
        std::ofstream(target) << "kept\n";
        if (!c.prepare()) continue;
        kdx_log_write(&connection, "mg_kdx", 1, KDX_LOG_ERROR, "not here");
        EXPECT_NE(kdx_log_refusal(&connection), "") << "connecting warns of it";
        EXPECT_EQ(contents(target), "kept\n");
        // The check follows links, so it covers the link and copy cases. It also keeps contents()
        // away from a FIFO, where opening for reading would wait for a writer.
        if (std::filesystem::is_regular_file(log)) {
            EXPECT_EQ(contents(log), "kept\n");
        }
        if (reader >= 0) {
            char byte;
            // One byte read would mean the line got through; 0 is end of file and -1 means no data
            // or an error.
            EXPECT_LE(read(reader, &byte, 1), 0) << "written to the FIFO";
            close(reader);
            // Later cases without a reader would otherwise read from and close a stale descriptor.
            reader = -1;
        }
        std::filesystem::remove_all(log);
        std::filesystem::remove(target);
    }
}

TEST_F(LogWriter, AFileThatCannotBeOpenedLosesOnlyTheLine) {
    use_file(dir / "missing" / "backend.log");
    connection.log_mask = 0x1F;
    kdx_log_write(&connection, "mg_kdx", 1, KDX_LOG_ERROR, "lost");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    EXPECT_EQ(kdx_log_refusal(&connection), "No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    const std::filesystem::path target = dir / "target";
    std::ofstream(target) << "kept\n";
    std::filesystem::create_symlink(target, dir / "linked.log");
    use_file(dir / "linked.log");
    // Nothing was written under this name first, so the refusal comes from examining the path
    // itself, not from remembering a failed write.
    EXPECT_EQ(kdx_log_refusal(&connection), "it is a symbolic link");
    // The path still names the link; the empty mask alone turns the answer into "".
    connection.log_mask = 0;
    EXPECT_EQ(kdx_log_refusal(&connection), "") << "no log, nothing refused";
}

} // namespace
