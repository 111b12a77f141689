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
 * Digests len bytes repeatedly for about `seconds`; `batch` carries the
 * calibrated number of calls per batch from one run to the next.
 */
bool run_for(const EVP_MD *md, const unsigned char *msg, size_t len, double seconds, bool tsc,
             uint64_t &batch, Totals &t)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    const double start = now();
    for (;;) {
        const double b0 = now();
        const uint32_t c0 = tsc ? KORVID_rdtsc() : 0;
        for (uint64_t i = 0; i < batch; i++) {
            if (!EVP_Digest(msg, len, out, nullptr, md, nullptr))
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
const char *engine_of(const EVP_MD *md)
{
    char *engine = nullptr;
    KVD_PARAM params[] = {KVD_PARAM_construct_utf8_ptr(KVD_ALG_PARAM_ENGINE, &engine, 0),
                          KVD_PARAM_construct_end()};
    if (EVP_MD_get_params(md, params) != 1 || !KVD_PARAM_modified(params))
        return nullptr;
    return engine;
}

bool measure(const EVP_MD *md, const char *alg, size_t len, const unsigned char *msg, double seconds,
             bool tsc, Row &row)
{
    uint64_t batch = 1;
    Totals warm, t;
    const double warm_up = seconds / 10 < 0.05 ? seconds / 10 : 0.05;
    if (!run_for(md, msg, len, warm_up, tsc, batch, warm) || !run_for(md, msg, len, seconds, tsc, batch, t))
        return false;
    const double bytes = static_cast<double>(t.iterations) * static_cast<double>(len);
    row.alg = alg;
    row.size = len;
    row.mbps = t.elapsed > 0 ? bytes / t.elapsed / 1e6 : 0;
    row.cpb = tsc ? static_cast<double>(t.cycles) / bytes : -1;
    row.engine = engine_of(md);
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

    /* Every name is resolved before any timing, so a typo fails at once. */
    std::vector<EVP_MD *> mds;
    int status = 0;
    for (const char *alg : algs) {
        EVP_MD *md = fetch_digest("speed", alg);
        if (md == nullptr) {
            status = 1;
            break;
        }
        mds.push_back(md);
    }

    /* A counter that reads zero twice is taken as absent rather than as a wrap. */
    const bool tsc = KORVID_rdtsc() != 0 || KORVID_rdtsc() != 0;
    std::vector<unsigned char> msg(sizes[sizeof(sizes) / sizeof(sizes[0]) - 1]);
    for (size_t i = 0; i < msg.size(); i++)
        msg[i] = static_cast<unsigned char>(i * 131 + 7);

    std::vector<Row> rows;
    if (status == 0 && !json)
        std::printf("%-16s %8s %12s %12s  %s\n", "digest", "bytes", "MB/s", "cycles/byte", "engine");
    for (size_t a = 0; status == 0 && a < mds.size(); a++) {
        for (size_t len : sizes) {
            Row row{};
            if (!measure(mds[a], algs[a], len, msg.data(), seconds, tsc, row)) {
                status = fail_with_errors("speed");
                break;
            }
            rows.push_back(row);
            if (!json)
                print_table_row(row);
        }
    }
    for (EVP_MD *md : mds)
        EVP_MD_free(md);
    if (status != 0)
        return status;
    if (json)
        print_json(rows);
    return 0;
}

} // namespace korvid_app
