// SPDX-License-Identifier: Apache-2.0
/*
 * Source/sink streams: one table of operation sequences per stream type,
 * then the file, descriptor, null and log streams' own rules.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/buffer.h>
#include <korvid/err.h>

#include "bio/bio_test_util.h"
#include "crypto/internal/bio.h"
#include "support/fork.h"

using bio_test::contents;
using bio_test::err;
using bio_test::pop_error;

namespace {

/* ---- Operation sequences ------------------------------------------------ */

enum class Op { write, read, gets, puts, ctrl, set_flags };

// Sentinel for "do not check the retry flags"; it is outside the range of flag values.
constexpr int any = -999;

// One call on a stream and its expected outcome; run_step performs it and checks result, retry
// flags and queued error.
struct Step {
    Op op;
    const char *arg; /* text written, or expected data for read/gets */
    long n;          /* read/gets size, ctrl command number, flags to set */
    long want;       /* the call's result */
    // The long argument passed to BIO_ctrl, such as a seek offset.
    long ctrl_arg = 0;
    int want_retry = any;        /* the low four flag bits afterwards */
    std::string want_error = ""; /* the error queued by the step, "lib:reason" */
};

// Writes strlen(s) bytes, so W("", 0) is a zero-length write.
Step W(const char *s, long want, int retry = any)
{
    return {Op::write, s, 0, want, 0, retry};
}
// data is compared only with the bytes actually read, and only when the read returns more than 0.
Step R(long n, long want, const char *data = "", int retry = any)
{
    return {Op::read, data, n, want, 0, retry};
}
// data is compared with the whole buffer as a C string even when gets returns 0, so an untouched
// buffer shows as its '#' fill.
Step G(long size, long want, const char *data)
{
    return {Op::gets, data, size, want};
}
Step P(const char *s, long want)
{
    return {Op::puts, s, 0, want};
}
// The command travels in n and its argument in ctrl_arg.
Step C(int cmd, long want, long arg = 0)
{
    return {Op::ctrl, nullptr, cmd, want, arg};
}
// Sets flags and yields no result, so want stays 0 to match got, which is never assigned.
Step F(int flags)
{
    return {Op::set_flags, nullptr, flags, 0};
}
// Turns a library and reason into the "lib:reason" text that pop_error returns.
Step with_error(Step s, int lib, int reason)
{
    s.want_error = err(lib, reason);
    return s;
}

// name becomes the test's name; make builds a fresh stream for each run of steps.
struct SeqCase {
    const char *name;
    std::function<BIO *()> make;
    std::vector<Step> steps;
};

/* A case is known by its name, not by its bytes. */
void PrintTo(const SeqCase &c, std::ostream *os)
{
    *os << c.name << " (" << c.steps.size() << " steps)";
}

// 11 characters; passed with -1 so the memory buffer takes its whole length.
const char rdonly_text[] = "hello\nworld";

BIO *temp_file_stream()
{
    // The close flag makes BIO_free close the temporary FILE, and the C library removes a tmpfile
    // file on close.
    return BIO_new_fp(std::tmpfile(), BIO_CLOSE_FLAG);
}

BIO *temp_fd_stream()
{
    char path[] = "/tmp/kvd_bio_fdXXXXXX";
    // The name is unlinked at once; the file lives on only through fd, which BIO_free closes
    // because of the close flag.
    int fd = mkstemp(path);
    unlink(path);
    return BIO_new_fd(fd, BIO_CLOSE_FLAG);
}

void run_step(BIO *b, const Step &s)
{
    // Sized n+1 and filled with '#', with the last byte NUL, so any read or gets result, or an
    // untouched buffer, can be read as a C string. An n of 0 or less leaves just the NUL; R(4,
    // ...) starts as "####".
    std::vector<char> buf(static_cast<size_t>(s.n > 0 ? s.n : 0) + 1, '#');
    buf.back() = '\0';
    long got = 0;
    switch (s.op) {
    case Op::write:
        got = BIO_write(b, s.arg, static_cast<int>(std::strlen(s.arg)));
        break;
    case Op::puts:
        got = BIO_puts(b, s.arg);
        break;
    case Op::read:
        got = BIO_read(b, buf.data(), static_cast<int>(s.n));
        if (got > 0) {
            // Failed or empty reads compare nothing.
            EXPECT_EQ(s.arg, std::string(buf.data(), static_cast<size_t>(got)));
        }
        break;
    case Op::gets:
        got = BIO_gets(b, buf.data(), static_cast<int>(s.n));
        EXPECT_STREQ(s.arg, buf.data());
        break;
    case Op::ctrl:
        got = BIO_ctrl(b, static_cast<int>(s.n), s.ctrl_arg, nullptr);
        break;
    case Op::set_flags:
        BIO_set_flags(b, static_cast<int>(s.n));
        break;
    }
    EXPECT_EQ(s.want, got);
    if (s.want_retry != any) {
        // Only the bits under BIO_FL_RETRY_MASK are compared.
        EXPECT_EQ(s.want_retry, BIO_test_flags(b, BIO_FL_RETRY_MASK));
    }
    // With the default empty want_error, a step that queues any error fails.
    EXPECT_EQ(s.want_error, pop_error());
    // Anything left in the queue is dropped so each step starts clean.
    ERR_clear_error();
}

// The flags a memory or descriptor stream sets when a read has nothing yet but may succeed later.
const int retry_read = BIO_FL_SHOULD_RETRY | BIO_FL_READ;

// In mem_empty_read_retries an empty read gives -1 with retry_read. After BIO_CMD_SET_EOF_RETURN
// with argument 0 the same read gives 0 and clears the flags. In mem_seek_and_tell seeks to 6 and
// -1 in a 5-byte stream fail with -1 and leave TELL at 0; seeking to 2 then reads "llo".
std::vector<SeqCase> sequence_cases()
{
    // In mem_gets_lines, from "ab\ncd", G(2, 1, "c") returns one character because the size counts
    // the NUL. G(1, 0, "") has room only for the NUL.
    auto mem = [] { return BIO_new(BIO_s_mem()); };
    // After reading 5 of rdonly_text's 11 bytes, PENDING reports 6. A seek to 12 is past its end
    // and fails, while a seek to 8 leaves "rld".
    auto rdonly = [] { return BIO_new_mem_buf(rdonly_text, -1); };
    // In file_sequence RESET returns 0 and rewinds, so P("Z") overwrites the 'l' at offset 0 and
    // the read gives "Zi". In fd_sequence G(3, 2, "ab") stops at size minus one, P("Q") lands at
    // offset 2, and INFO then reports 3. The null stream reports whole writes and puts, reads
    // nothing, and leaves the gets buffer as "#####".
    return {
        {"mem_empty_read_retries",
         mem,
         {R(4, -1, "", retry_read), C(BIO_CMD_EOF, 1), C(BIO_CMD_SET_EOF_RETURN, 1, 0), R(4, 0, "", 0)}},
        {"mem_read_write_interleaved",
         mem,
         {W("abc", 3, 0), R(1, 1, "a"), C(BIO_CMD_TELL, 1), W("de", 2), C(BIO_CMD_PENDING, 4),
          R(10, 4, "bcde", 0), C(BIO_CMD_EOF, 1), R(1, -1, "", retry_read), C(BIO_CMD_WPENDING, 0)}},
        {"mem_gets_lines",
         mem,
         {W("ab\ncd", 5), G(10, 3, "ab\n"), G(2, 1, "c"), G(10, 1, "d"), G(10, 0, ""), G(1, 0, "")}},
        {"mem_puts_and_zero_write", mem, {P("xyz", 3), W("", 0), C(BIO_CMD_PENDING, 3), R(3, 3, "xyz")}},
        {"mem_reset_clears",
         mem,
         {W("abc", 3), R(1, 1, "a"), C(BIO_CMD_RESET, 1), C(BIO_CMD_PENDING, 0), R(1, -1, "", retry_read),
          W("z", 1), R(5, 1, "z")}},
        {"mem_nonclear_reset_rewinds",
         mem,
         {F(BIO_FL_NONCLEAR_RESET), W("abc", 3), R(3, 3, "abc"), C(BIO_CMD_RESET, 1), R(5, 3, "abc")}},
        {"mem_seek_and_tell",
         mem,
         {W("hello", 5), C(BIO_CMD_SEEK, -1, 6), C(BIO_CMD_SEEK, -1, -1), C(BIO_CMD_TELL, 0),
          C(BIO_CMD_SEEK, 2, 2), C(BIO_CMD_TELL, 2), R(10, 3, "llo"), C(BIO_CMD_SEEK, 0, 0), R(2, 2, "he"),
          C(BIO_CMD_SEEK, 5, 5), C(BIO_CMD_EOF, 1)}},
        {"mem_unknown_control", mem, {C(BIO_CMD_CONNECT, 0), C(BIO_CMD_FLUSH, 1), C(BIO_CMD_GET_CLOSE, 1)}},
        {"secmem_round_trip",
         [] { return BIO_new(BIO_s_secmem()); },
         {W("secret", 6), R(3, 3, "sec"), W("!", 1), G(10, 4, "ret!"), R(1, -1, "", retry_read)}},
        {"rdonly_reads_past_the_end",
         rdonly,
         {R(5, 5, "hello"), C(BIO_CMD_PENDING, 6), R(100, 6, "\nworld"), R(100, 0, "", 0), C(BIO_CMD_EOF, 1),
          with_error(W("x", -1), ERR_LIB_BIO, BIO_R_WRITE_TO_READ_ONLY_BIO),
          with_error(P("x", -1), ERR_LIB_BIO, BIO_R_WRITE_TO_READ_ONLY_BIO)}},
        {"rdonly_reset_and_seek",
         rdonly,
         {R(3, 3, "hel"), C(BIO_CMD_TELL, 3), C(BIO_CMD_RESET, 1), G(100, 6, "hello\n"),
          C(BIO_CMD_SEEK, -1, 12), C(BIO_CMD_SEEK, 8, 8), R(10, 3, "rld"), C(BIO_CMD_SEEK, 0, 0),
          R(2, 2, "he")}},
        {"file_sequence",
         temp_file_stream,
         {W("line1\nline2\n", 12), C(BIO_CMD_FLUSH, 1), C(BIO_CMD_SEEK, 0, 0), G(100, 6, "line1\n"),
          C(BIO_CMD_TELL, 6), C(BIO_CMD_INFO, 6), R(100, 6, "line2\n"), R(100, 0), C(BIO_CMD_EOF, 1),
          G(100, 0, ""), C(BIO_CMD_RESET, 0), P("Z", 1), C(BIO_CMD_SEEK, 0, 0), R(2, 2, "Zi"),
          C(BIO_CMD_PENDING, 0), C(BIO_CMD_GET_CLOSE, 1)}},
        {"fd_sequence",
         temp_fd_stream,
         {W("abc\nxyz", 7), C(BIO_CMD_TELL, 7), C(BIO_CMD_SEEK, 0, 0), C(BIO_CMD_EOF, 0), G(10, 4, "abc\n"),
          R(10, 3, "xyz", 0), R(10, 0, "", 0), C(BIO_CMD_EOF, 1), C(BIO_CMD_RESET, 0), G(3, 2, "ab"),
          P("Q", 1), C(BIO_CMD_INFO, 3), C(BIO_CMD_PENDING, 0), C(BIO_CMD_FLUSH, 1)}},
        {"null_sequence",
         [] { return BIO_new(BIO_s_null()); },
         {W("abc", 3), R(5, 0), P("xy", 2), G(5, 0, "#####"), C(BIO_CMD_EOF, 1), C(BIO_CMD_RESET, 1),
          C(BIO_CMD_PENDING, 0), C(BIO_CMD_SEEK, 0, 3), C(BIO_CMD_SET, 1), C(BIO_CMD_DUP, 1)}},
    };
}

class StreamSequence : public testing::TestWithParam<SeqCase> {};

TEST_P(StreamSequence, StepsGiveTheirResults)
{
    ERR_clear_error();
    // Each case builds its own stream, so cases share no state.
    BIO *b = GetParam().make();
    ASSERT_NE(nullptr, b);
    int i = 0;
    for (const Step &s : GetParam().steps) {
        // Labels failures with the index of the step that produced them.
        SCOPED_TRACE("step " + std::to_string(i++));
        run_step(b, s);
    }
    // The stream must still free cleanly after the whole sequence.
    EXPECT_EQ(1, BIO_free(b));
}

// Case names become test names, so each must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Table, StreamSequence, testing::ValuesIn(sequence_cases()),
                         [](const testing::TestParamInfo<SeqCase> &info) { return info.param.name; });

/* ---- Memory streams ----------------------------------------------------- */

TEST(MemStream, ReadOnlyLeavesTheCallersBytes)
{
    char text[] = "abc";
    // Only the first 2 of the 3 characters are given, so a 3-byte read returns just "ab".
    BIO *b = BIO_new_mem_buf(text, 2);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(BIO_FL_MEM_RDONLY, BIO_test_flags(b, BIO_FL_MEM_RDONLY));
    char out[4] = {};
    EXPECT_EQ(2, BIO_read(b, out, 3));
    EXPECT_STREQ("ab", out);
    BIO_free(b);
    // The read-only stream never wrote to the caller's array, even after being freed.
    EXPECT_STREQ("abc", text);

    // A null buffer with a nonzero length is refused with a null-parameter error.
    EXPECT_EQ(nullptr, BIO_new_mem_buf(nullptr, 3));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
}

TEST(MemStream, BufferHandover)
{
    BIO *b = BIO_new(BIO_s_mem());
    BIO_write(b, "abcdef", 6);
    char out[3];
    BIO_read(b, out, 2);
    /* The query compacts: the buffer holds only the unread bytes. */
    BUF_MEM *bm = nullptr;
    EXPECT_EQ(1, BIO_get_mem_ptr(b, &bm));
    ASSERT_NE(nullptr, bm);
    EXPECT_EQ("cdef", std::string(bm->data, bm->length));
    // The control form returns the same BUF_MEM pointer as BIO_get_mem_ptr.
    EXPECT_EQ(bm, BIO_ptr_ctrl(b, BIO_CMD_GET_BUF_MEM, 0));

    /* A caller's buffer handed in without the close flag survives the stream. */
    BUF_MEM *mine = BUF_MEM_new();
    // Growing to 3 sets the length to 3, so the copy below fills the buffer exactly.
    BUF_MEM_grow(mine, 3);
    std::memcpy(mine->data, "xyz", 3);
    EXPECT_EQ(1, BIO_set_mem_buf(b, mine, BIO_NO_CLOSE_FLAG));
    EXPECT_EQ(0, BIO_get_close(b));
    EXPECT_EQ("xyz", contents(b));
    // The write lands in the caller's buffer, after "xyz".
    EXPECT_EQ(2, BIO_write(b, "!!", 2));
    BIO_free(b);
    EXPECT_EQ("xyz!!", std::string(mine->data, mine->length));
    BUF_MEM_free(mine);
}

TEST(MemStream, WriteChecks)
{
    BIO *b = BIO_new(BIO_s_mem());
    // Null data with a nonzero length fails with -1 and queues a null-parameter error.
    EXPECT_EQ(-1, BIO_write(b, nullptr, 3));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    /* Growth goes through BUF_MEM: a long run of writes keeps every byte in order. */
    std::string all;
    // 500 numbered pieces, with one byte read from the front on every seventh, so reads and writes
    // interleave while the buffer grows. The mirror string drops the same byte each time.
    for (int i = 0; i < 500; i++) {
        std::string piece = std::to_string(i) + ",";
        ASSERT_EQ(static_cast<int>(piece.size()), BIO_write(b, piece.data(), static_cast<int>(piece.size())));
        all += piece;
        if (i % 7 == 0) {
            char c;
            ASSERT_EQ(1, BIO_read(b, &c, 1));
            EXPECT_EQ(all[0], c);
            all.erase(0, 1);
        }
    }
    EXPECT_EQ(all, contents(b));
    BIO_free(b);
}

/* ---- File streams --------------------------------------------------------- */

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/kvd_bio_dirXXXXXX";
        // mkdtemp replaces the X's and creates the directory.
        path = mkdtemp(tmpl);
    }
    // Removes the directory and everything in it through the shell.
    ~TempDir() { std::system(("rm -rf " + path).c_str()); }
    std::string file(const char *name) const { return path + "/" + name; }
};

std::string read_all(const std::string &path)
{
    FILE *f = std::fopen(path.c_str(), "rb");
    // Returns "<missing>" when the file cannot be opened, so a failed comparison shows the cause.
    return f != nullptr ? bio_test::drain_and_close(f) : "<missing>";
}

TEST(FileStream, MissingFileNamesTheCall)
{
    ERR_clear_error();
    TempDir dir;
    const std::string path = dir.file("missing.txt");
    EXPECT_EQ(nullptr, BIO_new_file(path.c_str(), "rb"));
    std::string data;
    // The system record carries the failing call and its arguments as its data.
    EXPECT_EQ(err(ERR_LIB_SYS, ENOENT), pop_error(&data));
    EXPECT_EQ("calling fopen(" + path + ", rb)", data);
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_NO_SUCH_FILE), pop_error());
    // No third record follows.
    EXPECT_EQ("", pop_error());
}

TEST(FileStream, DirectoryFailsAsSystemError)
{
    ERR_clear_error();
    TempDir dir;
    /* Opening a directory for writing fails at once. */
    EXPECT_EQ(nullptr, BIO_new_file(dir.path.c_str(), "w"));
    std::string data;
    EXPECT_EQ(err(ERR_LIB_SYS, EISDIR), pop_error(&data));
    EXPECT_EQ("calling fopen(" + dir.path + ", w)", data);
    // Unlike a missing file, this failure's stream-library reason is the generic system-library
    // one.
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_SYS_LIB), pop_error());

    /* For reading it opens, and the read fails. */
    BIO *b = BIO_new_file(dir.path.c_str(), "r");
    ASSERT_NE(nullptr, b);
    char buf[8];
    EXPECT_EQ(-1, BIO_read(b, buf, sizeof(buf)));
    EXPECT_EQ(err(ERR_LIB_SYS, EISDIR), pop_error(&data));
    // The read-failure record names fread, with no arguments.
    EXPECT_EQ("calling fread()", data);
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_SYS_LIB), pop_error());
    BIO_free(b);
}

TEST(FileStream, NoPermissionFailsAsSystemError)
{
    TempDir dir;
    const std::string path = dir.file("locked.txt");
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fclose(f);
    // The file is made unreadable, while the directory stays searchable, so only the file's own
    // mode causes the failure.
    chmod(path.c_str(), 0);
    chmod(dir.path.c_str(), 0755);
    KVD_IN_CHILD({
        /* Permissions bind only an unprivileged user. */
        if (geteuid() == 0) {
            ASSERT_EQ(0, setuid(65534));
        }
        ERR_clear_error();
        EXPECT_EQ(nullptr, BIO_new_file(path.c_str(), "r"));
        std::string data;
        EXPECT_EQ(err(ERR_LIB_SYS, EACCES), pop_error(&data));
        EXPECT_EQ("calling fopen(" + path + ", r)", data);
        EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_SYS_LIB), pop_error());

        BIO *b = BIO_new(BIO_s_file());
        EXPECT_EQ(0, BIO_write_filename(b, path.c_str()));
        EXPECT_EQ(err(ERR_LIB_SYS, EACCES), pop_error(&data));
        EXPECT_EQ("calling fopen(" + path + ", w)", data);
        EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_SYS_LIB), pop_error());
        BIO_free(b);
    });
}

TEST(FileStream, FilenameModes)
{
    ERR_clear_error();
    TempDir dir;
    const std::string path = dir.file("modes.txt");
    BIO *b = BIO_new(BIO_s_file());
    ASSERT_NE(nullptr, b);
    // A file stream made with BIO_new has no file yet and is not initialised, so reads fail as
    // uninitialised.
    EXPECT_EQ(0, BIO_get_init(b));
    char buf[32] = {};
    EXPECT_EQ(-1, BIO_read(b, buf, 4));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNINITIALIZED), pop_error());

    // The close flag alone carries no read, write or append mode, so the open is refused with a
    // bad-mode reason.
    EXPECT_EQ(0, BIO_ctrl(b, BIO_CMD_SET_FILENAME, BIO_CLOSE_FLAG, const_cast<char *>(path.c_str())));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_BAD_FOPEN_MODE), pop_error());
    /* A missing file here is only "system lib": the stream library's own reason is BIO_new_file's. */
    EXPECT_EQ(0, BIO_read_filename(b, path.c_str()));
    EXPECT_EQ(err(ERR_LIB_SYS, ENOENT), pop_error());
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_SYS_LIB), pop_error());

    // Write mode creates the file; append mode then adds "second" after "first".
    EXPECT_EQ(1, BIO_write_filename(b, path.c_str()));
    EXPECT_EQ(5, BIO_puts(b, "first"));
    EXPECT_EQ(1, BIO_append_filename(b, path.c_str()));
    EXPECT_EQ(6, BIO_puts(b, "second"));
    EXPECT_EQ(1, BIO_rw_filename(b, path.c_str()));
    // Read-write mode opens at the start, so all 11 bytes come back.
    EXPECT_EQ(11, BIO_read(b, buf, sizeof(buf) - 1));
    EXPECT_STREQ("firstsecond", buf);
    EXPECT_EQ(0, BIO_seek(b, 0));
    // After seeking to 0 the write overwrites the first three bytes, giving "FIRstsecond".
    EXPECT_EQ(3, BIO_write(b, "FIR", 3));
    // Append together with read reopens the file so the "!" goes at the end.
    EXPECT_EQ(1, BIO_ctrl(b, BIO_CMD_SET_FILENAME, BIO_CLOSE_FLAG | BIO_FILE_APPEND | BIO_FILE_READ,
                          const_cast<char *>(path.c_str())));
    EXPECT_EQ(1, BIO_puts(b, "!"));
    BIO_free(b);
    EXPECT_EQ("FIRstsecond!", read_all(path));
}

TEST(FileStream, WrappedFileAndCloseFlag)
{
    FILE *f = std::tmpfile();
    BIO *b = BIO_new_fp(f, BIO_NO_CLOSE_FLAG);
    FILE *got = nullptr;
    EXPECT_EQ(1, BIO_get_fp(b, &got));
    EXPECT_EQ(f, got);
    EXPECT_EQ(0, BIO_get_close(b));
    EXPECT_EQ(5, BIO_printf(b, "%s", "hello"));
    BIO_free(b);
    /* Not closed: the caller's FILE still works. */
    EXPECT_EQ(0, std::fseek(f, 0, SEEK_SET));
    char buf[8] = {};
    EXPECT_EQ(5u, std::fread(buf, 1, 7, f));
    EXPECT_STREQ("hello", buf);
    std::fclose(f);

    /* With the close flag the descriptor under the FILE goes with the stream. */
    f = std::tmpfile();
    // The descriptor is taken before freeing so the check below can show it was closed.
    const int fd = fileno(f);
    b = BIO_new_fp(f, BIO_CLOSE_FLAG | BIO_FILE_TEXT);
    EXPECT_EQ(1, BIO_get_close(b));
    BIO_free(b);
    EXPECT_EQ(-1, fcntl(fd, F_GETFD));

    /* A copy made by BIO_dup_chain has no FILE of its own: it moves no data. */
    b = BIO_new_fp(std::tmpfile(), BIO_CLOSE_FLAG);
    BIO *copy = BIO_dup_chain(b);
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, BIO_write(copy, "x", 1));
    EXPECT_EQ(0, BIO_read(copy, buf, 1));
    EXPECT_EQ(-1, BIO_tell(copy));
    BIO_free(copy);
    BIO_free(b);
}

TEST(FileStream, NewFileRoundTrip)
{
    TempDir dir;
    const std::string path = dir.file("rt.bin");
    BIO *w = BIO_new_file(path.c_str(), "wb");
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(BIO_TYPE_FILE, BIO_method_type(w));
    EXPECT_STREQ("FILE pointer", BIO_method_name(w));
    EXPECT_EQ(6, BIO_write(w, "a\0b\nc\n", 6));
    BIO_free(w);
    BIO *r = BIO_new_file(path.c_str(), "r");
    ASSERT_NE(nullptr, r);
    char line[8];
    /* A line is read to its newline, but its length is that of the text up to the NUL byte. */
    EXPECT_EQ(1, BIO_gets(r, line, 8));
    // The second line, "c\n", has no NUL, so its length is 2.
    EXPECT_EQ(2, BIO_gets(r, line, 8));
    EXPECT_STREQ("c\n", line);
    BIO_free(r);
}

/* ---- Descriptor streams ------------------------------------------------- */

TEST(FdStream, PipeRetryAndEndOfFile)
{
    int p[2];
    ASSERT_EQ(0, pipe(p));
    // A non-blocking read end makes an empty read return at once with retry flags instead of
    // waiting.
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    BIO *r = BIO_new_fd(p[0], BIO_CLOSE_FLAG);
    // The write end is not owned by the stream, so the test closes it itself below.
    BIO *w = BIO_new_fd(p[1], BIO_NO_CLOSE_FLAG);
    int fd = -2;
    EXPECT_EQ(p[0], BIO_get_fd(r, &fd));
    EXPECT_EQ(p[0], fd);
    EXPECT_EQ(BIO_TYPE_FD, BIO_method_type(r));

    char buf[8];
    EXPECT_EQ(-1, BIO_read(r, buf, sizeof(buf)));
    EXPECT_EQ(BIO_FL_SHOULD_RETRY | BIO_FL_READ, BIO_test_flags(r, BIO_FL_RETRY_MASK));
    EXPECT_EQ(0, BIO_eof(r));

    EXPECT_EQ(3, BIO_write(w, "abc", 3));
    EXPECT_EQ(3, BIO_read(r, buf, sizeof(buf)));
    EXPECT_EQ(0, BIO_test_flags(r, BIO_FL_RETRY_MASK));

    BIO_free(w); /* not closed */
    EXPECT_EQ(0, fcntl(p[1], F_GETFD));
    close(p[1]);
    // With the writer closed the read reports end of file: 0, no retry flags, and BIO_eof gives 1.
    EXPECT_EQ(0, BIO_read(r, buf, sizeof(buf)));
    EXPECT_EQ(0, BIO_test_flags(r, BIO_FL_RETRY_MASK));
    EXPECT_EQ(1, BIO_eof(r));
    BIO_free(r);
    EXPECT_EQ(-1, fcntl(p[0], F_GETFD));

    BIO *unset = BIO_new(BIO_s_fd());
    // With no descriptor set, BIO_get_fd returns -1.
    EXPECT_EQ(-1, BIO_get_fd(unset, nullptr));
    BIO_free(unset);
}

TEST(FdStream, NonFatalErrors)
{
    for (int e : {EINTR, EAGAIN, EPROTO, ENOTCONN, EALREADY, EINPROGRESS})
        EXPECT_EQ(1, BIO_fd_non_fatal_error(e)) << e;
    for (int e : {0, EBADF, EPIPE, EIO, ECONNRESET})
        EXPECT_EQ(0, BIO_fd_non_fatal_error(e)) << e;
    // errno is set before each call because the result depends on it. A return of -1 or 0 with
    // EAGAIN counts as retryable, while a positive return of 5 does not, whatever errno holds.
    errno = EAGAIN;
    EXPECT_EQ(1, BIO_fd_should_retry(-1));
    errno = EAGAIN;
    EXPECT_EQ(1, BIO_fd_should_retry(0));
    errno = EAGAIN;
    EXPECT_EQ(0, BIO_fd_should_retry(5));
    errno = EBADF;
    EXPECT_EQ(0, BIO_fd_should_retry(-1));
}

/* ---- System log ----------------------------------------------------------- */

/* The test binary's own syslog functions take the C library's place, so nothing reaches the real log. */
struct LogRecord {
    // Fields record the last openlog arguments, how many times openlog and closelog ran, and each
    // syslog line with its priority.
    std::string ident;
    int option = -1;
    int facility = -1;
    int opens = 0;
    int closes = 0;
    std::vector<std::pair<int, std::string>> lines;
};
// Shared by the replacement functions; a test resets it before creating a log stream.
LogRecord log_record;

} // namespace

extern "C" {
void openlog(const char *ident, int option, int facility)
{
    // A null ident is recorded as the empty string.
    log_record.ident = ident != nullptr ? ident : "";
    log_record.option = option;
    log_record.facility = facility;
    log_record.opens++;
}
void closelog(void)
{
    log_record.closes++;
}
void syslog(int priority, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char buf[512];
    // Messages are formatted into 512 bytes; vsnprintf cuts longer ones short.
    std::vsnprintf(buf, sizeof(buf), format, ap);
    va_end(ap);
    log_record.lines.emplace_back(priority, buf);
}
}

namespace {

// Each prefix maps to a priority, and skip counts the prefix and the space after it: "WARNING x"
// skips 8. Without a space after the prefix, in lower case, or with no prefix at all, the result
// is LOG_ERR with a skip of 0.
TEST(LogStream, PrefixesChoosePriority)
{
    const struct {
        const char *text;
        int priority;
        size_t skip;
    } cases[] = {
        {"PANIC boom", LOG_EMERG, 6}, {"EMERG x", LOG_EMERG, 6},
        {"EMR x", LOG_EMERG, 4},      {"ALERT x", LOG_ALERT, 6},
        {"ALR x", LOG_ALERT, 4},      {"CRIT x", LOG_CRIT, 5},
        {"CRI x", LOG_CRIT, 4},       {"ERROR x", LOG_ERR, 6},
        {"ERR x", LOG_ERR, 4},        {"WARNING x", LOG_WARNING, 8},
        {"WARN x", LOG_WARNING, 5},   {"WAR x", LOG_WARNING, 4},
        {"NOTICE x", LOG_NOTICE, 7},  {"NOTE x", LOG_NOTICE, 5},
        {"NOT x", LOG_NOTICE, 4},     {"INFO x", LOG_INFO, 5},
        {"INF x", LOG_INFO, 4},       {"DEBUG x", LOG_DEBUG, 6},
        {"DBG x", LOG_DEBUG, 4},      {"WARNINGx", LOG_ERR, 0},
        {"plain text", LOG_ERR, 0},   {"", LOG_ERR, 0},
        {"info lower", LOG_ERR, 0},
    };
    for (const auto &c : cases) {
        // Starts at 99 so the check proves the function writes skip even when no prefix matches.
        size_t skip = 99;
        EXPECT_EQ(c.priority, kvd::bio_log_priority(c.text, &skip)) << c.text;
        EXPECT_EQ(c.skip, skip) << c.text;
    }
}

TEST(LogStream, WritesBecomeLogLines)
{
    log_record = {};
    BIO *b = BIO_new(BIO_s_log());
    ASSERT_NE(nullptr, b);
    // Creating the stream opens the log with these fixed ident, option and facility values.
    EXPECT_EQ("application", log_record.ident);
    EXPECT_EQ(LOG_PID | LOG_CONS, log_record.option);
    EXPECT_EQ(LOG_DAEMON, log_record.facility);
    EXPECT_STREQ("syslog", BIO_method_name(b));
    // The log stream reports the memory type.
    EXPECT_EQ(BIO_TYPE_MEM, BIO_method_type(b));

    // The write returns the full 11 bytes, while the logged line is "disk 9" at LOG_WARNING, with
    // the prefix removed.
    EXPECT_EQ(11, BIO_write(b, "WARN disk 9", 11));
    EXPECT_EQ(5, BIO_puts(b, "hello"));
    // "INFO %d%%" formats to "INFO 42%", 8 bytes, and is logged as "42%".
    EXPECT_EQ(8, BIO_printf(b, "INFO %d%%", 42));
    ASSERT_EQ(3u, log_record.lines.size());
    EXPECT_EQ(std::make_pair(LOG_WARNING, std::string("disk 9")), log_record.lines[0]);
    EXPECT_EQ(std::make_pair(LOG_ERR, std::string("hello")), log_record.lines[1]);
    EXPECT_EQ(std::make_pair(LOG_INFO, std::string("42%")), log_record.lines[2]);

    char ident[] = "other";
    // BIO_CMD_SET reopens the log with the given facility and ident; the control itself returns 0.
    EXPECT_EQ(0, BIO_ctrl(b, BIO_CMD_SET, LOG_LOCAL0, ident));
    EXPECT_EQ("other", log_record.ident);
    EXPECT_EQ(LOG_LOCAL0, log_record.facility);
    EXPECT_EQ(0, BIO_flush(b));

    char buf[4];
    ERR_clear_error();
    // Reading from a log stream is unsupported; read and gets both return -2 and queue an
    // unsupported-method error.
    EXPECT_EQ(-2, BIO_read(b, buf, 4));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    EXPECT_EQ(-2, BIO_gets(b, buf, 4));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    // The close count is taken before freeing so the check shows that freeing calls closelog once.
    const int closes = log_record.closes;
    BIO_free(b);
    EXPECT_EQ(closes + 1, log_record.closes);
}

} // namespace
