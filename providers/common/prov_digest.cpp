// SPDX-License-Identifier: Apache-2.0
#include "providers/common/prov_digest.h"

#include <cstring>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/params.h>

#include "providers/common/provider_ctx.h"

namespace kvd::prov {

// Drops the reference held in fetched; md is only cleared, because a digest from the legacy table
// has no reference to release.
void Digest_holder::reset()
{
    EVP_MD_free(fetched);
    fetched = nullptr;
    md = nullptr;
}

bool Digest_holder::copy_from(const Digest_holder &src)
{
    // Resetting first means a failed up-ref leaves this holder empty, not holding its old digest.
    reset();
    if (src.fetched != nullptr && !EVP_MD_up_ref(src.fetched))
        return false;
    fetched = src.fetched;
    md = src.md;
    return true;
}

bool Digest_holder::fetch(KVD_LIB_CTX *libctx, const char *name, const char *propq)
{
    reset();
    fetched = EVP_MD_fetch(libctx, name, propq);
    if (fetched == nullptr) {
        /* A name only the legacy table knows still resolves, to a static digest. */
        ERR_set_mark();
        // The mark is set after the failed fetch, so on success only errors from this lookup are
        // dropped; on failure the mark is removed and everything stays queued.
        md = EVP_get_digestbyname(name);
        if (md != nullptr)
            ERR_pop_to_mark();
        else
            ERR_clear_last_mark();
        return md != nullptr;
    }
    md = fetched;
    return true;
}

// A missing params array or "digest" entry returns 1 and leaves the holder as it was; a wrong type
// returns 0 before anything changes, but a failed fetch has already reset the holder, so it ends
// with no digest.
int Digest_holder::load_from_params(const KVD_PARAM params[], KVD_LIB_CTX *libctx)
{
    if (params == nullptr)
        return 1;
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_DIGEST);
    if (p == nullptr)
        return 1;
    if (p->data_type != KVD_PARAM_UTF8_STRING)
        return 0;
    const char *propq = nullptr;
    const KVD_PARAM *pq = KVD_PARAM_locate_const(params, KVD_MAC_PARAM_PROPERTIES);
    if (pq != nullptr) {
        if (pq->data_type != KVD_PARAM_UTF8_STRING)
            return 0;
        propq = static_cast<const char *>(pq->data);
    }
    return fetch(libctx, static_cast<const char *>(p->data), propq) ? 1 : 0;
}

int set_octets(unsigned char **buf, size_t *len, const KVD_PARAM *p, bool secure)
{
    const void *src = nullptr;
    size_t n = 0;
    if (!KVD_PARAM_get_octet_string_ptr(p, &src, &n))
        return 0;
    // The old buffer goes only once the value has been read; if the allocation then fails, *buf is
    // NULL and *len 0.
    free_octets(buf, len, secure);
    /* One byte more than asked, so an empty value still has an address. */
    auto *dst = static_cast<unsigned char *>(secure ? KORVID_secure_zalloc(n + 1) : KORVID_zalloc(n + 1));
    if (dst == nullptr)
        return 0;
    if (n > 0)
        std::memcpy(dst, src, n);
    *buf = dst;
    *len = n;
    return 1;
}

bool dup_octets(unsigned char **dst, size_t *dlen, const unsigned char *src, size_t slen, bool secure)
{
    // A NULL src returns true and leaves *dst untouched; otherwise src is wrapped in an unnamed
    // octet parameter so the copy takes the same n + 1 path.
    if (src == nullptr)
        return true;
    KVD_PARAM p = KVD_PARAM_construct_octet_string("", const_cast<unsigned char *>(src), slen);
    return set_octets(dst, dlen, &p, secure) == 1;
}

void free_octets(unsigned char **buf, size_t *len, bool secure)
{
    if (*buf != nullptr) {
        // The size wiped is *len + 1, matching the extra byte set_octets allocated: 1 for an empty
        // value.
        if (secure)
            KORVID_secure_clear_free(*buf, *len + 1);
        else
            KORVID_clear_free(*buf, *len + 1);
    }
    *buf = nullptr;
    *len = 0;
}

int append_octets(unsigned char **buf, size_t *len, const KVD_PARAM params[], const char *key, size_t max)
{
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, key);
    if (p == nullptr)
        return 1;
    // The first pass only checks: comparing with max - total cannot overflow, e.g. max 10 with
    // parts of 4 and 7 fails at the second (7 > 6) before anything is allocated or freed.
    size_t total = 0;
    for (const KVD_PARAM *q = p; q != nullptr; q = KVD_PARAM_locate_const(q + 1, key)) {
        if (q->data_type != KVD_PARAM_OCTET_STRING || q->data_size > max - total)
            return 0;
        total += q->data_size;
    }
    auto *dst = static_cast<unsigned char *>(KORVID_zalloc(total + 1));
    if (dst == nullptr)
        return 0;
    size_t at = 0;
    for (const KVD_PARAM *q = p; q != nullptr; q = KVD_PARAM_locate_const(q + 1, key)) {
        if (q->data_size > 0)
            std::memcpy(dst + at, q->data, q->data_size);
        at += q->data_size;
    }
    // The old contents are freed, not kept, so the result holds only the parameters' octets; on
    // any earlier failure *buf is unchanged.
    free_octets(buf, len);
    *buf = dst;
    *len = total;
    return 1;
}

KVD_LIB_CTX *libctx_of(void *provctx)
{
    return kvd_prov_ctx_get0_libctx(static_cast<KVD_PROV_CTX *>(provctx));
}

} // namespace kvd::prov
