// Record spill files: records written and read back through the slots and
// across evictions, the hidden temporary file, reset, refusals, the
// process-wide slot count, and spill files used at once on several threads.
#include "rsfileio.h"
#include "handle_fixture.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// A record whose every byte tells its record number and a generation.
std::vector<char> image(int32_t size, int64_t record, int generation = 0) {
    // Byte i is record * 31 + i * 7 + generation * 13, cut to eight bits: byte 2 of record 1 is 31
    // + 14 = 45, and 58 in generation 1. Records 256 apart share an image, so a comparison tells
    // two records apart only when their numbers differ modulo 256.
    std::vector<char> bytes(static_cast<size_t>(size));
    for (int32_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((record * 31 + i * 7 + generation * 13) & 0xFF);
    return bytes;
}

std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    // A directory that cannot be opened gives the same empty list as one with nothing in it.
    if (DIR* d = opendir(directory.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Fixture giving each test its own work directory and an open connection whose keywords name it.
// The public members exist for wrong_slot_counts, a free function that cannot reach the protected
// ones.
class SpillFile : public ::testing::Test, protected TestHandles {
protected:
    Connection* c = nullptr;
    std::string directory;

    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/rsfileXXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable,
        // null-terminated copy of the pattern.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        directory = name.data();
        // A fatal failure inside a helper only leaves that helper; this wrapper makes SetUp stop
        // too, before dbc is used.
        ASSERT_NO_FATAL_FAILURE(open_handles());
        c = static_cast<Connection*>(dbc);
        set_keywords(("WORK_DIR_PATH=" + directory).c_str());
    }
    void TearDown() override {
        close_handles_checked();
        // rmdir succeeds only on an empty directory, so every test that gets here also checks that
        // no spill file was left behind.
        EXPECT_EQ(rmdir(directory.c_str()), 0) << "left in the work directory: " << entries_of(directory).size();
    }
    // The connection's keywords, as connecting leaves them.
    void set_keywords(const char* text) {
        // The list comes from the connection's own memory and replaces the one attributes pointed
        // to. Keywords are therefore not merged: a text without WORK_DIR_PATH leaves the
        // connection with no such keyword in its list.
        con_str* list = static_cast<con_str*>(tv_mem_alloc(c->memory, sizeof(con_str)));
        init_con_str(list);
        ASSERT_EQ(parse_connection_string(list, c->memory, text, SQL_NTS, 0), 0);
        c->attributes = list;
    }
public:
    void use_keywords(const char* text) { set_keywords(text); }
    Connection* connection() { return c; }

protected:
    // Writes one whole record through the slots. The ASSERT ends only this helper, so the calling
    // test carries on after a failure.
    static void write_record(RSFile* f, int64_t record, int generation = 0) {
        std::vector<char> bytes = image(f->record_size, record, generation);
        rs_file_seek(f, record);
        ASSERT_EQ(rs_file_write(bytes.data(), f->record_size, f), f->record_size) << "record " << record;
    }
    static void expect_record(RSFile* f, int64_t record, int generation = 0) {
        std::vector<char> bytes(static_cast<size_t>(f->record_size));
        rs_file_seek(f, record);
        ASSERT_EQ(rs_file_read(bytes.data(), f->record_size, f), f->record_size) << "record " << record;
        // Comparing inside EXPECT_TRUE makes a mismatch print the record number instead of two
        // byte vectors.
        EXPECT_TRUE(bytes == image(f->record_size, record, generation)) << "record " << record;
    }
    // What the file holds at a record's place.
    static std::vector<char> on_disk(RSFile* f, int64_t record) {
        std::vector<char> bytes(static_cast<size_t>(f->record_size));
        // Reads the descriptor directly, past the slots, so it shows what an eviction really
        // wrote. Records lie back to back: with 64-byte records, record 3 starts at byte 192.
        // pread leaves the descriptor's own position alone.
        EXPECT_EQ(pread(f->file, bytes.data(), bytes.size(), record * f->record_size),
                  static_cast<ssize_t>(bytes.size()));
        return bytes;
    }
};

TEST_F(SpillFile, NoFileUntilASlotIsReused) {
    RSFile* f = rs_open_file(64, c);
    ASSERT_NE(f, nullptr);
    const int32_t n = f->slot_count;
    // Records 0 to n - 1 fill the n slots without displacing each other, so neither writing nor
    // reading them back may create the file.
    for (int64_t r = 0; r < n; ++r) write_record(f, r);
    EXPECT_EQ(f->file, TV_INVALID_FILE);
    for (int64_t r = 0; r < n; ++r) expect_record(f, r);
    EXPECT_EQ(f->file, TV_INVALID_FILE);

    // Record n takes slot 0: record 0 goes to the file first.
    write_record(f, n);
    ASSERT_NE(f->file, TV_INVALID_FILE);
    EXPECT_TRUE(on_disk(f, 0) == image(64, 0));
    // Reading record 0 puts record n back in the file before taking slot 0.
    expect_record(f, 0);
    EXPECT_TRUE(on_disk(f, n) == image(64, n));
    expect_record(f, n);

    // Hidden, private, and nowhere in the work directory.
    struct stat st {};
    ASSERT_EQ(fstat(f->file, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A link count of zero means no directory entry names the file. The open descriptor alone
    // keeps it alive, and the system frees it on close, even if the process dies.
    EXPECT_EQ(st.st_nlink, 0u);
    EXPECT_TRUE(entries_of(directory).empty());
    // The number is copied out so it can still be tested once f is closed; fcntl then fails
    // because the descriptor is no longer open.
    const int fd = f->file;
    EXPECT_EQ(rs_close_file(f), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// A write to a slot that was clean after a read has to mark it as changed again. If it did not,
// reading record n would drop generation 1 without saving it, and the last read would bring back
// generation 0 from the file.
TEST_F(SpillFile, ARecordRewrittenAfterAReadIsNotLost) {
    RSFile* f = rs_open_file(48, c);
    ASSERT_NE(f, nullptr);
    const int32_t n = f->slot_count;
    for (int64_t r = 0; r <= n; ++r) write_record(f, r); // record 0 now only in the file
    expect_record(f, 0);                                  // clean in slot 0
    write_record(f, 0, 1);                                // rewritten in place
    expect_record(f, n);                                  // displaces it
    expect_record(f, 0, 1);
    // A part of a record can be read on its own.
    std::vector<char> piece(8);
    // Each read moves the offset within the record, 0 to 8 and then 8 to 16, so the second piece
    // must equal bytes 8 to 15. Unlike a write, a read leaves current_record where it was.
    rs_file_seek(f, n);
    ASSERT_EQ(rs_file_read(piece.data(), 8, f), 8);
    ASSERT_EQ(rs_file_read(piece.data(), 8, f), 8);
    std::vector<char> whole = image(48, n);
    EXPECT_TRUE(std::equal(piece.begin(), piece.end(), whole.begin() + 8));
    EXPECT_EQ(f->current_record, n);
    rs_close_file(f);
}

TEST_F(SpillFile, ManyRecordsAcrossManyEvictions) {
    // The 5000 records take 5,000,000 bytes in the file, and a size that is no power of two
    // exposes offsets worked out by shifting or rounding.
    const int32_t size = 1000; // not a power of two
    const int64_t count = 5000;
    RSFile* f = rs_open_file(size, c);
    ASSERT_NE(f, nullptr);
    for (int64_t r = 0; r < count; ++r) write_record(f, r);
    std::vector<int64_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    // A fixed seed gives the same order on each run with the same library, so a failure can be
    // repeated.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int64_t r : order) expect_record(f, r);
    // Every other record written again, out of order.
    for (int64_t r : order)
        if (r % 2) write_record(f, r, 1);
    // The remainder doubles as the expected generation: odd records were rewritten as generation
    // 1, even ones still hold generation 0.
    for (int64_t r = count - 1; r >= 0; --r) expect_record(f, r, r % 2);
    rs_close_file(f);
}

// A write advances both the record and the offset. After the first one the position is record 1,
// offset 8, so the second fills bytes 8 to 15 of record 1 and leaves current_record at 2.
TEST_F(SpillFile, ConsecutiveWritesFillConsecutiveRecords) {
    RSFile* f = rs_open_file(16, c);
    ASSERT_NE(f, nullptr);
    std::vector<char> first = image(16, 0), second = image(16, 1);
    rs_file_seek(f, 0);
    ASSERT_EQ(rs_file_write(first.data(), 8, f), 8);
    // The next write goes to the following record, at the advanced offset.
    ASSERT_EQ(rs_file_write(second.data() + 8, 8, f), 8);
    EXPECT_EQ(f->current_record, 2);
    std::vector<char> back(8);
    // Seeking returns the offset to 0. Bytes 0 to 7 of record 1 were never written here, so the
    // first read only steps over them and its content is not compared.
    rs_file_seek(f, 1);
    ASSERT_EQ(rs_file_read(back.data(), 8, f), 8);
    ASSERT_EQ(rs_file_read(back.data(), 8, f), 8);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), second.begin() + 8));
    rs_close_file(f);
}

TEST_F(SpillFile, ResetStartsAgainOverTheSameFile) {
    RSFile* f = rs_open_file(32, c);
    ASSERT_NE(f, nullptr);
    // Three times the slot count forces evictions, so the file exists before the reset and holds
    // older images of the low records.
    const int64_t count = 3 * f->slot_count;
    for (int64_t r = 0; r < count; ++r) write_record(f, r);
    const int fd = f->file;
    rs_file_reset(f);
    EXPECT_EQ(f->current_record, 0);
    EXPECT_EQ(f->file, fd);
    // Generation 2 differs from the generation 0 images already spilled, so a stale copy coming
    // back from the file would be noticed.
    for (int64_t r = 0; r < 3; ++r) write_record(f, r, 2);
    for (int64_t r = 0; r < 3; ++r) expect_record(f, r, 2);
    rs_close_file(f);
}

TEST_F(SpillFile, TransfersOutsideARecordAreRefused) {
    EXPECT_EQ(rs_open_file(0, c), nullptr);
    EXPECT_EQ(rs_open_file(-5, c), nullptr);
    RSFile* f = rs_open_file(16, c);
    ASSERT_NE(f, nullptr);
    char bytes[32] = {};
    struct refusal {
        int64_t record, offset;
        int32_t count;
        bool write;
    };
    // With 16-byte records a transfer needs a record of at least 0, a count of at least 0, and
    // offset + count no greater than 16. Several cases miss by a single byte: 8 + 9, 16 + 1 and 12
    // + 5 each give 17.
    const std::vector<refusal> cases = {
        {0, 0, 17, true}, {0, 8, 9, true}, {0, 16, 1, true}, {-1, 0, 4, true}, {0, 0, -1, true},
        {0, 0, 17, false}, {0, 12, 5, false}, {-3, 0, 4, false},
    };
    // Record 0 gets a known image first. The refused writes offer only zeros, which differ from
    // that image from byte 1 on (7), so a partial write would show in the final check.
    write_record(f, 0);
    for (const refusal& t : cases) {
        SCOPED_TRACE(testing::Message() << (t.write ? "write" : "read") << " of " << t.count << " bytes at "
                                        << t.offset << " in record " << t.record);
        // The position is set by hand because rs_file_seek takes only a record number and could
        // not give the offsets these cases need.
        f->current_record = t.record;
        f->record_offset = t.offset;
        // Cleared so that EINVAL can only have been set by the call below.
        errno = 0;
        int32_t rc = t.write ? rs_file_write(bytes, t.count, f) : rs_file_read(bytes, t.count, f);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(errno, EINVAL);
    }
    expect_record(f, 0); // untouched
    rs_close_file(f);
}

TEST_F(SpillFile, AMissingWorkDirectoryFailsTheEvictionAndLosesNothing) {
    // Opening still succeeds with this path, and so do the first n writes, because the directory
    // is not needed until a slot must be emptied.
    set_keywords(("WORK_DIR_PATH=" + directory + "/missing").c_str());
    RSFile* f = rs_open_file(24, c);
    ASSERT_NE(f, nullptr);
    const int32_t n = f->slot_count;
    for (int64_t r = 0; r < n; ++r) write_record(f, r);
    std::vector<char> bytes = image(24, n);
    rs_file_seek(f, n);
    // Record n needs the slot of record 0, whose unsaved bytes have nowhere to go. The write is
    // called directly since write_record would assert success.
    EXPECT_EQ(rs_file_write(bytes.data(), 24, f), -1);
    int32_t code = 0;
    const char* text = nullptr;
    EXPECT_GT(rs_file_error(f, &code, &text), 0);
    EXPECT_EQ(code, ENOENT);
    EXPECT_NE(std::string(text).find("No such file"), std::string::npos) << text;
    // The records in the slots are still there.
    for (int64_t r = 0; r < n; ++r) expect_record(f, r);
    rs_close_file(f);
}

TEST_F(SpillFile, WorkDirectoryWithATrailingSeparator) {
    // One trailing slash or backslash is removed. On a POSIX system a backslash is an ordinary
    // character in a name, so keeping it would point to a directory that does not exist.
    for (const std::string& path : {directory + "/", directory + "\\", directory}) {
        SCOPED_TRACE(path);
        set_keywords(("WORK_DIR_PATH=" + path).c_str());
        tv_file file = rs_file_create(c);
        EXPECT_NE(file, TV_INVALID_FILE);
        if (file != TV_INVALID_FILE) file_close(file);
    }
    // The slash that remains is harmless, as POSIX paths treat repeated slashes as one.
    set_keywords(("WORK_DIR_PATH=" + directory + "//").c_str()); // only one separator goes
    tv_file file = rs_file_create(c);
    EXPECT_NE(file, TV_INVALID_FILE);
    if (file != TV_INVALID_FILE) file_close(file);
}

TEST_F(SpillFile, SpillFilesOnSeveralThreadsAtOnce) {
    const int threads = 6;
    const int64_t count = 600;
    std::vector<RSFile*> files(threads);
    for (RSFile*& f : files) {
        // The element's distance from the start of the vector is its index, giving record sizes
        // 100, 104 and so on up to 120. All files are opened here, on one connection, before any
        // worker starts.
        f = rs_open_file(100 + 4 * static_cast<int32_t>(&f - files.data()), c);
        ASSERT_NE(f, nullptr);
    }
    std::vector<int> failures(threads, 0);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // Each worker uses only its own RSFile and its own failures element, so the test needs no
        // lock. The thread number serves as the generation, which makes a record that strayed in
        // from another thread's file differ. Failures are counted and checked after the joins.
        workers.emplace_back([&, t] {
            RSFile* f = files[t];
            for (int64_t r = 0; r < count; ++r) {
                std::vector<char> bytes = image(f->record_size, r, t);
                rs_file_seek(f, r);
                if (rs_file_write(bytes.data(), f->record_size, f) != f->record_size) failures[t]++;
            }
            for (int64_t r = count - 1; r >= 0; --r) {
                std::vector<char> bytes(static_cast<size_t>(f->record_size));
                rs_file_seek(f, r);
                if (rs_file_read(bytes.data(), f->record_size, f) != f->record_size ||
                    bytes != image(f->record_size, r, t))
                    failures[t]++;
            }
        });
    }
    for (std::thread& w : workers) w.join();
    for (int t = 0; t < threads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
    // Each spill file has a file of its own.
    std::vector<ino_t> inodes;
    // The 600 records must outnumber the slots, or there would be no descriptor to examine. All
    // the files were open together, so no inode number can have been reused among them.
    for (RSFile* f : files) {
        struct stat st {};
        ASSERT_EQ(fstat(f->file, &st), 0);
        inodes.push_back(st.st_ino);
        rs_close_file(f);
    }
    std::sort(inodes.begin(), inodes.end());
    // unique finds only neighbouring duplicates, hence the sort; it returns the end when there are
    // none.
    EXPECT_EQ(std::unique(inodes.begin(), inodes.end()), inodes.end());
}

// The slot count belongs to the process, so this runs in a process of its
// own. The count of settings that gave the wrong number of slots.
int wrong_slot_counts(SpillFile* test) {
    struct size_case {
        const char* setting;
        int32_t slots;
    };
    // The order matters. Unusable or absent settings give 30 without fixing it, so WORK_DIR_SIZE=8
    // can still take effect; after that, neither 4 nor an absent setting changes the 8.
    const size_case cases[] = {
        {"WORK_DIR_SIZE=abc", 30}, {"WORK_DIR_SIZE=0", 30}, {"WORK_DIR_SIZE=-3", 30}, {"WORK_DIR_SIZE=", 30},
        {"DSN=x", 30},             {"WORK_DIR_SIZE=8", 8},  {"WORK_DIR_SIZE=4", 8},   {"DSN=x", 8},
    };
    int wrong = 0;
    for (const size_case& t : cases) {
        // These keywords drop WORK_DIR_PATH, which does no harm because no record is written and
        // so no file is created.
        test->use_keywords(t.setting);
        RSFile* f = rs_open_file(8, test->connection());
        if (!f || f->slot_count != t.slots) {
            std::fprintf(stderr, "%s: expected %d slots, got %d\n", t.setting, t.slots, f ? f->slot_count : -1);
            ++wrong;
        }
        rs_close_file(f);
    }
    return wrong;
}

TEST_F(SpillFile, TheFirstPositiveSlotCountIsKeptByTheProcess) {
    // In this style the child runs the test binary again for this test alone, so its slot count
    // has not been fixed by tests that ran earlier. The exit code is the number of wrong cases,
    // and only 0 passes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child ends before TearDown: its work directory goes with it.
    EXPECT_EXIT(
        {
            const int wrong = wrong_slot_counts(this);
            rmdir(directory.c_str());
            std::exit(wrong);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
