// SPDX-License-Identifier: Apache-2.0
/*
 * The generic stream layer: reference counts, the data operations' checks,
 * the callback protocol, chains, retry state and method tables.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "bio/bio_test_util.h"
#include "support/fork.h"

using bio_test::contents;
using bio_test::err;
using bio_test::pop_error;

namespace {

/* ---- A filter for chains: upper-cases what it passes on ---------------- */

struct FilterLog {
    // Counts calls to upper_destroy, one for each upper filter that is freed.
    int destroyed = 0;
    std::vector<std::pair<int, void *>> ctrls; /* PUSH, POP and DUP with their pointer */
    // What a DUP command returns; BioChain.DupCopiesEveryStream sets it to 0 to make BIO_dup_chain
    // fail.
    long dup_result = 1;
};
// Shared by the filter callbacks and every chain test; each test resets it with filter_log = {}
// before use.
FilterLog filter_log;

int upper_write(BIO *b, const char *in, size_t n, size_t *written)
{
    // The input is const, so a copy is upper-cased and its n bytes are written on.
    std::string up(in, n);
    for (char &c : up)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Own retry flags are cleared before the call and the next stream's are copied after it, so a
    // retry asked for by the sink shows on the filter too.
    BIO_clear_retry_flags(b);
    int ret = BIO_write_ex(BIO_next(b), up.data(), n, written);
    BIO_copy_next_retry(b);
    return ret;
}

int upper_read(BIO *b, char *out, size_t n, size_t *readbytes)
{
    // Reads pass through unchanged; only the retry state is carried up from the next stream.
    BIO_clear_retry_flags(b);
    int ret = BIO_read_ex(BIO_next(b), out, n, readbytes);
    BIO_copy_next_retry(b);
    return ret;
}

long upper_ctrl(BIO *b, int cmd, long num, void *ptr)
{
    // Chain commands are logged with their pointer and answered here rather than forwarded; DUP
    // answers with dup_result.
    if (cmd == BIO_CMD_PUSH || cmd == BIO_CMD_POP || cmd == BIO_CMD_DUP) {
        filter_log.ctrls.emplace_back(cmd, ptr);
        return cmd == BIO_CMD_DUP ? filter_log.dup_result : 1;
    }
    // Every other command goes on down the chain, and a filter with nothing after it answers 0.
    return BIO_next(b) != nullptr ? BIO_ctrl(BIO_next(b), cmd, num, ptr) : 0;
}

int upper_destroy(BIO *)
{
    filter_log.destroyed++;
    return 1;
}

const BIO_METH_TABLE *upper_method()
{
    // The table is built once on the first call and then shared by all tests; it is never freed.
    static BIO_METH_TABLE *m = [] {
        BIO_METH_TABLE *t = BIO_meth_new(0x80 | BIO_KIND_FILTER, "upper");
        BIO_meth_set_write_ex(t, upper_write);
        BIO_meth_set_read_ex(t, upper_read);
        BIO_meth_set_ctrl(t, upper_ctrl);
        BIO_meth_set_destroy(t, upper_destroy);
        return t;
    }();
    return m;
}

/* ---- Objects -------------------------------------------------------------- */

TEST(BioObject, ReferencesAndCounters)
{
    BIO *b = BIO_new(BIO_s_mem());
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(1, BIO_get_init(b));
    EXPECT_EQ(1, BIO_get_shutdown(b));
    // BIO_up_ref raises the count to 2, so the first BIO_free only drops it to 1 and the stream
    // stays usable.
    EXPECT_EQ(1, BIO_up_ref(b));
    EXPECT_EQ(1, BIO_free(b)); /* one reference left */
    EXPECT_EQ(5, BIO_write(b, "hello", 5));
    EXPECT_EQ(3, BIO_puts(b, "abc"));
    char buf[4];
    EXPECT_EQ(4, BIO_read(b, buf, 4));
    // Both counters add up across calls: 5 + 3 = 8 bytes written, and 4 bytes read.
    EXPECT_EQ(8u, BIO_number_written(b));
    EXPECT_EQ(4u, BIO_number_read(b));
    EXPECT_EQ(0u, BIO_number_read(nullptr));
    EXPECT_EQ(0u, BIO_number_written(nullptr));
    EXPECT_EQ(1, BIO_free(b));
    EXPECT_EQ(0, BIO_free(nullptr));
    BIO_vfree(nullptr);
}

TEST(BioObject, CreateRefusalIsInitFail)
{
    ERR_clear_error();
    BIO_METH_TABLE *m = BIO_meth_new(0x81 | BIO_KIND_SOURCE_SINK, "refuses");
    // A create slot that returns 0 makes BIO_new give back nothing and queue ERR_R_INIT_FAIL.
    BIO_meth_set_create(m, [](BIO *) { return 0; });
    EXPECT_EQ(nullptr, BIO_new(m));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_INIT_FAIL), pop_error());

    /* Without create a stream starts initialised; an accepting create decides itself. */
    BIO_meth_set_create(m, nullptr);
    BIO *b = BIO_new(m);
    EXPECT_EQ(1, BIO_get_init(b));
    BIO_free(b);
    BIO_meth_set_create(m, [](BIO *) { return 1; });
    b = BIO_new(m);
    // An accepting create that does not set init itself leaves the stream at 0.
    EXPECT_EQ(0, BIO_get_init(b));
    BIO_free(b);
    BIO_meth_free(m);
}

TEST(BioObject, AccessorsAndExData)
{
    BIO *b = BIO_new(BIO_s_null());
    int marker = 0;
    BIO_set_data(b, &marker);
    EXPECT_EQ(&marker, BIO_get_data(b));
    BIO_set_flags(b, 0x30);
    BIO_clear_flags(b, 0x10);
    // 0x30 with 0x10 cleared leaves 0x20, and testing against the mask 0xF0 returns just that bit.
    EXPECT_EQ(0x20, BIO_test_flags(b, 0xF0));
    BIO_set_retry_reason(b, 7);
    EXPECT_EQ(7, BIO_get_retry_reason(b));
    char arg[] = "x";
    BIO_set_callback_arg(b, arg);
    EXPECT_EQ(arg, BIO_get_callback_arg(b));
    EXPECT_STREQ("NULL", BIO_method_name(b));
    EXPECT_EQ(BIO_TYPE_NULL, BIO_method_type(b));

    int idx = BIO_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    // A new ex_data index is above 0.
    ASSERT_GT(idx, 0);
    EXPECT_EQ(1, BIO_set_ex_data(b, idx, &marker));
    EXPECT_EQ(&marker, BIO_get_ex_data(b, idx));
    BIO_free(b);
}

/* ---- Data operations' checks ---------------------------------------------- */

TEST(BioData, ArgumentChecks)
{
    ERR_clear_error();
    char buf[8];
    size_t n = 99;
    /* Writes to nothing fail quietly; every other operation names the null stream. */
    EXPECT_EQ(0, BIO_write(nullptr, "x", 1));
    EXPECT_EQ(0, BIO_write_ex(nullptr, "x", 1, &n));
    // The written count is set to 0 even though the call failed; n was 99 before it.
    EXPECT_EQ(0u, n);
    EXPECT_EQ("", pop_error());
    EXPECT_EQ(-1, BIO_read(nullptr, buf, 1));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    EXPECT_EQ(0, BIO_read_ex(nullptr, buf, 1, &n));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    EXPECT_EQ(-1, BIO_puts(nullptr, "x"));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    EXPECT_EQ(-1, BIO_gets(nullptr, buf, 8));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    EXPECT_EQ(-1, BIO_ctrl(nullptr, BIO_CMD_EOF, 0, nullptr));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());

    BIO *b = BIO_new(BIO_s_mem());
    n = 99;
    // A zero-length write_ex succeeds with a count of 0, while the plain BIO_write returns 0 for
    // zero and negative lengths.
    EXPECT_EQ(1, BIO_write_ex(b, "x", 0, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0, BIO_write(b, "x", 0));
    EXPECT_EQ(0, BIO_write(b, "x", -5));
    EXPECT_EQ(0, BIO_read(b, buf, -1));
    EXPECT_EQ(-1, BIO_gets(b, buf, -1));
    // Among the calls on the live stream only gets with a negative size queues an error; the
    // others fail quietly.
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT), pop_error());
    EXPECT_EQ(1, BIO_write_ex(b, "abc", 3, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(1, BIO_read_ex(b, buf, 8, &n));
    EXPECT_EQ(3u, n);
    // Reading an emptied memory stream returns 0 with a count of 0 and queues no error.
    EXPECT_EQ(0, BIO_read_ex(b, buf, 8, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(0u, BIO_ctrl_pending(b));
    EXPECT_EQ(0u, BIO_ctrl_wpending(b));
    EXPECT_EQ("", pop_error());
    BIO_free(b);

    /* An uninitialised stream refuses data but still takes controls. */
    b = BIO_new(BIO_s_fd());
    EXPECT_EQ(-1, BIO_write(b, "x", 1));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNINITIALIZED), pop_error());
    EXPECT_EQ(-1, BIO_puts(b, "x"));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNINITIALIZED), pop_error());
    EXPECT_EQ(-1, BIO_gets(b, buf, 8));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNINITIALIZED), pop_error());
    // BIO_get_close still answers 1 on the uninitialised stream.
    EXPECT_EQ(1, BIO_get_close(b));
    BIO_free(b);
}

/* A zero-size line buffer has no room even for the terminator: no stream writes to it. */
TEST(BioData, ZeroSizeGetsWritesNothing)
{
    char *block = static_cast<char *>(std::malloc(1));
    char *past_end = block + 1; /* any write here is caught by the address sanitizer */
    int p[2];
    ASSERT_EQ(0, pipe(p));
    ASSERT_EQ(2, write(p[1], "x\n", 2));
    // Every stream here has data ready except the null stream, so a size of 0 is the only thing
    // stopping a write; each stream owns its file or read end and closes it on free.
    BIO *streams[] = {BIO_new_mem_buf("x\n", 2), BIO_new_fp(std::tmpfile(), BIO_CLOSE_FLAG),
                      BIO_new_fd(p[0], BIO_CLOSE_FLAG), BIO_new(BIO_s_null())};
    for (BIO *b : streams) {
        EXPECT_EQ(0, BIO_gets(b, past_end, 0)) << BIO_method_name(b);
        BIO_free(b);
    }
    close(p[1]);
    std::free(block);
}

TEST(BioData, GetLine)
{
    ERR_clear_error();
    BIO *b = BIO_new_mem_buf("ab\ncdef", -1);
    char buf[8];
    // "ab\n" fits in 8 bytes and is returned with its newline; a size of 3 then leaves room for
    // only 2 characters plus the terminator, giving "cd".
    EXPECT_EQ(3, BIO_get_line(b, buf, 8));
    EXPECT_STREQ("ab\n", buf);
    EXPECT_EQ(2, BIO_get_line(b, buf, 3));
    EXPECT_STREQ("cd", buf);
    /* The end of data still returns what was stored. */
    EXPECT_EQ(2, BIO_get_line(b, buf, 8));
    EXPECT_STREQ("ef", buf);
    EXPECT_EQ(0, BIO_get_line(b, buf, 8));
    // At the end of data the result is 0, and a size of 1 leaves room only for the terminator.
    EXPECT_EQ(0, BIO_get_line(b, buf, 1));
    BIO_free(b);

    /* A failing read that is not the end of data returns its result. */
    int p[2];
    ASSERT_EQ(0, pipe(p));
    fcntl(p[0], F_SETFL, O_NONBLOCK);
    ASSERT_EQ(1, write(p[1], "x", 1));
    b = BIO_new_fd(p[0], BIO_CLOSE_FLAG);
    // The read end is non-blocking and the write end stays open, so after 'x' the next read fails
    // without reaching the end of data; the stored "x" is kept, yet -1 comes back.
    EXPECT_EQ(-1, BIO_get_line(b, buf, 8));
    EXPECT_STREQ("x", buf);

    EXPECT_EQ(-1, BIO_get_line(b, nullptr, 8));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    EXPECT_EQ(-1, BIO_get_line(b, buf, 0));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT), pop_error());
    BIO_free(b);
    close(p[1]);
    // buf is set to 'q' first, to show that even the call on a null stream writes the terminator
    // into the buffer.
    buf[0] = 'q';
    EXPECT_EQ(-1, BIO_get_line(nullptr, buf, 8));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    // A file stream with no file attached is uninitialised.
    b = BIO_new(BIO_s_file());
    buf[0] = 'q';
    EXPECT_EQ(-1, BIO_get_line(b, buf, 8));
    EXPECT_EQ('\0', buf[0]);
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNINITIALIZED), pop_error());
    BIO_free(b);
}

TEST(BioData, IndentAndPointerControl)
{
    BIO *b = BIO_new(BIO_s_mem());
    // The indent is capped by the maximum and a negative indent counts as 0: 3 + 4 + 0 = 7 spaces.
    EXPECT_EQ(1, BIO_indent(b, 3, 10));
    EXPECT_EQ(1, BIO_indent(b, 10, 4));
    EXPECT_EQ(1, BIO_indent(b, -2, 4));
    EXPECT_EQ(std::string(7, ' '), contents(b));
    // A memory stream answers GET_BUF_MEM with its buffer but gives nothing for CONNECT.
    EXPECT_EQ(nullptr, BIO_ptr_ctrl(b, BIO_CMD_CONNECT, 0));
    EXPECT_NE(nullptr, BIO_ptr_ctrl(b, BIO_CMD_GET_BUF_MEM, 0));
    BIO_free(b);

    ERR_clear_error();
    b = BIO_new_mem_buf("x", 1);
    // A read-only buffer refuses the two spaces, so the call returns 0; an indent of 0 writes
    // nothing and succeeds. The errors this raises are cleared.
    EXPECT_EQ(0, BIO_indent(b, 2, 2));
    EXPECT_EQ(1, BIO_indent(b, 0, 2));
    ERR_clear_error();
    BIO_free(b);
}

/* ---- Callbacks ---------------------------------------------------------- */

struct ExCall {
    int oper;
    size_t len;
    int argi;
    long argl;
    int ret;
    // Set to -1 when processed is null.
    long processed; /* -1 when no pointer was passed */
    bool operator==(const ExCall &) const = default;
};
std::vector<ExCall> ex_calls;
// Global so the static callback record_ex can read it; tests reset it to 0 before use.
long ex_override = 0; /* when non-zero, the result of every "after" call */

long record_ex(BIO *, int oper, const char *, size_t len, int argi, long argl, int ret, size_t *processed)
{
    // Before calls pass no processed pointer, so they are logged with -1.
    ex_calls.push_back(
        {oper, len, argi, argl, ret, processed != nullptr ? static_cast<long>(*processed) : -1});
    if ((oper & BIO_OP_RETURN) != 0 && ex_override != 0)
        return ex_override;
    return ret;
}

TEST(BioCallback, ExtendedFormSeesEachCall)
{
    ex_calls.clear();
    ex_override = 0;
    BIO *b = BIO_new(BIO_s_mem());
    BIO_set_callback_ex(b, record_ex);
    EXPECT_EQ(record_ex, BIO_get_callback_ex(b));
    char buf[16];
    EXPECT_EQ(7, BIO_write(b, "abcd\nef", 7));
    EXPECT_EQ(2, BIO_read(b, buf, 2));
    EXPECT_EQ(2, BIO_puts(b, "xy"));
    EXPECT_EQ(3, BIO_gets(b, buf, 16));
    EXPECT_EQ(4, BIO_ctrl(b, BIO_CMD_PENDING, 9, nullptr));
    BIO_free(b);
    // Before calls get ret 1 and no count; after calls get the result and the count. puts passes
    // len 0; ctrl passes cmd in argi and num in argl. Pending is 4 because 7 + 2 bytes went in and
    // 2 + 3 came out. Free has only a before call.
    const std::vector<ExCall> want = {
        {BIO_OP_WRITE, 7, 0, 0, 1, -1},
        {BIO_OP_WRITE | BIO_OP_RETURN, 7, 0, 0, 1, 7},
        {BIO_OP_READ, 2, 0, 0, 1, -1},
        {BIO_OP_READ | BIO_OP_RETURN, 2, 0, 0, 1, 2},
        {BIO_OP_PUTS, 0, 0, 0, 1, -1},
        {BIO_OP_PUTS | BIO_OP_RETURN, 0, 0, 0, 1, 2},
        {BIO_OP_GETS, 16, 0, 0, 1, -1},
        {BIO_OP_GETS | BIO_OP_RETURN, 16, 0, 0, 1, 3},
        {BIO_OP_CTRL, 0, BIO_CMD_PENDING, 9, 1, -1},
        {BIO_OP_CTRL | BIO_OP_RETURN, 0, BIO_CMD_PENDING, 9, 4, -1},
        {BIO_OP_FREE, 0, 0, 0, 1, -1},
    };
    EXPECT_EQ(want, ex_calls);
}

TEST(BioCallback, ResultsReplaceTheOperations)
{
    ex_calls.clear();
    BIO *b = BIO_new(BIO_s_mem());
    // A before call that returns 0 stops the write before the stream is touched, so nothing is
    // counted as written.
    BIO_set_callback_ex(b, [](BIO *, int oper, const char *, size_t, int, long, int ret, size_t *) -> long {
        /* Refuses writes before they happen and reads after they happened. */
        if (oper == BIO_OP_WRITE)
            return 0;
        if (oper == (BIO_OP_READ | BIO_OP_RETURN))
            return -7;
        return ret;
    });
    EXPECT_EQ(0, BIO_write(b, "abc", 3));
    EXPECT_EQ(0u, BIO_number_written(b));
    BIO_set_callback_ex(b, nullptr);
    EXPECT_EQ(3, BIO_write(b, "abc", 3));
    BIO_set_callback_ex(b, [](BIO *, int oper, const char *, size_t, int, long, int ret, size_t *) -> long {
        return oper == (BIO_OP_READ | BIO_OP_RETURN) ? -7 : ret;
    });
    char buf[4];
    // The after call's -7 replaces the result, but the stream already took 3 bytes.
    EXPECT_EQ(-7, BIO_read(b, buf, 3));
    EXPECT_EQ(3u, BIO_number_read(b)); /* the stream did read */

    /* A refused free keeps the stream; the count has reached 0, so the next free releases it. */
    BIO_set_callback_ex(b, [](BIO *, int oper, const char *, size_t, int, long, int ret, size_t *) -> long {
        return oper == BIO_OP_FREE ? 0 : ret;
    });
    EXPECT_EQ(0, BIO_free(b));
    // The stream still works after the refused free.
    EXPECT_EQ(1, BIO_puts(b, "x"));
    BIO_set_callback_ex(b, nullptr);
    EXPECT_EQ(1, BIO_free(b));
}

struct OldCall {
    int oper;
    int argi;
    long argl;
    long ret;
    bool operator==(const OldCall &) const = default;
};
std::vector<OldCall> old_calls;

long record_old(BIO *, int oper, const char *, int argi, long argl, long ret)
{
    old_calls.push_back({oper, argi, argl, ret});
    /* The "after" call of a read reports one byte fewer than it got. */
    if (oper == (BIO_OP_READ | BIO_OP_RETURN) && ret > 0)
        return ret - 1;
    return ret;
}

TEST(BioCallback, OldFormGetsCountsInRet)
{
    old_calls.clear();
    BIO *b = BIO_new(BIO_s_mem());
    BIO_set_callback(b, record_old);
    EXPECT_EQ(record_old, BIO_get_callback(b));
    char buf[8];
    EXPECT_EQ(4, BIO_write(b, "wxyz", 4));
    // The stream hands over 3 bytes, but the after call returns 2, and the caller sees 2.
    EXPECT_EQ(2, BIO_read(b, buf, 3)); /* read 3, the callback says 2 */
    // One byte is still pending: 4 written minus 3 read.
    EXPECT_EQ(1, BIO_ctrl(b, BIO_CMD_PENDING, 5, nullptr));
    EXPECT_EQ(2, BIO_puts(b, "pq"));
    const std::vector<OldCall> want = {
        {BIO_OP_WRITE, 4, 0, 1},
        {BIO_OP_WRITE | BIO_OP_RETURN, 4, 0, 4},
        {BIO_OP_READ, 3, 0, 1},
        {BIO_OP_READ | BIO_OP_RETURN, 3, 0, 3},
        {BIO_OP_CTRL, BIO_CMD_PENDING, 5, 1},
        {BIO_OP_CTRL | BIO_OP_RETURN, BIO_CMD_PENDING, 5, 1},
        {BIO_OP_PUTS, 0, 0, 1},
        {BIO_OP_PUTS | BIO_OP_RETURN, 0, 0, 2},
    };
    EXPECT_EQ(want, old_calls);

    /* With both set, only the extended form is called. */
    old_calls.clear();
    ex_calls.clear();
    ex_override = 0;
    BIO_set_callback_ex(b, record_ex);
    BIO_puts(b, "z");
    EXPECT_TRUE(old_calls.empty());
    EXPECT_EQ(2u, ex_calls.size());
    BIO_set_callback_ex(b, nullptr);
    BIO_free(b);
    // Clearing the extended callback leaves the old one set, so the free is heard by record_old.
    EXPECT_EQ(BIO_OP_FREE, old_calls.back().oper);
}

TEST(BioCallback, DebugLines)
{
    BIO *out = BIO_new(BIO_s_mem());
    BIO *b = BIO_new(BIO_s_mem());
    BIO_set_callback_ex(b, BIO_debug_callback_ex);
    // The debug callback writes its lines into the stream passed as the callback argument.
    BIO_set_callback_arg(b, reinterpret_cast<char *>(out));
    BIO_write(b, "hello", 5);
    char buf[8];
    BIO_read(b, buf, 8);
    BIO_puts(b, "x");
    BIO_gets(b, buf, 8);
    BIO_ctrl(b, BIO_CMD_PENDING, 0, nullptr);
    char p[32];
    // The same snprintf format as the debug lines is used, so the pointer text matches exactly.
    BIO_snprintf(p, sizeof(p), "BIO[%p]: ", static_cast<void *>(b));
    const std::string h = p;
    // The last ctrl returns 0 because the read and gets had emptied the stream.
    EXPECT_EQ(h + "write(-1,5) - memory buffer\n" + h + "write return 1 processed: 5\n" + h
                  + "read(-1,8) - memory buffer\n" + h + "read return 1 processed: 5\n" + h
                  + "puts() - memory buffer\n" + h + "puts return 1 processed: 1\n" + h
                  + "gets(8) - memory buffer\n" + h + "gets return 1 processed: 1\n" + h
                  + "ctrl(10) - memory buffer\n" + h + "ctrl return 0\n",
              contents(out));
    BIO_set_callback_ex(b, nullptr);

    /* The old form, on a descriptor stream: lengths from argi, the descriptor named. */
    BIO_reset(out);
    // A descriptor of -1 with no close; the write fails, so the after line shows -1 and 0 bytes
    // processed.
    BIO *fd = BIO_new_fd(-1, BIO_NO_CLOSE_FLAG);
    BIO_set_callback(fd, BIO_debug_callback);
    BIO_set_callback_arg(fd, reinterpret_cast<char *>(out));
    BIO_write(fd, "abc", 3);
    BIO_snprintf(p, sizeof(p), "BIO[%p]: ", static_cast<void *>(fd));
    const std::string f = p;
    EXPECT_EQ(f + "write(-1,3) - file descriptor fd=-1\n" + f + "write return -1 processed: 0\n",
              contents(out));
    BIO_reset(out);
    // An operation code it does not know still gets a line, and the ret passed in (1) is returned.
    EXPECT_EQ(1, BIO_debug_callback(fd, 0x7F, nullptr, 0, 0, 1));
    EXPECT_EQ(f + "bio callback - unknown type (127)\n", contents(out));
    BIO_reset(out);
    BIO_free(fd);
    EXPECT_EQ(f + "Free - file descriptor\n", contents(out));
    BIO_free(b);
    BIO_free(out);
}

/* ---- Chains ------------------------------------------------------------- */

TEST(BioChain, PushPopFind)
{
    filter_log = {};
    BIO *f1 = BIO_new(upper_method());
    BIO *f2 = BIO_new(upper_method());
    BIO *mem = BIO_new(BIO_s_mem());
    // Pushing onto a null head returns the appended stream itself.
    EXPECT_EQ(mem, BIO_push(nullptr, mem));
    EXPECT_EQ(f1, BIO_push(f1, f2));
    EXPECT_EQ(f1, BIO_push(f1, mem));
    /* Each push tells the head which stream was last before it. */
    ASSERT_EQ(2u, filter_log.ctrls.size());
    EXPECT_EQ(std::make_pair(BIO_CMD_PUSH, static_cast<void *>(f1)), filter_log.ctrls[0]);
    EXPECT_EQ(std::make_pair(BIO_CMD_PUSH, static_cast<void *>(f2)), filter_log.ctrls[1]);
    EXPECT_EQ(f2, BIO_next(f1));
    EXPECT_EQ(mem, BIO_next(f2));

    // A kind bit matches any stream with that bit, and the search starts at the given stream and
    // goes down the chain only; a type number needs an exact match.
    EXPECT_EQ(f1, BIO_find_type(f1, BIO_KIND_FILTER));
    EXPECT_EQ(f2, BIO_find_type(f2, BIO_KIND_FILTER));
    EXPECT_EQ(mem, BIO_find_type(f1, BIO_TYPE_MEM));
    EXPECT_EQ(mem, BIO_find_type(f1, BIO_KIND_SOURCE_SINK));
    EXPECT_EQ(nullptr, BIO_find_type(f1, BIO_TYPE_FILE));
    EXPECT_EQ(nullptr, BIO_find_type(f1, BIO_KIND_DESCRIPTOR));

    EXPECT_EQ(5, BIO_write(f1, "hello", 5));
    EXPECT_EQ("HELLO", contents(mem));
    // The filter upper-cases the bytes on their way to mem, and the pending query passes through
    // upper_ctrl to mem.
    EXPECT_EQ(5, BIO_pending(f1));

    filter_log.ctrls.clear();
    // Popping f2 returns what followed it and links f1 straight to mem; f2 hears POP with itself
    // as the pointer.
    EXPECT_EQ(mem, BIO_pop(f2));
    ASSERT_EQ(1u, filter_log.ctrls.size());
    EXPECT_EQ(std::make_pair(BIO_CMD_POP, static_cast<void *>(f2)), filter_log.ctrls[0]);
    EXPECT_EQ(mem, BIO_next(f1));
    EXPECT_EQ(nullptr, BIO_next(f2));

    ERR_clear_error();
    EXPECT_EQ(nullptr, BIO_pop(nullptr));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    EXPECT_EQ(nullptr, BIO_next(nullptr));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    EXPECT_EQ(nullptr, BIO_find_type(nullptr, BIO_TYPE_MEM));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());

    BIO_free(f2);
    BIO_free_all(f1);
    // f2 is freed alone and free_all of f1 frees f1 and mem, so two filters have been destroyed.
    EXPECT_EQ(2, filter_log.destroyed);
}

TEST(BioChain, FreeAllStopsAtASharedStream)
{
    filter_log = {};
    BIO *f1 = BIO_new(upper_method());
    BIO *f2 = BIO_new(upper_method());
    BIO *mem = BIO_new(BIO_s_mem());
    BIO_push(f1, f2);
    BIO_push(f1, mem);
    // The extra reference makes f2's count 2, so free_all frees f1 and then stops at f2 after
    // dropping it to 1.
    BIO_up_ref(f2);
    BIO_free_all(f1);
    EXPECT_EQ(1, filter_log.destroyed);
    /* The rest of the chain is untouched and still works. */
    EXPECT_EQ(2, BIO_write(f2, "ab", 2));
    EXPECT_EQ("AB", contents(mem));
    BIO_free_all(f2);
    EXPECT_EQ(2, filter_log.destroyed);
}

TEST(BioChain, RetryComesFromTheSink)
{
    BIO *f = BIO_new(upper_method());
    BIO *mem = BIO_new(BIO_s_mem());
    BIO_push(f, mem);
    char buf[4];
    // Reading the empty memory stream leaves a read retry on it, which upper_read copies onto the
    // filter.
    EXPECT_EQ(0, BIO_read(f, buf, 4));
    BIO_set_retry_reason(mem, 3);
    BIO_copy_next_retry(f);
    EXPECT_TRUE(BIO_should_retry(f));
    EXPECT_TRUE(BIO_should_read(f));
    EXPECT_FALSE(BIO_should_write(f));
    EXPECT_FALSE(BIO_should_io_special(f));
    EXPECT_EQ(BIO_FL_READ, BIO_retry_type(f));
    int reason = 0;
    // The retry stream is found by walking down to mem, whose reason 3 is passed back.
    EXPECT_EQ(mem, BIO_get_retry_BIO(f, &reason));
    EXPECT_EQ(3, reason);
    /* Without a retry the starting stream is its own answer. */
    BIO_write(f, "a", 1);
    EXPECT_FALSE(BIO_should_retry(f));
    EXPECT_EQ(f, BIO_get_retry_BIO(f, nullptr));
    BIO_set_retry_special(mem);
    EXPECT_EQ(BIO_FL_IO_SPECIAL, BIO_retry_type(mem));
    BIO_clear_retry_flags(mem);
    EXPECT_EQ(0, BIO_get_retry_flags(mem));
    BIO_free_all(f);
}

TEST(BioChain, DupCopiesEveryStream)
{
    filter_log = {};
    BIO *f = BIO_new(upper_method());
    BIO *mem = BIO_new(BIO_s_mem());
    BIO_push(f, mem);
    BIO_set_callback_ex(f, record_ex);
    // The flag and the data on mem are set before copying, to show what the copy keeps and what it
    // leaves behind.
    BIO_set_flags(mem, BIO_FL_NONCLEAR_RESET);
    BIO_write(mem, "old", 3);

    BIO *copy = BIO_dup_chain(f);
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(f, copy);
    /* The source heard DUP with the new stream; the copy heard the push that built it. */
    const std::vector<std::pair<int, void *>> heard = {
        {BIO_CMD_PUSH, f}, {BIO_CMD_DUP, copy}, {BIO_CMD_PUSH, copy}};
    // {PUSH, f} comes from building the source chain, DUP goes to the source with the new filter,
    // and the copy hears the push of its copied memory stream.
    EXPECT_EQ(heard, filter_log.ctrls);
    EXPECT_EQ(record_ex, BIO_get_callback_ex(copy));
    BIO *copy_mem = BIO_next(copy);
    ASSERT_NE(nullptr, copy_mem);
    EXPECT_NE(mem, copy_mem);
    EXPECT_EQ(BIO_TYPE_MEM, BIO_method_type(copy_mem));
    EXPECT_EQ(BIO_FL_NONCLEAR_RESET, BIO_test_flags(copy_mem, BIO_FL_NONCLEAR_RESET));
    /* State is per stream: the data is not shared. */
    EXPECT_EQ("", contents(copy_mem));
    BIO_write(copy, "new", 3);
    EXPECT_EQ("NEW", contents(copy_mem));
    EXPECT_EQ("old", contents(mem));
    BIO_free_all(copy);
    // Only the copy's filter has been freed so far.
    EXPECT_EQ(1, filter_log.destroyed);

    /* A refused DUP fails the whole copy and frees what was made. */
    filter_log.dup_result = 0;
    EXPECT_EQ(nullptr, BIO_dup_chain(f));
    EXPECT_EQ(2, filter_log.destroyed);
    // The callback is removed first, so freeing the source is not recorded into ex_calls.
    BIO_set_callback_ex(f, nullptr);
    BIO_free_all(f);
}

/* ---- Method tables -------------------------------------------------------- */

int old_write(BIO *b, const char *, int n)
{
    // Writes half of n, or -3 once a retry reason is set, so adapter results can be traced.
    return BIO_get_retry_reason(b) != 0 ? -3 : n / 2;
}

TEST(BioMethod, SlotsAndAdapters)
{
    BIO_METH_TABLE *m = BIO_meth_new(0x82 | BIO_KIND_SOURCE_SINK, "halves");
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(1, BIO_meth_set_write(m, old_write));
    EXPECT_EQ(old_write, BIO_meth_get_write(m));
    // Setting the old write slot also provides an adapter in the write_ex slot.
    auto adapter = BIO_meth_get_write_ex(m);
    ASSERT_NE(nullptr, adapter);
    BIO *b = BIO_new(m);
    EXPECT_STREQ("halves", BIO_method_name(b));
    size_t n = 0;
    EXPECT_EQ(1, adapter(b, "abcdef", 6, &n));
    EXPECT_EQ(3u, n);
    // INT_MAX + 10 is clamped to INT_MAX, and old_write halves it.
    EXPECT_EQ(1, adapter(b, "x", static_cast<size_t>(INT_MAX) + 10, &n)); /* clamped to the largest int */
    EXPECT_EQ(static_cast<size_t>(INT_MAX / 2), n);
    EXPECT_EQ(5, BIO_write(b, "0123456789", 10));
    BIO_set_retry_reason(b, 1);
    // A negative result is passed through, and the count is set to 0.
    EXPECT_EQ(-3, adapter(b, "abc", 3, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(-3, BIO_write(b, "abc", 3));
    BIO_free(b);

    EXPECT_EQ(1, BIO_meth_set_write_ex(m, upper_write));
    // Setting write_ex empties the old write slot; the read slots below work the same way.
    EXPECT_EQ(nullptr, BIO_meth_get_write(m));
    EXPECT_EQ(upper_write, BIO_meth_get_write_ex(m));
    EXPECT_EQ(1, BIO_meth_set_read(m, [](BIO *, char *out, int n) {
                  std::memset(out, 'r', static_cast<size_t>(n));
                  return n;
              }));
    ASSERT_NE(nullptr, BIO_meth_get_read(m));
    EXPECT_NE(nullptr, BIO_meth_get_read_ex(m));
    b = BIO_new(m);
    char buf[4] = {};
    EXPECT_EQ(3, BIO_read(b, buf, 3));
    EXPECT_STREQ("rrr", buf);
    BIO_free(b);
    EXPECT_EQ(1, BIO_meth_set_read_ex(m, upper_read));
    EXPECT_EQ(nullptr, BIO_meth_get_read(m));
    EXPECT_EQ(upper_read, BIO_meth_get_read_ex(m));

    auto puts_fn = [](BIO *, const char *) { return 0; };
    auto gets_fn = [](BIO *, char *, int) { return 0; };
    auto create_fn = [](BIO *) { return 1; };
    auto cbctrl_fn = [](BIO *, int cmd, BIO_info_cb *) -> long { return cmd * 2; };
    EXPECT_EQ(1, BIO_meth_set_puts(m, puts_fn));
    EXPECT_EQ(1, BIO_meth_set_gets(m, gets_fn));
    EXPECT_EQ(1, BIO_meth_set_ctrl(m, upper_ctrl));
    EXPECT_EQ(1, BIO_meth_set_create(m, create_fn));
    EXPECT_EQ(1, BIO_meth_set_destroy(m, upper_destroy));
    EXPECT_EQ(1, BIO_meth_set_callback_ctrl(m, cbctrl_fn));
    EXPECT_EQ(+puts_fn, BIO_meth_get_puts(m));
    EXPECT_EQ(+gets_fn, BIO_meth_get_gets(m));
    EXPECT_EQ(upper_ctrl, BIO_meth_get_ctrl(m));
    EXPECT_EQ(+create_fn, BIO_meth_get_create(m));
    EXPECT_EQ(upper_destroy, BIO_meth_get_destroy(m));
    EXPECT_EQ(+cbctrl_fn, BIO_meth_get_callback_ctrl(m));

    b = BIO_new(m);
    // cbctrl_fn doubles the command number, and that result comes back here.
    EXPECT_EQ(28, BIO_callback_ctrl(b, BIO_CMD_SET_CALLBACK, nullptr));
    ERR_clear_error();
    // RESET is refused with -2 even though this slot would answer any command, and a memory stream
    // has no callback_ctrl slot at all.
    EXPECT_EQ(-2, BIO_callback_ctrl(b, BIO_CMD_RESET, nullptr));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    BIO_free(b);
    b = BIO_new(BIO_s_mem());
    EXPECT_EQ(-2, BIO_callback_ctrl(b, BIO_CMD_SET_CALLBACK, nullptr));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    BIO_free(b);
    BIO_meth_free(m);
    // Freeing a null table is allowed.
    BIO_meth_free(nullptr);
}

TEST(BioMethod, EmptyTableIsUnsupported)
{
    ERR_clear_error();
    // No slots are set, so every data operation and ctrl returns -2 with UNSUPPORTED_METHOD.
    BIO_METH_TABLE *m = BIO_meth_new(0x83, "empty");
    BIO *b = BIO_new(m);
    char buf[4];
    EXPECT_EQ(-2, BIO_read(b, buf, 4));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    EXPECT_EQ(-2, BIO_write(b, "x", 1));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    EXPECT_EQ(-2, BIO_puts(b, "x"));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    EXPECT_EQ(-2, BIO_ctrl(b, BIO_CMD_RESET, 0, nullptr));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_UNSUPPORTED_METHOD), pop_error());
    BIO_free(b);
    BIO_meth_free(m);
}

/* ---- Waiting and connecting --------------------------------------------- */

TEST(BioWait, DeadlinesAndDescriptors)
{
    ERR_clear_error();
    BIO *mem = BIO_new(BIO_s_mem());
    // A deadline of 0 returns 1 at once; a deadline already past fails with TRANSFER_TIMEOUT, and
    // a future one on a memory stream returns 1.
    EXPECT_EQ(1, BIO_wait(mem, 0, 5000));
    EXPECT_EQ(0, BIO_wait(mem, time(nullptr) - 5, 10));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_TRANSFER_TIMEOUT), pop_error());
    EXPECT_EQ(1, BIO_wait(mem, time(nullptr) + 5, 10));
    BIO_free(mem);

    int p[2];
    ASSERT_EQ(0, pipe(p));
    BIO *r = BIO_new_fd(p[0], BIO_CLOSE_FLAG);
    // The read retry makes the wait watch the empty pipe; with the deadline at now it times out,
    // and once a byte is written it returns 1.
    BIO_set_retry_read(r);
    EXPECT_EQ(0, BIO_wait(r, time(nullptr), 0));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_TRANSFER_TIMEOUT), pop_error());
    ASSERT_EQ(1, write(p[1], "x", 1));
    EXPECT_EQ(1, BIO_wait(r, time(nullptr) + 5, 0));
    BIO_free(r);
    close(p[1]);
}

struct ConnectScript {
    int failures_left = 0;  /* connect attempts that fail before one succeeds */
    int fail_reason = 0;    /* BIO reason raised by a failing attempt, 0 for none */
    bool set_retry = false; /* a failing attempt asks for a retry */
    // The last SET_NBIO argument, or -1 if none came.
    long nbio = -1;
    // Counts RESET and CONNECT commands seen since the script was set.
    int resets = 0;
    int attempts = 0;
};
ConnectScript script;

// Plays back the script: each CONNECT clears the retry flags and then succeeds or fails as
// scripted, raising the chosen reason and possibly a special retry.
long connect_ctrl(BIO *b, int cmd, long num, void *)
{
    switch (cmd) {
    case BIO_CMD_SET_NBIO:
        script.nbio = num;
        return 1;
    case BIO_CMD_RESET:
        script.resets++;
        return 1;
    case BIO_CMD_CONNECT:
        script.attempts++;
        BIO_clear_retry_flags(b);
        if (script.failures_left == 0)
            return 1;
        script.failures_left--;
        if (script.fail_reason != 0)
            ERR_raise(ERR_LIB_BIO, script.fail_reason);
        if (script.set_retry)
            BIO_set_retry_special(b);
        return -1;
    default:
        return 0;
    }
}

TEST(BioWait, ConnectRetries)
{
    BIO_METH_TABLE *m = BIO_meth_new(0x84 | BIO_KIND_SOURCE_SINK, "scripted");
    BIO_meth_set_ctrl(m, connect_ctrl);
    BIO *b = BIO_new(m);
    ERR_clear_error();

    /* Connect errors start over at once without a deadline, and leave no error behind. */
    script = {2, BIO_R_CONNECT_ERROR};
    // Two failures and then success: 3 attempts with a reset before each retry, and a timeout of 0
    // sets the stream blocking.
    EXPECT_EQ(1, BIO_do_connect_retry(b, 0, -1));
    EXPECT_EQ(3, script.attempts);
    EXPECT_EQ(2, script.resets);
    EXPECT_EQ(0, script.nbio);
    EXPECT_EQ("", pop_error());

    /* Any other failure is retried only when the stream asks for it. */
    script = {1, BIO_R_IN_USE, true};
    // The asked-for retry runs again without a reset.
    EXPECT_EQ(1, BIO_do_connect_retry(b, 0, -1));
    EXPECT_EQ(0, script.resets);
    script = {1, BIO_R_IN_USE, false};
    // Without a retry request the first failure is final and leaves exactly its own error.
    EXPECT_EQ(-1, BIO_do_connect_retry(b, 0, -1));
    EXPECT_EQ(1, script.attempts);
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_IN_USE), pop_error());
    EXPECT_EQ("", pop_error());
    script = {1, 0, false};
    // A failure that raises nothing still leaves CONNECT_ERROR in the queue.
    EXPECT_EQ(-1, BIO_do_connect_retry(b, 0, -1));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_CONNECT_ERROR), pop_error());

    /* A negative timeout never retries. */
    script = {1, BIO_R_CONNECT_ERROR};
    EXPECT_EQ(-1, BIO_do_connect_retry(b, -1, -1));
    EXPECT_EQ(1, script.attempts);
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_CONNECT_ERROR), pop_error());

    /* With a deadline the stream goes non-blocking and naps between attempts until it passes. */
    script = {1000000, BIO_R_CONNECT_ERROR};
    // With a one-second deadline and 300 ms naps there are at least three attempts; the result is
    // 0, and only CONNECT_TIMEOUT is left in the queue.
    EXPECT_EQ(0, BIO_do_connect_retry(b, 1, 300));
    EXPECT_EQ(1, script.nbio);
    EXPECT_GE(script.attempts, 3);
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_CONNECT_TIMEOUT), pop_error());
    EXPECT_EQ("", pop_error());

    EXPECT_EQ(-1, BIO_do_connect_retry(nullptr, 0, 0));
    EXPECT_EQ(err(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER), pop_error());
    BIO_free(b);
    BIO_meth_free(m);
}

KVD_FRESH_BODY(bio_first_index_is_129)
{
    // Indexes are handed out one after another, starting at 129 in a fresh run.
    KVD_CHECK(BIO_get_new_index() == 129);
    KVD_CHECK(BIO_get_new_index() == 130);
}

TEST(BioMethod, TypeIndexesStartAt129)
{
    // Runs in a fresh run so that no earlier call in this process has already taken an index.
    EXPECT_TRUE(kvd_test::run_fresh("bio_first_index_is_129"));
}

} // namespace
