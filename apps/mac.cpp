// SPDX-License-Identifier: Apache-2.0
/* "korvid mac": a MAC of each file (or standard input), in hexadecimal. */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/core_names.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/params.h>

#include "apps.h"

namespace korvid_app {

namespace {

// Option ids, passed to args.value and args.has; each matches the first field of a mac_options
// row.
enum { m_alg, m_digest, m_cipher, m_hexkey, m_key };

// Decodes pairs of hex digits into bytes in out, upper or lower case, so "0aFf" gives {0x0a, 0xff}
// and an empty string gives an empty out and true. It returns false on an odd length or on any
// non-hex character.
bool parse_hex(const char *text, std::vector<unsigned char> &out)
{
    const size_t n = std::strlen(text);
    // An odd length is refused before out is cleared, so out keeps what it held before.
    if (n % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < n; i += 2) {
        // Reading text[i + 1] stays in range because n is even. The cast keeps isxdigit away from
        // negative char values.
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))
            || !std::isxdigit(static_cast<unsigned char>(text[i + 1])))
            return false;
        // strtoul needs a terminated string, and two hex digits keep the value at most 255.
        char pair[3] = {text[i], text[i + 1], '\0'};
        out.push_back(static_cast<unsigned char>(std::strtoul(pair, nullptr, 16)));
    }
    return true;
}

// Two lowercase digits per byte, high nibble first: {0x0a, 0xff} gives "0aff".
std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

} // namespace

const Option mac_options[] = {
    {m_alg, "-a", "--algorithm", "ALG", "the MAC (HMAC, KMAC128, POLY1305, SIPHASH, BLAKE2BMAC ...)"},
    {m_digest, "-d", "--digest", "DIGEST", "the digest of an HMAC"},
    {m_cipher, "-c", "--cipher", "CIPHER", "the cipher of a CMAC or GMAC"},
    {m_hexkey, "-K", "--hexkey", "HEX", "the key, in hexadecimal"},
    {m_key, "-k", "--key", "TEXT", "the key, as text"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Checks the options, builds the key and fetches the MAC, then sets the digest or cipher once on a
// single context. For each file it re-keys that context, MACs the whole content and prints the hex
// result. It returns 0, or a nonzero status after any failure.
int mac_main(const Args &args)
{
    const char *alg = args.value(m_alg);
    if (alg == nullptr)
        return complain("mac", "no MAC given: use -a ALG (see 'korvid mac --help')");
    if (args.has(m_digest) && args.has(m_cipher))
        return complain("mac", "choose one of -d and -c");
    // Equal answers mean both key options or neither were given, and exactly one is required.
    if (args.has(m_hexkey) == args.has(m_key))
        return complain("mac", "give the key once, with -K HEX or -k TEXT");
    std::vector<unsigned char> key;
    if (const char *k = args.value(m_hexkey); k != nullptr) {
        if (!parse_hex(k, key))
            return complain("mac", "-K needs an even number of hexadecimal digits, not '%s'", k);
    } else {
        const char *t = args.value(m_key);
        // A text key is its bytes without the terminator, so an empty -k gives a zero-length key.
        key.assign(t, t + std::strlen(t));
    }
    // The mark lets a failed fetch drop its queued errors in favour of this message; on success
    // only the mark is removed.
    ERR_set_mark();
    EVP_MAC *mac = EVP_MAC_fetch(nullptr, alg, nullptr);
    if (mac == nullptr) {
        ERR_pop_to_mark();
        return complain("mac", "unknown MAC '%s' (korvid list macs shows them)", alg);
    }
    ERR_clear_last_mark();
    // Only the options given become parameters, and the list must close with the end entry.
    std::vector<KVD_PARAM> params;
    if (const char *d = args.value(m_digest); d != nullptr)
        params.push_back(KVD_PARAM_construct_utf8_string(KVD_MAC_PARAM_DIGEST, const_cast<char *>(d), 0));
    if (const char *c = args.value(m_cipher); c != nullptr)
        params.push_back(KVD_PARAM_construct_utf8_string(KVD_MAC_PARAM_CIPHER, const_cast<char *>(c), 0));
    params.push_back(KVD_PARAM_construct_end());
    EVP_MAC_CTX *ctx = EVP_MAC_CTX_new(mac);
    if (ctx == nullptr || !EVP_MAC_CTX_set_params(ctx, params.data())) {
        EVP_MAC_CTX_free(ctx);
        EVP_MAC_free(mac);
        return fail_with_errors("mac", alg);
    }
    // With no operands, one "-" is handed to open_input; the code treats standard input specially
    // and never closes it.
    std::vector<const char *> files = args.operands;
    if (files.empty())
        files.push_back("-");
    int status = 0;
    for (const char *file : files) {
        std::FILE *in = open_input("mac", file);
        std::vector<unsigned char> data;
        // An unreadable file sets status 1, and the loop moves on to the next one.
        if (in == nullptr || !read_all("mac", file, in, data)) {
            if (in != nullptr && in != stdin)
                std::fclose(in);
            status = 1;
            continue;
        }
        if (in != stdin)
            std::fclose(in);
        // out.size() is passed to EVP_MAC_final as the capacity of the buffer.
        std::vector<unsigned char> out(EVP_MAX_MD_SIZE * 4);
        size_t outl = 0;
        // Passing the key to init again restarts the context for each file, while the parameters
        // set earlier stay in place.
        if (!EVP_MAC_init(ctx, key.data(), key.size(), nullptr)
            || !EVP_MAC_update(ctx, data.data(), data.size())
            || !EVP_MAC_final(ctx, out.data(), &outl, out.size())) {
            // A MAC failure stops the loop, unlike a file that cannot be read.
            status = fail_with_errors("mac", file);
            break;
        }
        std::printf("%s  %s\n", hex(out.data(), outl).c_str(), file);
    }
    // The key bytes are wiped once the loop ends.
    KORVID_cleanse(key.data(), key.size());
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    return status;
}

} // namespace korvid_app
