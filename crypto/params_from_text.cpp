// SPDX-License-Identifier: Apache-2.0
/*
 * Parameter values from text, as given on command lines and in
 * configuration: numbers (decimal, "0x" hex, or hex through a "hex" key
 * prefix), UTF-8 text, and octets raw or as ':'-separated hex.
 */
#include <climits>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/params.h>

#include "crypto/internal/err.h"

namespace {

struct Text_value {
    size_t buf_n = 0;
    BIGNUM *tmpbn = nullptr;
    bool negative = false; /* of a signed number; -1 becomes 0 once the negation starts */
};

/* Works out the buffer size the value needs; numbers are parsed into tv->tmpbn on the way. */
bool prepare_from_text(const KVD_PARAM *paramdef, const char *value, size_t value_n, bool ishex,
                       Text_value *tv)
{
    switch (paramdef->data_type) {
    case KVD_PARAM_INTEGER:
    case KVD_PARAM_UNSIGNED_INTEGER: {
        int r = ishex ? BN_hex2bn(&tv->tmpbn, value) : BN_asc2bn(&tv->tmpbn, value);
        if (r == 0 || tv->tmpbn == nullptr)
            return false;
        bool is_signed = paramdef->data_type == KVD_PARAM_INTEGER;
        /* First half of the two's complement of a negative value: |v| - 1, inverted when written. */
        tv->negative = is_signed && BN_is_negative(tv->tmpbn);
        if (tv->negative && !BN_add_word(tv->tmpbn, 1))
            return false;
        size_t bits = size_t(BN_num_bits(tv->tmpbn));
        if (paramdef->data_size == 0) {
            /* A signed value also needs its sign bit, or 128 would come back as -128. */
            tv->buf_n = is_signed ? bits / 8 + 1 : (bits + 7) / 8;
        } else {
            size_t limit = paramdef->data_size * 8;
            if (bits > limit || (is_signed && bits == limit)) {
                KVD_RAISE_FN(ERR_LIB_CRYPTO, CRYPTO_R_TOO_SMALL_BUFFER, "prepare_from_text");
                return false;
            }
            tv->buf_n = paramdef->data_size;
        }
        return true;
    }
    case KVD_PARAM_UTF8_STRING:
        if (ishex) {
            KVD_RAISE(ERR_LIB_CRYPTO, ERR_R_PASSED_INVALID_ARGUMENT);
            return false;
        }
        tv->buf_n = std::strlen(value) + 1;
        return true;
    case KVD_PARAM_OCTET_STRING:
        tv->buf_n = ishex ? std::strlen(value) / 2 : value_n;
        return true;
    default:
        tv->buf_n = 0;
        return true;
    }
}

bool construct_from_text(KVD_PARAM *to, const KVD_PARAM *paramdef, const char *value, bool ishex, void *buf,
                         size_t buf_n, const Text_value &tv)
{
    switch (paramdef->data_type) {
    case KVD_PARAM_INTEGER:
    case KVD_PARAM_UNSIGNED_INTEGER:
        if (buf_n > size_t(INT_MAX)
            || BN_bn2nativepad(tv.tmpbn, static_cast<unsigned char *>(buf), int(buf_n)) < 0)
            return false;
        /* Second half of the negation: invert every byte. */
        if (tv.negative) {
            auto *cp = static_cast<unsigned char *>(buf);
            for (size_t i = 0; i < buf_n; i++)
                cp[i] ^= 0xFF;
        }
        break;
    case KVD_PARAM_UTF8_STRING:
        std::strncpy(static_cast<char *>(buf), value, buf_n);
        buf_n--;
        break;
    case KVD_PARAM_OCTET_STRING:
        if (ishex) {
            size_t l = 0;
            if (!KORVID_hexstr2buf_ex(static_cast<unsigned char *>(buf), buf_n, &l, value, ':'))
                return false;
            buf_n = l;
        } else {
            std::memcpy(buf, value, buf_n);
        }
        break;
    default:
        break;
    }
    *to = *paramdef;
    to->data = buf;
    to->data_size = buf_n;
    to->return_size = KVD_PARAM_UNMODIFIED;
    return true;
}

} // namespace

extern "C" {

KORVID_API int KVD_PARAM_allocate_from_text(KVD_PARAM *to, const KVD_PARAM *paramdefs, const char *key,
                                            const char *value, size_t value_n, int *found)
{
    if (to == nullptr || paramdefs == nullptr || key == nullptr || value == nullptr)
        return 0;
    bool ishex = std::strncmp(key, "hex", 3) == 0;
    if (ishex)
        key += 3;

    const KVD_PARAM *paramdef = KVD_PARAM_locate_const(paramdefs, key);
    if (found != nullptr)
        *found = paramdef != nullptr;
    if (paramdef == nullptr)
        return 0;

    Text_value tv;
    bool ok = false;
    if (prepare_from_text(paramdef, value, value_n, ishex, &tv)) {
        size_t alloc = tv.buf_n == 0 ? 1 : tv.buf_n;
        void *buf = KORVID_zalloc(alloc);
        if (buf == nullptr) {
            KVD_RAISE_FN(ERR_LIB_CRYPTO, ERR_R_MALLOC_FAILURE, "KVD_PARAM_allocate_from_text");
        } else if (construct_from_text(to, paramdef, value, ishex, buf, tv.buf_n, tv)) {
            ok = true;
        } else {
            KORVID_clear_free(buf, alloc);
        }
    }
    BN_clear_free(tv.tmpbn);
    return ok ? 1 : 0;
}

} // extern "C"
