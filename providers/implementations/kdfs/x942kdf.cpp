// SPDX-License-Identifier: Apache-2.0
/*
 * The X9.42 KDF with DER OtherInfo (RFC 2631 section 2.1.2): counter
 * blocks of H(ZZ || OtherInfo), the counter inside OtherInfo's key-specific
 * information next to the key-wrap algorithm's identifier.
 */
#include <strings.h>

#include <cstring>

#include <korvid/core_names.h>
#include <korvid/objects.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"
#include "crypto/internal/scope.h"
#include "providers/common/prov_digest.h"
#include "providers/common/proverr.h"
#include "providers/implementations/kdfs/kdf_impl.h"
#include "providers/implementations/kdfs/kdfs.h"

namespace {

// Ceiling on one derived key, 2^24 bytes; it also keeps the key length in bits, at most 2^27,
// inside the 4-byte field that other_info writes.
constexpr size_t x942_max_out = size_t(1) << 24;
// Ceiling, 2^30 bytes, on each octet-string parameter other than the secret and on the whole
// encoded OtherInfo, which can exceed it when several inputs near the cap are combined.
constexpr size_t x942_max_inlen = size_t(1) << 30;

/* The key-wrap algorithms a CEK may name, by the name callers use and their object's short name. */
struct Cek_alg {
    // Matched without regard to case against the CEK_ALG parameter; the object short name is
    // turned into a NID and then an OID whose content bytes go into OtherInfo.
    const char *name;
    const char *object;
};
constexpr Cek_alg cek_algs[] = {
    {"AES-128-WRAP", "id-aes128-wrap"},
    {"AES-192-WRAP", "id-aes192-wrap"},
    {"AES-256-WRAP", "id-aes256-wrap"},
    {"DES3-WRAP", "id-smime-alg-CMS3DESwrap"},
};

/* DER writing into a sized buffer: tag, definite length, then the caller's content. */
size_t der_len_size(size_t len)
{
    // Size of a DER length field: one byte in short form below 0x80, otherwise a 0x80|count byte
    // plus count big-endian bytes; 0x7f gives 1, 0x80 gives 2, 0x1234 gives 3.
    size_t n = 1;
    if (len >= 0x80)
        for (size_t v = len; v > 0; v >>= 8)
            n++;
    return n;
}

unsigned char *der_header(unsigned char *p, unsigned char tag, size_t len)
{
    *p++ = tag;
    if (len < 0x80) {
        *p++ = static_cast<unsigned char>(len);
        return p;
    }
    // For len 300 (0x012C) this is 2, and the bytes written are 0x82 0x01 0x2C.
    size_t bytes = der_len_size(len) - 1;
    *p++ = static_cast<unsigned char>(0x80 | bytes);
    for (size_t i = bytes; i > 0; i--)
        *p++ = static_cast<unsigned char>(len >> (8 * (i - 1)));
    return p;
}

// Whole TLV size: 4 content bytes need 1 + 1 + 4 = 6. other_info sizes its buffer with this before
// writing anything.
size_t tlv_size(size_t content)
{
    return 1 + der_len_size(content) + content;
}

struct X942 {
    struct Ctx {
        void *provctx;
        kvd::prov::Digest_holder digest;
        // Each buffer is owned by the context and paired with the length beside it; a null pointer
        // means the input was not given.
        unsigned char *secret, *acvpinfo, *partyuinfo, *partyvinfo, *supp_pubinfo, *supp_privinfo;
        size_t secret_len, acvpinfo_len, partyuinfo_len, partyvinfo_len, supp_pubinfo_len, supp_privinfo_len;
        // Nonzero, the default from setup, puts the 4-byte key length in bits in place of
        // supp_pubinfo.
        int use_keybits;
        const Cek_alg *cek;
    };

    static bool setup(Ctx *c)
    {
        c->use_keybits = 1;
        return true;
    }

    // Only the secret is released with the extra true argument, matching how copy and set_params
    // store it.
    static void clear(Ctx *c)
    {
        c->digest.reset();
        kvd::prov::free_octets(&c->secret, &c->secret_len, true);
        kvd::prov::free_octets(&c->acvpinfo, &c->acvpinfo_len);
        kvd::prov::free_octets(&c->partyuinfo, &c->partyuinfo_len);
        kvd::prov::free_octets(&c->partyvinfo, &c->partyvinfo_len);
        kvd::prov::free_octets(&c->supp_pubinfo, &c->supp_pubinfo_len);
        kvd::prov::free_octets(&c->supp_privinfo, &c->supp_privinfo_len);
    }

    // Scalars first, then the digest and each buffer; the chain stops at the first failure and
    // returns false with dst partly filled.
    static bool copy(Ctx *dst, const Ctx *src)
    {
        dst->provctx = src->provctx;
        dst->use_keybits = src->use_keybits;
        dst->cek = src->cek;
        return dst->digest.copy_from(src->digest)
               && kvd::prov::dup_octets(&dst->secret, &dst->secret_len, src->secret, src->secret_len, true)
               && kvd::prov::dup_octets(&dst->acvpinfo, &dst->acvpinfo_len, src->acvpinfo, src->acvpinfo_len,
                                        false)
               && kvd::prov::dup_octets(&dst->partyuinfo, &dst->partyuinfo_len, src->partyuinfo,
                                        src->partyuinfo_len, false)
               && kvd::prov::dup_octets(&dst->partyvinfo, &dst->partyvinfo_len, src->partyvinfo,
                                        src->partyvinfo_len, false)
               && kvd::prov::dup_octets(&dst->supp_pubinfo, &dst->supp_pubinfo_len, src->supp_pubinfo,
                                        src->supp_pubinfo_len, false)
               && kvd::prov::dup_octets(&dst->supp_privinfo, &dst->supp_privinfo_len, src->supp_privinfo,
                                        src->supp_privinfo_len, false);
    }

    // Digest output length; 0 when no digest is set (with an error raised) or when its size is not
    // positive.
    static size_t size(Ctx *c)
    {
        if (c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        int s = EVP_MD_get_size(c->digest.md);
        return s > 0 ? static_cast<size_t>(s) : 0;
    }

    /*
     * The OtherInfo DER into a fresh buffer; *ctr_at receives the offset of
     * the 4 counter bytes.
     */
    static unsigned char *other_info(const Ctx *c, size_t keylen, size_t *len, size_t *ctr_at)
    {
        // A short name that resolves to no object makes the whole OtherInfo fail. derive reaches
        // here only when acvpinfo is null, which with its earlier check means cek is non-null.
        ASN1_OBJECT *obj = OBJ_nid2obj(OBJ_sn2nid(c->cek->object));
        if (obj == nullptr)
            return nullptr;
        const unsigned char *oid = OBJ_get0_data(obj);
        const size_t oid_len = OBJ_length(obj);
        unsigned char keybits[4];
        // Big-endian key length in bits: keylen 32 gives 256, written as 00 00 01 00.
        const size_t bits = keylen * 8;
        for (int i = 0; i < 4; i++)
            keybits[i] = static_cast<unsigned char>(bits >> (24 - 8 * i));
        const unsigned char *pub = c->supp_pubinfo;
        size_t pub_len = c->supp_pubinfo_len;
        if (c->use_keybits) {
            pub = keybits;
            pub_len = sizeof(keybits);
        }
        // Each optional field is an explicit context tag [0] to [3] around an OCTET STRING; null
        // or empty ones are left out of both sizing and writing.
        struct Tagged {
            unsigned char tag;
            const unsigned char *data;
            size_t len;
        } const optional[] = {{0xa0, c->partyuinfo, c->partyuinfo_len},
                              {0xa1, c->partyvinfo, c->partyvinfo_len},
                              {0xa2, pub, pub_len},
                              {0xa3, c->supp_privinfo, c->supp_privinfo_len}};
        // Content of the KeySpecificInfo SEQUENCE: the OID TLV plus a 4-byte OCTET STRING for the
        // counter. A 9-byte OID gives 11 + 6 = 17.
        const size_t key_info = tlv_size(oid_len) + tlv_size(4);
        size_t body = tlv_size(key_info);
        // Each present field costs tlv_size(tlv_size(len)). The 4 keybits bytes add 8, so with
        // nothing else body is 19 + 8 = 27 and *len is 29.
        for (const Tagged &t : optional)
            if (t.data != nullptr && t.len > 0)
                body += tlv_size(tlv_size(t.len));
        *len = tlv_size(body);
        if (*len > x942_max_inlen)
            return nullptr;
        auto *der = static_cast<unsigned char *>(KORVID_malloc(*len));
        if (der == nullptr)
            return nullptr;
        // Writes in exactly the order and with exactly the sizes counted above; any mismatch would
        // run past or fall short of *len.
        unsigned char *p = der_header(der, 0x30, body);
        p = der_header(p, 0x30, key_info);
        p = der_header(p, 0x06, oid_len);
        std::memcpy(p, oid, oid_len);
        p += oid_len;
        p = der_header(p, 0x04, 4);
        *ctr_at = static_cast<size_t>(p - der);
        std::memset(p, 0, 4);
        p += 4;
        for (const Tagged &t : optional) {
            if (t.data == nullptr || t.len == 0)
                continue;
            p = der_header(p, t.tag, tlv_size(t.len));
            p = der_header(p, 0x04, t.len);
            std::memcpy(p, t.data, t.len);
            p += t.len;
        }
        return der;
    }

    // Builds OtherInfo once, then fills key with H(secret || info) for counter 1, 2, ..., taking a
    // full digest per block and truncating the last. With acvpinfo set, those bytes are hashed
    // instead of OtherInfo and no counter is written.
    static int derive(Ctx *c, unsigned char *key, size_t keylen)
    {
        if (c->secret == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_SECRET);
            return 0;
        }
        if (c->digest.md == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_MESSAGE_DIGEST);
            return 0;
        }
        // acvpinfo takes precedence: when both are set the CEK is not used.
        if (c->cek == nullptr && c->acvpinfo == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_MISSING_CEK_ALG);
            return 0;
        }
        if (keylen == 0 || keylen > x942_max_out) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_INVALID_KEY_LENGTH);
            return 0;
        }
        size_t der_len = 0, ctr_at = 0;
        unsigned char *der = nullptr;
        bool acvp = c->acvpinfo != nullptr;
        // In acvpinfo mode der stays null, and the loop below never indexes it.
        if (!acvp && (der = other_info(c, keylen, &der_len, &ctr_at)) == nullptr) {
            KVD_RAISE(ERR_LIB_PROV, PROV_R_BAD_ENCODING);
            return 0;
        }
        kvd::scope_exit free_der([&] { KORVID_free(der); });
        const int hlen_int = EVP_MD_get_size(c->digest.md);
        if (hlen_int <= 0)
            return 0;
        const size_t hlen = static_cast<size_t>(hlen_int);
        kvd::unique_ptr<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
        unsigned char block[EVP_MAX_MD_SIZE];
        // Once armed, any early return wipes both the scratch block and whatever part of key was
        // already written.
        kvd::scope_exit wipe([&] {
            KORVID_cleanse(block, sizeof(block));
            KORVID_cleanse(key, keylen);
        });
        if (ctx.get() == nullptr)
            return 0;
        size_t done = 0;
        // A keylen of at most 2^24 keeps counter far from wrapping. With SHA-256 (32 bytes) and
        // keylen 40, counter 1 yields 32 bytes and counter 2 yields the last 8.
        for (uint32_t counter = 1; done < keylen; counter++) {
            if (!acvp)
                for (int i = 0; i < 4; i++)
                    der[ctr_at + i] = static_cast<unsigned char>(counter >> (24 - 8 * i));
            if (!EVP_DigestInit_ex(ctx.get(), c->digest.md, nullptr)
                || !EVP_DigestUpdate(ctx.get(), c->secret, c->secret_len)
                || !EVP_DigestUpdate(ctx.get(), acvp ? c->acvpinfo : der, acvp ? c->acvpinfo_len : der_len)
                || !EVP_DigestFinal_ex(ctx.get(), block, nullptr))
                return 0;
            const size_t take = keylen - done < hlen ? keylen - done : hlen;
            std::memcpy(key + done, block, take);
            done += take;
        }
        // On success key must survive, so only the scratch block is wiped.
        wipe.release();
        KORVID_cleanse(block, sizeof(block));
        return 1;
    }

    // The digest is loaded first; an error at any later step returns 0 with the earlier parameters
    // already applied.
    static int set_params(Ctx *c, const KVD_PARAM params[])
    {
        if (!c->digest.load_from_params(params, kvd::prov::libctx_of(c->provctx)))
            return 0;
        // SECRET wins when both it and KEY are present.
        const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_SECRET);
        if (p == nullptr)
            p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_KEY);
        if (p != nullptr && !kvd::prov::set_octets(&c->secret, &c->secret_len, p, true))
            return 0;
        // UKM and PARTYUINFO fill the same buffer; UKM comes later in the table, so it wins when
        // both are given.
        const struct {
            const char *key;
            unsigned char **buf;
            size_t *len;
        } octets[] = {
            {KVD_KDF_PARAM_X942_ACVPINFO, &c->acvpinfo, &c->acvpinfo_len},
            {KVD_KDF_PARAM_X942_PARTYUINFO, &c->partyuinfo, &c->partyuinfo_len},
            {KVD_KDF_PARAM_UKM, &c->partyuinfo, &c->partyuinfo_len},
            {KVD_KDF_PARAM_X942_PARTYVINFO, &c->partyvinfo, &c->partyvinfo_len},
            {KVD_KDF_PARAM_X942_SUPP_PUBINFO, &c->supp_pubinfo, &c->supp_pubinfo_len},
            {KVD_KDF_PARAM_X942_SUPP_PRIVINFO, &c->supp_privinfo, &c->supp_privinfo_len},
        };
        for (const auto &o : octets) {
            if ((p = KVD_PARAM_locate_const(params, o.key)) != nullptr
                && (p->data_size > x942_max_inlen || !kvd::prov::set_octets(o.buf, o.len, p)))
                return 0;
        }
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_X942_USE_KEYBITS)) != nullptr
            && !KVD_PARAM_get_int(p, &c->use_keybits))
            return 0;
        if ((p = KVD_PARAM_locate_const(params, KVD_KDF_PARAM_CEK_ALG)) != nullptr) {
            const char *name = nullptr;
            if (!KVD_PARAM_get_utf8_string_ptr(p, &name))
                return 0;
            // Cleared before the search, so an unsupported name leaves no CEK set rather than
            // keeping the previous one.
            c->cek = nullptr;
            for (const Cek_alg &a : cek_algs)
                if (strcasecmp(a.name, name) == 0)
                    c->cek = &a;
            if (c->cek == nullptr) {
                KVD_RAISE(ERR_LIB_PROV, PROV_R_UNSUPPORTED_CEK_ALG);
                return 0;
            }
        }
        return 1;
    }

    static constexpr KVD_PARAM settable[] = {
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_PROPERTIES, nullptr, 0),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_DIGEST, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_SECRET, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_KEY, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_UKM, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_X942_ACVPINFO, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_X942_PARTYUINFO, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_X942_PARTYVINFO, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_X942_SUPP_PUBINFO, nullptr, 0),
        KVD_PARAM_octet_string(KVD_KDF_PARAM_X942_SUPP_PRIVINFO, nullptr, 0),
        KVD_PARAM_int(KVD_KDF_PARAM_X942_USE_KEYBITS, nullptr),
        KVD_PARAM_utf8_string(KVD_KDF_PARAM_CEK_ALG, nullptr, 0),
        KVD_PARAM_END,
    };
};

} // namespace

const KVD_DISPATCH_ENTRY kvd_x942kdf_functions[] = KVD_KDF_TABLE(X942);
