// SPDX-License-Identifier: Apache-2.0
/* "korvid kdf": one derivation with its parameters given as NAME:VALUE, in hexadecimal. */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/params.h>

#include "apps.h"

namespace korvid_app {

namespace {

// Option ids for kdf_options, looked up by id through Args.
enum { k_alg, k_param, k_length };

// Cap of 1L << 20 = 1048576 bytes, applied both to -l and to the KDF's own size.
constexpr long max_length = 1L << 20;

} // namespace

const Option kdf_options[] = {
    {k_alg, "-a", "--algorithm", "ALG", "the KDF (HKDF, PBKDF2, SCRYPT, TLS1-PRF ...)"},
    {k_param, "-p", "--param", "NAME:VALUE",
     "a parameter of the KDF (repeatable); a NAME prefixed \"hex\" takes its value in hexadecimal"},
    {k_length, "-l", "--length", "LEN", "bytes to derive (the KDF's own size when it has one)"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

int kdf_main(const Args &args)
{
    const char *alg = args.value(k_alg);
    if (alg == nullptr)
        return complain("kdf", "no KDF given: use -a ALG (see 'korvid kdf --help')");
    // The mark keeps a failed lookup's errors out of the output, so only the message below is
    // printed.
    ERR_set_mark();
    EVP_KDF *kdf = EVP_KDF_fetch(nullptr, alg, nullptr);
    if (kdf == nullptr) {
        ERR_pop_to_mark();
        return complain("kdf", "unknown KDF '%s' (korvid list kdfs shows them)", alg);
    }
    ERR_clear_last_mark();
    // Each NAME given with -p is looked up in this list of the KDF's settable parameters, which
    // also gives the type its value is parsed to.
    const KVD_PARAM *defs = EVP_KDF_settable_ctx_params(kdf);
    std::vector<KVD_PARAM> params;
    // Wipes each parameter value before freeing it, since values such as passwords or keys may be
    // secret, then frees the KDF. It must run on every exit after this point, and only while
    // params holds no end marker.
    auto release = [&]() {
        for (KVD_PARAM &p : params) {
            KORVID_cleanse(p.data, p.data_size);
            KORVID_free(p.data);
        }
        EVP_KDF_free(kdf);
    };
    // Parameters are taken in the order given. Walking args.given keeps every repeat of -p.
    for (const Given &g : args.given) {
        if (g.opt->id != k_param)
            continue;
        const char *colon = std::strchr(g.value, ':');
        // A missing colon or an empty name such as ":x" is rejected. Only the first colon splits,
        // so a value may contain colons.
        if (colon == nullptr || colon == g.value) {
            release();
            return complain("kdf", "-p needs NAME:VALUE, not '%s'", g.value);
        }
        const std::string name(g.value, colon);
        KVD_PARAM p;
        int found = 0;
        if (!KVD_PARAM_allocate_from_text(&p, defs, name.c_str(), colon + 1, std::strlen(colon + 1),
                                          &found)) {
            clear_errors();
            release();
            // found tells an unknown parameter name apart from a value that did not parse.
            if (!found)
                return complain("kdf", "%s has no parameter '%s'", alg, name.c_str());
            return complain("kdf", "malformed value for '%s': '%s'", name.c_str(), colon + 1);
        }
        params.push_back(p);
    }
    // The end marker terminates the array for set_params. It owns no data, so it is popped before
    // release() walks the list.
    params.push_back(KVD_PARAM_construct_end());
    EVP_KDF_CTX *ctx = EVP_KDF_CTX_new(kdf);
    if (ctx == nullptr || !EVP_KDF_CTX_set_params(ctx, params.data())) {
        EVP_KDF_CTX_free(ctx);
        params.pop_back();
        release();
        return fail_with_errors("kdf", "setting the parameters");
    }
    params.pop_back();
    long length = 0;
    if (const char *text = args.value(k_length); text != nullptr) {
        char *end = nullptr;
        errno = 0;
        length = std::strtol(text, &end, 10);
        if (errno != 0 || end == text || *end != '\0' || length <= 0 || length > max_length) {
            EVP_KDF_CTX_free(ctx);
            release();
            return complain("kdf", "-l needs a number of bytes from 1 to %ld, not '%s'", max_length, text);
        }
    } else {
        // Without -l the KDF's own size is used. 0 and SIZE_MAX mean it has none, and a size over
        // the cap is refused in the same way.
        const size_t size = EVP_KDF_CTX_get_kdf_size(ctx);
        if (size == 0 || size == SIZE_MAX || size > static_cast<size_t>(max_length)) {
            EVP_KDF_CTX_free(ctx);
            release();
            return complain("kdf", "%s has no fixed output size: give one with -l LEN", alg);
        }
        length = static_cast<long>(size);
    }
    std::vector<unsigned char> out(static_cast<size_t>(length));
    int status = 0;
    if (EVP_KDF_derive(ctx, out.data(), out.size(), nullptr) != 1) {
        status = fail_with_errors("kdf", alg);
    } else {
        for (unsigned char b : out)
            std::printf("%02x", b);
        std::printf("\n");
    }
    // The derived bytes are wiped whether or not the derivation succeeded.
    KORVID_cleanse(out.data(), out.size());
    EVP_KDF_CTX_free(ctx);
    release();
    return status;
}

} // namespace korvid_app
