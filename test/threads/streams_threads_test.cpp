// SPDX-License-Identifier: Apache-2.0
/*
 * Streams from several threads at once: each thread runs its own chains of
 * filters (base64, digest, buffer) and its own stream pairs, with the
 * method tables, digests and error tables shared. Every worker checks its
 * results and counts what went wrong.
 */
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/bio.h>
#include <korvid/err.h>
#include <korvid/evp.h>

namespace {

constexpr int thread_count = 4;
constexpr int rounds = 20;

std::string random_text(std::mt19937 &gen, size_t n)
{
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

/* Encodes through buffer, digest and base64 filters into memory, then decodes back: true when all agrees. */
bool filter_round(const std::string &data)
{
    BIO *mem = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(mem, 0);
    BIO *md = BIO_new(BIO_f_md());
    BIO_set_md(md, EVP_sha256());
    BIO *out = BIO_push(BIO_new(BIO_f_buffer()), BIO_push(md, BIO_push(BIO_new(BIO_f_base64()), mem)));
    bool ok = BIO_write(out, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size())
              && BIO_flush(out) == 1;
    unsigned char want[32], got[32];
    ok = ok && EVP_Digest(data.data(), data.size(), want, nullptr, EVP_sha256(), nullptr) == 1
         && BIO_gets(md, reinterpret_cast<char *>(got), sizeof(got)) == 32 && std::memcmp(want, got, 32) == 0;

    char *text = nullptr;
    const long len = BIO_get_mem_data(mem, &text);
    BIO *in = BIO_push(BIO_new(BIO_f_base64()), BIO_new_mem_buf(text, static_cast<int>(len)));
    std::string back;
    char buf[333];
    int n;
    while ((n = BIO_read(in, buf, sizeof(buf))) > 0)
        back.append(buf, static_cast<size_t>(n));
    ok = ok && n == 0 && back == data;
    BIO_free_all(in);
    BIO_free_all(out);
    return ok;
}

/* Pumps data from one end of a small pair to the other in odd sizes. */
bool pair_round(const std::string &data, std::mt19937 &gen)
{
    BIO *a = nullptr, *b = nullptr;
    if (BIO_new_bio_pair(&a, 61, &b, 61) != 1)
        return false;
    std::string got;
    size_t off = 0;
    char buf[128];
    bool ok = true;
    while (ok && got.size() < data.size()) {
        const int w = static_cast<int>(std::min<size_t>(1 + gen() % 100, data.size() - off));
        if (off < data.size()) {
            const int r = BIO_write(a, data.data() + off, w);
            if (r > 0)
                off += static_cast<size_t>(r);
            else
                ok = BIO_should_retry(a) != 0;
        }
        const int r = BIO_read(b, buf, static_cast<int>(1 + gen() % sizeof(buf)));
        if (r > 0)
            got.append(buf, static_cast<size_t>(r));
        else
            ok = ok && BIO_should_retry(b) != 0;
    }
    BIO_free(a);
    BIO_free(b);
    return ok && got == data;
}

TEST(StreamThreads, OwnChainsAndPairsInEachThread)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++) {
        threads.emplace_back([t, &failures] {
            std::mt19937 gen(static_cast<unsigned>(t + 1));
            for (int i = 0; i < rounds; i++) {
                const std::string data = random_text(gen, 1 + gen() % 5000);
                if (!filter_round(data))
                    failures++;
                if (!pair_round(data, gen))
                    failures++;
            }
            ERR_clear_error();
        });
    }
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
