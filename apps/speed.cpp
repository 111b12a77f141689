// SPDX-License-Identifier: Apache-2.0
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <time.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/core_names.h>
#include <korvid/evp.h>
#include <korvid/params.h>

#include "apps.h"

namespace korvid_app {

namespace {

enum { s_json, s_seconds };

const char *const default_algs[] = {"SHA1", "SHA256", "SHA512", "SHA3-256", "BLAKE2B-512", "MD5"};
const size_t sizes[] = {16, 1024, 16384};

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

/*
 * Batches are sized to take about this long: long enough that reading the
 * clock costs nothing measurable, short enough that the 32-bit counter
 * cannot wrap twice between two reads of it.
 */
constexpr double batch_target = 0.01;

struct Totals {
    uint64_t iterations = 0;
    uint64_t cycles = 0;
    double elapsed = 0;
};

/*
 * One timed message: a digest of it, or, for a cipher, what an application
 * does per message on a keyed context: a new IV, the data, and for an AEAD
 * the final and the tag.
 */
struct Work {
    EVP_MD *md = nullptr;
    EVP_CIPHER *cipher = nullptr;
    EVP_CIPHER_CTX *ctx = nullptr;
    bool aead = false, ccm = false;
    unsigned char iv[16] = {};
    std::vector<unsigned char> out;

    bool prepare_cipher()
    {
        std::vector<unsigned char> key(static_cast<size_t>(EVP_CIPHER_get_key_length(cipher)));
        for (size_t i = 0; i < key.size(); i++)
            key[i] = static_cast<unsigned char>(i * 29 + 3);
        aead = (EVP_CIPHER_get_flags(cipher) & EVP_CIPH_FLAG_AEAD_CIPHER) != 0;
        ccm = EVP_CIPHER_get_mode(cipher) == EVP_CIPH_CCM_MODE;
        out.resize(sizes[sizeof(sizes) / sizeof(sizes[0]) - 1] + 64);
        ctx = EVP_CIPHER_CTX_new();
        /* CCM's defaults are a 7-byte nonce and a 12-byte tag: time it as the other AEADs run. */
        return ctx != nullptr && EVP_EncryptInit_ex2(ctx, cipher, key.data(), nullptr, nullptr)
               && (aead || EVP_CIPHER_CTX_set_padding(ctx, 0))
               && (!ccm
                   || (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, 12, nullptr)
                       && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, nullptr)));
    }

    bool run(const unsigned char *msg, size_t len)
    {
        if (md != nullptr)
            return EVP_Digest(msg, len, out.data(), nullptr, md, nullptr);
        int outl = 0, fl = 0;
        unsigned char tag[16];
        for (unsigned char &b : iv)
            if (++b != 0)
                break;
        return EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr)
               && (!ccm || EVP_EncryptUpdate(ctx, nullptr, &outl, nullptr, static_cast<int>(len)))
               && EVP_EncryptUpdate(ctx, out.data(), &outl, msg, static_cast<int>(len))
               && (!aead
                   || (EVP_EncryptFinal_ex(ctx, out.data() + outl, &fl)
                       && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, sizeof(tag), tag)));
    }

    void free()
    {
        EVP_MD_free(md);
        EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_free(cipher);
    }
};

/*
 * Runs len-byte messages repeatedly for about `seconds`; `batch` carries the
 * calibrated number of calls per batch from one run to the next.
 */
bool run_for(Work &work, const unsigned char *msg, size_t len, double seconds, bool tsc, uint64_t &batch,
             Totals &t)
{
    const double start = now();
    for (;;) {
        const double b0 = now();
        const uint32_t c0 = tsc ? KORVID_rdtsc() : 0;
        for (uint64_t i = 0; i < batch; i++) {
            if (!work.run(msg, len))
                return false;
        }
        const uint32_t c1 = tsc ? KORVID_rdtsc() : 0;
        const double b1 = now();
        /* Unsigned subtraction takes the delta modulo 2^32, across one wrap. */
        t.cycles += static_cast<uint32_t>(c1 - c0);
        t.iterations += batch;
        const double left = seconds - (b1 - start);
        if (left <= 0) {
            t.elapsed = b1 - start;
            return true;
        }
        const double per_call = (b1 - b0) / static_cast<double>(batch);
        const double want = (left < batch_target ? left : batch_target) / (per_call > 0 ? per_call : 1e-9);
        batch = want < 1 ? 1 : static_cast<uint64_t>(want);
    }
}

struct Row {
    const char *alg;
    size_t size;
    double mbps;
    double cpb;         /* negative when the counter is unavailable */
    const char *engine; /* the processor engine that ran, or null when the provider does not say */
};

/* The engine the provider runs the algorithm on now; null when it does not say. */
const char *engine_of(const Work &work)
{
    char *engine = nullptr;
    KVD_PARAM params[] = {KVD_PARAM_construct_utf8_ptr(KVD_ALG_PARAM_ENGINE, &engine, 0),
                          KVD_PARAM_construct_end()};
    const int ok =
        work.md != nullptr ? EVP_MD_get_params(work.md, params) : EVP_CIPHER_get_params(work.cipher, params);
    if (ok != 1 || !KVD_PARAM_modified(params))
        return nullptr;
    return engine;
}

bool measure(Work &work, const char *alg, size_t len, const unsigned char *msg, double seconds, bool tsc,
             Row &row)
{
    uint64_t batch = 1;
    Totals warm, t;
    const double warm_up = seconds / 10 < 0.05 ? seconds / 10 : 0.05;
    if (!run_for(work, msg, len, warm_up, tsc, batch, warm)
        || !run_for(work, msg, len, seconds, tsc, batch, t))
        return false;
    const double bytes = static_cast<double>(t.iterations) * static_cast<double>(len);
    row.alg = alg;
    row.size = len;
    row.mbps = t.elapsed > 0 ? bytes / t.elapsed / 1e6 : 0;
    row.cpb = tsc ? static_cast<double>(t.cycles) / bytes : -1;
    row.engine = engine_of(work);
    return true;
}

/* Algorithm names come from the command line: escape what JSON cannot hold raw. */
std::string json_string(const char *s)
{
    std::string out = "\"";
    for (; *s != '\0'; s++) {
        const unsigned char c = static_cast<unsigned char>(*s);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void print_json(const std::vector<Row> &rows)
{
    std::printf("[");
    for (size_t i = 0; i < rows.size(); i++) {
        const Row &r = rows[i];
        std::printf("%s\n  {\"alg\": %s, \"size\": %zu, \"mbps\": %.3f, \"cpb\": ", i == 0 ? "" : ",",
                    json_string(r.alg).c_str(), r.size, r.mbps);
        if (r.cpb < 0)
            std::printf("null");
        else
            std::printf("%.3f", r.cpb);
        std::printf(", \"engine\": %s}", r.engine != nullptr ? json_string(r.engine).c_str() : "null");
    }
    std::printf("%s]\n", rows.empty() ? "" : "\n");
}

void print_table_row(const Row &r)
{
    const char *engine = r.engine != nullptr ? r.engine : "-";
    if (r.cpb < 0)
        std::printf("%-16s %8zu %12.2f %12s  %s\n", r.alg, r.size, r.mbps, "-", engine);
    else
        std::printf("%-16s %8zu %12.2f %12.2f  %s\n", r.alg, r.size, r.mbps, r.cpb, engine);
    /* Rows appear as they are measured; a full run takes seconds. */
    std::fflush(stdout);
}

bool parse_seconds(const char *text, double &seconds)
{
    char *end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v <= 0 || v > 3600)
        return false;
    seconds = v;
    return true;
}

} // namespace

const Option speed_options[] = {
    {s_json, "--json", nullptr, nullptr, "print a JSON array of {alg, size, mbps, cpb, engine} objects"},
    {s_seconds, "--seconds", nullptr, "S", "time each message size for about S seconds (0.3 by default)"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

int speed_main(const Args &args)
{
    const bool json = args.has(s_json);
    double seconds = 0.3;
    std::vector<const char *> algs = args.operands;
    if (const char *text = args.value(s_seconds); text != nullptr && !parse_seconds(text, seconds)) {
        std::fputs("korvid speed: --seconds takes a positive number of seconds\n", stderr);
        return 1;
    }
    if (algs.empty())
        algs.assign(std::begin(default_algs), std::end(default_algs));

    /* Every name is resolved before any timing, so a typo fails at once. A cipher name wins over a digest. */
    std::vector<Work> works;
    int status = 0;
    for (const char *alg : algs) {
        Work w;
        ERR_set_mark();
        w.cipher = EVP_CIPHER_fetch(nullptr, alg, nullptr);
        ERR_pop_to_mark();
        if (w.cipher == nullptr) {
            w.md = fetch_digest("speed", alg);
            w.out.resize(EVP_MAX_MD_SIZE);
        } else if (!w.prepare_cipher()) {
            w.free();
            status = fail_with_errors("speed");
            break;
        }
        if (w.md == nullptr && w.cipher == nullptr) {
            status = 1;
            break;
        }
        works.push_back(w);
    }

    /* A counter that reads zero twice is taken as absent rather than as a wrap. */
    const bool tsc = KORVID_rdtsc() != 0 || KORVID_rdtsc() != 0;
    std::vector<unsigned char> msg(sizes[sizeof(sizes) / sizeof(sizes[0]) - 1]);
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = static_cast<unsigned char>(i * 131 + 7);

    std::vector<Row> rows;
    if (status == 0 && !json)
        std::printf("%-16s %8s %12s %12s  %s\n", "algorithm", "bytes", "MB/s", "cycles/byte", "engine");
    for (size_t a = 0; status == 0 && a < works.size(); a++) {
        for (size_t len : sizes) {
            Row row{};
            if (!measure(works[a], algs[a], len, msg.data(), seconds, tsc, row)) {
                status = fail_with_errors("speed");
                break;
            }
            rows.push_back(row);
            if (!json)
                print_table_row(row);
        }
    }
    for (Work &w : works)
        w.free();
    if (status != 0)
        return status;
    if (json)
        print_json(rows);
    return 0;
}

} // namespace korvid_app
