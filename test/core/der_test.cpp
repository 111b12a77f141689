// SPDX-License-Identifier: Apache-2.0
/*
 * DER writers checked against DER written by hand: integers, octet strings,
 * NULL, sequences with context tags and abandoned empty parts, and the
 * signature AlgorithmIdentifiers (their object identifiers decoded back and
 * compared with the published dotted forms). Then the forward codec of
 * signature values, with the malformed inputs it must refuse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <korvid/bn.h>
#include <korvid/buffer.h>

#include "crypto/internal/der.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Writer = std::function<bool(WPACKET *)>;

// Mode picks how run() builds its packet. der fills a fixed buffer from its end, so the parts of a
// structure are written last part first, while forward appends to a growable buffer.
enum class Mode { der, forward };

/*
 * Runs w on a packet (DER mode filling a fixed buffer from its end, or a
 * growable forward one) and returns what it wrote; *ok, when given, receives
 * whether it succeeded (otherwise success is expected). A counting packet of
 * the same mode must measure the same length.
 */
Bytes run(Mode mode, const Writer &w, bool *ok)
{
    // The DER output has to fit in these 512 bytes; the largest DER writer output in this file is
    // 15 bytes.
    unsigned char fixed[512];
    // The growable buffer is allocated in both modes and freed unconditionally below, so the der
    // path does not leak it.
    BUF_MEM *grow = BUF_MEM_new();
    WPACKET pkt;
    EXPECT_TRUE(mode == Mode::der ? WPACKET_init_der(&pkt, fixed, sizeof(fixed)) : WPACKET_init(&pkt, grow));
    size_t n = 0;
    // The && chain stops at the first failure, so finish is skipped when w or the length query
    // fails. Such a packet is released with cleanup instead.
    bool good = w(&pkt) && WPACKET_get_total_written(&pkt, &n) && WPACKET_finish(&pkt);
    if (!good)
        WPACKET_cleanup(&pkt);
    // A caller that passes ok expects a possible failure and checks it itself; with nullptr, any
    // failure fails the test here.
    if (ok != nullptr)
        *ok = good;
    else
        EXPECT_TRUE(good);
    Bytes out;
    // In der mode the n written bytes sit at the tail of fixed. For example, 3 bytes occupy
    // fixed[509..511], so the copy starts at sizeof(fixed) - n.
    if (good && mode == Mode::der)
        out.assign(fixed + sizeof(fixed) - n, fixed + sizeof(fixed));
    else if (good)
        out.assign(grow->data, grow->data + n);
    BUF_MEM_free(grow);

    // Second pass: the same writer runs on a null packet of the same mode, which only counts
    // bytes. Its total must equal the real write, so the length-only path of each writer is
    // checked too.
    if (good) {
        WPACKET counter;
        size_t counted = 0;
        EXPECT_TRUE(mode == Mode::der ? WPACKET_init_null_der(&counter) : WPACKET_init_null(&counter, 0));
        EXPECT_TRUE(w(&counter) && WPACKET_get_total_written(&counter, &counted) && WPACKET_finish(&counter));
        EXPECT_EQ(counted, n);
    }
    return out;
}

// der() and forward() are shorthands for run() in one mode; ok keeps the same meaning as in run().
Bytes der(const Writer &w, bool *ok = nullptr)
{
    return run(Mode::der, w, ok);
}

Bytes forward(const Writer &w, bool *ok = nullptr)
{
    return run(Mode::forward, w, ok);
}

// BN_hex2bn allocates *b and returns the number of characters consumed, with 0 meaning failure.
// The caller owns and frees the result; a leading '-' makes it negative.
BIGNUM *bn_hex(const char *hex)
{
    BIGNUM *b = nullptr;
    EXPECT_GT(BN_hex2bn(&b, hex), 0);
    return b;
}

TEST(DerWriter, Integers)
{
    // Each value is paired with its expected INTEGER encoding. A set top bit in the first content
    // byte needs a 0x00 pad: 127 fits in one byte, 128 takes two.
    struct {
        unsigned long v;
        Bytes out;
    } const ulongs[] = {
        {0, {0x02, 0x01, 0x00}},
        {127, {0x02, 0x01, 0x7F}},
        {128, {0x02, 0x02, 0x00, 0x80}},
        {256, {0x02, 0x02, 0x01, 0x00}},
        {0x123456, {0x02, 0x03, 0x12, 0x34, 0x56}},
        {~0UL, {0x02, 0x09, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : ulongs) {
        SCOPED_TRACE(c.v);
        // Tag -1 writes no context wrapper; a number such as 2 would wrap the item in [2].
        EXPECT_EQ(der([&](WPACKET *p) { return kvd_DER_w_ulong(p, -1, c.v); }), c.out);
        BIGNUM *b = BN_new();
        ASSERT_TRUE(BN_set_word(b, c.v));
        // The BIGNUM writer must give byte-for-byte the same encoding as the unsigned long writer
        // for each value.
        EXPECT_EQ(der([&](WPACKET *p) { return kvd_DER_w_bn(p, -1, b); }), c.out);
        BN_free(b);
    }
    // These 16 bytes have the top bit set, so the content is 17 bytes (0x11): a 0x00 pad, 0x80, 14
    // zeros, then 0x01.
    BIGNUM *big = bn_hex("80000000000000000000000000000001");
    Bytes expect = {0x02, 0x11, 0x00, 0x80};
    expect.insert(expect.end(), 14, 0x00);
    expect.push_back(0x01);
    EXPECT_EQ(der([&](WPACKET *p) { return kvd_DER_w_bn(p, -1, big); }), expect);
    // Negative numbers are refused, and so is a null BIGNUM; in both cases the writer returns
    // failure instead of output.
    BN_set_negative(big, 1);
    bool ok = true;
    der([&](WPACKET *p) { return kvd_DER_w_bn(p, -1, big); }, &ok);
    EXPECT_FALSE(ok);
    der([&](WPACKET *p) { return kvd_DER_w_bn(p, -1, nullptr); }, &ok);
    EXPECT_FALSE(ok);
    BN_free(big);
}

TEST(DerWriter, NullAndOctetStrings)
{
    // NULL has no content, only tag 0x05 and length 0.
    EXPECT_EQ(der([](WPACKET *p) { return kvd_DER_w_null(p, -1); }), (Bytes{0x05, 0x00}));
    const unsigned char data[] = {1, 2, 3};
    EXPECT_EQ(der([&](WPACKET *p) { return kvd_DER_w_octet_string(p, -1, data, 3); }),
              (Bytes{0x04, 0x03, 1, 2, 3}));
    // A zero-length octet string still gets its tag and a zero length.
    EXPECT_EQ(der([&](WPACKET *p) { return kvd_DER_w_octet_string(p, -1, data, 0); }), (Bytes{0x04, 0x00}));
    // The 32-bit value is written as a 4-byte octet string, most significant byte first.
    EXPECT_EQ(der([](WPACKET *p) { return kvd_DER_w_octet_string_uint32(p, -1, 0x01020304); }),
              (Bytes{0x04, 0x04, 1, 2, 3, 4}));
    const unsigned char pre[] = {0x01, 0x01, 0xFF};
    // The precompiled bytes are copied unchanged and wrapped in context tag [2], whose identifier
    // is 0xA0 | 2 = 0xA2, with length 3.
    EXPECT_EQ(der([&](WPACKET *p) { return kvd_DER_w_precompiled(p, 2, pre, 3); }),
              (Bytes{0xA2, 0x03, 0x01, 0x01, 0xFF}));
}

/* SEQUENCE { INTEGER 1, [0] NULL, [30] OCTET STRING 'A' }, written last part first. */
TEST(DerWriter, SequencesAndContextTags)
{
    // The calls run in reverse output order. begin_sequence opens the frame, the parts follow last
    // to first, and end_sequence prepends the length and tag.
    auto w = [](WPACKET *p) {
        const unsigned char a = 'A';
        return kvd_DER_w_begin_sequence(p, -1) && kvd_DER_w_octet_string(p, 30, &a, 1) && kvd_DER_w_null(p, 0)
               && kvd_DER_w_ulong(p, -1, 1) && kvd_DER_w_end_sequence(p, -1);
    };
    // Content length 0x0C = 3 (INTEGER) + 4 ([0] NULL) + 5 ([30] OCTET STRING). Tag 30 gives 0xA0
    // | 30 = 0xBE.
    EXPECT_EQ(der(w),
              (Bytes{0x30, 0x0C, 0x02, 0x01, 0x01, 0xA0, 0x02, 0x05, 0x00, 0xBE, 0x03, 0x04, 0x01, 'A'}));

    EXPECT_EQ(
        der([](WPACKET *p) { return kvd_DER_w_begin_sequence(p, -1) && kvd_DER_w_end_sequence(p, -1); }),
        (Bytes{0x30, 0x00}));
    // A tagged sequence gets an explicit [3] wrapper around a complete SEQUENCE, hence A3 02 30
    // 00.
    EXPECT_EQ(der([](WPACKET *p) { return kvd_DER_w_begin_sequence(p, 3) && kvd_DER_w_end_sequence(p, 3); }),
              (Bytes{0xA3, 0x02, 0x30, 0x00}));
    bool ok = true;
    // Tag 31 is refused; only tags up to 30 fit in the single identifier byte used here.
    der([](WPACKET *p) { return kvd_DER_w_null(p, 31); }, &ok);
    EXPECT_FALSE(ok);
}

/* An empty flagged sequence inside another vanishes with it, context tag and all. */
TEST(DerWriter, AbandonedEmptySequencesPropagate)
{
    // The [1] wrapper and the innermost SEQUENCE are both flagged to vanish on zero length. If the
    // inner one has no content it disappears, which leaves [1] empty so it vanishes as well.
    // INTEGER 7 is written first and so appears last.
    auto nested = [](WPACKET *p, bool inner_content) {
        return kvd_DER_w_begin_sequence(p, -1) && kvd_DER_w_ulong(p, -1, 7) && kvd_DER_w_begin_sequence(p, 1)
               && WPACKET_set_flags(p, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH)
               && kvd_DER_w_begin_sequence(p, -1)
               && WPACKET_set_flags(p, WPACKET_FLAGS_ABANDON_ON_ZERO_LENGTH)
               && (!inner_content || kvd_DER_w_null(p, -1)) && kvd_DER_w_end_sequence(p, -1)
               && kvd_DER_w_end_sequence(p, 1) && kvd_DER_w_end_sequence(p, -1);
    };
    /* SEQUENCE { [1] SEQUENCE { SEQUENCE {} } , INTEGER 7 } with both inner ones dropped. */
    EXPECT_EQ(der([&](WPACKET *p) { return nested(p, false); }), (Bytes{0x30, 0x03, 0x02, 0x01, 0x07}));
    // With content, begin_sequence(p, 1) yields A1 06 around 30 04, which holds 30 02 05 00. Total
    // 0x0B = 2 + 6 + 3.
    EXPECT_EQ(der([&](WPACKET *p) { return nested(p, true); }),
              (Bytes{0x30, 0x0B, 0xA1, 0x06, 0x30, 0x04, 0x30, 0x02, 0x05, 0x00, 0x02, 0x01, 0x07}));
}

/* The dotted form of DER OBJECT IDENTIFIER bytes. */
std::string decode_oid(const Bytes &b, size_t at)
{
    // Only the OID tag 0x06 and a short-form length byte are read. Anything else returns the
    // marker text, which will not match an expected dotted form.
    if (at + 2 > b.size() || b[at] != 0x06)
        return "not an OID";
    size_t len = b[at + 1], pos = at + 2;
    std::string out;
    uint64_t v = 0;
    bool first = true;
    // The loop is bounded by both the declared length and the buffer end, so a length byte larger
    // than the input cannot read past the vector.
    for (size_t i = pos; i < pos + len && i < b.size(); i++) {
        // Subidentifiers are base 128: a set 0x80 bit means more bytes follow, and the value is
        // complete at the first byte without it.
        v = (v << 7) | (b[i] & 0x7F);
        if ((b[i] & 0x80) != 0)
            continue;
        if (first) {
            // The first subidentifier holds two arcs. Below 80 the first arc is v / 40 (0 or 1),
            // otherwise it is 2. For example, v = 42 gives 1.2 and v = 96 gives 2.16.
            uint64_t a = v < 80 ? v / 40 : 2;
            out = std::to_string(a) + "." + std::to_string(v - 40 * a);
            first = false;
        } else {
            out += "." + std::to_string(v);
        }
        v = 0;
    }
    return out;
}

// Pairs a digest nid passed to an AlgorithmIdentifier writer with the dotted OID it must emit.
struct Alg_case {
    int mdnid;
    const char *oid; /* dotted form, from the OID registry and RFCs 3279, 5758, 8017 and NIST's CSOR */
};

/* SEQUENCE { OID [, NULL] }: checks the frame and returns the decoded OID. */
std::string alg_oid(const Bytes &out, bool null_params)
{
    // At least a SEQUENCE header and an OID header are needed. Shorter output returns an empty
    // string so the comparison fails without indexing past the end.
    EXPECT_GE(out.size(), 4U);
    if (out.size() < 4)
        return "";
    EXPECT_EQ(out[0], 0x30);
    // Only the short length form is expected, so the sequence length byte is the total size minus
    // its 2 header bytes.
    EXPECT_EQ(out[1], out.size() - 2);
    // out[2] is the OID tag and out[3] its length; 2 is added for that header.
    size_t oid_len = size_t(out[3]) + 2;
    // Nothing but the OID and, for RSA, a trailing 05 00 may follow in the sequence.
    EXPECT_EQ(out.size(), 2 + oid_len + (null_params ? 2 : 0));
    if (null_params) {
        EXPECT_EQ(Bytes(out.end() - 2, out.end()), (Bytes{0x05, 0x00}));
    }
    return decode_oid(out, 2);
}

TEST(DerAlgorithmIdentifier, DsaEcdsaSm2)
{
    // DSA identifiers carry no parameters, so alg_oid is called with null_params false, as for
    // ECDSA and SM2.
    const Alg_case dsa[] = {
        {64, "1.2.840.10040.4.3"},        {675, "2.16.840.1.101.3.4.3.1"},  {672, "2.16.840.1.101.3.4.3.2"},
        {673, "2.16.840.1.101.3.4.3.3"},  {674, "2.16.840.1.101.3.4.3.4"},  {1096, "2.16.840.1.101.3.4.3.5"},
        {1097, "2.16.840.1.101.3.4.3.6"}, {1098, "2.16.840.1.101.3.4.3.7"}, {1099, "2.16.840.1.101.3.4.3.8"},
    };
    const Alg_case ecdsa[] = {
        {64, "1.2.840.10045.4.1"},         {675, "1.2.840.10045.4.3.1"},
        {672, "1.2.840.10045.4.3.2"},      {673, "1.2.840.10045.4.3.3"},
        {674, "1.2.840.10045.4.3.4"},      {1096, "2.16.840.1.101.3.4.3.9"},
        {1097, "2.16.840.1.101.3.4.3.10"}, {1098, "2.16.840.1.101.3.4.3.11"},
        {1099, "2.16.840.1.101.3.4.3.12"},
    };
    for (const Alg_case &c : dsa)
        EXPECT_EQ(alg_oid(der([&](WPACKET *p) {
                              return kvd_DER_w_algorithmIdentifier_DSA_with_MD(p, -1, c.mdnid);
                          }),
                          false),
                  c.oid);
    for (const Alg_case &c : ecdsa)
        EXPECT_EQ(alg_oid(der([&](WPACKET *p) {
                              return kvd_DER_w_algorithmIdentifier_ECDSA_with_MD(p, -1, c.mdnid);
                          }),
                          false),
                  c.oid);
    // The SM2 writer accepts only this one digest nid, and 672 is refused further down.
    EXPECT_EQ(alg_oid(der([](WPACKET *p) { return kvd_DER_w_algorithmIdentifier_SM2_with_MD(p, -1, 1143); }),
                      false),
              "1.2.156.10197.1.501");

    /* ecdsa-with-SHA256 in full (RFC 5758). */
    EXPECT_EQ(der([](WPACKET *p) { return kvd_DER_w_algorithmIdentifier_ECDSA_with_MD(p, -1, 672); }),
              (Bytes{0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02}));

    /* Other digests have no identifier here. */
    WPACKET pkt;
    unsigned char buf[64];
    // Each refused nid, including 0, makes both writers return 0. The packet is cleaned and
    // re-initialised for each case, so a failed write leaves no open state behind.
    for (int nid : {4, 1094, 1143, 0}) {
        ASSERT_TRUE(WPACKET_init_der(&pkt, buf, sizeof(buf)));
        EXPECT_EQ(kvd_DER_w_algorithmIdentifier_DSA_with_MD(&pkt, -1, nid), 0) << nid;
        EXPECT_EQ(kvd_DER_w_algorithmIdentifier_ECDSA_with_MD(&pkt, -1, nid), 0) << nid;
        WPACKET_cleanup(&pkt);
    }
    ASSERT_TRUE(WPACKET_init_der(&pkt, buf, sizeof(buf)));
    EXPECT_EQ(kvd_DER_w_algorithmIdentifier_SM2_with_MD(&pkt, -1, 672), 0);
    WPACKET_cleanup(&pkt);
}

TEST(DerAlgorithmIdentifier, RsaAndEdwards)
{
    // Every RSA identifier here is followed by NULL parameters, checked with null_params true.
    const Alg_case rsa[] = {
        {3, "1.2.840.113549.1.1.2"},
        {257, "1.2.840.113549.1.1.3"},
        {4, "1.2.840.113549.1.1.4"},
        {64, "1.2.840.113549.1.1.5"},
        {672, "1.2.840.113549.1.1.11"},
        {673, "1.2.840.113549.1.1.12"},
        {674, "1.2.840.113549.1.1.13"},
        {675, "1.2.840.113549.1.1.14"},
        {1094, "1.2.840.113549.1.1.15"},
        {1095, "1.2.840.113549.1.1.16"},
        {95, "2.5.8.3.100"},
        {117, "1.3.36.3.3.1.2"},
        {1096, "2.16.840.1.101.3.4.3.13"},
        {1097, "2.16.840.1.101.3.4.3.14"},
        {1098, "2.16.840.1.101.3.4.3.15"},
        {1099, "2.16.840.1.101.3.4.3.16"},
    };
    for (const Alg_case &c : rsa)
        EXPECT_EQ(alg_oid(der([&](WPACKET *p) {
                              // This writer returns an int with three outcomes: 1 written, 0 write
                              // failed, -1 digest not supported. Only 1 counts as success for
                              // der().
                              return kvd_DER_w_algorithmIdentifier_MDWithRSAEncryption(p, -1, c.mdnid) == 1;
                          }),
                          true),
                  c.oid);
    /* sha256WithRSAEncryption in full, and wrapped in [0]. */
    const Bytes sha256_rsa = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                              0xF7, 0x0D, 0x01, 0x01, 0x0B, 0x05, 0x00};
    EXPECT_EQ(
        der([](WPACKET *p) { return kvd_DER_w_algorithmIdentifier_MDWithRSAEncryption(p, -1, 672) == 1; }),
        sha256_rsa);
    // The 15-byte identifier inside [0] gives A0 0F. Inside it, 0x0D = 15 - 2 is the sequence's
    // own length.
    Bytes tagged = {0xA0, 0x0F};
    tagged.insert(tagged.end(), sha256_rsa.begin(), sha256_rsa.end());
    EXPECT_EQ(
        der([](WPACKET *p) { return kvd_DER_w_algorithmIdentifier_MDWithRSAEncryption(p, 0, 672) == 1; }),
        tagged);

    /* "Not supported" (-1) is told apart from a failed write (0). */
    WPACKET pkt;
    // 8 bytes cannot hold the 15-byte identifier, so a supported digest fails the write (0), while
    // an unsupported one is reported as -1.
    unsigned char buf[8];
    ASSERT_TRUE(WPACKET_init_der(&pkt, buf, sizeof(buf)));
    EXPECT_EQ(kvd_DER_w_algorithmIdentifier_MDWithRSAEncryption(&pkt, -1, 1143), -1);
    EXPECT_EQ(kvd_DER_w_algorithmIdentifier_MDWithRSAEncryption(&pkt, -1, 672), 0);
    WPACKET_cleanup(&pkt);

    /* RFC 8410: the Ed25519 and Ed448 identifiers have no parameters. */
    EXPECT_EQ(der([](WPACKET *p) { return kvd_DER_w_algorithmIdentifier_ED25519(p, -1); }),
              (Bytes{0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x70}));
    // Ed448 differs from Ed25519 only in the last OID byte; both have 7 bytes and no parameter
    // field.
    EXPECT_EQ(der([](WPACKET *p) { return kvd_DER_w_algorithmIdentifier_ED448(p, -1); }),
              (Bytes{0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x71}));
}

/* ---- Signature values ------------------------------------------------- */

TEST(DerSignature, LengthsAndIntegers)
{
    // Lengths under 128 use one byte. From 128 to 255 they use 0x81 and one byte, and from 256 to
    // 65535 they use 0x82 and two bytes.
    struct {
        size_t len;
        Bytes out;
    } const lengths[] = {{0, {0x00}},
                         {127, {0x7F}},
                         {128, {0x81, 0x80}},
                         {255, {0x81, 0xFF}},
                         {256, {0x82, 0x01, 0x00}},
                         {65535, {0x82, 0xFF, 0xFF}}};
    for (const auto &c : lengths)
        EXPECT_EQ(forward([&](WPACKET *p) { return kvd_encode_der_length(p, c.len); }), c.out) << c.len;
    bool ok = true;
    // 65536 would need three length bytes, which this encoder refuses.
    forward([](WPACKET *p) { return kvd_encode_der_length(p, 65536); }, &ok);
    EXPECT_FALSE(ok);

    // The forward integer encoder follows the same minimal rules as the DER writer: 0x80 gets a
    // 0x00 pad, and 0x0100 keeps both bytes.
    struct {
        const char *hex;
        Bytes out;
    } const ints[] = {{"0", {0x02, 0x01, 0x00}},
                      {"7F", {0x02, 0x01, 0x7F}},
                      {"80", {0x02, 0x02, 0x00, 0x80}},
                      {"0100", {0x02, 0x02, 0x01, 0x00}}};
    for (const auto &c : ints) {
        BIGNUM *n = bn_hex(c.hex);
        EXPECT_EQ(forward([&](WPACKET *p) { return kvd_encode_der_integer(p, n); }), c.out) << c.hex;
        BN_free(n);
    }
    // Negative values are refused, as in the DER writer.
    BIGNUM *neg = bn_hex("-1");
    forward([&](WPACKET *p) { return kvd_encode_der_integer(p, neg); }, &ok);
    EXPECT_FALSE(ok);
    BN_free(neg);
}

TEST(DerSignature, EncodeAndDecodeRoundTrip)
{
    BIGNUM *r = bn_hex("01");
    BIGNUM *s = bn_hex("80");
    // Each INTEGER is 02 len content; 3 bytes for 1 plus 4 for 0x80 make the sequence length 7.
    Bytes sig = forward([&](WPACKET *p) { return kvd_encode_der_dsa_sig(p, r, s); });
    EXPECT_EQ(sig, (Bytes{0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x02, 0x00, 0x80}));

    /* 64-byte values with the top bit set: 2 x (2 + 65) = 134 content bytes, long length form. */
    std::string big(128, 'F');
    // br is 64 bytes of 0xFF. bs replaces its first hex digit with 8, so it keeps the top bit set
    // and still needs the 0x00 pad.
    BIGNUM *br = bn_hex(big.c_str()), *bs = bn_hex(("8" + big.substr(1)).c_str());
    Bytes big_sig = forward([&](WPACKET *p) { return kvd_encode_der_dsa_sig(p, br, bs); });
    // Each INTEGER takes 2 + 65 = 67 bytes, so there are 134 = 0x86 content bytes. That exceeds
    // 127, so the header is 30 81 86, 3 bytes.
    ASSERT_EQ(big_sig.size(), 3U + 134);
    EXPECT_EQ(Bytes(big_sig.begin(), big_sig.begin() + 6), (Bytes{0x30, 0x81, 0x86, 0x02, 0x41, 0x00}));

    /* Decoding gives the numbers back and leaves trailing bytes to the caller. */
    Bytes with_tail = big_sig;
    // The extra 0xEE lies outside the signature, so the decoder must stop before it.
    with_tail.push_back(0xEE);
    const unsigned char *in = with_tail.data();
    BIGNUM *dr = BN_new(), *ds = BN_new();
    // The return value is the number of bytes consumed, and *in is advanced by exactly that much.
    EXPECT_EQ(kvd_decode_der_dsa_sig(dr, ds, &in, with_tail.size()), big_sig.size());
    EXPECT_EQ(in, with_tail.data() + big_sig.size());
    EXPECT_EQ(BN_cmp(dr, br), 0);
    EXPECT_EQ(BN_cmp(ds, bs), 0);
    in = sig.data();
    EXPECT_EQ(kvd_decode_der_dsa_sig(dr, ds, &in, sig.size()), sig.size());
    EXPECT_TRUE(BN_is_one(dr));
    EXPECT_TRUE(BN_is_word(ds, 0x80));

    for (BIGNUM *b : {r, s, br, bs, dr, ds})
        BN_free(b);
}

TEST(DerSignature, MalformedInputsAreRefused)
{
    // The integer decoder requires tag 0x02, definite length with at most two length bytes,
    // non-empty and non-negative content, and no superfluous leading zero. A non-minimal length
    // form, such as 81 01 or 82 00 01, is still accepted.
    struct {
        const char *what;
        Bytes in;
        bool ok;
    } const integers[] = {
        {"superfluous zero", {0x02, 0x02, 0x00, 0x7F}, false},
        {"negative", {0x02, 0x01, 0x80}, false},
        {"empty", {0x02, 0x00}, false},
        {"wrong tag", {0x03, 0x01, 0x01}, false},
        {"length past the end", {0x02, 0x03, 0x01}, false},
        {"indefinite length", {0x02, 0x80, 0x01, 0x00, 0x00}, false},
        {"three length bytes", {0x02, 0x83, 0x00, 0x00, 0x01, 0x01}, false},
        {"needed zero", {0x02, 0x02, 0x00, 0x80}, true},
        {"lone zero", {0x02, 0x01, 0x00}, true},
        {"non-minimal length form", {0x02, 0x81, 0x01, 0x05}, true},
        {"two-byte length form", {0x02, 0x82, 0x00, 0x01, 0x05}, true},
    };
    // One BIGNUM is reused across all cases; only success or failure is compared, not the value
    // read.
    BIGNUM *n = BN_new();
    for (const auto &c : integers) {
        PACKET pkt;
        PACKET_buf_init(&pkt, c.in.data(), c.in.size());
        EXPECT_EQ(kvd_decode_der_integer(&pkt, n) == 1, c.ok) << c.what;
    }

    // Whole-signature refusals: the two INTEGERs must fill the SEQUENCE exactly, the tag must be
    // 0x30, and the SEQUENCE must lie within the input.
    struct {
        const char *what;
        Bytes in;
    } const sigs[] = {
        {"extra content", {0x30, 0x09, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, 0x05, 0x00, 0x00}},
        {"one integer", {0x30, 0x03, 0x02, 0x01, 0x01}},
        {"not a sequence", {0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"sequence past the input", {0x30, 0x07, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"bad integer inside", {0x30, 0x06, 0x02, 0x01, 0x81, 0x02, 0x01, 0x02}},
        {"empty input", {}},
    };
    BIGNUM *s = BN_new();
    for (const auto &c : sigs) {
        const unsigned char *in = c.in.data();
        // Each refusal returns 0 and leaves *in where it was, so a caller can retry or report
        // without rewinding.
        EXPECT_EQ(kvd_decode_der_dsa_sig(n, s, &in, c.in.size()), 0U) << c.what;
        EXPECT_EQ(in, c.in.data()) << c.what;
    }
    BN_free(n);
    BN_free(s);
}

} // namespace
