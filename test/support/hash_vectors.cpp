// SPDX-License-Identifier: Apache-2.0
#include "support/hash_vectors.h"

namespace kvd_test {

using Bytes = std::vector<uint8_t>;

Bytes hash_message(const CavpRecord &r)
{
    Bytes msg = r.bytes("Msg");
    if (r.has("Len"))
        msg.resize(static_cast<size_t>(r.number("Len")) / 8);
    if (r.has("Repeat")) {
        const Bytes once = msg;
        msg.clear();
        // A Repeat of 0 or less leaves the message empty.
        for (long i = 0; i < r.number("Repeat"); i++)
            msg.insert(msg.end(), once.begin(), once.end());
    }
    return msg;
}

namespace {

Bytes left_encode(uint64_t x)
{
    Bytes b;
    do {
        // Bytes go in most significant first, and at least one byte is written, so 0 encodes as
        // {1, 0} and 256 as {2, 1, 0}.
        b.insert(b.begin(), static_cast<uint8_t>(x));
        x >>= 8;
    } while (x != 0);
    b.insert(b.begin(), static_cast<uint8_t>(b.size()));
    return b;
}

Bytes right_encode(uint64_t x)
{
    Bytes b = left_encode(x);
    // Moves the count byte to the end: 256 becomes {1, 0, 2}.
    b.push_back(b.front());
    b.erase(b.begin());
    return b;
}

Bytes encode_string(const Bytes &s)
{
    Bytes b = left_encode(8 * s.size());
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

Bytes bytepad(const Bytes &x, size_t w)
{
    Bytes b = left_encode(w);
    b.insert(b.end(), x.begin(), x.end());
    // Zero-fills up to a multiple of w: with w 168, a 14-byte result grows to 168 bytes.
    b.resize((b.size() + w - 1) / w * w, 0);
    return b;
}

} // namespace

Bytes kmac_sponge_input(const Bytes &key, const Bytes &msg, size_t taglen_bits, size_t rate)
{
    // The name encodes as {1, 32, 'K', 'M', 'A', 'C'} and the empty customisation string as {1,
    // 0}.
    Bytes name = encode_string({'K', 'M', 'A', 'C'}), custom = encode_string({});
    name.insert(name.end(), custom.begin(), custom.end());
    Bytes in = bytepad(name, rate);
    const Bytes padded_key = bytepad(encode_string(key), rate), len = right_encode(taglen_bits);
    in.insert(in.end(), padded_key.begin(), padded_key.end());
    in.insert(in.end(), msg.begin(), msg.end());
    in.insert(in.end(), len.begin(), len.end());
    return in;
}

} // namespace kvd_test
