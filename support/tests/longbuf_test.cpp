// Long buffers: values in memory up to a threshold, in hidden temporary
// files past it, handed out piece by piece as SQLGetData does.
#include "tvsupp.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Drives long buffers through appending, reading in pieces, cloning and release, and checks both
// the bytes and the temporary files behind them. The fixture points the configuration at a private
// blob folder and gives each test a fresh memory handle, which owns the buffers made from it. A
// value is appended, rewound and then read, since reads go on from a position kept in the buffer.
// Whether a value has a file is seen from its descriptor and from the process's entries in
// /proc/self/fd, so these tests need Linux.
constexpr int32_t SQL_NTS_ = -3;
constexpr int32_t LONGVARCHAR = -1;
constexpr int32_t LONGVARBINARY = -4;

// An unreadable link gives an empty string instead of an exception. For a file that is open but
// has no name left, the kernel appends "(deleted)" to the target.
std::string fd_target(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::error_code ec;
    return fs::read_symlink(link, ec).string();
}

// Descriptor numbers are reused, so the answer means something only while no other file has been
// opened since the one in question was closed.
bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The iterator's own descriptor on the directory is counted too. It adds the same amount to each
// call, so differences between two counts are right.
size_t open_fd_count() {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) n += entry.is_symlink() ? 1 : 0;
    return n;
}

// Long enough to need a file.
constexpr size_t past_memory = TV_LONG_MEMORY_LIMIT + 1;

class LongBuffer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char pattern[] = "/tmp/tvlbXXXXXX";
        dir = mkdtemp(pattern);
        fs::create_directory(dir / "blobs");
        config_file = dir / "configuration.ini";
        set_blob_path((dir / "blobs").string());
        // Set before SetUp opens the registry, so that the tests read this file and not the
        // machine's own configuration.
        setenv("TVMG_CONFIG_FILE", config_file.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    // Rewrites the whole file. A registry handle that is already open picks up the new path, which
    // the test with the missing folder depends on.
    static void set_blob_path(const std::string& path) {
        std::ofstream out(config_file);
        out << "[SOFTWARE\\Tervale SQL Engine\\Configuration\\System\\default]\nblob_path=" << path << "\n";
    }

    void SetUp() override {
        mem = tv_mem_alloc_handle(nullptr);
        config = open_registry();
    }
    // Releasing the handle frees the buffers still in it and closes their files. The path is
    // written back because one test changes it.
    void TearDown() override {
        tv_mem_release_handle(mem);
        close_registry(config);
        set_blob_path((dir / "blobs").string());
    }

    // Returns a buffer owned by mem and ready to be read from its first byte. The length is passed
    // explicitly, so zero bytes in the value would be kept. On failure it returns null, as an
    // ASSERT cannot be used in a function that returns a value.
    long_buffer* make(int32_t sql_type, const std::string& bytes) {
        long_buffer* b = allocate_long_buffer(mem, 0, 0, config, sql_type);
        EXPECT_NE(b, nullptr);
        if (!b) return nullptr;
        EXPECT_EQ(append_to_long_buffer(b, bytes.data(), static_cast<int32_t>(bytes.size())), 0);
        rewind_long_buffer(b);
        return b;
    }

    // Byte i depends on i alone, so a shorter pattern is a prefix of a longer one and lost or
    // misplaced bytes show up.
    static std::string pattern(size_t n) {
        std::string s(n, '\0');
        for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
        return s;
    }

    static fs::path dir;
    static fs::path config_file;
    mem_handle* mem = nullptr;
    registry_handle* config = nullptr;
};

fs::path LongBuffer::dir;
fs::path LongBuffer::config_file;

// The length is what remained before the call, not what the call delivered, as SQLGetData reports
// it.
struct Piece {
    int result;
    int32_t length;
    int32_t bytes; // bytes the piece carries
};

TEST_F(LongBuffer, HandsOutPiecesLikeGetData) {
    struct Case {
        const char* name;
        int32_t is_binary;
        std::vector<Piece> pieces;
    };
    // Text gives one byte of the 1024 to the terminator: 2500 - 1023 = 1477, then 1477 - 1023 =
    // 454. Binary data uses the full 1024: 2500, 1476, 452. Reads past the end keep returning 0
    // with length 0.
    const std::vector<Case> cases = {
        {"text", 0, {{1, 2500, 1023}, {1, 1477, 1023}, {0, 454, 454}, {0, 0, 0}, {0, 0, 0}}},
        {"binary", 1, {{1, 2500, 1024}, {1, 1476, 1024}, {0, 452, 452}, {0, 0, 0}}},
    };
    const std::string value = pattern(2500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        long_buffer* b = make(c.is_binary ? LONGVARBINARY : LONGVARCHAR, value);
        ASSERT_NE(b, nullptr);
        std::string got;
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            SCOPED_TRACE("piece " + std::to_string(i + 1));
            // One byte more than the size passed to the call, as a guard against an overrun.
            char out[1025];
            std::memset(out, '#', sizeof out);
            int32_t length = -99;
            EXPECT_EQ(extract_from_long_buffer(b, out, 1024, &length, c.is_binary), c.pieces[i].result);
            EXPECT_EQ(length, c.pieces[i].length);
            got.append(out, static_cast<size_t>(c.pieces[i].bytes));
            if (!c.is_binary) EXPECT_EQ(out[c.pieces[i].bytes], '\0') << "text is terminated";
            else EXPECT_EQ(out[1024], '#') << "binary fills no more than the buffer";
        }
        EXPECT_EQ(got, value);

        rewind_long_buffer(b);
        char again[8];
        int32_t length = 0;
        // Eight bytes take seven characters and the terminator, so the result is 1 for more to
        // come.
        EXPECT_EQ(extract_from_long_buffer(b, again, sizeof again, &length, 0), 1);
        EXPECT_EQ(length, 2500);
        EXPECT_EQ(std::string(again), value.substr(0, 7));
        // Five characters remain from 2495 on, which fit the eight bytes with their terminator.
        EXPECT_EQ(position_long_buffer(b, 2495), 2495);
        EXPECT_EQ(extract_from_long_buffer(b, again, sizeof again, &length, 0), 0);
        EXPECT_EQ(std::string(again), value.substr(2495));
    }
}

TEST_F(LongBuffer, NullAndZeroLengthReads) {
    long_buffer* null_value = make(LONGVARCHAR, "");
    // The flag is set directly on an empty value, because null is a state of its own and not a
    // length of zero.
    null_value->is_null = 1;
    char out[16];
    int32_t length = 0;
    EXPECT_EQ(extract_from_long_buffer(null_value, out, sizeof out, &length, 0), 0);
    EXPECT_EQ(length, -1);
    // The null is handed out once, with length -1; the next read returns 100, which is ODBC's
    // SQL_NO_DATA. Reading does not clear the flag.
    EXPECT_EQ(extract_from_long_buffer(null_value, out, sizeof out, &length, 0), 100);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(is_long_buffer_null(null_value), 1);

    long_buffer* b = make(LONGVARCHAR, "hello");
    std::memset(out, '#', sizeof out);
    // A size of 0 asks for the length. Nothing is written and the position stays put, which is why
    // the last read still gets the whole "hello".
    EXPECT_EQ(extract_from_long_buffer(b, out, 0, &length, 0), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(out[0], '#');
    char16_t wide[8] = {u'#'};
    EXPECT_EQ(extract_from_long_nbuffer(b, wide, 0, &length, 0), 0);
    EXPECT_EQ(length, 5);
    EXPECT_EQ(wide[0], u'#');
    EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, &length, 0), 0);
    EXPECT_STREQ(out, "hello");
}

TEST_F(LongBuffer, WidePiecesCountCharacters) {
    // The byte 0xE9 is one character and must come out as U+00E9. The escape ends there because x
    // is not a hexadecimal digit.
    long_buffer* b = make(LONGVARCHAR, "Ab\xe9xyz");
    char16_t out[4];
    int32_t length = 0;
    // The size counts characters and not bytes: four leave room for three and a terminator, so 6
    // remain before the first read and 3 before the second.
    EXPECT_EQ(extract_from_long_nbuffer(b, out, 4, &length, 0), 1);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::u16string(out), std::u16string(u"Ab\u00e9"));
    EXPECT_EQ(extract_from_long_nbuffer(b, out, 4, &length, 0), 0);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::u16string(out), std::u16string(u"xyz"));
}

TEST_F(LongBuffer, AppendsPiecesAndRefusesWhatItCannotStore) {
    long_buffer* b = allocate_long_buffer(mem, 3, 2, config, LONGVARCHAR);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->cookie, 3);
    EXPECT_EQ(b->column, 2);
    EXPECT_EQ(append_to_long_buffer(b, "first ", SQL_NTS_), 0);
    // The explicit length of 6 leaves the exclamation mark out, and the refused append below adds
    // nothing, so the total is 6 + 6 = 12.
    EXPECT_EQ(append_to_long_buffer(b, "second!", 6), 0);
    EXPECT_EQ(append_to_long_buffer(b, "", 0), 0);
    EXPECT_EQ(append_to_long_buffer(b, "x", -5), -1);
    EXPECT_EQ(long_buffer_length(b), 12);
    rewind_long_buffer(b);
    char out[32];
    int32_t length = 0;
    EXPECT_EQ(extract_from_long_buffer(b, out, sizeof out, &length, 0), 0);
    EXPECT_STREQ(out, "first second");

    // A 32-bit length cannot count past 2 GiB; such a piece is refused whole.
    b->total_length = INT32_MAX - 2;
    // The total was set by hand to avoid writing 2 GiB. Three more bytes would bring it to one
    // past INT32_MAX.
    EXPECT_EQ(append_to_long_buffer(b, "abc", 3), -1);
    EXPECT_EQ(b->total_length, INT32_MAX - 2);

    long_buffer* bin = allocate_long_buffer(mem, 0, 0, config, LONGVARBINARY);
    // Binary data may contain zero bytes, so a length found by searching for a terminator is
    // refused.
    EXPECT_EQ(append_to_long_buffer(bin, "abc", SQL_NTS_), -1);
}

TEST_F(LongBuffer, FileIsHiddenAndGoneWhenReleased) {
    const fs::path blobs = dir / "blobs";
    // The prefix only makes the value longer than past_memory, so both buffers are sure to have a
    // file.
    long_buffer* b = make(LONGVARCHAR, "secret" + pattern(past_memory));
    long_buffer* c = make(LONGVARCHAR, "other" + pattern(past_memory));
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    const int fd = b->file;
    ASSERT_NE(fd, TV_INVALID_FILE);

    // The file has lost its name while its descriptor is still open, so the system reclaims it on
    // close, even if the process dies.
    EXPECT_TRUE(fs::is_empty(blobs)) << "no name in the folder";
    const std::string target = fd_target(fd);
    EXPECT_EQ(target.rfind(blobs.string() + "/", 0), 0u) << target;
    EXPECT_NE(target.find("(deleted)"), std::string::npos) << target;

    // Nominal names: "<folder>/blob<pid><counter>.tmp", counters one apart.
    char expected[64];
    std::snprintf(expected, sizeof expected, "/blob%05x", static_cast<unsigned>(getpid()));
    const std::string name = b->file_name;
    EXPECT_EQ(name.rfind(blobs.string() + expected, 0), 0u) << name;
    const std::string next = c->file_name;
    // The last nine characters are five hexadecimal digits and ".tmp". The counters differ by one
    // only if no other file is made between the two values.
    const auto counter = [](const std::string& n) { return std::stoul(n.substr(n.size() - 9, 5), nullptr, 16); };
    EXPECT_EQ(counter(next), counter(name) + 1) << name << " then " << next;

    // This is the sole reference, so freeing it closes the file at once. For the second buffer,
    // releasing the whole handle does the same.
    tv_mem_free(mem, b);
    EXPECT_FALSE(fd_open(fd));
    const int other = c->file;
    tv_mem_release_handle(mem);
    // TearDown releases mem, so it needs a live handle in place of the one just released.
    mem = tv_mem_alloc_handle(nullptr);
    EXPECT_FALSE(fd_open(other));
    EXPECT_TRUE(fs::is_empty(blobs));
}

TEST_F(LongBuffer, BlobPathWithOrWithoutTrailingSeparator) {
    const fs::path blobs = dir / "blobs";
    // A trailing backslash counts as a separator here as well and must not become part of the
    // folder's name.
    for (const std::string& setting : {blobs.string(), blobs.string() + "/", blobs.string() + "\\"}) {
        SCOPED_TRACE("blob_path " + setting);
        set_blob_path(setting);
        long_buffer* b = make(LONGVARCHAR, pattern(past_memory));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(fs::path(fd_target(b->file)).parent_path(), blobs);
        EXPECT_EQ(fs::path(b->file_name).parent_path(), blobs);
    }
    // Without a folder for its file a value stays as it was, short of the
    // piece that would need one.
    set_blob_path((dir / "missing").string());
    // Allocation works without the folder, which is first needed when the value grows past the
    // threshold.
    long_buffer* b = allocate_long_buffer(mem, 0, 0, config, LONGVARCHAR);
    ASSERT_NE(b, nullptr);
    const std::string held = pattern(TV_LONG_MEMORY_LIMIT);
    EXPECT_EQ(append_to_long_buffer(b, held.data(), static_cast<int32_t>(held.size())), 0);
    EXPECT_EQ(append_to_long_buffer(b, "x", 1), -1);
    EXPECT_EQ(long_buffer_length(b), TV_LONG_MEMORY_LIMIT);
    rewind_long_buffer(b);
    std::string back(held.size(), '\0');
    // Asking for one byte more than is held returns what there is, which shows that the refused
    // byte left no trace.
    EXPECT_EQ(read_from_long_buffer(b, back.data(), static_cast<int32_t>(back.size()) + 1), TV_LONG_MEMORY_LIMIT);
    EXPECT_EQ(back, held);
}

TEST_F(LongBuffer, CloneInAnotherHandleSharesNothing) {
    long_buffer* source = make(LONGVARCHAR, "0123456789");
    char out[8];
    int32_t length = 0;
    // Four bytes take three characters and the terminator, so the position is 3 when the clone is
    // made, and the clone starts from there.
    ASSERT_EQ(extract_from_long_buffer(source, out, 4, &length, 0), 1); // "012" handed out

    mem_handle* other = tv_mem_alloc_handle(nullptr);
    long_buffer* copy = clone_long_buffer(source, other);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, source);
    EXPECT_EQ(copy->read_position, 3);
    EXPECT_EQ(long_buffer_length(copy), 10);

    // Reading and writing the copy moves and changes nothing of the source.
    EXPECT_EQ(extract_from_long_buffer(copy, out, sizeof out, &length, 0), 0);
    EXPECT_STREQ(out, "3456789");
    // An append goes to the end of the value wherever the read position stands; the source still
    // continues with "345".
    EXPECT_EQ(append_to_long_buffer(copy, "ABC", 3), 0);
    EXPECT_EQ(extract_from_long_buffer(source, out, 4, &length, 0), 1);
    EXPECT_STREQ(out, "345");
    EXPECT_EQ(long_buffer_length(source), 10);
    EXPECT_EQ(append_to_long_buffer(source, "xyz", 3), 0);

    // The copy outlives its source.
    tv_mem_free(mem, source);
    rewind_long_buffer(copy);
    char all[32];
    EXPECT_EQ(extract_from_long_buffer(copy, all, sizeof all, &length, 0), 0);
    EXPECT_STREQ(all, "0123456789ABC");
    // TearDown knows nothing of this handle, so the test releases it.
    tv_mem_release_handle(other);
}

TEST_F(LongBuffer, CloneInSameHandleIsOneMoreReference) {
    const std::string value = "shared" + pattern(past_memory);
    long_buffer* b = make(LONGVARCHAR, value);
    // Within one handle no bytes are copied: the same pointer comes back and has to be freed once
    // for each reference.
    ASSERT_EQ(clone_long_buffer(b, mem), b);
    const int fd = b->file;
    ASSERT_NE(fd, TV_INVALID_FILE);
    tv_mem_free(mem, b);
    // The first free drops one of two references, so the file stays open and the value readable;
    // the second one closes it.
    EXPECT_TRUE(fd_open(fd));
    std::string out(value.size() + 1, '#');
    int32_t length = 0;
    EXPECT_EQ(extract_from_long_buffer(b, out.data(), static_cast<int32_t>(out.size()), &length, 0), 0);
    EXPECT_EQ(out.substr(0, value.size()), value);
    tv_mem_free(mem, b);
    EXPECT_FALSE(fd_open(fd));
}

// Values up to the threshold keep no file, whatever pieces build them;
// past it, one file per value that lives as long as the value. Read back
// they are the bytes appended, across the move and across a clone.
TEST_F(LongBuffer, FileOnlyPastTheThreshold) {
    constexpr int32_t limit = TV_LONG_MEMORY_LIMIT;
    struct Case {
        const char* name;
        std::vector<int32_t> pieces;
        bool file;
    };
    // A value of exactly the limit stays in memory and one byte more needs a file. Pieces of limit
    // - 3 and 4 add up to limit + 1, so the last one straddles the border.
    const std::vector<Case> cases = {
        {"empty", {}, false},
        {"one byte", {1}, false},
        {"the threshold whole", {limit}, false},
        {"the threshold in pieces", {1000, limit - 1000}, false},
        {"one past, whole", {limit + 1}, true},
        {"one past, the last piece crossing", {limit - 3, 4}, true},
        {"the threshold, then a byte", {limit, 1}, true},
        {"many pieces far past", {limit / 2, limit, limit, 17}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Counted before the handles exist, so the final comparison covers the files of the
        // original and of its clone.
        const size_t before = open_fd_count();
        mem_handle* values = tv_mem_alloc_handle(nullptr);
        long_buffer* b = allocate_long_buffer(values, 0, 0, config, LONGVARBINARY);
        ASSERT_NE(b, nullptr);
        std::string all;
        for (const int32_t n : c.pieces) {
            // Continues the pattern where the value stands. After 1000 bytes the next piece starts
            // with 'm', since 1000 % 26 is 12, so pieces stored in the wrong place are noticed.
            const std::string piece = pattern(static_cast<size_t>(n) + all.size()).substr(all.size());
            ASSERT_EQ(append_to_long_buffer(b, piece.data(), n), 0);
            all += piece;
        }
        EXPECT_EQ(b->file != TV_INVALID_FILE, c.file);
        EXPECT_EQ(open_fd_count(), before + (c.file ? 1 : 0));
        EXPECT_EQ(long_buffer_length(b), static_cast<int32_t>(all.size()));

        mem_handle* other = tv_mem_alloc_handle(nullptr);
        long_buffer* copy = clone_long_buffer(b, other);
        ASSERT_NE(copy, nullptr);
        // A clone in another handle has a file of its own, or none, by the same threshold.
        EXPECT_EQ(copy->file != TV_INVALID_FILE, c.file);
        for (long_buffer* x : {b, copy}) {
            rewind_long_buffer(x);
            std::string back(all.size() + 8, '#');
            int32_t length = 0;
            EXPECT_EQ(extract_from_long_buffer(x, back.data(), static_cast<int32_t>(back.size()), &length, 1), 0);
            EXPECT_EQ(length, static_cast<int32_t>(all.size()));
            EXPECT_TRUE(back.compare(0, all.size(), all) == 0);
            EXPECT_EQ(position_long_buffer(x, static_cast<int32_t>(all.size() / 2)),
                      static_cast<int32_t>(all.size() / 2));
            char tail[4] = {};
            // Near the end fewer than three bytes may remain: the empty value gives 0, and the
            // one-byte value, positioned at 1 / 2 = 0, gives 1.
            const int32_t want = static_cast<int32_t>(std::min<size_t>(3, all.size() - all.size() / 2));
            EXPECT_EQ(read_from_long_buffer(x, tail, 3), want);
            EXPECT_EQ(std::string(tail, static_cast<size_t>(want)), all.substr(all.size() / 2, 3));
        }
        tv_mem_release_handle(values);
        tv_mem_release_handle(other);
        EXPECT_EQ(open_fd_count(), before) << "a value's file goes with it";
    }
}

// The loader fills one buffer with each row's value in turn, so a buffer
// keeps the file one long value made; the copies a query keeps of the short
// values after it need none.
TEST_F(LongBuffer, ShortValueCopiedFromABufferWithAFileTakesNoFile) {
    long_buffer* loader = make(LONGVARCHAR, pattern(past_memory));
    ASSERT_NE(loader->file, TV_INVALID_FILE);
    for (const std::string& value : {std::string("abc"), std::string(), pattern(TV_LONG_MEMORY_LIMIT)}) {
        SCOPED_TRACE(value.size());
        // Emptying the buffer this way resets the length but keeps the file, which is the state a
        // reused loader buffer is in.
        loader->total_length = 0;
        rewind_long_buffer(loader);
        ASSERT_EQ(append_to_long_buffer(loader, value.data(), static_cast<int32_t>(value.size())), 0);
        rewind_long_buffer(loader);
        // Counted after the loader has its file, so any increase would come from the copy.
        const size_t before = open_fd_count();
        mem_handle* rows = tv_mem_alloc_handle(nullptr);
        long_buffer* copy = clone_long_buffer(loader, rows);
        ASSERT_NE(copy, nullptr);
        // The length of the value decides, not whether the source has a file; the last value,
        // exactly at the limit, still fits in memory.
        EXPECT_EQ(copy->file, TV_INVALID_FILE);
        EXPECT_EQ(open_fd_count(), before);
        std::string back(value.size() + 1, '#');
        int32_t length = 0;
        EXPECT_EQ(extract_from_long_buffer(copy, back.data(), static_cast<int32_t>(back.size()), &length, 0), 0);
        EXPECT_EQ(length, static_cast<int32_t>(value.size()));
        EXPECT_EQ(back.substr(0, value.size()), value);
        tv_mem_release_handle(rows);
    }
}

TEST_F(LongBuffer, FileFunctions) {
    char name[TV_TEMP_NAME_LIMIT + 1];
    tv_file f = open_buffer(config, name, sizeof name);
    ASSERT_NE(f, TV_INVALID_FILE);
    EXPECT_EQ(file_write("abcdef", 6, f), 6);
    EXPECT_EQ(file_seek(f, 2), 2);
    char out[8] = {};
    // Six bytes from position 2 leave four, so a request for eight reads short. The zeroed array
    // supplies the terminator.
    EXPECT_EQ(file_read(out, 8, f), 4);
    EXPECT_STREQ(out, "cdef");
    // A read at an offset leaves the position where it was, and reads short
    // only at the end of the file.
    EXPECT_EQ(file_seek(f, 1), 1);
    char at[8] = {};
    EXPECT_EQ(file_read_at(at, 3, f, 2), 3);
    EXPECT_STREQ(at, "cde");
    EXPECT_EQ(file_read_at(at, 8, f, 4), 2);
    // Offset 6 is the end of the file and gives 0; the result -1 is kept for bad arguments, as in
    // the next two calls.
    EXPECT_EQ(file_read_at(at, 8, f, 6), 0);
    EXPECT_EQ(file_read_at(at, 2, f, -1), -1);
    EXPECT_EQ(file_read_at(nullptr, 2, f, 0), -1);
    std::memset(out, 0, sizeof out);
    // The position is still 1 from the seek above, although the reads at an offset went elsewhere.
    EXPECT_EQ(file_read(out, 2, f), 2);
    EXPECT_STREQ(out, "bc");
    struct stat st;
    ASSERT_EQ(fstat(f, &st), 0);
    // Readable and writable by the owner alone, as the file holds users' data in a folder others
    // may reach.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(file_close(f), 0);
    EXPECT_FALSE(fd_open(f));
}

} // namespace
