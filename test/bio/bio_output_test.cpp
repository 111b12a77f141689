// SPDX-License-Identifier: Apache-2.0
/*
 * Text written through streams: formatted output, hex dumps, the error
 * queue's lines; and the core stream bridge in both directions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/bio.h>
#include <korvid/err.h>
#include <korvid/lhash.h>

#include "bio/bio_test_util.h"
#include <korvid/core.h>
#include "crypto/internal/bio.h"
#include "support/fork.h"
#include "support/thread_id.h"

using bio_test::contents;
using bio_test::err;
using bio_test::pop_error;

namespace {

// Lengths recorded by count_writes, shared by every stream that has that callback; tests must
// clear it before the calls they count.
std::vector<size_t> writes_seen;

// Callback in the extended form: it records the length of each write operation and gives back ret
// unchanged, so the call's result is not altered.
long count_writes(BIO *, int oper, const char *, size_t len, int, long, int ret, size_t *)
{
    // Only an oper equal to BIO_OP_WRITE is recorded; reads and controls pass through without
    // being counted.
    if (oper == BIO_OP_WRITE)
        writes_seen.push_back(len);
    return ret;
}

/* ---- Formatted output ---------------------------------------------------- */

TEST(BioPrintf, MatchesTheFormatter)
{
    // The three BIO_printf calls run while the cases array is built, left to right, so each one
    // appends to b in the order the cases are listed.
    BIO *b = BIO_new(BIO_s_mem());
    // Each case pairs the exact text a format must produce with what BIO_printf returned for it.
    // For example, "%5.2s" of "abcdef" keeps 2 characters and pads them to width 5, giving "
    // ab".
    const struct {
        std::string text;
        int ret;
    } cases[] = {
        {"", BIO_printf(b, "%s", "")},
        {"[   ab|42   |+0|0xff|0xFF]", BIO_printf(b, "[%5.2s|%-5d|%+d|%#x|%#X]", "abcdef", 42, 0, 255, 255)},
        {"0003.142 1.234568e+04 1e+06", BIO_printf(b, "%08.3f %e %g", 3.14159, 12345.678, 1000000.0)},
    };
    std::string all;
    for (const auto &c : cases) {
        // The return value is the number of bytes written, so it must equal the length of the
        // expected text.
        EXPECT_EQ(static_cast<int>(c.text.size()), c.ret) << c.text;
        all += c.text;
    }
    // Because the calls ran in list order, the memory stream holds the expected texts joined in
    // the same order.
    EXPECT_EQ(all, contents(b));
    BIO_free(b);
}

TEST(BioPrintf, LongOutputArrivesInOneWrite)
{
    BIO *b = BIO_new(BIO_s_mem());
    BIO_set_callback_ex(b, count_writes);
    writes_seen.clear();
    // 5000 'q' characters plus '<', '>' and '\n' make the 5003 bytes expected below.
    const std::string big(5000, 'q');
    EXPECT_EQ(5003, BIO_printf(b, "<%s>\n", big.c_str()));
    // Exactly one recorded write shows the formatted text was handed to the stream whole, not in
    // chunks.
    ASSERT_EQ(1u, writes_seen.size());
    EXPECT_EQ(5003u, writes_seen[0]);
    EXPECT_EQ("<" + big + ">\n", contents(b));

    /* A value the formatter cannot print fails before anything is written. */
    writes_seen.clear();
    EXPECT_EQ(-1, BIO_printf(b, "%f", 1e30));
    // No recorded write confirms the failure happened before the stream was reached.
    EXPECT_TRUE(writes_seen.empty());
    BIO_free(b);

    /* The result is the write's. */
    b = BIO_new_mem_buf("ro", 2);
    // The read-only memory stream refuses the write, so BIO_printf returns -1 and the stream's
    // error is left queued.
    EXPECT_EQ(-1, BIO_printf(b, "x"));
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_WRITE_TO_READ_ONLY_BIO), pop_error());
    BIO_free(b);
}

// Builds a real va_list so BIO_vprintf is exercised directly; va_end runs before returning,
// whatever the result.
int vprint(BIO *b, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int ret = BIO_vprintf(b, format, ap);
    va_end(ap);
    return ret;
}

TEST(BioPrintf, VariadicForm)
{
    BIO *b = BIO_new(BIO_s_mem());
    // "%c%3d%%%lu" gives 'z', "  7", "%" and "123456": 1+3+1+6 = 11 bytes.
    EXPECT_EQ(11, vprint(b, "%c%3d%%%lu", 'z', 7, 123456UL));
    EXPECT_EQ("z  7%123456", contents(b));
    BIO_free(b);
}

/* ---- Hex dumps ------------------------------------------------------------ */

TEST(BioDump, RowsOfBytes)
{
    // Bytes are 0x7B+i, except index 3, which is 'A', so the printable and non-printable columns
    // both appear.
    unsigned char data[20];
    for (int i = 0; i < 20; i++)
        data[i] = static_cast<unsigned char>(i == 3 ? 'A' : 0x7B + i);
    BIO *b = BIO_new(BIO_s_mem());
    // 16 bytes per row, with a dash between the eighth and ninth bytes. The text column shows '{',
    // '|', '}' and 'A' as themselves and 0x7f and the high bytes as '.'. The second row's offset
    // 0010 is hex for byte 16.
    const std::string want = "0000 - 7b 7c 7d 41 7f 80 81 82-83 84 85 86 87 88 89 8a   {|}A............\n"
                             "0010 - 8b 8c 8d 8e                                       ....\n";
    // BIO_dump returns the total number of characters it wrote.
    EXPECT_EQ(static_cast<int>(want.size()), BIO_dump(b, data, 20));
    EXPECT_EQ(want, contents(b));
    BIO_reset(b);

    /* An indent of 6 takes two bytes off each row. */
    const std::string indented = "      0000 - 68 65 6c 6c 6f 2c 20 77-6f 72 6c 64 21 0a   hello, world!.\n";
    EXPECT_EQ(static_cast<int>(indented.size()), BIO_dump_indent(b, "hello, world!\n", 14, 6));
    EXPECT_EQ(indented, contents(b));
    BIO_reset(b);
    // A zero-length dump writes nothing and returns 0.
    EXPECT_EQ(0, BIO_dump(b, data, 0));
    EXPECT_EQ("", contents(b));
    /* A large indent is capped; rows keep at least four bytes and lose the middle dash. */
    EXPECT_GT(BIO_dump_indent(b, "abcdef", 6, 500), 0);
    // "abcdef" at four bytes per row splits into rows at offsets 0000 and 0004, each behind 64
    // spaces of capped indent.
    EXPECT_EQ(std::string(64, ' ') + "0000 - 61 62 63 64   abcd\n" + std::string(64, ' ')
                  + "0004 - 65 66         ef\n",
              contents(b));
    BIO_free(b);

    /* A failing sink fails the dump. */
    b = BIO_new_mem_buf("ro", 2);
    EXPECT_EQ(-1, BIO_dump(b, data, 4));
    // The read-only sink queued an error; it is dropped so later tests start from an empty queue.
    ERR_clear_error();
    BIO_free(b);
}

TEST(BioDump, FileAndCallbackForms)
{
    FILE *f = std::tmpfile();
    // The unindented "hi" row is 60 characters and the indent-2 row is 59; together they are the
    // 119 bytes read back below.
    EXPECT_EQ(60, BIO_dump_fp(f, "hi", 2));
    EXPECT_EQ(59, BIO_dump_indent_fp(f, "hi", 2, 2));
    // Both dumps left the position at the end, so the file is rewound before reading.
    std::rewind(f);
    // Zeroed and read one byte short, so buf stays NUL-terminated for EXPECT_STREQ.
    char buf[160] = {};
    EXPECT_EQ(119u, std::fread(buf, 1, sizeof(buf) - 1, f));
    EXPECT_STREQ("0000 - 68 69                                             hi\n"
                 "  0000 - 68 69                                          hi\n",
                 buf);
    std::fclose(f);

    std::string seen;
    // Appends each chunk to the string passed as u and reports every byte as taken by returning
    // len.
    auto cb = [](const void *data, size_t len, void *u) {
        static_cast<std::string *>(u)->append(static_cast<const char *>(data), len);
        return static_cast<int>(len);
    };
    EXPECT_GT(BIO_dump_cb(cb, &seen, "xyz", 3), 0);
    // Only the row's start is checked; the rest of its padding and text column are not.
    EXPECT_EQ(0u, seen.find("0000 - 78 79 7a"));
    seen.clear();
    EXPECT_GT(BIO_dump_indent_cb(cb, &seen, "xyz", 3, 1), 0);
    // An indent of 1 adds a single leading space before the offset.
    EXPECT_EQ(0u, seen.find(" 0000 - 78 79 7a"));
}

/* ---- The error queue through streams ------------------------------------ */

TEST(BioErrors, PrintErrorsWritesOneLinePerRecord)
{
    // Starts from an empty queue so the output holds only the two records built below.
    ERR_clear_error();
    // Each record is opened with ERR_new, then gets its file, line and function from
    // ERR_set_debug, and its library, reason and optional formatted data from ERR_set_error.
    ERR_new();
    ERR_set_debug("f.c", 120, "F");
    ERR_set_error(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, nullptr);
    ERR_new();
    ERR_set_debug("g.c", 7, "G");
    ERR_set_error(ERR_LIB_BIO, BIO_R_NO_SUCH_FILE, "name=%s", "x");
    BIO *b = BIO_new(BIO_s_mem());
    ERR_print_errors(b);
    // Each printed line begins with the thread identifier the helper reports.
    const std::string id = kvd_test::err_thread_id();
    // Each line reads id:error:code:library:function:reason:file:line:data. The first record has
    // no data, so its line ends in a colon; the second ends in "name=x".
    EXPECT_EQ(id + ":error:030C0100:digital envelope routines:F:malloc failure:f.c:120:\n" + id
                  + ":error:10000080:BIO routines:G:no such file:g.c:7:name=x\n",
              contents(b));
    // Printing drains the queue, so nothing is left to peek.
    EXPECT_EQ(0u, ERR_peek_error());
    BIO_free(b);

    /* The C-stream form writes the same lines. */
    ERR_new();
    ERR_set_debug("f.c", 120, "F");
    ERR_set_error(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, nullptr);
    FILE *f = std::tmpfile();
    ERR_print_errors_fp(f);
    std::rewind(f);
    // Zeroed, and read at most 127 bytes, so the text stays NUL-terminated for the string
    // comparison.
    char buf[128] = {};
    std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    EXPECT_EQ(id + ":error:030C0100:digital envelope routines:F:malloc failure:f.c:120:\n", std::string(buf));
}

TEST(BioErrors, MemoryStreamTextJoinsTheNewestRecord)
{
    ERR_clear_error();
    ERR_new();
    ERR_set_debug("f.c", 1, "F");
    ERR_set_error(ERR_LIB_BIO, BIO_R_IN_USE, "first");
    BIO *b = BIO_new(BIO_s_mem());
    BIO_puts(b, "more text");
    // Joins " / " and the stream's text onto the data of the newest record, which starts as
    // "first".
    ERR_add_error_mem_bio(" / ", b);
    /* The stream got its terminator, once. */
    EXPECT_EQ(std::string("more text\0", 10), contents(b));
    // The terminator is already there, so the stream keeps its 10 bytes and the same text is
    // joined a second time.
    ERR_add_error_mem_bio(" / ", b);
    const char *data = nullptr;
    int flags = 0;
    ERR_peek_last_error_data(&data, &flags);
    EXPECT_STREQ("first / more text / more text", data);

    /* Nothing to add: an empty stream, a lone terminator, another kind of stream. */
    BIO *empty = BIO_new(BIO_s_mem());
    ERR_add_error_mem_bio(" / ", empty);
    // A single NUL byte gives a stream holding only a terminator.
    BIO_write(empty, "", 1);
    ERR_add_error_mem_bio(" / ", empty);
    BIO *null = BIO_new(BIO_s_null());
    ERR_add_error_mem_bio(" / ", null);
    ERR_add_error_mem_bio(" / ", nullptr);
    ERR_peek_last_error_data(&data, &flags);
    // None of the four calls above changed the newest record's data.
    EXPECT_STREQ("first / more text / more text", data);
    ERR_clear_error();
    BIO_free(null);
    BIO_free(empty);
    BIO_free(b);
}

/* ---- Hash-table statistics ---------------------------------------------- */

std::string file_text(void (*print)(const KORVID_LH *, FILE *), const KORVID_LH *lh)
{
    FILE *f = std::tmpfile();
    print(lh, f);
    return bio_test::drain_and_close(f);
}

// Runs a stream-based printer into a memory stream and returns its contents, so both printer
// families can be compared as strings.
std::string bio_text(void (*print)(const KORVID_LH *, BIO *), const KORVID_LH *lh)
{
    BIO *b = BIO_new(BIO_s_mem());
    print(lh, b);
    std::string out = contents(b);
    BIO_free(b);
    return out;
}

TEST(LhashStats, StreamAndFilePrintersAgree)
{
    // Created with both callback arguments null.
    KORVID_LH *lh = KORVID_LH_new(nullptr, nullptr);
    // Each key fills its char[4] exactly: three letters and a NUL.
    char keys[3][4] = {"one", "two", "six"};
    for (auto &k : keys)
        KORVID_LH_insert(lh, k);
    KORVID_LH_retrieve(lh, "two");
    const std::string stats = bio_text(KORVID_LH_stats_bio, lh);
    // Three items spread over eight nodes.
    EXPECT_EQ(0u, stats.find("num_items             = 3\nnum_nodes             = 8\n"));
    // The full statistics report is sixteen lines.
    EXPECT_EQ(16, std::count(stats.begin(), stats.end(), '\n'));
    EXPECT_EQ(stats, file_text(KORVID_LH_stats, lh));
    const std::string nodes = bio_text(KORVID_LH_node_stats_bio, lh);
    EXPECT_EQ(0u, nodes.find("node      0 -> "));
    EXPECT_EQ(nodes, file_text(KORVID_LH_node_stats, lh));
    const std::string usage = bio_text(KORVID_LH_node_usage_stats_bio, lh);
    EXPECT_NE(std::string::npos, usage.find(" nodes used out of 8\n3 items\nload 0.37  actual load "));
    EXPECT_EQ(usage, file_text(KORVID_LH_node_usage_stats, lh));
    KORVID_LH_free(lh);
}

/* ---- Core streams ------------------------------------------------------- */

using VoidFn = void (*)(void);

// Casts any function pointer to the generic void(*)(void) the dispatch table stores; whoever calls
// through an entry must cast it back to its real type.
template <class F>
VoidFn fn(F f)
{
    return reinterpret_cast<VoidFn>(f);
}

/* The core table's stream entries, as the contexts will offer them. */
const KVD_DISPATCH_ENTRY core_table[] = {
    {KVD_FUNC_BIO_NEW_FILE, fn(kvd_core_bio_new_file)},
    {KVD_FUNC_BIO_NEW_MEMBUF, fn(kvd_core_bio_new_mem_buf)},
    {KVD_FUNC_BIO_READ_EX, fn(kvd_core_bio_read_ex)},
    {KVD_FUNC_BIO_WRITE_EX, fn(kvd_core_bio_write_ex)},
    {KVD_FUNC_BIO_UP_REF, fn(kvd_core_bio_up_ref)},
    {KVD_FUNC_BIO_FREE, fn(kvd_core_bio_free)},
    {KVD_FUNC_BIO_VPRINTF, fn(kvd_core_bio_vprintf)},
    {KVD_FUNC_BIO_VSNPRINTF, fn(BIO_vsnprintf)},
    {KVD_FUNC_BIO_PUTS, fn(kvd_core_bio_puts)},
    {KVD_FUNC_BIO_GETS, fn(kvd_core_bio_gets)},
    {KVD_FUNC_BIO_CTRL, fn(kvd_core_bio_ctrl)},
    {0, nullptr},
};

// Always refuses; placed in a second table to show that a slot the first table filled is not
// replaced.
int refusing_up_ref(KVD_CORE_BIO *)
{
    return 0;
}

TEST(CoreStream, ContextStreamReachesTheApplicationStream)
{
    // The body records core_table with kvd_bio_init_core, and only then can BIO_new_from_core_bio
    // build a stream. Writes and reads through that stream land in app, so app's counters show 8
    // bytes written and 4 read.
    KVD_IN_CHILD({
        BIO *app = BIO_new(BIO_s_mem());
        KVD_CORE_BIO *cb = kvd_core_bio_new_from_bio(app);
        ASSERT_NE(nullptr, cb);
        /* Nothing recorded yet: no stream over the handle. */
        EXPECT_EQ(nullptr, BIO_new_from_core_bio(nullptr, cb));

        /* A slot already filled is kept: the refusing up_ref of a later table is ignored. */
        EXPECT_EQ(1, kvd_bio_init_core(nullptr, core_table));
        const KVD_DISPATCH_ENTRY later[] = {{KVD_FUNC_BIO_UP_REF, fn(refusing_up_ref)}, {0, nullptr}};
        EXPECT_EQ(1, kvd_bio_init_core(nullptr, later));

        BIO *s = BIO_new_from_core_bio(nullptr, cb);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(BIO_TYPE_CORE_TO_PROV, BIO_method_type(s));
        EXPECT_STREQ("BIO to Core filter", BIO_method_name(s));
        EXPECT_EQ(6, BIO_write(s, "one\ntw", 6));
        EXPECT_EQ(2, BIO_puts(s, "o\n"));
        EXPECT_EQ(8, BIO_pending(s));
        char buf[16] = {};
        EXPECT_EQ(4, BIO_gets(s, buf, sizeof(buf)));
        EXPECT_STREQ("one\n", buf);
        EXPECT_EQ(4, BIO_read(s, buf, sizeof(buf)));
        EXPECT_EQ(0, std::memcmp(buf, "two\n", 4));
        EXPECT_EQ(8u, BIO_number_written(app));
        EXPECT_EQ(4u, BIO_number_read(app));

        /* The stream holds its own reference to the handle, the handle one to the application stream. */
        BIO_free(s);
        EXPECT_EQ(1, BIO_puts(app, "x"));
        EXPECT_EQ(1, kvd_core_bio_free(cb));
        EXPECT_EQ(1, BIO_free(app));
    });
}

TEST(CoreStream, CoreMadeStreams)
{
    // A length of -1 takes the whole NUL-terminated string, 13 bytes.
    KVD_CORE_BIO *m = kvd_core_bio_new_mem_buf(nullptr, "line one\nrest", -1);
    ASSERT_NE(nullptr, m);
    char buf[16] = {};
    // The first line, "line one\n", is 9 bytes.
    EXPECT_EQ(9, kvd_core_bio_gets(m, buf, sizeof(buf)));
    size_t n = 0;
    // Only "rest" is left, 4 bytes, after which the end-of-file control reports 1.
    EXPECT_EQ(1, kvd_core_bio_read_ex(m, buf, sizeof(buf), &n));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(1, kvd_core_bio_ctrl(m, BIO_CMD_EOF, 0, nullptr));
    // A memory buffer made this way refuses writes; the queued error is then cleared.
    EXPECT_EQ(0, kvd_core_bio_write_ex(m, "x", 1, &n));
    ERR_clear_error();
    // After the extra reference two frees are needed; each succeeds and returns 1.
    EXPECT_EQ(1, kvd_core_bio_up_ref(m));
    EXPECT_EQ(1, kvd_core_bio_free(m));
    EXPECT_EQ(1, kvd_core_bio_free(m));
    // Freeing a null handle returns 0.
    EXPECT_EQ(0, kvd_core_bio_free(nullptr));

    // The failed open queues two records, a system one and the stream library's no-such-file one.
    EXPECT_EQ(nullptr, kvd_core_bio_new_file(nullptr, "/nonexistent/dir/file", "r"));
    EXPECT_EQ(err(ERR_LIB_SYS, 2), pop_error());
    EXPECT_EQ(err(ERR_LIB_BIO, BIO_R_NO_SUCH_FILE), pop_error());
    EXPECT_EQ(nullptr, kvd_core_bio_new_from_bio(nullptr));
}

TEST(CoreStream, ProviderSideBridge)
{
    // Until kvd_prov_bio_from_dispatch records core_table, each kvd_prov_bio_ call gives its
    // failure value: 0, -1 or null. Afterwards "%d" of 42 writes 2 bytes and "-%c\n" writes 3
    // through s, both into app, so app holds "42-z\n", which BIO_gets then returns as 5 bytes.
    KVD_IN_CHILD({
        BIO *app = BIO_new(BIO_s_mem());
        KVD_CORE_BIO *cb = kvd_core_bio_new_from_bio(app);
        BIO_METH_TABLE *meth = kvd_bio_prov_init_bio_method();
        ASSERT_NE(nullptr, meth);

        /* Before the core's functions are recorded every slot reports its failure value. */
        char buf[8];
        size_t n;
        EXPECT_EQ(0, kvd_prov_bio_read_ex(cb, buf, 8, &n));
        EXPECT_EQ(0, kvd_prov_bio_write_ex(cb, "x", 1, &n));
        EXPECT_EQ(-1, kvd_prov_bio_puts(cb, "x"));
        EXPECT_EQ(-1, kvd_prov_bio_gets(cb, buf, 8));
        EXPECT_EQ(-1, kvd_prov_bio_ctrl(cb, BIO_CMD_EOF, 0, nullptr));
        EXPECT_EQ(-1, kvd_prov_bio_printf(cb, "x"));
        EXPECT_EQ(0, kvd_prov_bio_up_ref(cb));
        EXPECT_EQ(nullptr, kvd_prov_bio_new_membuf(nullptr, "x", 1));
        EXPECT_EQ(nullptr, kvd_bio_new_from_core_bio_method(meth, cb));

        EXPECT_EQ(1, kvd_prov_bio_from_dispatch(core_table));
        EXPECT_EQ(2, kvd_prov_bio_printf(cb, "%d", 42));
        BIO *s = kvd_bio_new_from_core_bio_method(meth, cb);
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(BIO_TYPE_CORE_TO_PROV, BIO_method_type(s));
        EXPECT_EQ(3, BIO_printf(s, "-%c\n", 'z'));
        EXPECT_EQ("42-z\n", contents(app));
        EXPECT_EQ(5, BIO_gets(s, buf, sizeof(buf)));
        EXPECT_EQ(1, BIO_eof(s));
        BIO_free(s);

        KVD_CORE_BIO *mb = kvd_prov_bio_new_membuf(nullptr, "abc", 3);
        ASSERT_NE(nullptr, mb);
        EXPECT_EQ(1, kvd_prov_bio_read_ex(mb, buf, 8, &n));
        EXPECT_EQ(3u, n);
        EXPECT_EQ(1, kvd_prov_bio_free(mb));
        EXPECT_EQ(nullptr, kvd_prov_bio_new_file(nullptr, "/nonexistent/x", "r"));
        ERR_clear_error();

        EXPECT_EQ(1, kvd_prov_bio_free(cb));
        BIO_free(app);
        BIO_meth_free(meth);
    });
}

} // namespace
