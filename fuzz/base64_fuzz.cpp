// SPDX-License-Identifier: Apache-2.0
/*
 * Base64 text arrives from PEM files and other outside sources. Any input
 * must decode (or be refused) within the output bound the interface
 * promises, the streaming decoder must give the same answer however the
 * text is split, and whatever is encoded must decode back to itself.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <korvid/evp.h>

namespace {

/* Room the decoder may use: 3 bytes per 4 characters of what it holds and is given. */
size_t decode_room(size_t chars)
{
    return (chars + 80) / 4 * 3 + 3;
}

struct Decoded {
    int status;
    std::vector<unsigned char> bytes;
    bool stopped_early; /* the end was seen before the last piece was given */
};

Decoded stream_decode(const uint8_t *data, size_t size, size_t split)
{
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr)
        std::abort();
    EVP_DecodeInit(ctx);
    std::vector<unsigned char> out(decode_room(size));
    size_t total = 0;
    int status = 1;
    bool stopped_early = false;
    const size_t pieces[2][2] = {{0, split}, {split, size - split}};
    for (const auto &p : pieces) {
        /* The caller stops at the end of the data (0) as at an error. */
        if (status != 1) {
            stopped_early = status == 0 && p[1] != 0;
            break;
        }
        int outl = -1;
        status = EVP_DecodeUpdate(ctx, out.data() + total, &outl, data + p[0], static_cast<int>(p[1]));
        if (outl < 0 || total + static_cast<size_t>(outl) > out.size())
            std::abort();
        total += static_cast<size_t>(outl);
        if (p[1] == 0)
            status = 1; /* an empty piece reads as the end; only the text decides here */
    }
    if (status >= 0) {
        int outl = -1;
        int fin = EVP_DecodeFinal(ctx, out.data() + total, &outl);
        if (outl < 0 || total + static_cast<size_t>(outl) > out.size())
            std::abort();
        total += static_cast<size_t>(outl);
        if (fin < 0)
            status = -1;
    }
    EVP_ENCODE_CTX_free(ctx);
    out.resize(total);
    return {status < 0 ? -1 : 0, out, stopped_early};
}

void round_trip(const uint8_t *data, size_t size)
{
    std::vector<unsigned char> text(size / 48 * 66 + 140);
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr)
        std::abort();
    EVP_EncodeInit(ctx);
    int outl = 0, total = 0;
    if (size != 0 && !EVP_EncodeUpdate(ctx, text.data(), &outl, data, static_cast<int>(size)))
        std::abort();
    total = outl;
    EVP_EncodeFinal(ctx, text.data() + total, &outl);
    total += outl;
    EVP_ENCODE_CTX_free(ctx);
    Decoded back = stream_decode(text.data(), static_cast<size_t>(total), static_cast<size_t>(total) / 2);
    if (back.status < 0 || back.bytes.size() != size
        || (size != 0 && std::memcmp(back.bytes.data(), data, size) != 0))
        std::abort();

    std::vector<unsigned char> block((size + 2) / 3 * 4 + 1);
    int n = EVP_EncodeBlock(block.data(), data, static_cast<int>(size));
    std::vector<unsigned char> raw(static_cast<size_t>(n) / 4 * 3 + 3);
    int m = EVP_DecodeBlock(raw.data(), block.data(), n);
    if (m < 0 || static_cast<size_t>(m) < size || (size != 0 && std::memcmp(raw.data(), data, size) != 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    /* The first byte picks where the text is split; the rest is the text. */
    const size_t split = size == 0 ? 0 : data[0] % size;
    Decoded whole = stream_decode(data, size, 0);
    Decoded parts = stream_decode(data, size, split);
    /*
     * The same answer however the text is split, except that a caller who saw
     * the end in the first piece never learns of text after it, which the
     * whole text may show to be an error.
     */
    if (parts.stopped_early) {
        if (whole.status == 0 && whole.bytes != parts.bytes)
            std::abort();
    } else if (whole.status != parts.status || (whole.status == 0 && whole.bytes != parts.bytes)) {
        std::abort();
    }

    std::vector<unsigned char> raw(size / 4 * 3 + 3);
    int n = EVP_DecodeBlock(raw.data(), data, static_cast<int>(size));
    if (n > static_cast<int>(raw.size()))
        std::abort();

    round_trip(data, size);
    return 0;
}
