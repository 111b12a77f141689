// SPDX-License-Identifier: Apache-2.0
/*
 * Filter streams: round trips through chains in every chunking, the base64
 * filter's known answers and its handling of corrupt input, buffer resizing,
 * the digest and cipher filters against one-shot calls, and the small filters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <korvid/bio.h>
#include <korvid/err.h>
#include <korvid/evp.h>

#include "bio/bio_test_util.h"

using bio_test::contents;
using bio_test::err;
using bio_test::pop_error;

namespace {

std::string random_bytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

/* Writes everything in chunks of the given size, then flushes. */
void write_chunked(BIO *chain, const std::string &data, size_t chunk)
{
    // Steps through the data in whole chunks with a shorter last one: 5000 bytes in chunks of 47
    // give 106 writes of 47 and a last write of 18.
    for (size_t off = 0; off < data.size(); off += chunk) {
        const int n = static_cast<int>(std::min(chunk, data.size() - off));
        // An ASSERT here ends only this helper, not the calling test, so callers still run their
        // own checks after a failed write.
        ASSERT_EQ(BIO_write(chain, data.data() + off, n), n) << "at " << off;
    }
    // The flush is what makes filters that hold a partial group or block send it on; without it a
    // base64 or cipher filter would keep the tail.
    ASSERT_EQ(BIO_flush(chain), 1);
}

/* Reads until a read gives 0 or less; the last result goes to *last. */
std::string read_chunked(BIO *chain, size_t chunk, int *last = nullptr)
{
    std::string out;
    std::vector<char> buf(chunk);
    int n;
    // The loop stops at the first result of 0 or less, so a retry (-1) ends it just as an end of
    // data (0) does; callers that care pass last to tell them apart.
    while ((n = BIO_read(chain, buf.data(), static_cast<int>(chunk))) > 0)
        out.append(buf.data(), static_cast<size_t>(n));
    if (last != nullptr)
        *last = n;
    return out;
}

// The memory stream is given an end-of-data result of 0, so reads from it once it is empty give a
// plain end instead of -1 with a retry, and the read loops above terminate with 0.
BIO *mem_eof0()
{
    BIO *mem = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(mem, 0);
    return mem;
}

/* ---- Base64 ------------------------------------------------------------- */

TEST(Base64Filter, Rfc4648Vectors)
{
    struct {
        const char *in, *out;
    } const cases[] = {{"", ""},
                       {"f", "Zg=="},
                       {"fo", "Zm8="},
                       {"foo", "Zm9v"},
                       {"foob", "Zm9vYg=="},
                       {"fooba", "Zm9vYmE="},
                       {"foobar", "Zm9vYmFy"}};
    // Each known-answer case is run with and without the no-newline flag, writing one byte at a
    // time.
    for (const auto &c : cases) {
        for (bool unbroken : {false, true}) {
            BIO *mem = BIO_new(BIO_s_mem());
            BIO *chain = BIO_push(BIO_new(BIO_f_base64()), mem);
            if (unbroken)
                BIO_set_flags(chain, BIO_FL_BASE64_NO_NL);
            /* One byte at a time, so the filter's own grouping is what is tested. */
            for (const char *p = c.in; *p != '\0'; p++)
                ASSERT_EQ(BIO_write(chain, p, 1), 1);
            ASSERT_EQ(BIO_flush(chain), 1);
            std::string want = c.out;
            // In line mode the output ends with a newline, but empty input produces nothing at
            // all, not a lone newline.
            if (!unbroken && !want.empty())
                want += "\n";
            EXPECT_EQ(contents(mem), want) << c.in << (unbroken ? " unbroken" : "");
            BIO_free_all(chain);
        }
    }
}

// Two bytes are less than a three-byte group, so the unbroken encoder writes nothing until the
// flush pads the group and emits it with one padding character.
TEST(Base64Filter, UnbrokenHoldsPartialGroupUntilFlush)
{
    BIO *mem = BIO_new(BIO_s_mem());
    BIO *chain = BIO_push(BIO_new(BIO_f_base64()), mem);
    BIO_set_flags(chain, BIO_FL_BASE64_NO_NL);
    ASSERT_EQ(BIO_write(chain, "ab", 2), 2);
    EXPECT_EQ(contents(mem), "");
    // The pending count the filter reports is checked against the exact value 1, not against the 2
    // bytes written.
    EXPECT_EQ(BIO_wpending(chain), 1);
    ASSERT_EQ(BIO_flush(chain), 1);
    EXPECT_EQ(contents(mem), "YWI=");
    BIO_free_all(chain);
}

TEST(Base64Filter, LinesOf64AndRoundTripInEveryChunking)
{
    const std::string data = random_bytes(5000, 1);
    for (bool unbroken : {false, true}) {
        // The write sizes sit around 48 bytes, which encode to one 64-character line, and around
        // 1024, plus the whole input in one write, so group and line boundaries fall inside and
        // between writes.
        for (size_t wchunk : {1, 2, 3, 47, 48, 49, 1023, 1024, 1025, 5000}) {
            BIO *mem = mem_eof0();
            BIO *enc = BIO_push(BIO_new(BIO_f_base64()), mem);
            if (unbroken)
                BIO_set_flags(enc, BIO_FL_BASE64_NO_NL);
            write_chunked(enc, data, wchunk);
            const std::string text = contents(mem);
            if (!unbroken) {
                /* 64 characters a line, the last one shorter. */
                size_t lines = 0;
                // Each pass consumes one line up to its newline; every line except the last must
                // be exactly 64 characters, and a missing newline fails the test.
                for (size_t pos = 0; pos < text.size(); lines++) {
                    size_t nl = text.find('\n', pos);
                    ASSERT_NE(nl, std::string::npos);
                    if (nl + 1 < text.size()) {
                        ASSERT_EQ(nl - pos, 64u);
                    }
                    pos = nl + 1;
                }
                // Expected line count: 5000 * 4 / 3 = 6666, plus 63 gives 6729, divided by 64
                // gives 105, which matches 1667 groups of 4 characters (6668) split into lines of
                // 64.
                EXPECT_EQ(lines, (data.size() * 4 / 3 + 63) / 64);
            } else {
                EXPECT_EQ(text.find('\n'), std::string::npos);
            }
            // Each encoding is decoded with read sizes from 1 byte up to more than a line, so
            // decoded groups are split across reads.
            for (size_t rchunk : {1, 3, 64, 767, 4096}) {
                // The read-only memory stream reads directly from text, so text must stay alive
                // until dec is freed.
                BIO *src = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
                BIO *dec = BIO_push(BIO_new(BIO_f_base64()), src);
                if (unbroken)
                    BIO_set_flags(dec, BIO_FL_BASE64_NO_NL);
                // Starting last at 1 means the check below can only pass if the loop really ended
                // on a 0 result.
                int last = 1;
                EXPECT_EQ(read_chunked(dec, rchunk, &last), data)
                    << "write " << wchunk << " read " << rchunk << (unbroken ? " unbroken" : "");
                // A clean end gives 0 and the filter reports end of data; corrupt input gives -1
                // and no end (see the next tests).
                EXPECT_EQ(last, 0);
                EXPECT_EQ(BIO_eof(dec), 1);
                BIO_free_all(dec);
            }
            BIO_free_all(enc);
        }
    }
}

TEST(Base64Filter, SkipsLeadingTextAndStopsAtTrailer)
{
    const std::string text =
        "-----BEGIN THING-----\nProc-Type: 4,ENCRYPTED\n\nZm9vYmFy\nYmF6\n-----END THING-----\n"
        "garbage that is never read\n";
    // The header lines and blank line before the encoded body are skipped, decoding ends at the
    // trailer line, the text after it is never consumed, and no error is queued.
    for (size_t rchunk : {1, 5, 100}) {
        BIO *dec = BIO_push(BIO_new(BIO_f_base64()), BIO_new_mem_buf(text.data(), -1));
        int last = 1;
        EXPECT_EQ(read_chunked(dec, rchunk, &last), "foobarbaz") << rchunk;
        EXPECT_EQ(last, 0);
        EXPECT_EQ(BIO_eof(dec), 1);
        EXPECT_EQ(ERR_peek_error(), 0u);
        BIO_free_all(dec);
    }
}

TEST(Base64Filter, CorruptInputIsAnErrorNotAnEnd)
{
    struct {
        const char *name, *text;
        bool unbroken;
        // good is the longest output the decoder may deliver before failing; a small read can
        // deliver only part of it.
        const char *good; /* what is delivered before the error */
    } const cases[] = {
        {"bad character", "QUJD\nQU!D\n", false, "ABC"},
        {"data after padding", "QUJD\nRA==QUJD\n", false, "ABC"},
        {"group cut at the end", "QUJD\nQUJ\n", false, "ABC"},
        {"cut without a newline", "QUJDQU", false, ""},
        {"bad character unbroken", "QUJDQU!D", true, "ABC"},
        {"group cut unbroken", "QUJDQUJ", true, "ABC"},
    };
    for (const auto &c : cases) {
        for (size_t rchunk : {1, 2, 1000}) {
            ERR_clear_error();
            BIO *dec = BIO_push(BIO_new(BIO_f_base64()), BIO_new_mem_buf(c.text, -1));
            if (c.unbroken)
                BIO_set_flags(dec, BIO_FL_BASE64_NO_NL);
            int last = 0;
            const std::string got = read_chunked(dec, rchunk, &last);
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(rchunk));
            /* Decoding is by groups: a small read may stop before the last good group. */
            EXPECT_EQ(got, std::string(c.good).substr(0, got.size()));
            // Corruption must be a hard failure: -1 with no retry and no end of data, and exactly
            // one decode error on the queue.
            EXPECT_EQ(last, -1);
            EXPECT_EQ(BIO_should_retry(dec), 0);
            EXPECT_EQ(BIO_eof(dec), 0);
            EXPECT_EQ(pop_error(), err(ERR_LIB_EVP, EVP_R_DECODE_ERROR));
            EXPECT_EQ(pop_error(), "");
            /* The next read fails the same way, without a second record. */
            char byte;
            // The failure is sticky: a further read returns -1 again but queues no second error.
            EXPECT_EQ(BIO_read(dec, &byte, 1), -1);
            EXPECT_EQ(ERR_peek_error(), 0u);
            BIO_free_all(dec);
        }
    }
}

TEST(Base64Filter, RetryFromNextStreamIsPassedUp)
{
    BIO *mem = BIO_new(BIO_s_mem()); /* empty: -1 with retry */
    BIO *dec = BIO_push(BIO_new(BIO_f_base64()), mem);
    char buf[16];
    // The empty memory stream returns -1 with a retry, and the filter must pass both the retry and
    // the read direction up to its caller.
    EXPECT_EQ(BIO_read(dec, buf, sizeof(buf)), -1);
    EXPECT_NE(BIO_should_retry(dec), 0);
    EXPECT_NE(BIO_should_read(dec), 0);
    // Once data arrives and the end result is set to 0, the same chain resumes and decodes the
    // whole group, then ends normally.
    BIO_puts(mem, "Zm9v");
    BIO_puts(mem, "\n");
    BIO_set_mem_eof_return(mem, 0);
    EXPECT_EQ(read_chunked(dec, sizeof(buf)), "foo");
    BIO_free_all(dec);
}

/* ---- Chains ------------------------------------------------------------- */

TEST(FilterChain, Base64BufferNullRoundTrip)
{
    const std::string data = random_bytes(20000, 2);
    for (size_t chunk : {1, 100, 4096, 9000}) {
        BIO *mem = mem_eof0();
        // Written top down: buffer, then base64, then null, then memory; the read chain puts the
        // buffer below the base64 filter instead, so buffering is tested on both the binary and
        // the text side.
        BIO *out = BIO_push(BIO_new(BIO_f_buffer()),
                            BIO_push(BIO_new(BIO_f_base64()), BIO_push(BIO_new(BIO_f_null()), mem)));
        // Chunk sizes of 1 and 9000 fall on both sides of the buffer size, so both the buffering
        // path and large writes that bypass it are covered.
        write_chunked(out, data, chunk);
        const std::string text = contents(mem);
        BIO *in = BIO_push(BIO_new(BIO_f_null()),
                           BIO_push(BIO_new(BIO_f_base64()),
                                    BIO_push(BIO_new(BIO_f_buffer()),
                                             BIO_new_mem_buf(text.data(), static_cast<int>(text.size())))));
        EXPECT_EQ(read_chunked(in, chunk), data) << chunk;
        BIO_free_all(in);
        BIO_free_all(out);
    }
}

TEST(FilterChain, SurvivesShortAndRefusedTransfers)
{
    const std::string data = random_bytes(3000, 3);
    BIO *mem = mem_eof0();
    // The nbio_test filter sits between the encoder and memory; the loops below accept that any
    // call may transfer less than asked or return -1 with a retry.
    BIO *out = BIO_push(BIO_new(BIO_f_base64()), BIO_push(BIO_new(BIO_f_nbio_test()), mem));
    size_t off = 0;
    while (off < data.size()) {
        // At most 100 bytes per attempt; a positive result advances by the amount accepted, and
        // anything else must carry a retry, which is simply repeated.
        const int n =
            BIO_write(out, data.data() + off, static_cast<int>(std::min<size_t>(100, data.size() - off)));
        if (n > 0) {
            off += static_cast<size_t>(n);
        } else {
            ASSERT_NE(BIO_should_retry(out), 0);
        }
    }
    long r;
    // The flush is repeated until it succeeds, because the layer below may refuse part of the
    // encoded tail.
    while ((r = BIO_flush(out)) <= 0)
        ASSERT_NE(BIO_should_retry(out), 0);
    const std::string text = contents(mem);
    BIO *in = BIO_push(
        BIO_new(BIO_f_base64()),
        BIO_push(BIO_new(BIO_f_nbio_test()), BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))));
    std::string got;
    char buf[37];
    // Reads that fail with a retry are repeated; a result of 0 or less without a retry is the end
    // of the stream.
    for (;;) {
        const int n = BIO_read(in, buf, sizeof(buf));
        if (n > 0)
            got.append(buf, static_cast<size_t>(n));
        else if (BIO_should_retry(in) == 0)
            break;
    }
    EXPECT_EQ(got, data);
    BIO_free_all(in);
    BIO_free_all(out);
}

/* ---- Buffer and line buffer --------------------------------------------- */

TEST(BufferFilter, HoldsSmallWritesUntilFlush)
{
    BIO *mem = BIO_new(BIO_s_mem());
    BIO *chain = BIO_push(BIO_new(BIO_f_buffer()), mem);
    // Ten bytes fit in the buffer, so nothing reaches memory and all 10 count as pending output
    // until the flush.
    ASSERT_EQ(BIO_write(chain, "0123456789", 10), 10);
    EXPECT_EQ(contents(mem), "");
    EXPECT_EQ(BIO_wpending(chain), 10);
    ASSERT_EQ(BIO_flush(chain), 1);
    EXPECT_EQ(contents(mem), "0123456789");
    BIO_free_all(chain);
}

TEST(BufferFilter, ResizeKeepsPendingData)
{
    const std::string data = random_bytes(10000, 4);
    BIO *mem = BIO_new(BIO_s_mem());
    BIO *chain = BIO_push(BIO_new(BIO_f_buffer()), mem);
    ASSERT_EQ(BIO_write(chain, data.data(), 100), 100);
    EXPECT_EQ(BIO_set_write_buffer_size(chain, 1000), 1); /* at or below 4096: left as it is */
    // Growing the buffer first sends the 100 pending bytes on, so the next 8000 bytes fit in the
    // new buffer and stay held until the flush.
    EXPECT_EQ(BIO_set_write_buffer_size(chain, 8192), 1);
    ASSERT_EQ(BIO_write(chain, data.data() + 100, 8000), 8000);
    EXPECT_EQ(contents(mem), data.substr(0, 100)) << "pending output went out before the resize";
    ASSERT_EQ(BIO_flush(chain), 1);
    EXPECT_EQ(contents(mem), data.substr(0, 8100));
    BIO_free_all(chain);

    /* Unread input is carried into the new buffer. */
    BIO *in = BIO_push(BIO_new(BIO_f_buffer()), BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    char first[10];
    ASSERT_EQ(BIO_read(in, first, 10), 10);
    EXPECT_EQ(BIO_pending(in), 4096 - 10);
    // Growing the input buffer must keep the 4086 unread bytes in front of whatever is read next,
    // so the concatenation below equals the source.
    EXPECT_EQ(BIO_set_buffer_size(in, 16384), 1);
    EXPECT_EQ(std::string(first, 10) + read_chunked(in, 333), data);
    BIO_free_all(in);
}

TEST(BufferFilter, GetsPeekAndLineCount)
{
    const char text[] = "one\ntwo\nthree";
    BIO *chain = BIO_push(BIO_new(BIO_f_buffer()), BIO_new_mem_buf(text, -1));
    char buf[32];
    // Peek copies from the front of the buffer without consuming it, so the gets below still
    // starts at "one".
    EXPECT_EQ(BIO_buffer_peek(chain, buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "one");
    // Lines are counted as newlines in the buffered text: "one\ntwo\nthree" has two.
    EXPECT_EQ(BIO_get_buffer_num_lines(chain), 2);
    EXPECT_EQ(BIO_gets(chain, buf, sizeof(buf)), 4);
    EXPECT_STREQ(buf, "one\n");
    // A size of 3 leaves room for two characters and the terminator, so "tw" is returned and the
    // next gets returns the rest of the line, "o\n".
    EXPECT_EQ(BIO_gets(chain, buf, 3), 2);
    EXPECT_STREQ(buf, "tw");
    EXPECT_EQ(BIO_gets(chain, buf, sizeof(buf)), 2);
    // The last line has no newline, and gets still returns its 5 characters at the end of input.
    EXPECT_EQ(BIO_gets(chain, buf, sizeof(buf)), 5);
    EXPECT_STREQ(buf, "three");
    BIO_free_all(chain);
}

TEST(LineBufferFilter, PassesWholeLinesAndKeepsTextOnResize)
{
    BIO *mem = BIO_new(BIO_s_mem());
    BIO *chain = BIO_push(BIO_new(BIO_f_linebuffer()), mem);
    // Only complete lines are passed on: "ab\n" goes out and "cd" is held.
    ASSERT_EQ(BIO_write(chain, "ab\ncd", 5), 5);
    EXPECT_EQ(contents(mem), "ab\n");
    EXPECT_EQ(BIO_ctrl(chain, BIO_CMD_SET_BUFF_SIZE, 20000, nullptr), 1);
    const std::string big(15000, 'x');
    // The 15000 bytes contain no newline, so together with "cd" they form 15002 bytes of one
    // unfinished line held in the enlarged buffer.
    ASSERT_EQ(BIO_write(chain, big.data(), static_cast<int>(big.size())), 15000);
    EXPECT_EQ(contents(mem), "ab\n") << "a line in progress fits the larger buffer";
    /* Smaller than the text it holds: refused, nothing lost. */
    EXPECT_EQ(BIO_ctrl(chain, BIO_CMD_SET_BUFF_SIZE, 12000, nullptr), 0);
    // The flush sends the held line even without a newline.
    ASSERT_EQ(BIO_flush(chain), 1);
    EXPECT_EQ(contents(mem), "ab\ncd" + big);
    BIO_free_all(chain);
}

/* ---- Read buffer and prefix -------------------------------------------- */

TEST(ReadBufferFilter, SeeksBackOverWhatWasRead)
{
    const std::string data = random_bytes(9000, 5);
    BIO *chain =
        BIO_push(BIO_new(BIO_f_readbuffer()), BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    char buf[100];
    // After 100 bytes, a seek to 101 is beyond what has been read and fails without moving the
    // position.
    ASSERT_EQ(BIO_read(chain, buf, 100), 100);
    EXPECT_EQ(BIO_seek(chain, 101), 0);
    EXPECT_EQ(BIO_tell(chain), 100);
    // Seeking back to 0 replays the buffered bytes and then continues from the source, so the full
    // data comes back.
    EXPECT_EQ(BIO_seek(chain, 0), 1);
    EXPECT_EQ(read_chunked(chain, 999), data);
    // Seeking to 8000 after everything has been read is allowed, and reading resumes there.
    EXPECT_EQ(BIO_seek(chain, 8000), 1);
    EXPECT_EQ(read_chunked(chain, 7), data.substr(8000));
    // A write is refused with 0; the filter only reads.
    EXPECT_EQ(BIO_write(chain, "x", 1), 0);
    BIO_free_all(chain);
}

TEST(PrefixFilter, PrefixAndIndentAtEachLineStart)
{
    BIO *mem = BIO_new(BIO_s_mem());
    BIO *chain = BIO_push(BIO_new(BIO_f_prefix()), mem);
    ASSERT_EQ(BIO_set_prefix(chain, "> "), 1);
    ASSERT_EQ(BIO_set_indent(chain, 2), 1);
    // A negative indent is refused and leaves the earlier value of 2 in place.
    EXPECT_EQ(BIO_set_indent(chain, -1), 0);
    EXPECT_EQ(BIO_get_indent(chain), 2);
    // The prefix and indent go out only at the start of a line, so "b" from the first write and
    // "c" from the second share one line: "> " plus two spaces, then "bc".
    EXPECT_EQ(BIO_write(chain, "a\nb", 3), 3);
    EXPECT_EQ(BIO_write(chain, "c\n", 2), 2);
    EXPECT_EQ(contents(mem), ">   a\n>   bc\n");
    BIO_free_all(chain);
}

/* ---- Digest ------------------------------------------------------------- */

TEST(DigestFilter, EqualsOneShotDigestBothWays)
{
    const std::string data = random_bytes(10000, 6);
    for (const EVP_MD *md : {EVP_sha256(), EVP_sha1(), EVP_sha512()}) {
        unsigned char want[EVP_MAX_MD_SIZE];
        unsigned int wlen = 0;
        // The one-shot digest is the reference for both the write and the read direction.
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), want, &wlen, md, nullptr), 1);
        for (size_t chunk : {1, 64, 1000, 10000}) {
            BIO *mem = BIO_new(BIO_s_mem());
            BIO *out = BIO_push(BIO_new(BIO_f_md()), mem);
            ASSERT_EQ(BIO_set_md(out, md), 1);
            write_chunked(out, data, chunk);
            // The digest filter forwards the data unchanged while hashing it.
            EXPECT_EQ(contents(mem), data) << "the bytes pass unchanged";
            char got[EVP_MAX_MD_SIZE];
            // Every digest tested is longer than 8 bytes, so a buffer of 8 gets 0 instead of a
            // truncated digest.
            EXPECT_EQ(BIO_gets(out, got, 8), 0) << "a buffer smaller than the digest";
            // With room enough, gets returns the raw digest bytes and its length, not a text line.
            ASSERT_EQ(BIO_gets(out, got, sizeof(got)), static_cast<int>(wlen));
            EXPECT_EQ(0, std::memcmp(got, want, wlen)) << EVP_MD_get0_name(md) << " write " << chunk;
            BIO_free_all(out);

            BIO *in =
                BIO_push(BIO_new(BIO_f_md()), BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
            ASSERT_EQ(BIO_set_md(in, md), 1);
            EXPECT_EQ(read_chunked(in, chunk), data);
            ASSERT_EQ(BIO_gets(in, got, sizeof(got)), static_cast<int>(wlen));
            EXPECT_EQ(0, std::memcmp(got, want, wlen)) << EVP_MD_get0_name(md) << " read " << chunk;
            BIO_free_all(in);
        }
    }
}

TEST(DigestFilter, ResetRestartsAndDupCopiesState)
{
    // The null sink discards the data, so only the digest state matters here.
    BIO *chain = BIO_push(BIO_new(BIO_f_md()), BIO_new(BIO_s_null()));
    ASSERT_EQ(BIO_set_md(chain, EVP_sha256()), 1);
    const EVP_MD *got_md = nullptr;
    EXPECT_EQ(BIO_get_md(chain, &got_md), 1);
    EXPECT_EQ(got_md, EVP_sha256());
    BIO_write(chain, "junk", 4);
    // Reset throws away the hash of "junk", so the hash starts again from "ab".
    ASSERT_EQ(BIO_reset(chain), 1);
    BIO_write(chain, "ab", 2);
    // The duplicate chain copies the digest state after "ab"; both copies then add "c" on their
    // own and must each reach the digest of "abc".
    BIO *copy = BIO_dup_chain(chain);
    ASSERT_NE(copy, nullptr);
    BIO_write(chain, "c", 1);
    BIO_write(copy, "c", 1);
    unsigned char want[32];
    ASSERT_EQ(EVP_Digest("abc", 3, want, nullptr, EVP_sha256(), nullptr), 1);
    char a[32], b[32];
    ASSERT_EQ(BIO_gets(chain, a, 32), 32);
    ASSERT_EQ(BIO_gets(copy, b, 32), 32);
    EXPECT_EQ(0, std::memcmp(a, want, 32));
    EXPECT_EQ(0, std::memcmp(b, want, 32));
    BIO_free_all(copy);
    BIO_free_all(chain);
}

/* ---- Cipher ------------------------------------------------------------- */

/*
 * A toy 8-byte block cipher in CBC fashion, built through the method API:
 * the filter's chunking, final block and padding check are what is tested,
 * so any invertible keyed block function serves.
 */
struct Toy_state {
    // key is the block key; chain holds the IV at first and then the last ciphertext block; enc is
    // the direction, nonzero for encryption.
    unsigned char key[8];
    unsigned char chain[8];
    int enc;
};

// A null key or IV and an enc of -1 leave the stored value unchanged, so init can be called again
// to change one part.
int toy_init(EVP_CIPHER_CTX *ctx, const unsigned char *key, const unsigned char *iv, int enc)
{
    auto *st = static_cast<Toy_state *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
    if (key != nullptr)
        std::memcpy(st->key, key, 8);
    if (iv != nullptr)
        std::memcpy(st->chain, iv, 8);
    if (enc != -1)
        st->enc = enc;
    return 1;
}

int toy_cipher(EVP_CIPHER_CTX *ctx, unsigned char *out, const unsigned char *in, size_t inl)
{
    auto *st = static_cast<Toy_state *>(EVP_CIPHER_CTX_get_cipher_data(ctx));
    // Only whole 8-byte blocks are processed; bytes after the last whole block are not touched.
    for (size_t off = 0; off + 8 <= inl; off += 8) {
        unsigned char x[8], c[8];
        // Encryption XORs the block with the previous ciphertext, rotates bytes one place to the
        // left and XORs the key: c[7] = x[0] ^ key[7].
        if (st->enc != 0) {
            for (int j = 0; j < 8; j++)
                x[j] = in[off + j] ^ st->chain[j];
            for (int j = 0; j < 8; j++)
                c[j] = static_cast<unsigned char>(x[(j + 1) % 8] ^ st->key[j]);
            std::memcpy(out + off, c, 8);
            std::memcpy(st->chain, c, 8);
        } else {
            std::memcpy(c, in + off, 8);
            // Decryption undoes the key XOR and the rotation, writing c[j] ^ key[j] back to
            // position j + 1, then XORs with the previous ciphertext block.
            for (int j = 0; j < 8; j++)
                x[(j + 1) % 8] = c[j] ^ st->key[j];
            for (int j = 0; j < 8; j++)
                out[off + j] = x[j] ^ st->chain[j];
            // In both directions chain becomes the ciphertext block just handled, which is what
            // makes the next block depend on this one.
            std::memcpy(st->chain, c, 8);
        }
    }
    return 1;
}

// Owns the method for the lifetime of a test: it is set up in the constructor and freed in the
// destructor, so the cipher must not be used after the object is gone.
struct Toy_cipher {
    EVP_CIPHER *c = EVP_CIPHER_meth_new(0, 8, 8);
    Toy_cipher()
    {
        EVP_CIPHER_meth_set_iv_length(c, 8);
        EVP_CIPHER_meth_set_flags(c, EVP_CIPH_CBC_MODE);
        // The per-context data is sized for Toy_state, which toy_init and toy_cipher reach through
        // the context's cipher data.
        EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(Toy_state));
        EVP_CIPHER_meth_set_init(c, toy_init);
        EVP_CIPHER_meth_set_do_cipher(c, toy_cipher);
    }
    ~Toy_cipher() { EVP_CIPHER_meth_free(c); }
};

const unsigned char key8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const unsigned char iv8[8] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7};

// Encrypts or decrypts in one update and final, always with iv8; the output has 32 spare bytes for
// the padding block and is then cut to the bytes really produced.
std::string one_shot(const EVP_CIPHER *c, const unsigned char *key, const std::string &in, int enc)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    std::string out(in.size() + 32, '\0');
    int n = 0, m = 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, c, nullptr, key, iv8, enc), 1);
    EXPECT_EQ(EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &n,
                               reinterpret_cast<const unsigned char *>(in.data()),
                               static_cast<int>(in.size())),
              1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char *>(out.data()) + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

TEST(CipherFilter, ChainWithBase64RoundTripsInEveryChunking)
{
    Toy_cipher toy;
    // The sizes fall on and around the 8-byte block and 4096, including empty input.
    for (size_t size : {0, 1, 7, 8, 9, 255, 256, 257, 4095, 4096, 4097, 10000}) {
        const std::string data = random_bytes(size, 7);
        // The null cipher goes through the same filter path without padding or block handling, as
        // a comparison.
        for (const EVP_CIPHER *c : {static_cast<const EVP_CIPHER *>(toy.c), EVP_enc_null()}) {
            const std::string want = one_shot(c, key8, data, 1);
            if (c == toy.c) {
                // Padding always adds 1 to 8 bytes: 7 bytes give 8, 8 give 16, and empty input
                // gives one block of 8.
                ASSERT_EQ(want.size(), (size / 8 + 1) * 8) << "padded to whole blocks";
            }
            for (size_t chunk : {1, 8, 255, 257, 4096, 5000}) {
                SCOPED_TRACE("size " + std::to_string(size) + " chunk " + std::to_string(chunk));
                BIO *mem = mem_eof0();
                BIO *enc = BIO_new(BIO_f_cipher());
                ASSERT_EQ(BIO_set_cipher(enc, c, key8, iv8, 1), 1);
                BIO *out = BIO_push(enc, BIO_push(BIO_new(BIO_f_base64()), mem));
                // For empty input only the flush runs, and it must still emit the single padding
                // block.
                if (!data.empty()) {
                    write_chunked(out, data, chunk);
                } else {
                    ASSERT_EQ(BIO_flush(out), 1);
                }
                const std::string text = contents(mem);

                /* The ciphertext under the base64 equals the one-shot encryption. */
                BIO *b64 = BIO_push(BIO_new(BIO_f_base64()),
                                    BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
                EXPECT_EQ(read_chunked(b64, 4096), want);
                BIO_free_all(b64);

                BIO *dec = BIO_new(BIO_f_cipher());
                ASSERT_EQ(BIO_set_cipher(dec, c, key8, iv8, 0), 1);
                BIO *in =
                    BIO_push(dec, BIO_push(BIO_new(BIO_f_base64()),
                                           BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))));
                EXPECT_EQ(read_chunked(in, chunk), data);
                // Status 1 means the final block and its padding were accepted.
                EXPECT_EQ(BIO_get_cipher_status(in), 1);
                EXPECT_EQ(BIO_eof(in), 1);
                BIO_free_all(in);
                BIO_free_all(out);
            }
        }
    }
}

TEST(CipherFilter, BadFinalBlockClearsStatus)
{
    Toy_cipher toy;
    const std::string data = random_bytes(1000, 8);
    const std::string ct = one_shot(toy.c, key8, data, 1);
    unsigned char wrong[8];
    std::memcpy(wrong, key8, 8);
    // The wrong key differs from key8 only in its last byte.
    wrong[7] ^= 0x5a;
    const struct {
        const char *name;
        const unsigned char *key;
        std::string input;
    } cases[] = {
        {"wrong key", wrong, ct},
        {"cut inside a block", key8, ct.substr(0, ct.size() - 5)},
        {"padding damaged", key8, ct.substr(0, ct.size() - 1) + static_cast<char>(ct.back() ^ 0x55)},
    };
    for (const auto &c : cases) {
        for (size_t chunk : {8, 4096, 20000}) {
            SCOPED_TRACE(std::string(c.name) + " chunk " + std::to_string(chunk));
            BIO *dec = BIO_new(BIO_f_cipher());
            ASSERT_EQ(BIO_set_cipher(dec, toy.c, c.key, iv8, 0), 1);
            BIO *in = BIO_push(dec, BIO_new_mem_buf(c.input.data(), static_cast<int>(c.input.size())));
            int last = 1;
            const std::string got = read_chunked(in, chunk, &last);
            // Whatever is delivered before the failure is never longer than the plaintext.
            EXPECT_LE(got.size(), data.size());
            // The read still ends with 0; the failure shows only as a cipher status of 0 and a
            // queued error.
            EXPECT_EQ(last, 0);
            EXPECT_EQ(BIO_get_cipher_status(in), 0);
            EXPECT_NE(ERR_peek_error(), 0u);
            // The queue is emptied so each case starts with no leftover error.
            ERR_clear_error();
            BIO_free_all(in);
        }
    }
    /* The same input with the right key is whole. */
    BIO *dec = BIO_new(BIO_f_cipher());
    ASSERT_EQ(BIO_set_cipher(dec, toy.c, key8, iv8, 0), 1);
    BIO *in = BIO_push(dec, BIO_new_mem_buf(ct.data(), static_cast<int>(ct.size())));
    EXPECT_EQ(read_chunked(in, 100), data);
    EXPECT_EQ(BIO_get_cipher_status(in), 1);
    BIO_free_all(in);
}

/* ---- Stream pair -------------------------------------------------------- */

TEST(BioPair, SmallBuffersAndShutdown)
{
    BIO *a = nullptr, *b = nullptr;
    // Each direction has a 16-byte buffer.
    ASSERT_EQ(BIO_new_bio_pair(&a, 16, &b, 16), 1);
    char buf[32];
    // Only 16 of the 20 bytes fit; once the buffer is full a write gives -1 with a retry for
    // writing, and no space is guaranteed.
    EXPECT_EQ(BIO_write(a, "0123456789abcdefghij", 20), 16);
    EXPECT_EQ(BIO_write(a, "x", 1), -1);
    EXPECT_NE(BIO_should_retry(a), 0);
    EXPECT_NE(BIO_should_write(a), 0);
    EXPECT_EQ(BIO_ctrl_get_write_guarantee(a), 0u);
    // Reading 10 bytes on the other side frees 10 bytes of space for a, and leaves 6 pending in b.
    EXPECT_EQ(BIO_read(b, buf, 10), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    EXPECT_EQ(BIO_ctrl_get_write_guarantee(a), 10u);
    EXPECT_EQ(BIO_pending(b), 6);
    // After a write shutdown further writes fail with a broken-pipe error, but b reports end of
    // data only once the 6 remaining bytes are read.
    EXPECT_EQ(BIO_shutdown_wr(a), 1);
    EXPECT_EQ(BIO_write(a, "x", 1), -1);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_BROKEN_PIPE));
    EXPECT_EQ(BIO_eof(b), 0);
    EXPECT_EQ(BIO_read(b, buf, sizeof(buf)), 6);
    EXPECT_EQ(BIO_eof(b), 1);
    EXPECT_EQ(BIO_read(b, buf, sizeof(buf)), 0);
    /* The other direction is still open: an empty read wants a retry and records the request. */
    EXPECT_EQ(BIO_read(a, buf, 5), -1);
    EXPECT_NE(BIO_should_read(a), 0);
    EXPECT_EQ(BIO_ctrl_get_read_request(b), 5u);
    EXPECT_EQ(BIO_write(b, "hi", 2), 2);
    EXPECT_EQ(BIO_ctrl_get_read_request(b), 0u);
    // Freeing one end unpairs the other, so writes on b then fail as uninitialized.
    BIO_free(a);
    EXPECT_EQ(BIO_write(b, "x", 1), -1) << "unpaired once its peer is gone";
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_UNINITIALIZED));
    BIO_free(b);
}

TEST(BioPair, EveryReadAndWriteSizeThroughTheRing)
{
    const std::string data = random_bytes(700, 9);
    // Buffer sizes from 1 byte up, with odd sizes so writes and reads cross the wrap at many
    // offsets.
    for (size_t bufsize : {1, 16, 17, 100}) {
        for (int wsize : {1, 3, 16, 17, 250}) {
            for (int rsize : {1, 5, 16, 33, 700}) {
                BIO *a = nullptr, *b = nullptr;
                ASSERT_EQ(BIO_new_bio_pair(&a, bufsize, &b, bufsize), 1);
                std::string got;
                size_t off = 0;
                // 700 bytes covers the largest read size.
                char buf[700];
                // Each pass tries one write and then one read, so the loop keeps making progress
                // even with a 1-byte buffer; any failed call must carry a retry.
                while (got.size() < data.size()) {
                    if (off < data.size()) {
                        const int n = BIO_write(a, data.data() + off,
                                                static_cast<int>(std::min<size_t>(wsize, data.size() - off)));
                        if (n > 0) {
                            off += static_cast<size_t>(n);
                        } else {
                            ASSERT_NE(BIO_should_retry(a), 0);
                        }
                    }
                    const int m = BIO_read(b, buf, rsize);
                    if (m > 0) {
                        got.append(buf, static_cast<size_t>(m));
                    } else {
                        ASSERT_NE(BIO_should_retry(b), 0);
                    }
                }
                EXPECT_EQ(got, data) << bufsize << " " << wsize << " " << rsize;
                BIO_free(a);
                BIO_free(b);
            }
        }
    }
}

TEST(BioPair, ZeroCopyAroundTheWrap)
{
    BIO *a = nullptr, *b = nullptr;
    ASSERT_EQ(BIO_new_bio_pair(&a, 10, &b, 10), 1);
    char *p = nullptr;
    // All 10 bytes of the empty ring are free in one stretch; 8 are filled and then committed.
    ASSERT_EQ(BIO_nwrite0(a, &p), 10);
    std::memcpy(p, "abcdefgh", 8);
    ASSERT_EQ(BIO_nwrite(a, &p, 8), 8);
    // Reading 6 bytes leaves "gh" at offsets 6 and 7.
    ASSERT_EQ(BIO_nread(b, &p, 6), 6);
    EXPECT_EQ(std::string(p, 6), "abcdef");
    /* Free space now wraps: two bytes at the end, six at the start. */
    ASSERT_EQ(BIO_nwrite0(a, &p), 2);
    ASSERT_EQ(BIO_write(a, "ijklmn", 6), 6);
    // The zero-copy view stops at the end of the ring, so it shows only "ghij", while a plain read
    // copies all 8 bytes across the wrap in order.
    ASSERT_EQ(BIO_nread0(b, &p), 4);
    EXPECT_EQ(std::string(p, 4), "ghij");
    char buf[16];
    ASSERT_EQ(BIO_read(b, buf, sizeof(buf)), 8);
    EXPECT_EQ(std::string(buf, 8), "ghijklmn");
    // An empty ring gives -1 with a retry.
    EXPECT_EQ(BIO_nread0(b, &p), -1);
    EXPECT_NE(BIO_should_retry(b), 0);

    BIO *lone = BIO_new(BIO_s_bio());
    // An unpaired pair stream gives -2 and an uninitialized error.
    EXPECT_EQ(BIO_nread0(lone, &p), -2);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_UNINITIALIZED));
    // a is already paired, so pairing it again fails as in use, and so does resizing its buffer; a
    // size of 0 is refused as invalid.
    EXPECT_EQ(BIO_make_bio_pair(lone, a), 0);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_IN_USE));
    EXPECT_EQ(BIO_set_write_buf_size(a, 64), 0);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_IN_USE));
    EXPECT_EQ(BIO_set_write_buf_size(lone, 0), 0);
    EXPECT_EQ(pop_error(), err(ERR_LIB_BIO, BIO_R_INVALID_ARGUMENT));
    BIO_free(lone);
    BIO_free(a);
    BIO_free(b);
}

} // namespace
