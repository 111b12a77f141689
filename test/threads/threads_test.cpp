// SPDX-License-Identifier: Apache-2.0
/*
 * Many threads at once through the shared paths: fetching and hashing,
 * providers coming and going, library contexts, the error queue, ex-data and
 * object registration. Each worker counts what it got wrong and the main
 * thread checks the counts, so a wrong result fails the test as surely as a
 * crash; the thread-sanitizer build runs the same suite for data races.
 */
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <korvid/asn1.h>
#include <korvid/bio.h>
#include <korvid/bn.h>
#include <korvid/cmac.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/obj_mac.h>
#include <korvid/objects.h>
#include <korvid/provider.h>

#include "support/cavp.h"
#include "support/hash_vectors.h"
#include "support/thread_id.h"

namespace {

using kvd_test::CavpRecord;

// Four workers per test. CountersAndRunOnceAreAtomic shifts a 64-bit one left by each thread
// number, so this count must stay below 64. Its expected mask is (1 << 4) - 1 = 0xF, one bit set
// by each worker.
constexpr int thread_count = 4;

// One hash record: the message bytes and the digest expected for them.
struct Vector {
    std::vector<uint8_t> msg;
    std::vector<uint8_t> md;
};

/* Byte-aligned records of a vector file, a few of each length class. */
std::vector<Vector> load(const std::string &file, size_t max)
{
    // Collects at most max records, in file order.
    std::vector<Vector> out;
    for (const CavpRecord &r : kvd_test::read_cavp(kvd_test::vector_path(file))) {
        // A Len that is not a multiple of 8 is a bit-level message, which a byte-oriented digest
        // call cannot express, so it is skipped. For example, Len 16 is kept and Len 12 is
        // skipped.
        if (r.number("Len") % 8 != 0)
            continue;
        out.push_back({kvd_test::hash_message(r), r.bytes("MD")});
        // The check runs only after a push, so size is at least 1 here. A max of 0 never matches
        // and the whole file is read.
        if (out.size() == max)
            break;
    }
    return out;
}

// The function-local static is built once, on the first call, and C++ makes that initialisation
// thread-safe. SetUp makes that first call on the main thread, so workers only read the finished
// vector.
const std::vector<Vector> &sha256_vectors()
{
    static const std::vector<Vector> v = load("hash/cavp-sha1-sha2/SHA256ShortMsg.rsp", 12);
    return v;
}

const std::vector<Vector> &sha512_vectors()
{
    static const std::vector<Vector> v = load("hash/cavp-sha1-sha2/SHA512ShortMsg.rsp", 12);
    return v;
}

const std::vector<Vector> &md4_vectors()
{
    static const std::vector<Vector> v = load("hash/md4/rfc-1320.txt", 8);
    return v;
}

/* Runs body(thread number) in thread_count threads at once and sums the failures they report. */
int run_threads(const std::function<int(int)> &body)
{
    // Both counters are shared by reference with every worker. Being atomic, no worker's increment
    // is lost.
    std::atomic<int> failures{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; t++) {
        // t is captured by value because the loop variable keeps changing. Everything else is
        // captured by reference, which stays valid because every thread is joined before this
        // function returns.
        threads.emplace_back([&, t] {
            /* Start together, so the threads meet in the library rather than one after another. */
            ready.fetch_add(1);
            // A spin barrier: no worker calls body until all thread_count workers have incremented
            // ready.
            while (ready.load() < thread_count)
                std::this_thread::yield();
            failures.fetch_add(body(t));
        });
    }
    // The final load follows the joins, so it sees every worker's fetch_add.
    for (auto &th : threads)
        th.join();
    return failures.load();
}

/* 0 when md digests the vector's message to its expected value through a fresh context. */
int digest_mismatch(const EVP_MD *md, const Vector &v)
{
    // A fresh context per call means threads share only md itself, never mutable digest state.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The chain short-circuits, so a failed step skips the rest. The length comparison comes
    // before memcmp, so memcmp never reads past the end of v.md.
    bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, md, nullptr)
              && EVP_DigestUpdate(ctx, v.msg.data(), v.msg.size()) && EVP_DigestFinal_ex(ctx, out, &len)
              && len == v.md.size() && std::memcmp(out, v.md.data(), len) == 0;
    EVP_MD_CTX_free(ctx);
    // Returns 0 or 1 so callers can add the result straight to their count.
    return ok ? 0 : 1;
}

// SetUp loads the three vector sets on the main thread and stops the test if any of them is empty.
// That also keeps the modulo indexing in the tests from dividing by zero.
class ManyThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(sha256_vectors().empty());
        ASSERT_FALSE(sha512_vectors().empty());
        ASSERT_FALSE(md4_vectors().empty());
    }
};

TEST_F(ManyThreads, FetchedStaticAndOneShotDigestsGiveTheVectors)
{
    // Even-numbered threads use SHA-256 and odd ones SHA-512, so with four threads two of each run
    // at once. Each round checks four paths: fetched, static, EVP_Digest and EVP_Q_digest.
    constexpr int rounds = 60;
    int failures = run_threads([](int t) {
        int bad = 0;
        const auto &vs = (t % 2 == 0) ? sha256_vectors() : sha512_vectors();
        const char *name = (t % 2 == 0) ? "SHA256" : "SHA512";
        const EVP_MD *static_md = (t % 2 == 0) ? EVP_sha256() : EVP_sha512();
        for (int i = 0; i < rounds; i++) {
            // Cycles through the vectors. With 12 vectors, round 12 uses vector 0 again.
            const Vector &v = vs[static_cast<size_t>(i) % vs.size()];
            EVP_MD *md = EVP_MD_fetch(nullptr, name, nullptr);
            // A failed fetch counts once and skips the rest of the round, so nothing is left to
            // free.
            if (md == nullptr) {
                bad++;
                continue;
            }
            bad += digest_mismatch(md, v);
            // The fetched method is freed every round, so the fetch/free pair keeps hitting the
            // shared method store while other threads use it.
            EVP_MD_free(md);
            bad += digest_mismatch(static_md, v);

            unsigned char out[EVP_MAX_MD_SIZE];
            unsigned int len = 0;
            if (!EVP_Digest(v.msg.data(), v.msg.size(), out, &len, static_md, nullptr) || len != v.md.size()
                || std::memcmp(out, v.md.data(), len) != 0)
                bad++;
            // EVP_Q_digest reports its length as a size_t, unlike EVP_Digest's unsigned int. It
            // reuses out.
            size_t qlen = 0;
            if (!EVP_Q_digest(nullptr, name, nullptr, v.msg.data(), v.msg.size(), out, &qlen)
                || qlen != v.md.size() || std::memcmp(out, v.md.data(), qlen) != 0)
                bad++;
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
}

TEST_F(ManyThreads, FetchesUnderMixedPropertyQueries)
{
    /* Every query selects the default provider's SHA-256 or nothing; each thread walks them in another order. */
    static const char *const queries[] = {
        nullptr, "", "provider=default", "?provider=default", "provider!=legacy", "-fips", "provider=nosuch"};
    constexpr int n = sizeof(queries) / sizeof(queries[0]);
    constexpr int rounds = 40;
    int failures = run_threads([](int t) {
        int bad = 0;
        for (int i = 0; i < rounds; i++) {
            // With n = 7, thread 0 starts at nullptr and thread 1 at "", so different queries are
            // in flight at the same moment.
            const char *q = queries[(i + t) % n];
            EVP_MD *md = EVP_MD_fetch(nullptr, "SHA2-256", q);
            // Only the exact "provider=nosuch" string should fail. The nullptr test must come
            // first because strcmp on a null pointer is undefined.
            const bool expect_none = q != nullptr && std::strcmp(q, "provider=nosuch") == 0;
            if (expect_none) {
                bad += md != nullptr;
                // Drops the error the failed fetch queued on this thread, so it cannot show up in
                // a later check.
                ERR_clear_error();
            } else if (md == nullptr) {
                bad++;
            } else {
                bad +=
                    digest_mismatch(md, sha256_vectors()[static_cast<size_t>(i) % sha256_vectors().size()]);
            }
            EVP_MD_free(md);
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
}

TEST_F(ManyThreads, ProvidersLoadAndUnloadWhileOthersFetch)
{
    // A private library context, so loading and unloading legacy here does not touch the default
    // context that other tests use.
    KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
    ASSERT_NE(nullptr, ctx);
    // The default provider stays loaded for the whole run so SHA-256 is always fetchable. It is
    // unloaded only after the threads are joined.
    KVD_PROVIDER *deflt = KVD_PROVIDER_load(ctx, "default");
    ASSERT_NE(nullptr, deflt);
    constexpr int rounds = 40;
    int failures = run_threads([ctx](int t) {
        int bad = 0;
        for (int i = 0; i < rounds; i++) {
            // Thread 0 alone loads legacy, fetches MD4 pinned to it, and unloads it again, 40
            // times. Each unload must return 1.
            if (t == 0) {
                /* The loader: the legacy provider comes and goes. */
                KVD_PROVIDER *legacy = KVD_PROVIDER_load(ctx, "legacy");
                bad += legacy == nullptr;
                EVP_MD *md = EVP_MD_fetch(ctx, "MD4", "provider=legacy");
                if (md == nullptr)
                    bad++;
                else
                    bad += digest_mismatch(md, md4_vectors()[static_cast<size_t>(i) % md4_vectors().size()]);
                EVP_MD_free(md);
                if (legacy != nullptr)
                    bad += KVD_PROVIDER_unload(legacy) != 1;
                continue;
            }
            /*
             * The others: MD4 when the legacy provider is there, and always
             * SHA-256 from the default one, even when an unload flushes the
             * method store in the middle of the fetch; whatever is found must
             * be right.
             */
            EVP_MD *md4 = EVP_MD_fetch(ctx, "MD4", nullptr);
            // A missing MD4 is not counted, because legacy may be unloaded at that moment. An MD4
            // that is found must still digest correctly.
            if (md4 != nullptr)
                bad += digest_mismatch(md4, md4_vectors()[static_cast<size_t>(i) % md4_vectors().size()]);
            EVP_MD_free(md4);
            EVP_MD *sha = EVP_MD_fetch(ctx, "SHA256", nullptr);
            if (sha == nullptr)
                bad++;
            else
                bad +=
                    digest_mismatch(sha, sha256_vectors()[static_cast<size_t>(i) % sha256_vectors().size()]);
            EVP_MD_free(sha);
            // Clears the errors from MD4 fetches that found nothing.
            ERR_clear_error();
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
    EXPECT_EQ(1, KVD_PROVIDER_unload(deflt));
    KVD_LIB_CTX_free(ctx);
}

TEST_F(ManyThreads, LibraryContextsComeAndGo)
{
    constexpr int rounds = 15;
    int failures = run_threads([](int t) {
        int bad = 0;
        for (int i = 0; i < rounds; i++) {
            // Each thread creates and frees 15 contexts, so up to four are alive at once.
            KVD_LIB_CTX *ctx = KVD_LIB_CTX_new();
            if (ctx == nullptr)
                return bad + 1;
            // The (i + t) offset starts each thread on a different vector.
            const Vector &v = sha256_vectors()[static_cast<size_t>(i + t) % sha256_vectors().size()];
            EVP_MD *md = EVP_MD_fetch(ctx, "SHA256", nullptr);
            if (md == nullptr)
                bad++;
            else
                bad += digest_mismatch(md, v);
            /* A context set as this thread's default serves the static objects too. */
            KVD_LIB_CTX *old = KVD_LIB_CTX_set0_default(ctx);
            bad += digest_mismatch(EVP_sha256(), v);
            // The previous default is restored before ctx is freed, so this thread never holds a
            // freed context as its default. md, fetched from ctx, is also freed before ctx.
            KVD_LIB_CTX_set0_default(old);
            EVP_MD_free(md);
            KVD_LIB_CTX_free(ctx);
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
}

TEST_F(ManyThreads, EachThreadPrintsItsOwnErrors)
{
    constexpr int rounds = 50;
    int failures = run_threads([](int t) {
        int bad = 0;
        // The tag is unique per thread. A record that crossed threads would print another thread's
        // number.
        const std::string own = "thread-" + std::to_string(t);
        for (int i = 0; i < rounds; i++) {
            // ERR_new, ERR_set_debug and ERR_set_error build one record. The debug line is t, so
            // the printout ends "threads.c:t:thread-t".
            ERR_new();
            ERR_set_debug("threads.c", t, "worker");
            ERR_set_error(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE, "%s", own.c_str());
            if (ERR_GET_LIB(ERR_peek_last_error()) != ERR_LIB_EVP)
                bad++;
            BIO *b = BIO_new(BIO_s_mem());
            if (b == nullptr)
                return bad + 1;
            // The final ERR_peek_error check requires this print to have emptied the thread's
            // queue.
            ERR_print_errors(b);
            char *text = nullptr;
            // Memory BIO data is not NUL-terminated, so the string is built from the returned
            // length. A null pointer or a non-positive length gives "".
            long n = BIO_get_mem_data(b, &text);
            const std::string printed(text != nullptr ? text : "", n > 0 ? static_cast<size_t>(n) : 0);
            /* Exactly this thread's one record, with its identifier in front. */
            const std::string expect =
                kvd_test::err_thread_id()
                + ":error:030C0100:digital envelope routines:worker:malloc failure:threads.c:"
                + std::to_string(t) + ":" + own + "\n";
            bad += printed != expect;
            BIO_free(b);
            bad += ERR_peek_error() != 0;
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
}

TEST_F(ManyThreads, ThreadIdentifiersAndLocalsArePerThread)
{
    // Static, so the worker lambda can reach it without capturing it. Only the main thread cleans
    // it up, after the join.
    static CRYPTO_THREAD_LOCAL key;
    ASSERT_EQ(1, CRYPTO_THREAD_init_local(&key, nullptr));
    // Each worker writes only its own slot. The main thread reads the slots after the join.
    std::vector<CRYPTO_THREAD_ID> ids(thread_count);
    int failures = run_threads([&ids](int t) {
        int bad = 0;
        ids[static_cast<size_t>(t)] = CRYPTO_THREAD_get_current_id();
        int mine = t;
        // A new thread must see null before it sets the local.
        bad += CRYPTO_THREAD_get_local(&key) != nullptr;
        // Stores the address of this thread's own stack variable. All 1000 reads must return
        // exactly that pointer while the other threads store theirs.
        bad += CRYPTO_THREAD_set_local(&key, &mine) != 1;
        for (int i = 0; i < 1000; i++)
            bad += CRYPTO_THREAD_get_local(&key) != &mine;
        return bad;
    });
    EXPECT_EQ(0, failures);
    for (size_t i = 0; i < ids.size(); i++) {
        // Every worker id must differ from the main thread's id and from each other worker's.
        EXPECT_NE(ids[i], CRYPTO_THREAD_get_current_id());
        for (size_t j = i + 1; j < ids.size(); j++)
            EXPECT_NE(ids[i], ids[j]);
    }
    // The main thread never set the local, so it must still read null.
    EXPECT_EQ(nullptr, CRYPTO_THREAD_get_local(&key));
    EXPECT_EQ(1, CRYPTO_THREAD_cleanup_local(&key));
}

TEST_F(ManyThreads, CountersAndRunOnceAreAtomic)
{
    // The run_once callback captures nothing, so it can reach runs only because runs is static.
    static CRYPTO_ONCE once = CRYPTO_ONCE_STATIC_INIT;
    static std::atomic<int> runs{0};
    int counter = 0;
    uint64_t bits = 0;
    constexpr int rounds = 10000;
    // counter and bits are plain variables changed only through the atomic calls. That gives 4 ×
    // 10000 = 40000 and bits 1|2|4|8 = 15.
    int failures = run_threads([&](int t) {
        CRYPTO_THREAD_run_once(&once, [] { runs.fetch_add(1); });
        int ret = 0;
        uint64_t r = 0;
        for (int i = 0; i < rounds; i++)
            CRYPTO_atomic_add(&counter, 1, &ret, nullptr);
        CRYPTO_atomic_or(&bits, uint64_t{1} << t, &r, nullptr);
        return 0;
    });
    EXPECT_EQ(0, failures);
    EXPECT_EQ(1, runs.load());
    EXPECT_EQ(thread_count * rounds, counter);
    EXPECT_EQ((uint64_t{1} << thread_count) - 1, bits);
}

TEST_F(ManyThreads, ExDataIndexesAndValues)
{
    constexpr int rounds = 30;
    int failures = run_threads([](int t) {
        int bad = 0;
        for (int i = 0; i < rounds; i++) {
            // 30 rounds × 4 threads gives 120 index allocations racing each other. The first
            // argument carries the thread number.
            int idx = BIO_get_ex_new_index(t, nullptr, nullptr, nullptr, nullptr);
            BIO *b = BIO_new(BIO_s_mem());
            // Either failure ends this thread's loop and counts one.
            if (idx < 0 || b == nullptr) {
                BIO_free(b);
                return bad + 1;
            }
            // value lives on the stack until the BIO is freed at the end of the round, so the
            // stored pointer stays valid.
            int value = i;
            bad += BIO_set_ex_data(b, idx, &value) != 1;
            bad += BIO_get_ex_data(b, idx) != &value;
            BIO_free(b);
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
}

TEST_F(ManyThreads, ObjectsRegisteredFromManyThreads)
{
    constexpr int rounds = 20;
    int failures = run_threads([](int t) {
        int bad = 0;
        for (int i = 0; i < rounds; i++) {
            // The OID, short name and long name all embed t and i, so all 80 objects differ. Each
            // one must then resolve back to its nid through the OID text and the short name.
            const std::string oid = "1.3.6.1.4.1.55555.7." + std::to_string(t) + "." + std::to_string(i);
            const std::string sn = "kvdThr" + std::to_string(t) + "x" + std::to_string(i);
            const std::string ln = "korvid thread object " + std::to_string(t) + "/" + std::to_string(i);
            int nid = OBJ_create(oid.c_str(), sn.c_str(), ln.c_str());
            if (nid <= 0) {
                bad++;
                continue;
            }
            bad += OBJ_txt2nid(oid.c_str()) != nid;
            bad += OBJ_sn2nid(sn.c_str()) != nid;
            const char *back = OBJ_nid2sn(nid);
            // The null check guards the std::string comparison with a char pointer.
            bad += back == nullptr || sn != back;
            /* Built-in names keep answering while the table grows. */
            bad += OBJ_sn2nid("SHA256") != NID_sha256;
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
}

TEST_F(ManyThreads, SignatureAndStringTablesGrowWhileRead)
{
    int failures = run_threads([](int t) {
        int bad = 0;
        for (int i = 0; i < 40; i++) {
            /* Numbers of our own, far from the built-in ones, distinct per thread and row. */
            const int sig = 900000 + t * 1000 + i;
            // For example, thread 2 in round 5 adds sig 902005 with pkey NID_rsaEncryption + 2. 40
            // rounds stay below the per-thread step of 1000, so the rows never collide.
            bad += OBJ_add_sigid(sig, NID_sha256, NID_rsaEncryption + t) != 1;
            int dig = 0;
            int pkey = 0;
            bad += OBJ_find_sigid_algs(sig, &dig, &pkey) != 1 || dig != NID_sha256
                   || pkey != NID_rsaEncryption + t;
            /* Built-in rows keep answering while the run-time table grows. */
            bad += OBJ_find_sigid_algs(NID_sha256WithRSAEncryption, &dig, &pkey) != 1 || dig != NID_sha256;

            const int nid = 800000 + t * 1000 + i;
            // Registers an entry allowing 1 to 4 characters as PrintableString. "abcd" (4) must
            // succeed and "abcde" (5) must be refused.
            bad += ASN1_STRING_TABLE_add(nid, 1, 4, B_ASN1_PRINTABLESTRING, STABLE_NO_MASK) != 1;
            ASN1_STRING *ok = ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char *>("abcd"),
                                                     4, MBSTRING_ASC, nid);
            ASN1_STRING *too_long = ASN1_STRING_set_by_NID(
                nullptr, reinterpret_cast<const unsigned char *>("abcde"), 5, MBSTRING_ASC, nid);
            bad += ok == nullptr || too_long != nullptr;
            ASN1_STRING_free(ok);
            ASN1_STRING_free(too_long);
            // Clears the error queued by the refused five-character string.
            ERR_clear_error();

            // Each thread sets the first parameter to t + 1, with -1 for the others. A read may
            // return any thread's value, so only the range 1..thread_count is checked.
            BN_set_params(t + 1, -1, -1, -1);
            bad += BN_get_params(0) < 1 || BN_get_params(0) > thread_count;
            const char *cpu = KORVID_info(KORVID_INFO_CPU_SETTINGS);
            // "KORVID_armcap=" is 14 characters, the length strncmp compares.
            bad += cpu == nullptr || std::strncmp(cpu, "KORVID_armcap=", 14) != 0;
        }
        return bad;
    });
    EXPECT_EQ(0, failures);
}

/*
 * Cipher methods are shared between threads, contexts are not: several
 * threads run one method-built triple DES object, CMAC over it, the legacy
 * name table and (when the provider has it) fetched AES, each checking its
 * results against the NIST records.
 */
struct Record {
    // key is the three 8-byte parts joined into 24 bytes. enc is 1 for encrypt and 0 for decrypt.
    std::vector<uint8_t> key, iv, in, out;
    int enc;
};

// Reads every record, with no cap. A record is an encryption when its header has ENCRYPT, and the
// input and output fields swap for decryption.
std::vector<Record> tdes_cbc_records()
{
    std::vector<Record> out;
    for (const auto &r : kvd_test::read_cavp(kvd_test::vector_path("cipher/des/TCBCMMT3.rsp"))) {
        Record rec;
        for (const char *k : {"KEY1", "KEY2", "KEY3"}) {
            auto part = r.bytes(k);
            rec.key.insert(rec.key.end(), part.begin(), part.end());
        }
        rec.iv = r.bytes("IV");
        rec.enc = r.header.count("ENCRYPT") != 0 ? 1 : 0;
        rec.in = r.bytes(rec.enc ? "PLAINTEXT" : "CIPHERTEXT");
        rec.out = r.bytes(rec.enc ? "CIPHERTEXT" : "PLAINTEXT");
        out.push_back(rec);
    }
    return out;
}

int mismatch(const EVP_CIPHER *c, const Record &r)
{
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    // Padding is turned off, so each record's input must be whole blocks. The 16 spare bytes leave
    // room for the final call's output.
    std::vector<uint8_t> buf(r.in.size() + 16);
    int l1 = 0, l2 = 0;
    bool ok = ctx != nullptr && EVP_CipherInit_ex(ctx, c, nullptr, r.key.data(), r.iv.data(), r.enc)
              && EVP_CIPHER_CTX_set_padding(ctx, 0)
              && EVP_CipherUpdate(ctx, buf.data(), &l1, r.in.data(), static_cast<int>(r.in.size()))
              && EVP_CipherFinal_ex(ctx, buf.data() + l1, &l2) && static_cast<size_t>(l1 + l2) == r.out.size()
              && std::memcmp(buf.data(), r.out.data(), r.out.size()) == 0;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? 0 : 1;
}

TEST(CipherThreads, SharedMethodsOwnContexts)
{
    // Loaded once on the main thread, then only read by the workers.
    const std::vector<Record> records = tdes_cbc_records();
    ASSERT_FALSE(records.empty());
    // The duplicated method belongs to the test and is shared by all threads. It is freed with
    // EVP_CIPHER_meth_free after the join.
    EVP_CIPHER *tdes = EVP_CIPHER_meth_dup(EVP_des_ede3_cbc());
    ASSERT_NE(tdes, nullptr);
    /* SP 800-38B, three-key TDEA, example 2. */
    const unsigned char cmac_key[24] = {0x8a, 0xa8, 0x3b, 0xf8, 0xcb, 0xda, 0x10, 0x62,
                                        0x0b, 0xc1, 0xbf, 0x19, 0xfb, 0xb6, 0xcd, 0x58,
                                        0xbc, 0x31, 0x3d, 0x4a, 0x37, 0x1c, 0xa8, 0xb5};
    const unsigned char cmac_msg[8] = {0x6b, 0xc1, 0xbe, 0xe2, 0x2e, 0x40, 0x9f, 0x96};
    const unsigned char cmac_tag[8] = {0x8e, 0x8f, 0x29, 0x31, 0x36, 0x28, 0x37, 0x97};
    // May be null. Every thread then skips the AES comparison.
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);

    int failures = run_threads([&](int t) {
        int bad = 0;
        for (int round = 0; round < 20; round++) {
            bad += mismatch(tdes, records[static_cast<size_t>(round + t) % records.size()]);
            // The two names alternate by thread parity and must both resolve to the same static
            // object.
            if (EVP_get_cipherbyname(t % 2 == 0 ? "des3" : "DES-EDE3-CBC") != EVP_des_ede3_cbc())
                bad++;
            CMAC_CTX *cmac = CMAC_CTX_new();
            unsigned char tag[8];
            size_t len = 0;
            // Each thread has its own CMAC context, built over the shared duplicated method.
            if (cmac == nullptr || !CMAC_Init(cmac, cmac_key, sizeof(cmac_key), tdes, nullptr)
                || !CMAC_Update(cmac, cmac_msg, sizeof(cmac_msg)) || !CMAC_Final(cmac, tag, &len)
                || len != sizeof(tag) || std::memcmp(tag, cmac_tag, len) != 0)
                bad++;
            CMAC_CTX_free(cmac);
            if (aes != nullptr) {
                /* The same key and data through the fetched and the static object agree. */
                unsigned char key[16] = {}, in[32] = {}, a[48], b[48];
                int la = 0, lb = 0, lf = 0;
                key[0] = static_cast<unsigned char>(t);
                EVP_CIPHER_CTX *x = EVP_CIPHER_CTX_new(), *y = EVP_CIPHER_CTX_new();
                // The comma expressions add each final length to its total inside the && chain.
                bool ok = EVP_EncryptInit_ex(x, aes, nullptr, key, key)
                          && EVP_EncryptUpdate(x, a, &la, in, 32) && EVP_EncryptFinal_ex(x, a + la, &lf)
                          && (la += lf, true) && EVP_EncryptInit_ex(y, EVP_aes_128_cbc(), nullptr, key, key)
                          && EVP_EncryptUpdate(y, b, &lb, in, 32) && EVP_EncryptFinal_ex(y, b + lb, &lf)
                          && (lb += lf, la == lb) && std::memcmp(a, b, static_cast<size_t>(la)) == 0;
                EVP_CIPHER_CTX_free(x);
                EVP_CIPHER_CTX_free(y);
                bad += ok ? 0 : 1;
            }
        }
        return bad;
    });
    EXPECT_EQ(failures, 0);
    EVP_CIPHER_free(aes);
    EVP_CIPHER_meth_free(tdes);
}

} // namespace
