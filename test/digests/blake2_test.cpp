// SPDX-License-Identifier: Apache-2.0
/*
 * BLAKE2 around the compression: the last block stays buffered until
 * final, final wipes the context, and the keyed and short-output forms the
 * MACs build on agree with RFC 7693's self-test and with libgcrypt.
 */
#include <gtest/gtest.h>

#if KORVID_TEST_HAVE_GCRYPT
#include <gcrypt.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "crypto/internal/blake2.h"
#include "digests/digest_algos.h"
#include "support/cavp.h"

namespace kvd_test {
namespace {

// After exactly one block, the chaining value and the byte counter are still untouched and the
// whole block sits in the buffer. Update cannot compress it yet, because the last block has to be
// compressed by final. One more byte then pushes it through.
TEST(Blake2, AFullBufferWaitsForTheNextByte)
{
    BLAKE2B_PARAM p;
    kvd_blake2b_param_init(&p);
    BLAKE2B_CTX c;
    ASSERT_EQ(kvd_blake2b_init(&c, &p), 1);
    // A copy of the initial chaining value, so the check below can show that no compression
    // happened.
    uint64_t h0[8];
    std::memcpy(h0, c.h, sizeof(h0));
    const Bytes msg = pattern(2 * BLAKE2B_BLOCKBYTES + 1, 12);

    ASSERT_EQ(kvd_blake2b_update(&c, msg.data(), BLAKE2B_BLOCKBYTES), 1);
    EXPECT_EQ(std::memcmp(c.h, h0, sizeof(h0)), 0);
    EXPECT_EQ(c.t[0], 0u);
    EXPECT_EQ(c.buflen, size_t(BLAKE2B_BLOCKBYTES));

    // The single extra byte makes update compress the buffered block first: t[0] becomes one block
    // and that byte alone is left in the buffer.
    ASSERT_EQ(kvd_blake2b_update(&c, msg.data() + BLAKE2B_BLOCKBYTES, 1), 1);
    EXPECT_EQ(c.t[0], uint64_t(BLAKE2B_BLOCKBYTES));
    EXPECT_EQ(c.buflen, 1u);

    /* Longer input: every whole block but the last is compressed, a complete last one included. */
    BLAKE2S_PARAM ps;
    kvd_blake2s_param_init(&ps);
    BLAKE2S_CTX s;
    ASSERT_EQ(kvd_blake2s_init(&s, &ps), 1);
    // Three whole blocks in one call: two are compressed (t[0] counts them), and the third stays
    // buffered as a full block for final.
    ASSERT_EQ(kvd_blake2s_update(&s, msg.data(), 3 * BLAKE2S_BLOCKBYTES), 1);
    EXPECT_EQ(s.t[0], uint32_t(2 * BLAKE2S_BLOCKBYTES));
    EXPECT_EQ(s.buflen, size_t(BLAKE2S_BLOCKBYTES));
}

// all_zero covers every byte of each context struct, so the chaining value, counters and buffered
// input must all be cleared. md is reused for BLAKE2s, whose default output of 32 bytes fits.
TEST(Blake2, FinalWipesTheContext)
{
    BLAKE2B_PARAM p;
    kvd_blake2b_param_init(&p);
    BLAKE2B_CTX c;
    kvd_blake2b_init(&c, &p);
    kvd_blake2b_update(&c, "abc", 3);
    unsigned char md[BLAKE2B_OUTBYTES];
    ASSERT_EQ(kvd_blake2b_final(md, &c), 1);
    EXPECT_TRUE(all_zero(&c, sizeof(c)));

    BLAKE2S_PARAM ps;
    kvd_blake2s_param_init(&ps);
    BLAKE2S_CTX s;
    kvd_blake2s_init(&s, &ps);
    kvd_blake2s_update(&s, "abc", 3);
    ASSERT_EQ(kvd_blake2s_final(md, &s), 1);
    EXPECT_TRUE(all_zero(&s, sizeof(s)));
}

TEST(Blake2, ParameterBlocksHaveTheStandardLayout)
{
    // These offsets decide which bytes of the parameter block each field occupies, so they are
    // pinned at compile time.
    static_assert(sizeof(BLAKE2B_PARAM) == 64 && sizeof(BLAKE2S_PARAM) == 32);
    static_assert(offsetof(BLAKE2B_PARAM, node_depth) == 16 && offsetof(BLAKE2B_PARAM, salt) == 32
                  && offsetof(BLAKE2B_PARAM, personal) == 48);
    static_assert(offsetof(BLAKE2S_PARAM, node_depth) == 14 && offsetof(BLAKE2S_PARAM, salt) == 16
                  && offsetof(BLAKE2S_PARAM, personal) == 24);
    BLAKE2B_PARAM p;
    kvd_blake2b_param_init(&p);
    EXPECT_EQ(p.digest_length, 64);
    EXPECT_EQ(p.key_length, 0);
    EXPECT_EQ(p.fanout, 1);
    EXPECT_EQ(p.depth, 1);
    // Everything from leaf_length to the end of the block is zero after init, salt and personal
    // included.
    EXPECT_TRUE(all_zero(p.leaf_length, sizeof(p) - offsetof(BLAKE2B_PARAM, leaf_length)));
    /* Short fields are zero-filled, long ones cut to the field. */
    const uint8_t personal[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    // The salt is prefilled with 0xee so that the check below proves set_salt zero-fills the tail
    // instead of leaving old bytes.
    std::memset(p.salt, 0xee, sizeof(p.salt));
    kvd_blake2b_param_set_salt(&p, personal, 3);
    // Twenty bytes are given for a 16-byte field: only the first 16 are kept.
    kvd_blake2b_param_set_personal(&p, personal, sizeof(personal));
    EXPECT_EQ(to_hex(p.salt, 16), "01020300000000000000000000000000");
    EXPECT_EQ(to_hex(p.personal, 16), to_hex(personal, 16));
    BLAKE2S_PARAM ps;
    kvd_blake2s_param_init(&ps);
    EXPECT_EQ(ps.digest_length, 32);
    // Two bytes into BLAKE2s's 8-byte field give "0102" followed by six zero bytes.
    kvd_blake2s_param_set_personal(&ps, personal, 2);
    EXPECT_EQ(to_hex(ps.personal, 8), "0102000000000000");
}

/* RFC 7693 appendix E: deterministic inputs and keys. */
Bytes selftest_seq(size_t len, uint32_t seed)
{
    Bytes out(len);
    // Both words wrap modulo 2^32. Each step adds them Fibonacci-style and emits the top byte of
    // the sum. With seed 0 (a=0, b=1) the sums run 1, 2, 3, 5, so the first bytes are all zero.
    uint32_t a = 0xDEAD4BAD * seed, b = 1;
    for (auto &v : out) {
        const uint32_t t = a + b;
        a = b;
        b = t;
        v = static_cast<uint8_t>(t >> 24);
    }
    return out;
}

template <class Ctx, class Param>
struct Family {
    int (*param_init)(Param *);
    void (*set_digest_length)(Param *, uint8_t);
    void (*set_key_length)(Param *, uint8_t);
    int (*init)(Ctx *, const Param *);
    int (*init_key)(Ctx *, const Param *, const void *);
    int (*update)(Ctx *, const void *, size_t);
    int (*final)(unsigned char *, Ctx *);

    /* The message goes in two updates, split at cut (at the end when cut is past it). */
    Bytes hash(size_t outlen, const Bytes &key, const Bytes &msg, size_t cut = SIZE_MAX) const
    {
        Param p;
        param_init(&p);
        set_digest_length(&p, static_cast<uint8_t>(outlen));
        Ctx c;
        // init_key takes no length argument, so the key length has to be in the parameter block
        // before it is called.
        if (key.empty()) {
            EXPECT_EQ(init(&c, &p), 1);
        } else {
            set_key_length(&p, static_cast<uint8_t>(key.size()));
            EXPECT_EQ(init_key(&c, &p, key.data()), 1);
        }
        // With the default cut, the whole message goes into the first update and the second gets
        // zero bytes, which also exercises an empty update.
        cut = std::min(cut, msg.size());
        EXPECT_EQ(update(&c, msg.data(), cut), 1);
        EXPECT_EQ(update(&c, msg.data() + cut, msg.size() - cut), 1);
        Bytes out(outlen);
        EXPECT_EQ(final(out.data(), &c), 1);
        return out;
    }

    /* The 32-byte hash of every case's plain and keyed digest. */
    Bytes selftest(std::initializer_list<size_t> md_lens, std::initializer_list<size_t> in_lens) const
    {
        // For each output length and input length, the unkeyed digest and then the keyed digest
        // are appended. The input is seeded with its own length and the key with the output
        // length. BLAKE2b's four outputs and six inputs give 48 digests, and their 32-byte unkeyed
        // hash is the value compared.
        Bytes all;
        for (size_t outlen : md_lens) {
            for (size_t inlen : in_lens) {
                const Bytes in = selftest_seq(inlen, static_cast<uint32_t>(inlen));
                const Bytes plain = hash(outlen, {}, in);
                const Bytes keyed = hash(outlen, selftest_seq(outlen, static_cast<uint32_t>(outlen)), in);
                all.insert(all.end(), plain.begin(), plain.end());
                all.insert(all.end(), keyed.begin(), keyed.end());
            }
        }
        return hash(32, {}, all);
    }
};

// Aggregate initialisation, so the order must match Family's member order.
const Family<BLAKE2B_CTX, BLAKE2B_PARAM> blake2b = {kvd_blake2b_param_init,
                                                    kvd_blake2b_param_set_digest_length,
                                                    kvd_blake2b_param_set_key_length,
                                                    kvd_blake2b_init,
                                                    kvd_blake2b_init_key,
                                                    kvd_blake2b_update,
                                                    kvd_blake2b_final};
const Family<BLAKE2S_CTX, BLAKE2S_PARAM> blake2s = {kvd_blake2s_param_init,
                                                    kvd_blake2s_param_set_digest_length,
                                                    kvd_blake2s_param_set_key_length,
                                                    kvd_blake2s_init,
                                                    kvd_blake2s_init_key,
                                                    kvd_blake2s_update,
                                                    kvd_blake2s_final};

/* A restart over a keyed context leaves nothing of the key behind, though no input has pushed it out. */
template <class Ctx, class Param>
void expect_restart_clears_key(const Family<Ctx, Param> &f, size_t keylen)
{
    const Bytes key = pattern(keylen, 15);
    Param p;
    f.param_init(&p);
    f.set_key_length(&p, static_cast<uint8_t>(keylen));
    Ctx c;
    // The key is buffered as the first block and is not compressed until more input arrives. The
    // search over the raw context bytes confirms that it is there before the restart.
    ASSERT_EQ(f.init_key(&c, &p, key.data()), 1);
    const auto *bytes = reinterpret_cast<const uint8_t *>(&c);
    ASSERT_NE(std::search(bytes, bytes + sizeof(c), key.begin(), key.end()), bytes + sizeof(c))
        << "key not buffered";
    f.param_init(&p);
    // A restart that only reset the buffer length would leave the key bytes in the buffer. The
    // search must no longer find them anywhere in the struct.
    ASSERT_EQ(f.init(&c, &p), 1);
    EXPECT_EQ(std::search(bytes, bytes + sizeof(c), key.begin(), key.end()), bytes + sizeof(c));
}

TEST(Blake2, RestartClearsABufferedKey)
{
    expect_restart_clears_key(blake2b, BLAKE2B_KEYBYTES);
    expect_restart_clears_key(blake2s, BLAKE2S_KEYBYTES);
}

std::string selftest_expected(const char *file)
{
    // The first record that has a SelfTest field wins. On a miss the empty string returned makes
    // the caller's comparison fail as well.
    for (const auto &r : read_cavp(vector_path(file))) {
        if (r.has("SelfTest"))
            return to_hex(r.bytes("SelfTest"));
    }
    ADD_FAILURE() << "no SelfTest in " << file;
    return "";
}

TEST(Blake2, Rfc7693SelfTestOverKeyedAndShortOutputs)
{
    // The input lengths 128 and 129 straddle the BLAKE2b block, and 64 and 65 do the same for
    // BLAKE2s.
    EXPECT_EQ(to_hex(blake2b.selftest({20, 32, 48, 64}, {0, 3, 128, 129, 255, 1024})),
              selftest_expected("hash/blake2/rfc-7693-blake2b.txt"));
    EXPECT_EQ(to_hex(blake2s.selftest({16, 20, 28, 32}, {0, 3, 64, 65, 255, 1024})),
              selftest_expected("hash/blake2/rfc-7693-blake2s.txt"));
}

#if KORVID_TEST_HAVE_GCRYPT
/*
 * The key is a whole first block that stays buffered until more input comes:
 * lengths around one and two blocks after it, in one update and split
 * across two, reach every way it gets compressed.
 */
TEST(Blake2, KeyedAndShortOutputsAgreeWithLibgcrypt)
{
    struct Case {
        int gcry;
        size_t outlen;
        // big selects BLAKE2b and its block and key sizes; otherwise BLAKE2s.
        bool big;
    };
    for (const Case &c : {Case{GCRY_MD_BLAKE2B_512, 64, true}, Case{GCRY_MD_BLAKE2B_384, 48, true},
                          Case{GCRY_MD_BLAKE2B_160, 20, true}, Case{GCRY_MD_BLAKE2S_256, 32, false},
                          Case{GCRY_MD_BLAKE2S_224, 28, false}, Case{GCRY_MD_BLAKE2S_128, 16, false}}) {
        const size_t block = c.big ? BLAKE2B_BLOCKBYTES : BLAKE2S_BLOCKBYTES;
        const size_t max_key = c.big ? BLAKE2B_KEYBYTES : BLAKE2S_KEYBYTES;
        // No key, a one-byte key, half the maximum and the full maximum.
        for (size_t keylen : {size_t(0), size_t(1), max_key / 2, max_key}) {
            for (size_t len : {size_t(0), size_t(1), block - 1, block, block + 1, 2 * block - 1, 2 * block,
                               2 * block + 1, 3 * block}) {
                const Bytes key = pattern(keylen, 13), msg = pattern(len, 14);
                const std::string want = to_hex(gcrypt_digest(c.gcry, key, msg, c.outlen));
                // Cuts past the message are skipped. For length 0 only the cuts len and len/2
                // remain, both 0, so all input goes to the second update.
                for (size_t cut : {len, size_t(1), block - 1, block, block + 1, len / 2}) {
                    if (cut > len)
                        continue;
                    SCOPED_TRACE(testing::Message()
                                 << c.outlen << " key " << keylen << " length " << len << " cut at " << cut);
                    const Bytes got =
                        c.big ? blake2b.hash(c.outlen, key, msg, cut) : blake2s.hash(c.outlen, key, msg, cut);
                    EXPECT_EQ(to_hex(got), want);
                }
            }
        }
    }
}
#endif

} // namespace
} // namespace kvd_test
