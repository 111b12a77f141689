// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"
#include "support/alloc_fail.h"
#include "support/fork.h"
#include "support/thread_id.h"

namespace {

// Raises one error through the same three steps the library's own raising uses: open a record,
// attach the site, then set library and reason with no formatted data.
void raise_at(int lib, int reason, const char *file = "f.c", int line = 1, const char *func = "fn")
{
    ERR_new();
    ERR_set_debug(file, line, func);
    ERR_set_error(lib, reason, nullptr);
}

// The buffer is pre-filled with 0x7f, and the result is cut at the first NUL. Any byte
// ERR_error_string_n failed to terminate would show as trailing 0x7f characters.
std::string error_string(unsigned long e, size_t len = 256)
{
    std::string buf(len, '\x7f');
    ERR_error_string_n(e, buf.data(), len);
    return std::string(buf.c_str());
}

// One removed record. Its texts are copied into std::string here, so they stay readable after the
// queue is cleared.
struct Record {
    unsigned long code;
    std::string file;
    int line;
    std::string func;
    std::string data;
    int flags;
};

// Removes every record, oldest first, until code 0 marks an empty queue. Building a std::string
// from a null pointer is undefined, so this relies on absent texts coming back as empty strings.
std::vector<Record> drain()
{
    std::vector<Record> out;
    const char *file;
    const char *func;
    const char *data;
    int line;
    int flags;
    while (unsigned long e = ERR_get_error_all(&file, &line, &func, &data, &flags))
        out.push_back({e, file, line, func, data, flags});
    return out;
}

// Print callback: each call delivers one line as str and len. Returning 1 asks for the next
// record.
int collect_lines(const char *str, size_t len, void *u)
{
    static_cast<std::vector<std::string> *>(u)->emplace_back(str, len);
    return 1;
}

// Every test starts and ends with an empty queue on this thread, so a record left by one test
// cannot be read by the next.
class Err : public ::testing::Test {
protected:
    void SetUp() override { ERR_clear_error(); }
    void TearDown() override { ERR_clear_error(); }
};

// ---- Code packing ----------------------------------------------------------

TEST_F(Err, PacksCodesAndClassifiesReasons)
{
    struct Case {
        int lib;
        int reason;
        unsigned long code;
        int get_lib;
        int get_reason;
        bool fatal;
        bool common;
    };
    // The code keeps the library in the bits above 23 and the reason in the low 23 bits.
    // 0x030C0100 >> 23 is 6, and the low 23 bits give 0xC0100. In these cases 0xC0100 counts as
    // fatal and common, while 0x80006 is only common.
    const Case cases[] = {
        {ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, 0x030C0100UL, 6, 0xC0100, true, true},
        {ERR_LIB_EVP, ERR_R_EVP_LIB, 0x03080006UL, 6, 0x80006, false, true},
        {ERR_LIB_CRYPTO, CRYPTO_R_HEX_STRING_TOO_SHORT, 0x07800079UL, 15, 121, false, false},
        /* Library and reason are cut to their fields. */
        {0x12C, 0x1800001, 0x16000001UL, 0x2C, 1, false, false},
        /* System errors keep the errno value unmasked, flagged by bit 31. */
        {ERR_LIB_SYS, ENOENT, 0x80000002UL, 2, 2, false, false},
        {ERR_LIB_SYS, 0x7FFFFFF0, 0xFFFFFFF0UL, 2, 0x7FFFFFF0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        raise_at(c.lib, c.reason);
        unsigned long e = ERR_get_error();
        EXPECT_EQ(e, c.code);
        EXPECT_EQ(ERR_GET_LIB(e), c.get_lib);
        EXPECT_EQ(ERR_GET_REASON(e), c.get_reason);
        EXPECT_EQ(ERR_FATAL_ERROR(e) != 0, c.fatal);
        EXPECT_EQ(ERR_COMMON_ERROR(e) != 0, c.common);
        EXPECT_EQ(ERR_SYSTEM_ERROR(e), c.lib == ERR_LIB_SYS);
    }
}

// ---- The ring --------------------------------------------------------------

TEST_F(Err, KeepsTheLastFifteenOldestFirst)
{
    for (int i = 1; i <= 20; i++)
        raise_at(ERR_LIB_BN, i, "ring.c", 100 + i);
    EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_BN, 0, 6));
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_BN, 0, 20));
    auto got = drain();
    ASSERT_EQ(got.size(), 15u);
    for (int i = 0; i < 15; i++) {
        EXPECT_EQ(got[i].code, ERR_PACK(ERR_LIB_BN, 0, 6 + i));
        EXPECT_EQ(got[i].line, 106 + i);
    }
    EXPECT_EQ(ERR_get_error(), 0UL);
}

TEST_F(Err, ReadingVariantsTakeTheRightEndAndOnlyGetRemoves)
{
    using Reader = unsigned long (*)();
    struct Case {
        const char *name;
        Reader read;
        unsigned long expect;
        bool removes;
    };
    // Three records are raised per case. get variants and peek variants read reason 1, peek_last
    // variants read reason 3, and only get variants remove what they read.
    const unsigned long first = ERR_PACK(ERR_LIB_RSA, 0, 1);
    const unsigned long last = ERR_PACK(ERR_LIB_RSA, 0, 3);
    const Case cases[] = {
        {"get", [] { return ERR_get_error(); }, first, true},
        {"get_line",
         [] {
             const char *f;
             int l;
             return ERR_get_error_line(&f, &l);
         },
         first, true},
        {"get_line_data",
         [] {
             const char *f, *d;
             int l, fl;
             return ERR_get_error_line_data(&f, &l, &d, &fl);
         },
         first, true},
        {"get_all",
         [] {
             const char *f, *fn, *d;
             int l, fl;
             return ERR_get_error_all(&f, &l, &fn, &d, &fl);
         },
         first, true},
        {"peek", [] { return ERR_peek_error(); }, first, false},
        {"peek_line",
         [] {
             const char *f;
             int l;
             return ERR_peek_error_line(&f, &l);
         },
         first, false},
        {"peek_func",
         [] {
             const char *fn;
             return ERR_peek_error_func(&fn);
         },
         first, false},
        {"peek_data",
         [] {
             const char *d;
             int fl;
             return ERR_peek_error_data(&d, &fl);
         },
         first, false},
        {"peek_all",
         [] {
             const char *f, *fn, *d;
             int l, fl;
             return ERR_peek_error_all(&f, &l, &fn, &d, &fl);
         },
         first, false},
        {"peek_line_data",
         [] {
             const char *f, *d;
             int l, fl;
             return ERR_peek_error_line_data(&f, &l, &d, &fl);
         },
         first, false},
        {"peek_last", [] { return ERR_peek_last_error(); }, last, false},
        {"peek_last_line",
         [] {
             const char *f;
             int l;
             return ERR_peek_last_error_line(&f, &l);
         },
         last, false},
        {"peek_last_func",
         [] {
             const char *fn;
             return ERR_peek_last_error_func(&fn);
         },
         last, false},
        {"peek_last_data",
         [] {
             const char *d;
             int fl;
             return ERR_peek_last_error_data(&d, &fl);
         },
         last, false},
        {"peek_last_all",
         [] {
             const char *f, *fn, *d;
             int l, fl;
             return ERR_peek_last_error_all(&f, &l, &fn, &d, &fl);
         },
         last, false},
        {"peek_last_line_data",
         [] {
             const char *f, *d;
             int l, fl;
             return ERR_peek_last_error_line_data(&f, &l, &d, &fl);
         },
         last, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        // On an empty queue every reader returns 0 instead of a stale code.
        EXPECT_EQ(c.read(), 0UL) << "empty queue";
        for (int r = 1; r <= 3; r++)
            raise_at(ERR_LIB_RSA, r);
        EXPECT_EQ(c.read(), c.expect);
        // After a get, the oldest remaining record is reason 2; after a peek it is still reason 1.
        EXPECT_EQ(ERR_peek_error(), c.removes ? ERR_PACK(ERR_LIB_RSA, 0, 2) : first);
    }
}

TEST_F(Err, RecordCarriesCopiesOfItsSiteAndEmptyTextsWhenAbsent)
{
    std::string file = "dir/site.c";
    std::string func = "do_thing";
    ERR_new();
    ERR_set_debug(file.c_str(), 42, func.c_str());
    ERR_set_error(ERR_LIB_EC, 7, "value %d of %s", 5, "x");
    // The caller's strings are changed after the raise. The record must still show the originals,
    // so set_debug keeps its own copies.
    file.assign("overwritten");
    func.assign("overwritten");
    // A null file and an empty function name both come back as empty strings, and a record with no
    // data has no ERR_TXT_STRING flag.
    raise_at(ERR_LIB_EC, 8, nullptr, 9, "");

    auto got = drain();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].file, "dir/site.c");
    EXPECT_EQ(got[0].line, 42);
    EXPECT_EQ(got[0].func, "do_thing");
    EXPECT_EQ(got[0].data, "value 5 of x");
    EXPECT_EQ(got[0].flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
    EXPECT_EQ(got[1].file, "");
    EXPECT_EQ(got[1].line, 9);
    EXPECT_EQ(got[1].func, "");
    EXPECT_EQ(got[1].data, "");
    EXPECT_EQ(got[1].flags & ERR_TXT_STRING, 0);
}

TEST_F(Err, ClearedSlotsAreReusedWithoutStaleData)
{
    // Twenty records per round wrap the ring, so slots get reused. Odd records have no data and
    // must not show the text an earlier record left in the same slot.
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 20; i++) {
            ERR_new();
            ERR_set_debug("reuse.c", i, "f");
            if (i % 2 == 0)
                ERR_set_error(ERR_LIB_PEM, i + 1, "data-%d-%d", round, i);
            else
                ERR_set_error(ERR_LIB_PEM, i + 1, nullptr);
        }
        auto got = drain();
        ASSERT_EQ(got.size(), 15u);
        for (const Record &r : got) {
            // The line number carries the loop index i, which tells each drained record whether it
            // should have data.
            int i = r.line;
            if (i % 2 == 0) {
                EXPECT_EQ(r.data, "data-" + std::to_string(round) + "-" + std::to_string(i));
                EXPECT_EQ(r.flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
            } else {
                EXPECT_EQ(r.data, "") << "slot kept an earlier record's text";
                EXPECT_EQ(r.flags & ERR_TXT_STRING, 0);
            }
        }
        ERR_clear_error();
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
}

TEST_F(Err, LongFormattedDataKeepsWhatFits)
{
    std::string big(3000, 'q');
    ERR_new();
    ERR_set_debug("f.c", 1, "f");
    ERR_set_error(ERR_LIB_EVP, 1, "%s", big.c_str());
    const char *data = nullptr;
    int flags = 0;
    ASSERT_NE(ERR_peek_error_data(&data, &flags), 0UL);
    // Formatted data is kept to its first 1023 characters; the rest of the 3000 is dropped.
    EXPECT_EQ(std::string(data), big.substr(0, 1023));
    EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
}

// ---- Attached data ----------------------------------------------------------

TEST_F(Err, SetErrorDataOwnershipFollowsFlags)
{
    // Flag ERR_TXT_STRING without ERR_TXT_MALLOCED marks text the caller still owns. The following
    // set_error has to allocate fresh data instead of reusing or resizing it.
    static char caller_text[] = "caller's text";
    raise_at(ERR_LIB_X509, 1);
    ERR_set_error_data(caller_text, ERR_TXT_STRING);
    /* Reformatting must not try to resize the caller's text. */
    ERR_set_error(ERR_LIB_X509, 2, "fresh %d", 1);
    const char *data = nullptr;
    int flags = 0;
    EXPECT_EQ(ERR_peek_last_error_data(&data, &flags), ERR_PACK(ERR_LIB_X509, 0, 2));
    EXPECT_STREQ(data, "fresh 1");
    EXPECT_STREQ(caller_text, "caller's text");

    raise_at(ERR_LIB_X509, 3);
    // With ERR_TXT_MALLOCED the record takes ownership of the allocated string.
    ERR_set_error_data(KORVID_strdup("owned"), ERR_TXT_MALLOCED | ERR_TXT_STRING);
    EXPECT_EQ(ERR_peek_last_error_data(&data, &flags), ERR_PACK(ERR_LIB_X509, 0, 3));
    EXPECT_STREQ(data, "owned");
    EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
    /* Replacing owned data frees it (the leak checker watches). */
    ERR_set_error_data(caller_text, ERR_TXT_STRING);
    EXPECT_EQ(ERR_peek_last_error_data(&data, &flags), ERR_PACK(ERR_LIB_X509, 0, 3));
    EXPECT_EQ(data, caller_text);
    EXPECT_EQ(flags, ERR_TXT_STRING);
}

TEST_F(Err, AddErrorDataAppendsAndStandsInForNull)
{
    struct Case {
        const char *name;
        void (*prepare)();
        void (*add)();
        const char *expect;
    };
    // Each case raises a fresh record, runs prepare, then add. The result is always owned data,
    // even where the record held a caller's text before.
    static char caller_text[] = "static";
    const Case cases[] = {
        {"null argument", [] {}, [] { ERR_add_error_data(2, "a", nullptr); }, "a<NULL>"},
        {"appends to formatted data", [] { ERR_set_error(ERR_LIB_BIO, 1, "x=%d", 1); },
         [] { ERR_add_error_data(3, ",", "y", "=2"); }, "x=1,y=2"},
        {"replaces a caller's text", [] { ERR_set_error_data(caller_text, ERR_TXT_STRING); },
         [] { ERR_add_error_data(1, "b"); }, "b"},
        {"appends across calls", [] {},
         [] {
             ERR_add_error_data(1, "one");
             ERR_add_error_data(1, "two");
         },
         "onetwo"},
        {"zero count gives an empty text", [] {}, [] { ERR_add_error_data(0); }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        raise_at(ERR_LIB_BIO, 1);
        c.prepare();
        c.add();
        const char *data = nullptr;
        int flags = 0;
        ASSERT_NE(ERR_peek_last_error_data(&data, &flags), 0UL);
        EXPECT_STREQ(data, c.expect);
        EXPECT_EQ(flags, ERR_TXT_MALLOCED | ERR_TXT_STRING);
    }
    EXPECT_STREQ(caller_text, "static");
}

TEST_F(Err, AddErrorDataGrowsPastItsFirstBuffer)
{
    raise_at(ERR_LIB_BIO, 1);
    std::string expect;
    // Fifty pieces of 7 or 8 characters each append to the same record. The text must grow and
    // still keep every piece in order.
    for (int i = 0; i < 50; i++) {
        std::string piece = "piece" + std::to_string(i) + ";";
        ERR_add_error_data(1, piece.c_str());
        expect += piece;
    }
    const char *data = nullptr;
    int flags = 0;
    ASSERT_NE(ERR_peek_last_error_data(&data, &flags), 0UL);
    EXPECT_EQ(std::string(data), expect);
}

// ---- Marks and constant-time clearing ---------------------------------------

TEST_F(Err, PopToMarkRestoresTheQueueBeforeTheMark)
{
    // With an empty queue no mark can be set, and pop or clear finds no mark, so each returns 0.
    EXPECT_EQ(ERR_set_mark(), 0) << "empty queue";
    EXPECT_EQ(ERR_pop_to_mark(), 0);
    EXPECT_EQ(ERR_clear_last_mark(), 0);

    raise_at(ERR_LIB_DH, 1);
    // The mark sits on the newest record, reason 1. Popping removes the records raised after it
    // and keeps the marked one.
    ASSERT_EQ(ERR_set_mark(), 1);
    raise_at(ERR_LIB_DH, 2);
    raise_at(ERR_LIB_DH, 3);
    EXPECT_EQ(ERR_pop_to_mark(), 1);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DH, 0, 1));
    EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_DH, 0, 1));
    /* The mark was consumed: popping again empties the queue. */
    EXPECT_EQ(ERR_pop_to_mark(), 0);
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(Err, ClearLastMarkDropsOnlyTheNewestMark)
{
    // Marks are set on reasons 1 and 2. Clearing the last mark removes only the one on 2, so the
    // next pop goes back to reason 1.
    raise_at(ERR_LIB_DSA, 1);
    ERR_set_mark();
    raise_at(ERR_LIB_DSA, 2);
    ERR_set_mark();
    raise_at(ERR_LIB_DSA, 3);
    EXPECT_EQ(ERR_clear_last_mark(), 1);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DSA, 0, 3)) << "no record removed";
    EXPECT_EQ(ERR_pop_to_mark(), 1);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DSA, 0, 1));
    EXPECT_EQ(ERR_clear_last_mark(), 0);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_DSA, 0, 1));
}

TEST_F(Err, ConstantTimeClearDropsOnlyWhenAsked)
{
    raise_at(ERR_LIB_RSA, 1);
    raise_at(ERR_LIB_RSA, 2);
    // Argument 0 leaves the newest record in place. Any nonzero value, even -7, removes it and
    // returns nonzero.
    EXPECT_EQ(err_clear_last_constant_time(0), 0);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_RSA, 0, 2));
    EXPECT_NE(err_clear_last_constant_time(-7), 0);
    EXPECT_EQ(ERR_peek_last_error(), ERR_PACK(ERR_LIB_RSA, 0, 1));
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, ERR_PACK(ERR_LIB_RSA, 0, 1));

    /* A cleared oldest record is skipped from the other end as well. */
    raise_at(ERR_LIB_RSA, 3);
    // Reason 3 was the only record and is cleared. The next raise and the reads from the oldest
    // end skip that emptied slot, so only reason 4 comes back.
    err_clear_last_constant_time(1);
    raise_at(ERR_LIB_RSA, 4);
    EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_RSA, 0, 4));
    EXPECT_EQ(ERR_get_error(), 0UL);
}

// ---- Suspending recording ----------------------------------------------------

TEST_F(Err, ShelvedStateRecordsNothingUntilRestored)
{
    raise_at(ERR_LIB_UI, 1);
    // Repeated calls on one thread return the same state.
    ERR_THREAD_STATE *state = ERR_get_state();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(ERR_get_state(), state);

    void *saved = nullptr;
    // Shelving hands the live state to the caller. Until it is restored the thread has no state
    // and raises are recorded nowhere.
    ASSERT_EQ(err_shelve_state(&saved), 1);
    EXPECT_EQ(saved, state);
    EXPECT_EQ(ERR_get_state(), nullptr);
    raise_at(ERR_LIB_UI, 2);
    EXPECT_EQ(ERR_peek_error(), 0UL);
    /* Owned data handed over while nothing records is released, not leaked. */
    ERR_set_error_data(KORVID_strdup("dropped"), ERR_TXT_MALLOCED | ERR_TXT_STRING);

    void *inner = nullptr;
    // Shelving while already shelved succeeds. Restoring that inner value leaves recording off, so
    // only the outer restore brings the state back.
    ASSERT_EQ(err_shelve_state(&inner), 1);
    err_unshelve_state(inner); /* a nested shelf does not restore recording */
    EXPECT_EQ(ERR_get_state(), nullptr);

    err_unshelve_state(saved);
    EXPECT_EQ(ERR_get_state(), state);
    // Only reason 1 remains; reason 2 was raised while nothing recorded.
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, ERR_PACK(ERR_LIB_UI, 0, 1));
}

TEST_F(Err, ErrnoSurvivesErrorOperations)
{
    // Runs in a child process so stopping the thread does not disturb the parent's queue. errno
    // must keep its value through both the first raise, which builds a queue, and the read.
    KVD_IN_CHILD({
        KORVID_thread_stop(); /* so the raise below makes a new queue */
        errno = EACCES;
        ERR_raise_data(ERR_LIB_EVP, 1, "first %s", "use");
        EXPECT_EQ(errno, EACCES);
        errno = ENOSPC;
        EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_EVP, 0, 1));
        EXPECT_EQ(errno, ENOSPC);
    });
}

// ---- Texts -------------------------------------------------------------------

TEST_F(Err, ErrorStringTexts)
{
    struct Case {
        unsigned long code;
        std::string expect;
    };
    // The format is error:code:library text:function:reason text, and the function part is empty
    // here. An unnamed library prints lib(N) and an unknown reason prints reason(N) in decimal. A
    // system error takes its text from strerror.
    const Case cases[] = {
        {0x030C0100UL, "error:030C0100:digital envelope routines::malloc failure"},
        {ERR_PACK(ERR_LIB_PROP, 0, 1), "error:1B800001:lib(55)::reason(1)"},
        {ERR_PACK(ERR_LIB_COMP, 0, 0), "error:14800000:lib(41)::reason(0)"},
        {ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_HEX_STRING_TOO_SHORT),
         "error:07800079:common libkorvid routines::hex string too short"},
        {ERR_PACK(ERR_LIB_CRYPTO, 0, 999), "error:078003E7:common libkorvid routines::reason(999)"},
        {ERR_PACK(ERR_LIB_PROV, 0, ERR_R_UNSUPPORTED), "error:1C88010C:Provider routines::unsupported"},
        {ERR_PACK(200, 0, 5), "error:64000005:lib(200)::reason(5)"},
        {0x80000002UL, std::string("error:80000002:system library::") + std::strerror(ENOENT)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(error_string(c.code), c.expect);
}

TEST_F(Err, ErrorStringFallsBackToTheMinimalFormWhenCut)
{
    const unsigned long e = 0x030C0100UL;
    const std::string full = "error:030C0100:digital envelope routines::malloc failure";
    // The full text needs its length plus 1 byte for the NUL.
    EXPECT_EQ(error_string(e, full.size() + 2), full);
    /* A text that fills the buffer exactly cannot be told from a cut one. */
    EXPECT_EQ(error_string(e, full.size() + 1), "err:30c0100:6:0:c0100");
    EXPECT_EQ(error_string(e, full.size()), "err:30c0100:6:0:c0100");
    // The minimal form is itself cut to fit: 10 bytes hold 9 characters and a NUL.
    EXPECT_EQ(error_string(e, 10), "err:30c01");
    EXPECT_EQ(error_string(0x80000002UL, 12), "err:8000000");

    char untouched[4] = "abc";
    // A zero-length buffer is never written, not even with a NUL.
    ERR_error_string_n(e, untouched, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(Err, ErrorStringUsesTheCallersOrTheSharedBuffer)
{
    char buf[256];
    EXPECT_EQ(ERR_error_string(0x030C0100UL, buf), buf);
    EXPECT_STREQ(buf, "error:030C0100:digital envelope routines::malloc failure");
    // With no buffer, one shared buffer is used. Each call returns the same pointer and overwrites
    // the previous text.
    char *shared = ERR_error_string(ERR_PACK(ERR_LIB_PROP, 0, 1), nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared, "error:1B800001:lib(55)::reason(1)");
    EXPECT_EQ(ERR_error_string(0x030C0100UL, nullptr), shared);
}

TEST_F(Err, LibraryReasonAndFunctionTexts)
{
    EXPECT_STREQ(ERR_lib_error_string(0x80000002UL), "system library");
    // System reason texts come from strerror and need a caller's buffer, so this lookup gives
    // null. An unknown reason and the unnamed library 55 give null too.
    EXPECT_EQ(ERR_reason_error_string(0x80000002UL), nullptr) << "system texts need a buffer";
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_BIO, 0, ERR_R_PASSED_NULL_PARAMETER)),
                 "passed a null parameter");
    EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_BIO, 0, 12345)), nullptr);
    EXPECT_EQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_PROP, 0, 0)), nullptr);
    EXPECT_EQ(ERR_func_error_string(0x030C0100UL), nullptr);
}

TEST_F(Err, EveryBuiltInLibraryHasItsText)
{
    struct Lib {
        int lib;
        const char *text;
    };
    // Libraries 41 and 55 have no name text. Numbers 12, 49 and 62 are not built-in libraries, so
    // they also give null.
    const Lib libs[] = {
        {1, "unknown library"},
        {2, "system library"},
        {3, "bignum routines"},
        {4, "rsa routines"},
        {5, "Diffie-Hellman routines"},
        {6, "digital envelope routines"},
        {7, "memory buffer routines"},
        {8, "object identifier routines"},
        {9, "PEM routines"},
        {10, "dsa routines"},
        {11, "x509 certificate routines"},
        {13, "asn1 encoding routines"},
        {14, "configuration file routines"},
        {15, "common libkorvid routines"},
        {16, "elliptic curve routines"},
        {20, "SSL routines"},
        {32, "BIO routines"},
        {33, "PKCS7 routines"},
        {34, "X509 V3 routines"},
        {35, "PKCS12 routines"},
        {36, "random number generator"},
        {37, "DSO support routines"},
        {38, "engine routines"},
        {39, "OCSP routines"},
        {40, "UI routines"},
        {41, nullptr},
        {42, "ECDSA routines"},
        {43, "ECDH routines"},
        {44, "STORE routines"},
        {45, "FIPS routines"},
        {46, "CMS routines"},
        {47, "time stamp routines"},
        {48, "HMAC routines"},
        {50, "CT routines"},
        {51, "ASYNC routines"},
        {52, "KDF routines"},
        {53, "SM2 routines"},
        {54, "ESS routines"},
        {55, nullptr},
        {56, "CRMF routines"},
        {57, "Provider routines"},
        {58, "CMP routines"},
        {59, "ENCODER routines"},
        {60, "DECODER routines"},
        {61, "HTTP routines"},
        {12, nullptr},
        {49, nullptr},
        {62, nullptr},
    };
    for (const Lib &l : libs) {
        SCOPED_TRACE(l.lib);
        const char *text = ERR_lib_error_string(ERR_PACK(l.lib, 0, 0));
        if (l.text == nullptr)
            EXPECT_EQ(text, nullptr);
        else
            EXPECT_STREQ(text, l.text);
    }
}

TEST_F(Err, CommonAndCryptoReasonTexts)
{
    struct Reason {
        unsigned long code;
        const char *text;
    };
    // The ERR_R_ codes are looked up without a library. The CRYPTO_R_ ones are found only when
    // packed with ERR_LIB_CRYPTO, as the final check under ERR_LIB_EVP shows.
    const Reason reasons[] = {
        {ERR_R_SYS_LIB, "system lib"},
        {ERR_R_ASN1_LIB, "ASN1 lib"},
        {ERR_R_KVD_STORE_LIB, "STORE lib"},
        {ERR_R_ECDSA_LIB, "ECDSA lib"},
        {ERR_R_NESTED_ASN1_ERROR, "nested asn1 error"},
        {ERR_R_FATAL, "fatal"},
        {ERR_R_DISABLED, "called a function that was disabled at compile-time"},
        {ERR_R_INIT_FAIL, "init fail"},
        {ERR_R_INTERRUPTED_OR_CANCELLED, "interrupted or cancelled"},
        {ERR_R_FETCH_FAILED, "fetch failed"},
        {ERR_R_UNABLE_TO_GET_WRITE_LOCK, "unable to get write lock"},
        {ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_ILLEGAL_HEX_DIGIT), "illegal hex digit"},
        {ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_INVALID_KVD_PARAM_TYPE), "invalid kvd param type"},
        {ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_TOO_SMALL_BUFFER), "too small buffer"},
        {ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_UNKNOWN_NAME_IN_RANDOM_SECTION),
         "unknown name in random section"},
    };
    for (const Reason &r : reasons) {
        SCOPED_TRACE(r.code);
        EXPECT_STREQ(ERR_reason_error_string(r.code), r.text);
    }
    /* Library 15's reasons are its own, not common ones. */
    EXPECT_EQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_EVP, 0, CRYPTO_R_ILLEGAL_HEX_DIGIT)), nullptr);
}

// ---- Printing ------------------------------------------------------------------

TEST_F(Err, PrintsOneExactLinePerRecord)
{
    raise_at(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, "f.c", 120, "F");
    ERR_new();
    // A null function prints as an empty field.
    ERR_set_debug("g.c", 7, nullptr);
    ERR_set_error(ERR_LIB_SYS, ENOENT, "open('%s')", "x.pem");
    raise_at(ERR_LIB_CRYPTO, CRYPTO_R_HEX_STRING_TOO_SHORT, nullptr, 0, "hexstr2buf_sep");
    // Flags 0 mean the data is not text, so its field prints empty although a pointer was set.
    ERR_set_error_data(const_cast<char *>("not a text"), 0);

    std::vector<std::string> lines;
    ERR_print_errors_cb(collect_lines, &lines);
    ASSERT_EQ(lines.size(), 3u);
    const std::string id = kvd_test::err_thread_id();
    // Each line is thread id, the error string with the function text inserted, then file, line
    // and data, ending in a newline.
    EXPECT_EQ(lines[0], id + ":error:030C0100:digital envelope routines:F:malloc failure:f.c:120:\n");
    EXPECT_EQ(lines[1],
              id + ":error:80000002:system library::" + std::strerror(ENOENT) + ":g.c:7:open('x.pem')\n");
    EXPECT_EQ(lines[2],
              id + ":error:07800079:common libkorvid routines:hexstr2buf_sep:hex string too short::0:\n");
    // Printing removes each record it prints, so the queue is empty afterwards.
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST_F(Err, PrintingStopsWhenTheCallbackRefuses)
{
    raise_at(ERR_LIB_PEM, 1);
    raise_at(ERR_LIB_PEM, 2);
    raise_at(ERR_LIB_PEM, 3);
    int calls = 0;
    ERR_print_errors_cb(
        [](const char *, size_t, void *u) {
            ++*static_cast<int *>(u);
            // Returning 0 stops printing after this line. The record just printed is already
            // removed, while the two after it stay queued.
            return 0;
        },
        &calls);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ERR_peek_error(), ERR_PACK(ERR_LIB_PEM, 0, 2)) << "the printed record is gone, the rest stay";
}

TEST_F(Err, PrintsToACStream)
{
    FILE *fp = std::tmpfile();
    ASSERT_NE(fp, nullptr);
    raise_at(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, "f.c", 120, "F");
    raise_at(ERR_LIB_EVP, ERR_R_EVP_LIB, "f.c", 121, "G");
    // Same line format as the callback, written to the stream; the file is rewound and read back
    // for comparison.
    ERR_print_errors_fp(fp);
    std::rewind(fp);
    char buf[512] = {};
    size_t n = std::fread(buf, 1, sizeof(buf) - 1, fp);
    std::fclose(fp);
    const std::string id = kvd_test::err_thread_id();
    EXPECT_EQ(std::string(buf, n),
              id + ":error:030C0100:digital envelope routines:F:malloc failure:f.c:120:\n" + id
                  + ":error:03080006:digital envelope routines:G:EVP lib:f.c:121:\n");
}

// ---- Long texts split over records ---------------------------------------------

TEST_F(Err, AddErrorTxtOnAnEmptyQueueRaisesAnUnknownLibraryRecord)
{
    ERR_add_error_txt(nullptr, "hello");
    auto got = drain();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, ERR_PACK(ERR_LIB_NONE, 0, 0));
    EXPECT_EQ(got[0].file, "");
    EXPECT_EQ(got[0].line, 0);
    EXPECT_EQ(got[0].data, "hello");
}

TEST_F(Err, AddErrorTxtJoinsShortTextsWithTheSeparator)
{
    struct Case {
        const char *existing; /* null: the record has no text */
        const char *sep;
        const char *txt;
        const char *expect;
    };
    // The separator goes between old and new text. A trailing separator on the new text is
    // dropped, an empty record gets no leading separator, and a null separator joins the texts
    // directly.
    const Case cases[] = {
        {"abc", ", ", "def", "abc, def"},   {"abc", ", ", "def, ", "abc, def"},
        {"abc", ", ", "d, e", "abc, d, e"}, {nullptr, ", ", "def", "def"},
        {"abc", nullptr, "def", "abcdef"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.txt);
        ERR_clear_error();
        raise_at(ERR_LIB_CONF, 1);
        if (c.existing != nullptr)
            ERR_add_error_data(1, c.existing);
        ERR_add_error_txt(c.sep, c.txt);
        auto got = drain();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].data, c.expect);
    }
}

TEST_F(Err, AddErrorTxtSplitsLongTextsAtSeparators)
{
    // Each line is 79 characters plus a newline, 80 in all, and 120 lines give 9600 characters. A
    // record holds at most 3995.
    std::string line(79, 'L');
    std::string txt;
    for (int i = 0; i < 120; i++) {
        line[0] = static_cast<char>('A' + i % 26);
        txt += line + "\n";
    }
    raise_at(ERR_LIB_CONF, 5, "conf.c", 33, "parse");
    ERR_add_error_data(1, "start");
    ERR_add_error_txt("\n", txt.c_str());

    /* 80-character lines: 49 fit beside "start", 49 in each fresh record, the rest in the last. */
    auto got = drain();
    ASSERT_EQ(got.size(), 3u);
    for (const Record &r : got) {
        EXPECT_EQ(r.code, ERR_PACK(ERR_LIB_CONF, 0, 5));
        EXPECT_EQ(r.file, "conf.c");
        EXPECT_EQ(r.line, 33);
        EXPECT_EQ(r.func, "parse");
        EXPECT_LE(r.data.size(), 3995u);
    }
    // "start\n" plus 49 lines is 6 + 3920 = 3926; one more line would make 4006. The new records
    // copy the first one's library, reason and site.
    EXPECT_EQ(got[0].data, "start\n" + txt.substr(0, 49 * 80));
    // "\n" plus 49 lines is 3921. The remaining 22 lines, 1760 characters minus the final newline,
    // go into the third record.
    EXPECT_EQ(got[1].data, "\n" + txt.substr(49 * 80, 49 * 80));
    /* The last record had no text, so no leading separator; the final one is left off. */
    EXPECT_EQ(got[2].data, txt.substr(98 * 80, 22 * 80 - 1));
}

TEST_F(Err, AddErrorTxtWithoutSeparatorCutsAtTheLimit)
{
    std::string txt(9000, 'x');
    // With an empty separator the text is cut only at the limit: 3995 + 3995 + 1010 = 9000. Each
    // piece goes into an ERR_LIB_NONE record because the queue was empty.
    ERR_add_error_txt("", txt.c_str());
    auto got = drain();
    ASSERT_EQ(got.size(), 3u);
    for (const Record &r : got)
        EXPECT_EQ(r.code, ERR_PACK(ERR_LIB_NONE, 0, 0));
    EXPECT_EQ(got[0].data.size(), 3995u);
    EXPECT_EQ(got[1].data.size(), 3995u);
    EXPECT_EQ(got[2].data.size(), 1010u);
}

TEST_F(Err, AddErrorTxtCutsAPieceNoRecordCouldHold)
{
    // The 5000-character piece cannot fit any record, so it is cut. Only the characters are
    // compared, ignoring where newlines ended up.
    std::string txt = "short\n" + std::string(5000, 'y') + "\ntail";
    raise_at(ERR_LIB_CONF, 2);
    ERR_add_error_txt("\n", txt.c_str());
    auto got = drain();
    ASSERT_GE(got.size(), 3u);
    std::string joined;
    for (const Record &r : got) {
        EXPECT_LE(r.data.size(), 3995u);
        joined += r.data;
    }
    std::string expect_chars = txt;
    std::erase(expect_chars, '\n');
    std::erase(joined, '\n');
    EXPECT_EQ(joined, expect_chars);
}

// ---- String tables -------------------------------------------------------------

TEST_F(Err, LoadedTablesArePackedInPlaceReplacedAndUnloaded)
{
    ERR_STRING_ENTRY mine[] = {{1, "first reason"}, {2, "second reason"}, {0, nullptr}};
    // 150 is outside the built-in library numbers used in this file.
    const int lib = 150;
    ASSERT_EQ(ERR_load_strings(lib, mine), 1);
    // A loaded table is changed in place: each bare reason becomes the packed code with library
    // 150.
    EXPECT_EQ(mine[0].error, ERR_PACK(lib, 0, 1)) << "codes are packed in the caller's table";
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(lib, 0, 2)), "second reason");

    // This table's codes are already packed. It replaces the text of reason 2, and the reason 0
    // entry names the library.
    static const ERR_STRING_ENTRY replacement[] = {
        {ERR_PACK(150, 0, 2), "replaced"}, {ERR_PACK(150, 0, 0), "my library"}, {0, nullptr}};
    ASSERT_EQ(ERR_load_strings_const(replacement), 1);
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(lib, 0, 2)), "replaced");
    // 150 << 23 = 0x4B000000, so reason 1 prints as 4B000001 under the new library name.
    EXPECT_EQ(error_string(ERR_PACK(lib, 0, 1)), "error:4B000001:my library::first reason");

    // Unloading removes the texts of this table's entries. The library name stays until an entry
    // with reason 0 is unloaded.
    EXPECT_EQ(ERR_unload_strings(lib, mine), 1);
    EXPECT_EQ(ERR_reason_error_string(ERR_PACK(lib, 0, 1)), nullptr);
    EXPECT_EQ(ERR_reason_error_string(ERR_PACK(lib, 0, 2)), nullptr);
    ERR_STRING_ENTRY name_only[] = {{ERR_PACK(150, 0, 0), nullptr}, {0, nullptr}};
    EXPECT_EQ(ERR_unload_strings(lib, name_only), 1);
    EXPECT_EQ(ERR_lib_error_string(ERR_PACK(lib, 0, 0)), nullptr);
}

TEST_F(Err, EveryLoaderRunsAnyNumberOfTimes)
{
    using Loader = int (*)();
    const Loader loaders[] = {
        ERR_load_ERR_strings,         ERR_load_BN_strings,          ERR_load_RSA_strings,
        ERR_load_DH_strings,          ERR_load_EVP_strings,         ERR_load_BUF_strings,
        ERR_load_OBJ_strings,         ERR_load_PEM_strings,         ERR_load_DSA_strings,
        ERR_load_X509_strings,        ERR_load_ASN1_strings,        ERR_load_CONF_strings,
        ERR_load_CRYPTO_strings,      ERR_load_COMP_strings,        ERR_load_EC_strings,
        ERR_load_BIO_strings,         ERR_load_PKCS7_strings,       ERR_load_X509V3_strings,
        ERR_load_PKCS12_strings,      ERR_load_RAND_strings,        ERR_load_DSO_strings,
        ERR_load_TS_strings,          ERR_load_ENGINE_strings,      ERR_load_HTTP_strings,
        ERR_load_OCSP_strings,        ERR_load_UI_strings,          ERR_load_CMS_strings,
        ERR_load_CRMF_strings,        ERR_load_CMP_strings,         ERR_load_CT_strings,
        ERR_load_ESS_strings,         ERR_load_ASYNC_strings,       ERR_load_KVD_STORE_strings,
        ERR_load_PROP_strings,        ERR_load_PROV_strings,        ERR_load_SM2_strings,
        ERR_load_KVD_ENCODER_strings, ERR_load_KVD_DECODER_strings,
    };
    // Each loader returns 1 again on its second run.
    for (int round = 0; round < 2; round++) {
        for (Loader load : loaders)
            EXPECT_EQ(load(), 1);
    }
    EXPECT_EQ(kvd::err_load_all_strings(), 1);
    EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_TOO_MANY_BYTES)),
                 "too many bytes");
}

TEST_F(Err, CryptoLoaderLeavesAReplacedTextAlone)
{
    // In a child, a text loaded before the crypto loader stays, because that loader does not
    // overwrite an existing entry. The ERR loader does put library names back.
    KVD_IN_CHILD({
        static const ERR_STRING_ENTRY override_first[] = {
            {ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_ILLEGAL_HEX_DIGIT), "my hex text"}, {0, nullptr}};
        ASSERT_EQ(ERR_load_strings_const(override_first), 1);
        EXPECT_EQ(ERR_load_CRYPTO_strings(), 1);
        EXPECT_STREQ(ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_ILLEGAL_HEX_DIGIT)),
                     "my hex text");
        /* The library names and common reasons are put back on every load. */
        static const ERR_STRING_ENTRY override_lib[] = {{ERR_PACK(ERR_LIB_EVP, 0, 0), "mine"}, {0, nullptr}};
        ASSERT_EQ(ERR_load_strings_const(override_lib), 1);
        EXPECT_EQ(ERR_load_ERR_strings(), 1);
        EXPECT_STREQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_EVP, 0, 0)), "digital envelope routines");
    });
}

TEST_F(Err, LibraryNumbersStopBeforeWrappingIntoBuiltInOnes)
{
    // Numbers count up from ERR_LIB_USER to 255. After that the result is 0, so they never wrap
    // into built-in numbers, and running out raises no error.
    KVD_IN_CHILD({
        EXPECT_EQ(ERR_get_next_error_library(), ERR_LIB_USER);
        int last = 0;
        for (int i = ERR_LIB_USER + 1; i <= 255; i++) {
            last = ERR_get_next_error_library();
            ASSERT_EQ(last, i);
        }
        EXPECT_EQ(ERR_get_next_error_library(), 0);
        EXPECT_EQ(ERR_get_next_error_library(), 0);
        EXPECT_EQ(ERR_peek_error(), 0UL) << "running out raises nothing";
    });
}

// ---- Life cycle ----------------------------------------------------------------

TEST_F(Err, ThreadStopFreesTheQueue)
{
    // Stopping the thread frees the queue and its owned data. The next raise starts a new, empty
    // queue.
    KVD_IN_CHILD({
        raise_at(ERR_LIB_EVP, 1);
        ERR_add_error_data(1, "owned data");
        ASSERT_NE(ERR_peek_error(), 0UL);
        KORVID_thread_stop();
        EXPECT_EQ(ERR_peek_error(), 0UL) << "a fresh queue";
        raise_at(ERR_LIB_EVP, 2);
        EXPECT_EQ(ERR_get_error(), ERR_PACK(ERR_LIB_EVP, 0, 2));
    });
}

TEST_F(Err, NothingIsRecordedAfterCleanup)
{
    // After cleanup nothing is recorded, no text tables remain and loaders fail. Strings fall back
    // to numbers: reason 0xC0100 prints as 786688.
    KVD_IN_CHILD({
        raise_at(ERR_LIB_EVP, 1);
        KORVID_cleanup();
        EXPECT_EQ(ERR_get_state(), nullptr);
        raise_at(ERR_LIB_EVP, 2);
        ERR_add_error_data(1, "x");
        ERR_add_error_txt("\n", "y");
        EXPECT_EQ(ERR_get_error(), 0UL);
        EXPECT_EQ(ERR_peek_last_error(), 0UL);
        EXPECT_EQ(ERR_set_mark(), 0);
        EXPECT_EQ(ERR_lib_error_string(ERR_PACK(ERR_LIB_EVP, 0, 0)), nullptr);
        EXPECT_EQ(ERR_load_ERR_strings(), 0);
        EXPECT_EQ(ERR_get_next_error_library(), 0);
        EXPECT_EQ(error_string(0x030C0100UL), "error:030C0100:lib(6)::reason(786688)");
        void *saved = nullptr;
        EXPECT_EQ(err_shelve_state(&saved), 0);
    });
}

// ---- Fresh processes -------------------------------------------------------------

KVD_FRESH_BODY(err_texts_come_with_the_first_queue)
{
    // Starts with an empty queue in a new process. The reason text must already be there without
    // any explicit loader call.
    KVD_CHECK(ERR_peek_error() == 0);
    const char *s = ERR_reason_error_string(ERR_PACK(ERR_LIB_CRYPTO, 0, CRYPTO_R_ILLEGAL_HEX_DIGIT));
    KVD_CHECK(s != nullptr && std::strcmp(s, "illegal hex digit") == 0);
    KORVID_cleanup();
}

int count_lines(const char *, size_t, void *u)
{
    ++*static_cast<int *>(u);
    return 1;
}

KVD_FRESH_BODY(err_allocation_failures)
{
    // The failing allocator is installed before init, so the library's own start-up runs under it
    // too.
    KVD_CHECK(kvd_test::install_failing_allocator());
    KVD_CHECK(KORVID_init_crypto(INIT_OPT_NO_ATEXIT | INIT_OPT_ERROR_STRINGS, nullptr) == 1);
    /* Each run makes the queue from nothing and drops it at thread stop, so it must end even. */
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        std::string long_text;
        for (int i = 0; i < 60; i++)
            long_text += std::string(79, static_cast<char>('a' + i % 26)) + "\n";
        raise_at(ERR_LIB_EVP, 1, "alloc.c", 10, "fn");
        ERR_set_error(ERR_LIB_EVP, 1, "value %d", 7);
        ERR_add_error_data(3, "-", "more", std::string(100, 'z').c_str());
        ERR_set_mark();
        raise_at(ERR_LIB_EVP, 2, "alloc.c", 11, "fn");
        ERR_set_error_data(KORVID_strdup("owned"), ERR_TXT_MALLOCED | ERR_TXT_STRING);
        ERR_pop_to_mark();
        ERR_add_error_txt("\n", long_text.c_str());
        ERR_add_error_txt("", long_text.c_str());
        // The lambda reports 1 only when printing produced at least three lines.
        int lines = 0;
        ERR_print_errors_cb(count_lines, &lines);
        KORVID_thread_stop();
        return lines >= 3 ? 1 : 0;
    }));
}

// Each body runs by name in a new process; run_fresh returns its outcome.
TEST(ErrFresh, TextsLoadWithTheFirstQueue)
{
    EXPECT_TRUE(kvd_test::run_fresh("err_texts_come_with_the_first_queue"));
}

TEST(ErrFresh, AllocationFailuresLeaveNothingBehind)
{
    EXPECT_TRUE(kvd_test::run_fresh("err_allocation_failures"));
}

} // namespace
