// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid enc": encrypt or decrypt a stream with a raw key and IV. The
 * output goes to a temporary file beside the named one and takes its name
 * only when everything (final block, tag) checked out.
 */
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <korvid/err.h>
#include <korvid/evp.h>

#include "apps.h"

namespace korvid_app {

namespace {

// Option ids private to enc. They start at 0, below the shared ids.
enum { e_cipher, e_encrypt, e_decrypt, e_key, e_iv, e_aad, e_tag, e_in, e_out };

// The command name used in every message this file prints.
const char *const cmd = "enc";

// Text of two hex digits per byte, in either case: "0aFf" gives {0x0a, 0xff}. An empty string
// gives an empty vector. An odd count or a non-hex character returns false.
bool parse_hex(const char *text, std::vector<unsigned char> &out)
{
    out.clear();
    size_t n = std::strlen(text);
    if (n % 2 != 0)
        return false;
    for (size_t i = 0; i < n; i += 2) {
        int v = 0;
        for (size_t j = i; j < i + 2; j++) {
            char c = text[j];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0)
                return false;
            v = v * 16 + d;
        }
        out.push_back(static_cast<unsigned char>(v));
    }
    return true;
}

// Lowercase hex with two digits per byte: 0xA7 gives "a7".
std::string to_hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

/* Where the output goes: standard output, or a temporary renamed over the target at the end. */
struct Output {
    // A null target means standard output. In that case finish writes nothing more and renames
    // nothing.
    const char *target = nullptr; /* nullptr for standard output */
    std::string temp;
    std::FILE *f = nullptr;

    bool open(const char *path)
    {
        if (path == nullptr || std::strcmp(path, "-") == 0) {
            f = stdout;
            return true;
        }
        target = path;
        // The temporary is created beside the target, and mkstemp replaces the six X's with a
        // unique suffix. This keeps the final rename within one directory.
        temp = std::string(path) + ".XXXXXX";
        int fd = mkstemp(temp.data());
        // If fdopen fails, the descriptor is closed here and the empty temporary is removed.
        if (fd < 0 || (f = fdopen(fd, "wb")) == nullptr) {
            complain(cmd, "%s: %s", path, std::strerror(errno));
            if (fd >= 0) {
                close(fd);
                unlink(temp.c_str());
            }
            return false;
        }
        return true;
    }

    bool write(const unsigned char *p, size_t n)
    {
        // An empty write succeeds without calling fwrite.
        if (n == 0 || std::fwrite(p, 1, n, f) == n)
            return true;
        complain(cmd, "%s: write error: %s", target != nullptr ? target : "standard output",
                 std::strerror(errno));
        return false;
    }

    /* On success the temporary becomes the target; on failure it is removed and the target untouched. */
    bool finish(bool ok)
    {
        if (target == nullptr)
            return ok;
        // Flush, stream-error check and fsync all have to pass before the rename, so the new
        // file's contents are on disk before it takes the target's name. EIO is reported when
        // errno was left at 0.
        errno = 0;
        if (ok && (std::fflush(f) != 0 || std::ferror(f) != 0 || fsync(fileno(f)) != 0)) {
            complain(cmd, "%s: write error: %s", target, std::strerror(errno != 0 ? errno : EIO));
            ok = false;
        }
        // The file is always closed. A close error is reported only when nothing had failed before
        // it.
        if (std::fclose(f) != 0 && ok) {
            complain(cmd, "%s: write error: %s", target, std::strerror(errno));
            ok = false;
        }
        f = nullptr;
        // The rename happens only when every step succeeded. On any failure the temporary is
        // removed and the target is left as it was.
        if (ok && std::rename(temp.c_str(), target) != 0) {
            complain(cmd, "%s: %s", target, std::strerror(errno));
            ok = false;
        }
        if (!ok)
            unlink(temp.c_str());
        return ok;
    }
};

/* Modes whose data must come in one call: they are given the whole input at once. */
bool whole_input_mode(const EVP_CIPHER *c)
{
    // Ciphers in these modes are handed the whole input in one update.
    switch (EVP_CIPHER_get_mode(c)) {
    case EVP_CIPH_CCM_MODE:
    case EVP_CIPH_XTS_MODE:
    case EVP_CIPH_WRAP_MODE:
    case EVP_CIPH_SIV_MODE:
        return true;
    default:
        return false;
    }
}

// key, iv, aad and tag hold parsed hex. has_aad and has_tag record that the option was given, even
// with an empty value.
struct Settings {
    EVP_CIPHER *cipher = nullptr;
    bool encrypt = true;
    bool aead = false;
    std::vector<unsigned char> key, iv, aad, tag;
    bool has_aad = false, has_tag = false;
};

/* Checks the lengths against the cipher and sets up the context; reports what is wrong. */
bool setup(EVP_CIPHER_CTX *ctx, const Settings &s)
{
    const EVP_CIPHER *c = s.cipher;
    const char *name = EVP_CIPHER_get0_name(c);
    // The first init gives only the cipher and the direction, with no key, so the key and IV
    // lengths can be checked and changed before the key is set.
    if (!EVP_CipherInit_ex2(ctx, c, nullptr, nullptr, s.encrypt ? 1 : 0, nullptr))
        return fail_with_errors(cmd), false;
    // A wrong key length is accepted only when the cipher is flagged variable-length and the new
    // length is set.
    if (static_cast<int>(s.key.size()) != EVP_CIPHER_CTX_get_key_length(ctx)) {
        const bool variable = (EVP_CIPHER_get_flags(c) & EVP_CIPH_VARIABLE_LENGTH) != 0;
        if (!variable || !EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(s.key.size()))) {
            // The library's queued errors are dropped so that only this message, with the cipher's
            // default key length, is shown.
            clear_errors();
            complain(cmd, "bad key length: %zu bytes given, %s takes %d", s.key.size(), name,
                     EVP_CIPHER_get_key_length(c));
            return false;
        }
    }
    const int ivlen = EVP_CIPHER_CTX_get_iv_length(ctx);
    if (static_cast<int>(s.iv.size()) != ivlen) {
        // A different IV length is allowed only for an AEAD cipher, with a non-empty IV that the
        // IV-length control accepts.
        if (!s.aead || s.iv.empty()
            || EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(s.iv.size()), nullptr)
                   <= 0) {
            clear_errors();
            complain(cmd, "bad IV length: %zu bytes given, %s takes %d", s.iv.size(), name, ivlen);
            return false;
        }
    }
    // When decrypting with an AEAD cipher, the expected tag is set before the key, and its length
    // is checked by the library.
    if (s.aead && !s.encrypt) {
        if (!s.has_tag) {
            complain(cmd, "decrypting with %s needs the tag: -tag HEX", name);
            return false;
        }
        if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(s.tag.size()),
                                const_cast<unsigned char *>(s.tag.data()))
            <= 0) {
            clear_errors();
            complain(cmd, "bad tag length: %zu bytes", s.tag.size());
            return false;
        }
    }
    // The second call supplies only the key and the IV, with -1 in place of the direction given in
    // the first. An empty IV is passed as nullptr.
    if (!EVP_CipherInit_ex2(ctx, nullptr, s.key.data(), s.iv.empty() ? nullptr : s.iv.data(), -1, nullptr))
        return fail_with_errors(cmd), false;
    return true;
}

// total matters only in CCM mode. The other modes are called with 0.
bool feed_aad(EVP_CIPHER_CTX *ctx, const Settings &s, size_t total)
{
    int outl = 0;
    /* CCM must know the message length before any additional data. */
    if (EVP_CIPHER_get_mode(s.cipher) == EVP_CIPH_CCM_MODE
        && !EVP_CipherUpdate(ctx, nullptr, &outl, nullptr, static_cast<int>(total)))
        return fail_with_errors(cmd), false;
    // The AAD is fed whenever -aad was given, even when it is empty.
    if (s.has_aad && !EVP_CipherUpdate(ctx, nullptr, &outl, s.aad.data(), static_cast<int>(s.aad.size())))
        return fail_with_errors(cmd), false;
    return true;
}

bool crypt(EVP_CIPHER_CTX *ctx, const Settings &s, std::FILE *in, const char *inpath, Output &out)
{
    // The block size is the extra room an update or the final step may need beyond the input it is
    // given.
    const int block = EVP_CIPHER_CTX_get_block_size(ctx);
    std::vector<unsigned char> obuf;
    if (whole_input_mode(s.cipher)) {
        std::vector<unsigned char> data;
        if (!read_all(cmd, inpath, in, data))
            return false;
        // The limit keeps the sizes passed to the library, and the output buffer size, within an
        // int.
        if (data.size() > static_cast<size_t>(INT32_MAX - 64))
            return complain(cmd, "%s: too large for %s", inpath, EVP_CIPHER_get0_name(s.cipher)), false;
        if (!feed_aad(ctx, s, data.size()))
            return false;
        // The output buffer holds the input plus one block plus 16 bytes.
        obuf.resize(data.size() + static_cast<size_t>(block) + 16);
        int outl = 0;
        if (!EVP_CipherUpdate(ctx, obuf.data(), &outl, data.data(), static_cast<int>(data.size())))
            return fail_with_errors(cmd), false;
        if (!out.write(obuf.data(), static_cast<size_t>(outl)))
            return false;
    } else {
        if (!feed_aad(ctx, s, 0))
            return false;
        // Other modes stream the input in 64 KiB reads. The output buffer has one block more than
        // the input buffer.
        std::vector<unsigned char> ibuf(65536);
        obuf.resize(ibuf.size() + static_cast<size_t>(block));
        size_t n;
        // errno is cleared so that the ferror branch below reports this loop's own failure.
        errno = 0;
        while ((n = std::fread(ibuf.data(), 1, ibuf.size(), in)) > 0) {
            int outl = 0;
            if (!EVP_CipherUpdate(ctx, obuf.data(), &outl, ibuf.data(), static_cast<int>(n)))
                return fail_with_errors(cmd), false;
            if (!out.write(obuf.data(), static_cast<size_t>(outl)))
                return false;
        }
        if (std::ferror(in))
            return complain(cmd, "%s: %s", inpath, errno != 0 ? std::strerror(errno) : "read error"), false;
    }
    // The buffer is grown to at least EVP_MAX_BLOCK_LENGTH for the final step. The streaming
    // buffer is usually larger already.
    obuf.resize(obuf.size() < static_cast<size_t>(EVP_MAX_BLOCK_LENGTH)
                    ? static_cast<size_t>(EVP_MAX_BLOCK_LENGTH)
                    : obuf.size());
    int outl = 0;
    if (!EVP_CipherFinal_ex(ctx, obuf.data(), &outl)) {
        // When decrypting with an AEAD cipher, a failed final step is reported as a tag mismatch.
        // The library's own errors are dropped.
        if (s.aead && !s.encrypt) {
            clear_errors();
            return complain(cmd, "tag mismatch: the input or the tag was altered, or the key or IV is wrong"),
                   false;
        }
        return fail_with_errors(cmd), false;
    }
    if (!out.write(obuf.data(), static_cast<size_t>(outl)))
        return false;
    // The tag goes to standard error as "tag=HEX", so the output holds only the ciphertext.
    if (s.aead && s.encrypt) {
        unsigned char tag[16];
        int taglen = EVP_CIPHER_CTX_get_tag_length(ctx);
        // A reported tag length of 0 or less, or above 16, falls back to 16.
        if (taglen <= 0 || taglen > static_cast<int>(sizeof(tag)))
            taglen = sizeof(tag);
        if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, taglen, tag) <= 0)
            return fail_with_errors(cmd, "tag"), false;
        std::fprintf(stderr, "tag=%s\n", to_hex(tag, static_cast<size_t>(taglen)).c_str());
    }
    return true;
}

} // namespace

const Option enc_options[] = {
    {e_cipher, "-c", "--cipher", "CIPHER", "the cipher, by any of its names (AES-128-CBC, AES-256-GCM ...)"},
    {e_encrypt, "-e", nullptr, nullptr, "encrypt (the default)"},
    {e_decrypt, "-d", nullptr, nullptr, "decrypt"},
    {e_key, "-K", nullptr, "HEX", "the key, exactly the cipher's key length"},
    {e_iv, "-iv", nullptr, "HEX", "the IV or nonce (an AEAD cipher takes other lengths its mode allows)"},
    {e_aad, "-aad", nullptr, "HEX", "additional authenticated data of an AEAD cipher"},
    {e_tag, "-tag", nullptr, "HEX", "the tag to check when decrypting with an AEAD cipher"},
    {e_in, "-in", nullptr, "FILE", "read FILE instead of standard input (\"-\" is standard input)"},
    {e_out, "-out", nullptr, "FILE",
     "write FILE, only once the whole input was processed and checked (\"-\" is standard output)"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

int enc_main(const Args &args)
{
    const char *alg = args.value(e_cipher);
    if (alg == nullptr)
        return complain(cmd, "no cipher given: use -c CIPHER (see 'korvid enc --help')");
    // Giving neither -e nor -d means encrypt. Giving both is rejected.
    if (args.has(e_encrypt) && args.has(e_decrypt))
        return complain(cmd, "choose one of -e and -d");
    if (!args.operands.empty())
        return complain(cmd, "unexpected operand '%s' (the input is -in FILE)", args.operands[0]);
    Settings s;
    s.encrypt = !args.has(e_decrypt);
    // The hex options are parsed in one loop. given points at the flag to set, and is null for -K
    // and -iv.
    struct HexOpt {
        int id;
        const char *label;
        std::vector<unsigned char> *dest;
        bool *given;
    } hex_opts[] = {{e_key, "-K", &s.key, nullptr},
                    {e_iv, "-iv", &s.iv, nullptr},
                    {e_aad, "-aad", &s.aad, &s.has_aad},
                    {e_tag, "-tag", &s.tag, &s.has_tag}};
    for (const HexOpt &h : hex_opts) {
        const char *v = args.value(h.id);
        if (v == nullptr)
            continue;
        if (!parse_hex(v, *h.dest))
            return complain(cmd, "%s needs an even number of hex digits, not '%s'", h.label, v);
        if (h.given != nullptr)
            *h.given = true;
    }
    // The key is required. This is checked after parsing, so bad hex is reported before a missing
    // key.
    if (args.value(e_key) == nullptr)
        return complain(cmd, "no key given: use -K HEX");

    // The cipher is fetched by name, passing nullptr for the library context and the properties.
    s.cipher = EVP_CIPHER_fetch(nullptr, alg, nullptr);
    if (s.cipher == nullptr) {
        clear_errors();
        return complain(cmd, "unknown cipher '%s' (korvid list ciphers shows them)", alg);
    }
    s.aead = (EVP_CIPHER_get_flags(s.cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
    // status stays 1 unless the output is finished successfully.
    int status = 1;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // These checks run in turn, and each path falls through to the frees at the end.
    if (!s.aead && (s.has_aad || s.has_tag)) {
        complain(cmd, "-aad and -tag apply to AEAD ciphers only; %s is not one",
                 EVP_CIPHER_get0_name(s.cipher));
    } else if (s.aead && s.encrypt && s.has_tag) {
        complain(cmd, "-tag is for decryption: encryption writes the tag");
    } else if (ctx == nullptr) {
        fail_with_errors(cmd);
    } else if (setup(ctx, s)) {
        const char *inpath = args.value(e_in) != nullptr ? args.value(e_in) : "-";
        std::FILE *in = open_input(cmd, inpath);
        Output out;
        // The output is opened only after the input opened. If it cannot be opened, status stays
        // 1.
        if (in != nullptr && out.open(args.value(e_out))) {
            bool ok = crypt(ctx, s, in, inpath, out);
            // finish runs even when crypt failed, so a failed run removes the temporary and leaves
            // the target as it was.
            status = out.finish(ok) ? 0 : 1;
        }
        // Standard input is never closed here.
        if (in != nullptr && in != stdin)
            std::fclose(in);
    }
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(s.cipher);
    return status;
}

} // namespace korvid_app
