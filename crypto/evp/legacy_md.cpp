// SPDX-License-Identifier: Apache-2.0
/*
 * The library's static digest objects and the legacy name table that finds
 * them by name. Apart from the null digest they carry no state of their own:
 * init fetches the provider digest their NID names.
 */
#include <korvid/crypto.h>
#include <korvid/obj_mac.h>

#include "crypto/evp/evp_local.h"
#include "crypto/internal/md5_sha1.h"
#include "crypto/internal/namemap.h"
#include "crypto/internal/sha.h"
#include "crypto/internal/sha3.h"

namespace {

// The null digest's init, update and final do nothing and report success, so with md_size 0 it
// turns any input into an empty result.
int null_init(EVP_MD_CTX *)
{
    return 1;
}

int null_update(EVP_MD_CTX *, const void *, size_t)
{
    return 1;
}

int null_final(EVP_MD_CTX *, unsigned char *)
{
    return 1;
}

/* The controls of the objects that have one, on their legacy state (absent: refused). */
int sha1_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2)
{
    // Hands the control to the SHA-1 routine, working on the legacy state that the context's
    // md_data points at.
    return kvd_sha1_ctrl(static_cast<SHA_CTX *>(EVP_MD_CTX_get0_md_data(ctx)), cmd, p1, p2);
}

int md5_sha1_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *p2)
{
    // Same forwarding as sha1_ctrl, but the state is read as the combined MD5 and SHA-1 state.
    return kvd_md5_sha1_ctrl(static_cast<MD5_SHA1_CTX *>(EVP_MD_CTX_get0_md_data(ctx)), cmd, p1, p2);
}

int shake_ctrl(EVP_MD_CTX *ctx, int cmd, int p1, void *)
{
    // Only the XOF length control is accepted, and only with a non-negative length on a context
    // that has legacy state. Any other command, a null state or a negative p1 gives 0.
    auto *kctx = static_cast<KECCAK1600_CTX *>(EVP_MD_CTX_get0_md_data(ctx));
    if (kctx == nullptr || cmd != EVP_MD_CTRL_XOF_LEN || p1 < 0)
        return 0;
    // The requested length goes into the state's md_size, so p1 = 64 leaves md_size at 64 in place
    // of the 16 or 32 fixed in the object.
    kctx->md_size = static_cast<size_t>(p1);
    return 1;
}

// Shorthand for the flag that the SHA-1, SHA-2 and SHA-3 objects carry; the other objects use 0 or
// the XOF flag.
constexpr unsigned long absent = EVP_MD_FLAG_DIGALGID_ABSENT;

// Builds a static object at compile time. The value starts zeroed, so init, update, final and
// ctx_size stay null or zero unless the caller sets them, as only null_md does. ctrl defaults to
// none.
constexpr EVP_MD global(int nid, int pkey_nid, int size, int block, unsigned long flags,
                        EVP_MD_ctrl_fn ctrl = nullptr)
{
    EVP_MD md{};
    md.type = nid;
    md.pkey_type = pkey_nid;
    md.md_size = size;
    md.flags = flags;
    md.origin = EVP_ORIG_GLOBAL;
    md.block_size = block;
    md.md_ctrl = ctrl;
    return md;
}

// This is the one object with its own methods and context size. Its NID and its signature NID are
// both NID_undef, so EVP_add_digest adds no alias for it.
constexpr EVP_MD null_md = [] {
    EVP_MD md = global(NID_undef, NID_undef, 0, 0, 0);
    md.init = null_init;
    md.update = null_update;
    md.final = null_final;
    md.ctx_size = 8;
    return md;
}();

// The arguments are NID, signature NID, output size, block size, flags and an optional control.
// md5_sha1 repeats its own NID as the signature NID, which keeps EVP_add_digest from aliasing it
// to itself.
constexpr EVP_MD md4_md = global(NID_md4, NID_md4WithRSAEncryption, 16, 64, 0);
constexpr EVP_MD md5_md = global(NID_md5, NID_md5WithRSAEncryption, 16, 64, 0);
constexpr EVP_MD md5_sha1_md = global(NID_md5_sha1, NID_md5_sha1, 36, 64, 0, md5_sha1_ctrl);
constexpr EVP_MD sha1_md = global(NID_sha1, NID_sha1WithRSAEncryption, 20, 64, absent, sha1_ctrl);
constexpr EVP_MD sha224_md = global(NID_sha224, NID_sha224WithRSAEncryption, 28, 64, absent);
constexpr EVP_MD sha256_md = global(NID_sha256, NID_sha256WithRSAEncryption, 32, 64, absent);
constexpr EVP_MD sha384_md = global(NID_sha384, NID_sha384WithRSAEncryption, 48, 128, absent);
constexpr EVP_MD sha512_md = global(NID_sha512, NID_sha512WithRSAEncryption, 64, 128, absent);
constexpr EVP_MD sha512_224_md = global(NID_sha512_224, NID_sha512_224WithRSAEncryption, 28, 128, absent);
constexpr EVP_MD sha512_256_md = global(NID_sha512_256, NID_sha512_256WithRSAEncryption, 32, 128, absent);
constexpr EVP_MD sha3_224_md = global(NID_sha3_224, NID_sha3_224WithRSAEncryption, 28, 144, absent);
constexpr EVP_MD sha3_256_md = global(NID_sha3_256, NID_sha3_256WithRSAEncryption, 32, 136, absent);
constexpr EVP_MD sha3_384_md = global(NID_sha3_384, NID_sha3_384WithRSAEncryption, 48, 104, absent);
constexpr EVP_MD sha3_512_md = global(NID_sha3_512, NID_sha3_512WithRSAEncryption, 64, 72, absent);
// The XOF objects have NID_undef for signing, so they get no alias. Their output size can be
// changed per context through shake_ctrl.
constexpr EVP_MD shake128_md = global(NID_shake128, NID_undef, 16, 168, EVP_MD_FLAG_XOF, shake_ctrl);
constexpr EVP_MD shake256_md = global(NID_shake256, NID_undef, 32, 136, EVP_MD_FLAG_XOF, shake_ctrl);
constexpr EVP_MD mdc2_md = global(NID_mdc2, NID_mdc2WithRSA, 16, 8, 0);
constexpr EVP_MD ripemd160_md = global(NID_ripemd160, NID_ripemd160WithRSA, 20, 64, 0);
constexpr EVP_MD whirlpool_md = global(NID_Whirlpool, NID_undef, 64, 64, 0);
constexpr EVP_MD sm3_md = global(NID_sm3, NID_sm3WithRSAEncryption, 32, 64, 0);
constexpr EVP_MD blake2b512_md = global(NID_blake2b512, NID_undef, 64, 128, 0);
constexpr EVP_MD blake2s256_md = global(NID_blake2s256, NID_undef, 32, 64, 0);

// The name table stores a const char * payload. Objects go in through this cast and come back out
// by the reverse cast in EVP_get_digestbyname and do_all_fn.
const char *as_data(const EVP_MD *md)
{
    return reinterpret_cast<const char *>(md);
}

// Carries the first object found while walking the names of one name number.
struct AliasSearch {
    const EVP_MD *found;
};

// A name is looked up in the legacy table only until one hit is recorded; later names are still
// visited but skipped.
void find_alias(const char *alias, void *data)
{
    auto *s = static_cast<AliasSearch *>(data);
    if (s->found == nullptr)
        s->found = reinterpret_cast<const EVP_MD *>(OBJ_NAME_get(alias, OBJ_NAME_TYPE_MD_METH));
}

struct DoAll {
    void (*fn)(const EVP_MD *, const char *, const char *, void *);
    void *arg;
};

// Adapts a table entry to the public callback. An alias is passed as (nullptr, alias, target name)
// and an object entry as (object, name, nullptr).
void do_all_fn(const OBJ_NAME *nm, void *arg)
{
    auto *d = static_cast<DoAll *>(arg);
    if (nm->alias)
        d->fn(nullptr, nm->name, nm->data, d->arg);
    else
        d->fn(reinterpret_cast<const EVP_MD *>(nm->data), nm->name, nullptr, d->arg);
}

} // namespace

extern "C" {

// Each accessor returns the address of a static object, so the pointer is shared, needs no
// allocation and must not be freed.
const EVP_MD *EVP_md_null(void)
{
    return &null_md;
}
const EVP_MD *EVP_md4(void)
{
    return &md4_md;
}
const EVP_MD *EVP_md5(void)
{
    return &md5_md;
}
const EVP_MD *EVP_md5_sha1(void)
{
    return &md5_sha1_md;
}
const EVP_MD *EVP_sha1(void)
{
    return &sha1_md;
}
const EVP_MD *EVP_sha224(void)
{
    return &sha224_md;
}
const EVP_MD *EVP_sha256(void)
{
    return &sha256_md;
}
const EVP_MD *EVP_sha384(void)
{
    return &sha384_md;
}
const EVP_MD *EVP_sha512(void)
{
    return &sha512_md;
}
const EVP_MD *EVP_sha512_224(void)
{
    return &sha512_224_md;
}
const EVP_MD *EVP_sha512_256(void)
{
    return &sha512_256_md;
}
const EVP_MD *EVP_sha3_224(void)
{
    return &sha3_224_md;
}
const EVP_MD *EVP_sha3_256(void)
{
    return &sha3_256_md;
}
const EVP_MD *EVP_sha3_384(void)
{
    return &sha3_384_md;
}
const EVP_MD *EVP_sha3_512(void)
{
    return &sha3_512_md;
}
const EVP_MD *EVP_shake128(void)
{
    return &shake128_md;
}
const EVP_MD *EVP_shake256(void)
{
    return &shake256_md;
}
const EVP_MD *EVP_mdc2(void)
{
    return &mdc2_md;
}
const EVP_MD *EVP_ripemd160(void)
{
    return &ripemd160_md;
}
const EVP_MD *EVP_whirlpool(void)
{
    return &whirlpool_md;
}
const EVP_MD *EVP_sm3(void)
{
    return &sm3_md;
}
const EVP_MD *EVP_blake2b512(void)
{
    return &blake2b512_md;
}
const EVP_MD *EVP_blake2s256(void)
{
    return &blake2s256_md;
}

int EVP_add_digest(const EVP_MD *md)
{
    // Registers both the short and the long name of the digest's NID to the object; the first
    // failure returns 0.
    const char *name = OBJ_nid2sn(md->type);
    int r = OBJ_NAME_add(name, OBJ_NAME_TYPE_MD_METH, as_data(md));
    if (r == 0)
        return 0;
    r = OBJ_NAME_add(OBJ_nid2ln(md->type), OBJ_NAME_TYPE_MD_METH, as_data(md));
    if (r == 0)
        return 0;
    // The signature NID's names become aliases of the digest's short name. For example, the
    // sha256WithRSAEncryption names resolve through the sha256 short name. Digests whose signature
    // NID is undefined or equal to their own get no alias.
    if (md->pkey_type != NID_undef && md->type != md->pkey_type) {
        r = OBJ_NAME_add(OBJ_nid2sn(md->pkey_type), OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, name);
        if (r == 0)
            return 0;
        r = OBJ_NAME_add(OBJ_nid2ln(md->pkey_type), OBJ_NAME_TYPE_MD_METH | OBJ_NAME_ALIAS, name);
    }
    // r holds the result of the last registration made.
    return r;
}

int kvd_evp_add_all_digests(void)
{
    // Results are combined with &= and not short-circuited, so every registration is attempted and
    // any 0 result makes the function return 0.
    int ok = EVP_add_digest(EVP_md4());
    ok &= EVP_add_digest(EVP_md5());
    // Each alias is added after the digest it points at is registered.
    ok &= EVP_add_digest_alias(SN_md5, "ssl3-md5");
    ok &= EVP_add_digest(EVP_md5_sha1());
    ok &= EVP_add_digest(EVP_sha1());
    ok &= EVP_add_digest_alias(SN_sha1, "ssl3-sha1");
    // Aliases one signature name to another, which EVP_add_digest has already aliased to the SHA-1
    // short name.
    ok &= EVP_add_digest_alias(SN_sha1WithRSAEncryption, SN_sha1WithRSASignature);
    ok &= EVP_add_digest(EVP_mdc2());
    ok &= EVP_add_digest(EVP_ripemd160());
    ok &= EVP_add_digest_alias(SN_ripemd160, "ripemd");
    ok &= EVP_add_digest_alias(SN_ripemd160, "rmd160");
    ok &= EVP_add_digest(EVP_sha224());
    ok &= EVP_add_digest(EVP_sha256());
    ok &= EVP_add_digest(EVP_sha384());
    ok &= EVP_add_digest(EVP_sha512());
    ok &= EVP_add_digest(EVP_sha512_224());
    ok &= EVP_add_digest(EVP_sha512_256());
    ok &= EVP_add_digest(EVP_whirlpool());
    ok &= EVP_add_digest(EVP_sm3());
    ok &= EVP_add_digest(EVP_blake2b512());
    ok &= EVP_add_digest(EVP_blake2s256());
    ok &= EVP_add_digest(EVP_sha3_224());
    ok &= EVP_add_digest(EVP_sha3_256());
    ok &= EVP_add_digest(EVP_sha3_384());
    ok &= EVP_add_digest(EVP_sha3_512());
    ok &= EVP_add_digest(EVP_shake128());
    ok &= EVP_add_digest(EVP_shake256());
    return ok != 0;
}

const EVP_MD *EVP_get_digestbyname(const char *name)
{
    // The legacy-digest init option must succeed before the table is consulted; if it fails,
    // nullptr is returned with no lookup.
    if (!KORVID_init_crypto(INIT_OPT_LEGACY_DIGESTS, nullptr))
        return nullptr;
    const auto *md = reinterpret_cast<const EVP_MD *>(OBJ_NAME_get(name, OBJ_NAME_TYPE_MD_METH));
    if (md != nullptr)
        return md;
    /* Names the legacy table lacks may still be aliases the default context knows. */
    KVD_NAMEMAP *namemap = kvd_namemap_stored(nullptr);
    // Falls back to the name map of the default context. An unknown name gives number 0, and then
    // nullptr.
    int id = kvd_namemap_name2num(namemap, name);
    if (id == 0)
        return nullptr;
    // Tries each name registered under the same number against the legacy table and keeps the
    // first hit. A failed walk returns nullptr even if an object was already recorded.
    AliasSearch s{nullptr};
    if (!kvd_namemap_doall_names(namemap, id, find_alias, &s))
        return nullptr;
    return s.found;
}

void EVP_MD_do_all(void (*fn)(const EVP_MD *md, const char *from, const char *to, void *x), void *arg)
{
    // The init result is ignored here; the walk covers whatever the table holds.
    KORVID_init_crypto(INIT_OPT_LEGACY_DIGESTS, nullptr);
    DoAll d{fn, arg};
    OBJ_NAME_do_all(OBJ_NAME_TYPE_MD_METH, do_all_fn, &d);
}

void EVP_MD_do_all_sorted(void (*fn)(const EVP_MD *md, const char *from, const char *to, void *x), void *arg)
{
    KORVID_init_crypto(INIT_OPT_LEGACY_DIGESTS, nullptr);
    DoAll d{fn, arg};
    // Same walk as EVP_MD_do_all, but the table is visited in sorted name order.
    OBJ_NAME_do_all_sorted(OBJ_NAME_TYPE_MD_METH, do_all_fn, &d);
}

} // extern "C"
