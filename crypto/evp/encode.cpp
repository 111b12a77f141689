// SPDX-License-Identifier: Apache-2.0
/*
 * Base64: a streaming codec over EVP_ENCODE_CTX that writes and reads the
 * line-broken text of PEM files, and one-shot block functions.
 *
 * The text usually carries key material, so characters and 6-bit values are
 * converted with masks rather than by indexing a table with them. The
 * decoder branches only on the kind of a character (data, padding, white
 * space, line end, end of data, error), which the layout of the text and
 * the results show anyway: the kind is formed with masks and declassified,
 * and no branch ever reads a data character's value.
 */
#include <climits>
#include <cstdint>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/evp.h>

#include "crypto/internal/constant_time.h"
#include "crypto/internal/ct_check.h"
#include "crypto/internal/evp.h"

namespace {

/* Codes of the characters that are not alphabet characters. */
constexpr uint32_t code_whitespace = 0xE0; /* tab, space */
constexpr uint32_t code_eoln = 0xF0;       /* line feed */
constexpr uint32_t code_cr = 0xF1;         /* carriage return */
constexpr uint32_t code_eof = 0xF2;        /* '-' */
constexpr uint32_t code_error = 0xFF;

/* The kind of a data character (any value 0-63) and of '='; the other kinds are their codes. */
constexpr uint32_t kind_data = 0x00;
constexpr uint32_t kind_pad = 0x40;

/* White space, line ends and '-' all give 0xF3 here; errors give 0xFF. */
bool not_base64(uint32_t kind)
{
    return (kind | 0x13) == 0xF3;
}

/* An alphabet: three runs of consecutive characters for values 0-61, then 62 and 63. */
struct Alphabet {
    struct Run {
        uint32_t first; /* character of the run's first value */
        uint32_t base;  /* value of that character */
        uint32_t count;
    };
    Run runs[3];
    uint32_t c62;
    uint32_t c63;
};

constexpr Alphabet standard_alphabet = {{{'A', 0, 26}, {'a', 26, 26}, {'0', 52, 10}}, '+', '/'};
constexpr Alphabet alt_alphabet = {{{'0', 0, 10}, {'A', 10, 26}, {'a', 36, 26}}, '.', '/'};

const Alphabet &alphabet_of(const EVP_ENCODE_CTX *ctx)
{
    return (ctx->flags & EVP_ENCODE_CTX_ALT_ALPHABET) != 0 ? alt_alphabet : standard_alphabet;
}

/* The character of a 6-bit value. */
unsigned char value_to_char(const Alphabet &a, uint32_t v)
{
    uint32_t c = kvd::ct_select(kvd::ct_eq<uint32_t>(v, 62), a.c62, a.c63);
    for (const Alphabet::Run &r : a.runs) {
        uint32_t in_run = kvd::ct_lt<uint32_t>(v - r.base, r.count); /* wraps below base */
        c = kvd::ct_select(in_run, r.first + (v - r.base), c);
    }
    return static_cast<unsigned char>(c);
}

/* The code of a character: its value 0-63 ('=' counts as 0), or one of the codes above. */
uint32_t char_to_code(const Alphabet &a, unsigned char ch)
{
    uint32_t c = ch;
    uint32_t v = code_error;
    for (const Alphabet::Run &r : a.runs) {
        uint32_t in_run = kvd::ct_lt<uint32_t>(c - r.first, r.count);
        v = kvd::ct_select(in_run, r.base + (c - r.first), v);
    }
    v = kvd::ct_select(kvd::ct_eq<uint32_t>(c, a.c62), 62u, v);
    v = kvd::ct_select(kvd::ct_eq<uint32_t>(c, a.c63), 63u, v);
    v = kvd::ct_select(kvd::ct_eq<uint32_t>(c, '='), 0u, v);
    v = kvd::ct_select(kvd::ct_eq<uint32_t>(c, '\t') | kvd::ct_eq<uint32_t>(c, ' '), code_whitespace, v);
    v = kvd::ct_select(kvd::ct_eq<uint32_t>(c, '\n'), code_eoln, v);
    v = kvd::ct_select(kvd::ct_eq<uint32_t>(c, '\r'), code_cr, v);
    v = kvd::ct_select(kvd::ct_eq<uint32_t>(c, '-'), code_eof, v);
    return v;
}

/* What a character with this code is, as public: one of the kinds above, never its value. */
uint32_t kind_of(uint32_t code, unsigned char ch)
{
    uint32_t kind = kvd::ct_select(kvd::ct_lt<uint32_t>(code, 0x80), kind_data, code);
    kind = kvd::ct_select(kvd::ct_eq<uint32_t>(ch, '='), kind_pad, kind);
    return kvd::ct_declassify(kind);
}

uint32_t char_kind(const Alphabet &a, unsigned char ch)
{
    return kind_of(char_to_code(a, ch), ch);
}

/* Encodes n bytes with padding, NUL-terminates and returns the characters written. */
int encode_block(const Alphabet &a, unsigned char *t, const unsigned char *f, int n)
{
    int ret = 0;
    for (int i = n; i > 0; i -= 3) {
        uint32_t l = uint32_t(f[0]) << 16;
        if (i >= 2)
            l |= uint32_t(f[1]) << 8;
        if (i >= 3)
            l |= f[2];
        t[0] = value_to_char(a, l >> 18);
        t[1] = value_to_char(a, (l >> 12) & 0x3F);
        t[2] = i >= 2 ? value_to_char(a, (l >> 6) & 0x3F) : '=';
        t[3] = i >= 3 ? value_to_char(a, l & 0x3F) : '=';
        ret += 4;
        t += 4;
        f += 3;
    }
    *t = '\0';
    return ret;
}

/*
 * Decodes whole groups of four into three bytes each, '=' counting as a zero
 * value; -1 when the text (without leading blanks and trailing white space)
 * is not whole groups of alphabet characters and '='.
 */
int decode_block(const Alphabet &a, unsigned char *t, const unsigned char *f, int n)
{
    while (n > 0 && char_kind(a, *f) == code_whitespace) {
        f++;
        n--;
    }
    while (n > 3 && not_base64(char_kind(a, f[n - 1])))
        n--;
    if (n % 4 != 0)
        return -1;
    int ret = 0;
    for (int i = 0; i < n; i += 4) {
        uint32_t c0 = char_to_code(a, f[i]);
        uint32_t c1 = char_to_code(a, f[i + 1]);
        uint32_t c2 = char_to_code(a, f[i + 2]);
        uint32_t c3 = char_to_code(a, f[i + 3]);
        /* Whether the group holds a non-alphabet character is the result itself. */
        if (kvd::ct_declassify((c0 | c1 | c2 | c3) & 0x80) != 0)
            return -1;
        uint32_t l = (c0 << 18) | (c1 << 12) | (c2 << 6) | c3;
        *t++ = static_cast<unsigned char>(l >> 16);
        *t++ = static_cast<unsigned char>(l >> 8);
        *t++ = static_cast<unsigned char>(l);
        ret += 3;
    }
    return ret;
}

/* Flags go back to 0: evp_encode_ctx_set_flags comes after the init. */
void start(EVP_ENCODE_CTX *ctx, int length)
{
    ctx->num = 0;
    ctx->length = length;
    ctx->line_num = 0;
    ctx->flags = 0;
}

/* Characters the decoder holds back at most before decoding them. */
constexpr int decode_chunk = 64;

} // namespace

extern "C" {

EVP_ENCODE_CTX *EVP_ENCODE_CTX_new(void)
{
    return static_cast<EVP_ENCODE_CTX *>(KORVID_zalloc(sizeof(EVP_ENCODE_CTX)));
}

void EVP_ENCODE_CTX_free(EVP_ENCODE_CTX *ctx)
{
    KORVID_clear_free(ctx, sizeof(*ctx));
}

int EVP_ENCODE_CTX_copy(EVP_ENCODE_CTX *dctx, const EVP_ENCODE_CTX *sctx)
{
    std::memcpy(dctx, sctx, sizeof(*dctx));
    return 1;
}

int EVP_ENCODE_CTX_num(EVP_ENCODE_CTX *ctx)
{
    return ctx->num;
}

void evp_encode_ctx_set_flags(EVP_ENCODE_CTX *ctx, unsigned int flags)
{
    ctx->flags = static_cast<int>(flags);
}

void EVP_EncodeInit(EVP_ENCODE_CTX *ctx)
{
    start(ctx, 48);
}

int EVP_EncodeUpdate(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    *outl = 0;
    if (inl <= 0)
        return 0;
    if (!(ctx->length <= (int)sizeof(ctx->enc_data)))
        KORVID_die("assertion failed: ctx->length <= (int)sizeof(ctx->enc_data)", KORVID_FILE, KORVID_LINE);
    /* A context that never saw EVP_EncodeInit would write empty lines without end. */
    if (ctx->length < 1)
        return 0;
    if (ctx->length - ctx->num > inl) {
        std::memcpy(&ctx->enc_data[ctx->num], in, static_cast<size_t>(inl));
        ctx->num += inl;
        return 1;
    }

    const Alphabet &a = alphabet_of(ctx);
    const bool newlines = (ctx->flags & EVP_ENCODE_CTX_NO_NEWLINES) == 0;
    size_t total = 0;
    auto end_line = [&](int written) {
        out += written;
        total += static_cast<size_t>(written);
        if (newlines) {
            *out++ = '\n';
            total++;
        }
        *out = '\0';
    };
    if (ctx->num != 0) {
        int fill = ctx->length - ctx->num;
        std::memcpy(&ctx->enc_data[ctx->num], in, static_cast<size_t>(fill));
        in += fill;
        inl -= fill;
        end_line(encode_block(a, out, ctx->enc_data, ctx->length));
        ctx->num = 0;
    }
    while (inl >= ctx->length && total <= INT_MAX) {
        end_line(encode_block(a, out, in, ctx->length));
        in += ctx->length;
        inl -= ctx->length;
    }
    if (total > INT_MAX) {
        *outl = 0;
        return 0;
    }
    if (inl != 0)
        std::memcpy(ctx->enc_data, in, static_cast<size_t>(inl));
    ctx->num = inl;
    *outl = static_cast<int>(total);
    return 1;
}

void EVP_EncodeFinal(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl)
{
    *outl = 0;
    if (ctx->num == 0)
        return;
    int ret = encode_block(alphabet_of(ctx), out, ctx->enc_data, ctx->num);
    if ((ctx->flags & EVP_ENCODE_CTX_NO_NEWLINES) == 0)
        out[ret++] = '\n';
    out[ret] = '\0';
    ctx->num = 0;
    *outl = ret;
}

int EVP_EncodeBlock(unsigned char *t, const unsigned char *f, int n)
{
    return encode_block(standard_alphabet, t, f, n);
}

void EVP_DecodeInit(EVP_ENCODE_CTX *ctx)
{
    start(ctx, 0);
}

int EVP_DecodeUpdate(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl, const unsigned char *in, int inl)
{
    const Alphabet &a = alphabet_of(ctx);
    unsigned char *d = ctx->enc_data;
    int n = ctx->num;
    int ret = 0;
    int rv = -1;
    bool seen_end = false;

    /* Padding seen by earlier calls is still in the buffer. */
    int padding = 0;
    if (n > 0 && char_kind(a, d[n - 1]) == kind_pad) {
        padding++;
        if (n > 1 && char_kind(a, d[n - 2]) == kind_pad)
            padding++;
    }

    /* Decodes the buffer into out; false when it fails or holds more padding than bytes. */
    auto flush = [&]() {
        int decoded = decode_block(a, out, d, n);
        n = 0;
        if (decoded < 0 || padding > decoded)
            return false;
        ret += decoded - padding;
        out += decoded - padding;
        return true;
    };

    if (inl == 0) {
        rv = 0;
        goto end;
    }
    for (int i = 0; i < inl; i++) {
        unsigned char ch = in[i];
        uint32_t kind = char_kind(a, ch);
        if (kind == code_error)
            goto end;
        if (kind == kind_pad) {
            padding++;
        } else if (padding > 0 && kind == kind_data) {
            goto end; /* data after padding */
        }
        if (padding > 2)
            goto end;
        if (kind == code_eof) {
            seen_end = true;
            break;
        }
        if (!not_base64(kind)) {
            if (n >= decode_chunk)
                goto end;
            d[n++] = ch;
        }
        if (n == decode_chunk && !flush())
            goto end;
    }

    if (n % 4 == 0) {
        if (n > 0 && !flush())
            goto end;
    } else if (seen_end) {
        goto end; /* the data ended inside a group */
    }
    rv = (seen_end || (n == 0 && padding > 0)) ? 0 : 1;

end:
    *outl = ret;
    ctx->num = n;
    return rv;
}

int EVP_DecodeFinal(EVP_ENCODE_CTX *ctx, unsigned char *out, int *outl)
{
    *outl = 0;
    if (ctx->num == 0)
        return 1;
    int decoded = decode_block(alphabet_of(ctx), out, ctx->enc_data, ctx->num);
    if (decoded < 0)
        return -1;
    ctx->num = 0;
    *outl = decoded;
    return 1;
}

int EVP_DecodeBlock(unsigned char *t, const unsigned char *f, int n)
{
    return decode_block(standard_alphabet, t, f, n);
}

} // extern "C"
