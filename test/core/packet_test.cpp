// SPDX-License-Identifier: Apache-2.0
/*
 * The packet writer: nested length-prefixed sub-packets of every prefix
 * width, the flags for empty sub-packets, fixed-buffer limits, counting
 * packets, growth of a BUF_MEM, and the DER mode that fills from the end.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <korvid/buffer.h>

#include "crypto/internal/err.h"
#include "crypto/internal/packet.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes contents(const BUF_MEM *buf, size_t n)
{
    // Copies only the first n bytes of the buffer, which may be longer than what was written.
    return Bytes(buf->data, buf->data + n);
}

/* A growable packet, finished and read back. */
struct Grow {
    BUF_MEM *buf = BUF_MEM_new();
    WPACKET pkt{};
    // Cleanup runs whether or not finish was called, before the BUF_MEM the packet writes into is
    // freed.
    ~Grow()
    {
        WPACKET_cleanup(&pkt);
        BUF_MEM_free(buf);
    }
    Bytes finish()
    {
        // The total is read before finishing. After finish, no packet is open any more.
        size_t n = 0;
        EXPECT_TRUE(WPACKET_get_total_written(&pkt, &n));
        EXPECT_TRUE(WPACKET_finish(&pkt));
        return contents(buf, n);
    }
};

TEST(Packet, TopLevelPrefix)
{
    Grow g;
    // The two-byte top-level prefix is filled in at finish with the byte count after it: 3 becomes
    // 00 03.
    ASSERT_TRUE(WPACKET_init_len(&g.pkt, g.buf, 2));
    ASSERT_TRUE(WPACKET_memcpy(&g.pkt, "abc", 3));
    size_t len = 0;
    EXPECT_TRUE(WPACKET_get_length(&g.pkt, &len));
    EXPECT_EQ(len, 3U);
    EXPECT_EQ(g.finish(), (Bytes{0x00, 0x03, 'a', 'b', 'c'}));
}

/* Each prefix width, nested two deep, around contents of a few sizes. */
TEST(Packet, NestedSubPacketsOfEveryWidth)
{
    for (size_t outer = 1; outer <= 4; outer++) {
        for (size_t inner = 1; inner <= 4; inner++) {
            SCOPED_TRACE(testing::Message() << outer << "/" << inner);
            Grow g;
            ASSERT_TRUE(WPACKET_init(&g.pkt, g.buf));
            ASSERT_TRUE(WPACKET_put_bytes_u8(&g.pkt, 0xAA));
            ASSERT_TRUE(WPACKET_start_sub_packet_len__(&g.pkt, outer));
            ASSERT_TRUE(WPACKET_put_bytes_u16(&g.pkt, 0x0102));
            ASSERT_TRUE(WPACKET_start_sub_packet_len__(&g.pkt, inner));
            ASSERT_TRUE(WPACKET_put_bytes_u24(&g.pkt, 0x030405));
            ASSERT_TRUE(WPACKET_put_bytes_u32(&g.pkt, 0x06070809));
            ASSERT_TRUE(WPACKET_close(&g.pkt));
            ASSERT_TRUE(WPACKET_close(&g.pkt));

            // The outer length is the u16 (2 bytes) plus the inner prefix (inner bytes) plus the
            // u24 and u32 contents (7 bytes). For outer 1 and inner 2 that is 11, so the expected
            // bytes are AA 0B 01 02 00 07 03 … 09.
            Bytes expect = {0xAA};
            for (size_t i = outer; i > 0; i--)
                expect.push_back(static_cast<unsigned char>(((2 + inner + 7) >> (8 * (i - 1))) & 0xFF));
            expect.insert(expect.end(), {0x01, 0x02});
            for (size_t i = inner; i > 0; i--)
                expect.push_back(i == 1 ? 7 : 0);
            expect.insert(expect.end(), {3, 4, 5, 6, 7, 8, 9});
            EXPECT_EQ(g.finish(), expect);
        }
    }
}

TEST(Packet, PrefixMustHoldTheLength)
{
    Bytes big(256, 0x11);
    Grow g;
    ASSERT_TRUE(WPACKET_init(&g.pkt, g.buf));
    ASSERT_TRUE(WPACKET_start_sub_packet_u8(&g.pkt));
    ASSERT_TRUE(WPACKET_memcpy(&g.pkt, big.data(), 256));
    // 256 cannot be written in a one-byte prefix, so closing fails.
    EXPECT_FALSE(WPACKET_close(&g.pkt));

    Grow ok;
    ASSERT_TRUE(WPACKET_init(&ok.pkt, ok.buf));
    ASSERT_TRUE(WPACKET_sub_memcpy_u8(&ok.pkt, big.data(), 255));
    ASSERT_TRUE(WPACKET_sub_memcpy_u16(&ok.pkt, big.data(), 256));
    Bytes out = ok.finish();
    // 255 fits in the u8 prefix as 0xFF. The u16 prefix for 256 starts at offset 1 + 255 = 256 and
    // reads 01 00.
    ASSERT_EQ(out.size(), 1U + 255 + 2 + 256);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[256], 0x01);
    EXPECT_EQ(out[257], 0x00);
}

TEST(Packet, EmptySubPacketFlags)
{
    Grow g;
    ASSERT_TRUE(WPACKET_init(&g.pkt, g.buf));
    ASSERT_TRUE(WPACKET_put_bytes_u8(&g.pkt, 1));
    size_t before = 0, after = 0;
    // The byte count before the abandoned sub-packet, so it can be shown that its prefix was
    // removed.
    WPACKET_get_total_written(&g.pkt, &before);

    /* Abandoned when empty: the reserved prefix goes away again. */
    ASSERT_TRUE(WPACKET_start_sub_packet_u8(&g.pkt));
    ASSERT_TRUE(WPACKET_set_flags(&g.pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH));
    ASSERT_TRUE(WPACKET_close(&g.pkt));
    WPACKET_get_total_written(&g.pkt, &after);
    EXPECT_EQ(after, before);

    /* The same flag with contents is an ordinary sub-packet. */
    ASSERT_TRUE(WPACKET_start_sub_packet_u8(&g.pkt));
    ASSERT_TRUE(WPACKET_set_flags(&g.pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH));
    ASSERT_TRUE(WPACKET_put_bytes_u8(&g.pkt, 9));
    ASSERT_TRUE(WPACKET_close(&g.pkt));

    /* Required non-empty: closing empty fails. */
    ASSERT_TRUE(WPACKET_start_sub_packet_u16(&g.pkt));
    ASSERT_TRUE(WPACKET_set_flags(&g.pkt, WPACKET_FLAGS_NON_ZERO_LENGTH));
    // The failed close leaves the sub-packet open, so a byte can still be added and the close
    // retried.
    EXPECT_FALSE(WPACKET_close(&g.pkt));
    ASSERT_TRUE(WPACKET_put_bytes_u8(&g.pkt, 5));
    ASSERT_TRUE(WPACKET_close(&g.pkt));

    /* An empty unflagged sub-packet keeps its zero prefix. */
    ASSERT_TRUE(WPACKET_start_sub_packet_u8(&g.pkt));
    ASSERT_TRUE(WPACKET_close(&g.pkt));
    // 1 is the first byte. The abandoned sub-packet left nothing. 1 9 is the flagged u8 sub-packet
    // with contents. 00 01 05 is the required u16 one. 0 is the empty unflagged u8 sub-packet.
    EXPECT_EQ(g.finish(), (Bytes{1, 1, 9, 0, 1, 5, 0}));
}

TEST(Packet, CloseAndFinishRules)
{
    Grow g;
    ASSERT_TRUE(WPACKET_init(&g.pkt, g.buf));
    // Only a sub-packet can be closed: the top level is ended by finish, which in turn fails while
    // a sub-packet is still open.
    EXPECT_FALSE(WPACKET_close(&g.pkt));
    ASSERT_TRUE(WPACKET_start_sub_packet_u8(&g.pkt));
    EXPECT_FALSE(WPACKET_finish(&g.pkt));
    ASSERT_TRUE(WPACKET_close(&g.pkt));
    EXPECT_TRUE(WPACKET_finish(&g.pkt));
    /* Nothing is open any more: every write fails. */
    EXPECT_FALSE(WPACKET_put_bytes_u8(&g.pkt, 1));
    EXPECT_FALSE(WPACKET_start_sub_packet(&g.pkt));
    EXPECT_FALSE(WPACKET_finish(&g.pkt));
}

TEST(Packet, FillLengthsWithoutClosing)
{
    Grow g;
    ASSERT_TRUE(WPACKET_init_len(&g.pkt, g.buf, 1));
    ASSERT_TRUE(WPACKET_start_sub_packet_u16(&g.pkt));
    ASSERT_TRUE(WPACKET_memcpy(&g.pkt, "xy", 2));
    ASSERT_TRUE(WPACKET_fill_lengths(&g.pkt));
    // The top-level prefix counts the 2-byte inner prefix plus 'x' and 'y', which gives 4. After
    // 'z' is added, the two lengths become 5 and 3.
    EXPECT_EQ(contents(g.buf, 5), (Bytes{4, 0, 2, 'x', 'y'}));
    /* Still open: more bytes change the lengths at the next fill or close. */
    ASSERT_TRUE(WPACKET_put_bytes_u8(&g.pkt, 'z'));
    ASSERT_TRUE(WPACKET_close(&g.pkt));
    EXPECT_EQ(g.finish(), (Bytes{5, 0, 3, 'x', 'y', 'z'}));

    /* An empty abandon-flagged sub-packet cannot be filled in, only dropped. */
    Grow h;
    ASSERT_TRUE(WPACKET_init(&h.pkt, h.buf));
    ASSERT_TRUE(WPACKET_start_sub_packet_u8(&h.pkt));
    ASSERT_TRUE(WPACKET_set_flags(&h.pkt, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH));
    EXPECT_FALSE(WPACKET_fill_lengths(&h.pkt));
}

TEST(Packet, FixedBufferLimits)
{
    unsigned char buf[10];
    WPACKET pkt;
    // A ten-byte fixed buffer with no top-level prefix. Nine bytes plus one fill it exactly.
    ASSERT_TRUE(WPACKET_init_static_len(&pkt, buf, sizeof(buf), 0));
    ASSERT_TRUE(WPACKET_memset(&pkt, 0x7E, 9));
    ASSERT_TRUE(WPACKET_put_bytes_u8(&pkt, 1));
    EXPECT_FALSE(WPACKET_put_bytes_u8(&pkt, 2));
    // Not even a one-byte prefix fits, while a zero-length copy still succeeds with nothing left.
    EXPECT_FALSE(WPACKET_start_sub_packet_u8(&pkt));
    EXPECT_TRUE(WPACKET_memcpy(&pkt, "", 0));
    EXPECT_EQ(WPACKET_get_curr(&pkt), buf + 10);
    ASSERT_TRUE(WPACKET_finish(&pkt));
    EXPECT_EQ(buf[9], 1);

    /* A one-byte top-level prefix caps the packet at 256 bytes, prefix included. */
    unsigned char big[300];
    // Although the buffer holds 300 bytes, the one-byte prefix limits the packet to 1 + 255 bytes.
    ASSERT_TRUE(WPACKET_init_static_len(&pkt, big, sizeof(big), 1));
    ASSERT_TRUE(WPACKET_memset(&pkt, 0, 255));
    EXPECT_FALSE(WPACKET_put_bytes_u8(&pkt, 0));
    ASSERT_TRUE(WPACKET_finish(&pkt));
    EXPECT_EQ(big[0], 0xFF);

    // A null or zero-length buffer, and a null BUF_MEM, are refused at init.
    EXPECT_FALSE(WPACKET_init_static_len(&pkt, nullptr, 10, 0));
    EXPECT_FALSE(WPACKET_init_static_len(&pkt, buf, 0, 0));
    EXPECT_FALSE(WPACKET_init_der(&pkt, buf, 0));
    EXPECT_FALSE(WPACKET_init(&pkt, nullptr));
}

TEST(Packet, MaxSize)
{
    Grow g;
    ASSERT_TRUE(WPACKET_init_len(&g.pkt, g.buf, 1));
    // With a one-byte prefix, a maximum above 256 is refused. A maximum of 4 then allows the
    // prefix plus 3 bytes.
    EXPECT_FALSE(WPACKET_set_max_size(&g.pkt, 257));
    ASSERT_TRUE(WPACKET_set_max_size(&g.pkt, 4));
    ASSERT_TRUE(WPACKET_memcpy(&g.pkt, "abc", 3));
    EXPECT_FALSE(WPACKET_put_bytes_u8(&g.pkt, 'd'));
    // The maximum cannot drop below the 4 bytes already written, but it can be raised again.
    EXPECT_FALSE(WPACKET_set_max_size(&g.pkt, 3));
    ASSERT_TRUE(WPACKET_set_max_size(&g.pkt, 256));
    EXPECT_TRUE(WPACKET_put_bytes_u8(&g.pkt, 'd'));
    EXPECT_EQ(g.finish(), (Bytes{4, 'a', 'b', 'c', 'd'}));
}

TEST(Packet, ValuesMustFitTheirWidth)
{
    Grow g;
    ASSERT_TRUE(WPACKET_init(&g.pkt, g.buf));
    // A value wider than its field is refused, and so are the widths 0 and 5. 0xFFFFFFFF still
    // fits a u32.
    EXPECT_FALSE(WPACKET_put_bytes_u8(&g.pkt, 0x100));
    EXPECT_FALSE(WPACKET_put_bytes_u16(&g.pkt, 0x10000));
    EXPECT_FALSE(WPACKET_put_bytes__(&g.pkt, 1, 0));
    EXPECT_FALSE(WPACKET_put_bytes__(&g.pkt, 1, 5));
    EXPECT_TRUE(WPACKET_put_bytes_u32(&g.pkt, 0xFFFFFFFF));
    unsigned char *p = nullptr;
    // Allocating or reserving zero bytes fails.
    EXPECT_FALSE(WPACKET_allocate_bytes(&g.pkt, 0, &p));
    EXPECT_FALSE(WPACKET_reserve_bytes(&g.pkt, 0, &p));
}

TEST(Packet, CountingPacketsOnlyCount)
{
    WPACKET pkt;
    // A counting packet with a 2-byte prefix writes no bytes and returns a null pointer for where
    // data would go.
    ASSERT_TRUE(WPACKET_init_null(&pkt, 2));
    EXPECT_TRUE(WPACKET_is_null_buf(&pkt));
    EXPECT_EQ(WPACKET_get_curr(&pkt), nullptr);
    ASSERT_TRUE(WPACKET_sub_memcpy_u8(&pkt, "hello", 5));
    unsigned char *p = reinterpret_cast<unsigned char *>(1);
    ASSERT_TRUE(WPACKET_allocate_bytes(&pkt, 10, &p));
    EXPECT_EQ(p, nullptr);
    /* A counting packet does not check that a value fits. */
    EXPECT_TRUE(WPACKET_put_bytes_u8(&pkt, 0x1234));
    size_t n = 0;
    ASSERT_TRUE(WPACKET_get_total_written(&pkt, &n));
    // 2 (prefix) + 1 + 5 (u8-prefixed "hello") + 10 (allocated) + 1 (the unchecked u8) gives 19.
    EXPECT_EQ(n, 2U + 1 + 5 + 10 + 1);
    EXPECT_TRUE(WPACKET_finish(&pkt));
}

TEST(Packet, GrowableBufferGrowsAndKeepsPrefixPositions)
{
    Grow g;
    ASSERT_TRUE(WPACKET_init(&g.pkt, g.buf));
    ASSERT_TRUE(WPACKET_start_sub_packet_u16(&g.pkt));
    // 0x03E8 is 1000, the length of the u16 sub-packet that follows.
    Bytes expect = {0x03, 0xE8};
    for (int i = 0; i < 1000; i++) {
        ASSERT_TRUE(WPACKET_put_bytes_u8(&g.pkt, i & 0xFF));
        expect.push_back(static_cast<unsigned char>(i & 0xFF));
    }
    // The BUF_MEM has grown to at least the prefix plus 1000 bytes. The prefix, written before the
    // growth, still ends up at the front.
    EXPECT_GE(g.buf->length, 1002U);
    ASSERT_TRUE(WPACKET_close(&g.pkt));
    EXPECT_EQ(g.finish(), expect);
}

TEST(Packet, AllocateAndReserve)
{
    Grow g;
    ASSERT_TRUE(WPACKET_init(&g.pkt, g.buf));
    unsigned char *p = nullptr;
    ASSERT_TRUE(WPACKET_sub_allocate_bytes_u8(&g.pkt, 3, &p));
    std::memcpy(p, "abc", 3);
    /* Reserve, write into it, then count what was used. */
    ASSERT_TRUE(WPACKET_sub_reserve_bytes_u16(&g.pkt, 8, &p));
    std::memcpy(p, "xy", 2);
    unsigned char *q = nullptr;
    ASSERT_TRUE(WPACKET_sub_allocate_bytes_u16(&g.pkt, 2, &q));
    EXPECT_EQ(q, p);
    EXPECT_EQ(g.finish(), (Bytes{3, 'a', 'b', 'c', 0, 2, 'x', 'y'}));
}

/* DER mode: contents first, then the length in front of them. */
TEST(Packet, DerModeLengths)
{
    struct {
        size_t n;
        Bytes length;
    } const cases[] = {
        {0, {0x00}},
        {5, {0x05}},
        {127, {0x7F}},
        {128, {0x81, 0x80}},
        {200, {0x81, 0xC8}},
        {255, {0x81, 0xFF}},
        {256, {0x82, 0x01, 0x00}},
        {300, {0x82, 0x01, 0x2C}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        Bytes buf(400);
        WPACKET pkt;
        ASSERT_TRUE(WPACKET_init_der(&pkt, buf.data(), buf.size()));
        // A fixed-width prefix is refused in DER mode. Only a plain sub-packet, whose length is
        // written at close, can be opened.
        EXPECT_FALSE(WPACKET_start_sub_packet_u8(&pkt));
        ASSERT_TRUE(WPACKET_start_sub_packet(&pkt));
        ASSERT_TRUE(WPACKET_memset(&pkt, 0x33, c.n));
        ASSERT_TRUE(WPACKET_close(&pkt));
        // DER fills from the end of the buffer, so the tag written after the close lands in front
        // of the length.
        ASSERT_TRUE(WPACKET_put_bytes_u8(&pkt, 0x04));
        size_t total = 0;
        ASSERT_TRUE(WPACKET_get_total_written(&pkt, &total));
        ASSERT_TRUE(WPACKET_finish(&pkt));
        Bytes expect = {0x04};
        expect.insert(expect.end(), c.length.begin(), c.length.end());
        expect.insert(expect.end(), c.n, 0x33);
        ASSERT_EQ(total, expect.size());
        // The output occupies the last total bytes of the buffer.
        EXPECT_EQ(Bytes(buf.end() - long(total), buf.end()), expect);

        /* The counting form measures the same. */
        ASSERT_TRUE(WPACKET_init_null_der(&pkt));
        ASSERT_TRUE(WPACKET_start_sub_packet(&pkt));
        ASSERT_TRUE(WPACKET_memset(&pkt, 0x33, c.n));
        ASSERT_TRUE(WPACKET_close(&pkt));
        ASSERT_TRUE(WPACKET_put_bytes_u8(&pkt, 0x04));
        ASSERT_TRUE(WPACKET_get_total_written(&pkt, &total));
        EXPECT_EQ(total, expect.size());
        ASSERT_TRUE(WPACKET_finish(&pkt));
    }
}

TEST(Packet, DerModeFixedBufferOverflow)
{
    unsigned char buf[4];
    WPACKET pkt;
    ASSERT_TRUE(WPACKET_init_der(&pkt, buf, sizeof(buf)));
    ASSERT_TRUE(WPACKET_start_sub_packet(&pkt));
    ASSERT_TRUE(WPACKET_memcpy(&pkt, "abc", 3));
    ASSERT_TRUE(WPACKET_close(&pkt));
    // 3 content bytes plus a one-byte length fill all 4 bytes, so the tag no longer fits. The
    // bytes already written stay in place after cleanup.
    EXPECT_FALSE(WPACKET_put_bytes_u8(&pkt, 0x04));
    WPACKET_cleanup(&pkt);
    EXPECT_EQ(std::memcmp(buf,
                          "\x03"
                          "abc",
                          4),
              0);
}

/* A failed allocation of a sub-packet record or of buffer growth fails the write, cleanly. */
KVD_FRESH_BODY(packet_allocation_failures)
{
    KVD_CHECK(kvd_test::install_failing_allocator());
    void *saved = nullptr;
    // The error state is shelved before the failing runs and unshelved after them.
    KVD_CHECK(err_shelve_state(&saved) == 1);
    KVD_CHECK(kvd_test::fail_every_allocation([] {
        BUF_MEM *buf = BUF_MEM_new();
        WPACKET pkt;
        // init_len can fail when its allocation is refused. The buffer is freed and the run
        // returns 0.
        if (buf == nullptr || !WPACKET_init_len(&pkt, buf, 2)) {
            BUF_MEM_free(buf);
            return 0;
        }
        // The && chain stops at the first failing call. Only in that case is the packet cleaned
        // up, since a successful finish has already ended it.
        int ok = WPACKET_start_sub_packet_u8(&pkt) && WPACKET_memset(&pkt, 1, 100) && WPACKET_close(&pkt)
                 && WPACKET_start_sub_packet_u16(&pkt) && WPACKET_memset(&pkt, 2, 1000) && WPACKET_close(&pkt)
                 && WPACKET_finish(&pkt);
        if (!ok)
            WPACKET_cleanup(&pkt);
        BUF_MEM_free(buf);
        return ok;
    }));
    err_unshelve_state(saved);
}

TEST(Packet, AllocationFailures)
{
    EXPECT_TRUE(kvd_test::run_fresh("packet_allocation_failures"));
}

} // namespace
