// SPDX-License-Identifier: Apache-2.0
/*
 * Allocation failures over stream creation and use: every failing
 * allocation ends in a clean failure, with nothing leaked.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/bio.h"
#include "support/alloc_fail.h"
#include "support/fork.h"

namespace {

/* Each stage returns true when it worked and false on a clean failure; it frees what it made. */
bool memory_stages()
{
    // The first creation returns at once because nothing exists yet; every later step folds into
    // ok instead of returning, so each stream that was made still reaches BIO_free even after an
    // allocation fails.
    BIO *b = BIO_new(BIO_s_mem());
    if (b == nullptr)
        return false;
    bool ok = BIO_write(b, "abc", 3) == 3;
    char buf[8];
    // The && chain skips the remaining data calls once one fails, but the stream is still freed on
    // the next line.
    ok = ok && BIO_read(b, buf, 1) == 1 && BIO_write(b, std::string(3000, 'x').c_str(), 3000) == 3000;
    BIO_free(b);

    b = BIO_new_mem_buf("read only", -1);
    // With a length of -1 the whole string is available; an 8-byte buffer leaves room for 7
    // characters plus the terminator, so a working gets returns 7 of the 9 characters.
    ok = ok && b != nullptr && BIO_gets(b, buf, sizeof(buf)) == 7;
    BIO_free(b);

    b = BIO_new(BIO_s_secmem());
    ok = ok && b != nullptr && BIO_puts(b, "secret") == 6;
    BIO_free(b);
    return ok;
}

bool file_stages()
{
    char path[] = "/tmp/kvd_bio_allocXXXXXX";
    // mkstemp fills in the XXXXXX of path in place and opens the file, so the same name can be
    // reopened by name below while fd stays open.
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    BIO *b = BIO_new_file(path, "w");
    bool ok = b != nullptr && BIO_puts(b, "x") == 1;
    BIO_free(b);
    b = BIO_new(BIO_s_file());
    ok = ok && b != nullptr && BIO_read_filename(b, path) == 1;
    BIO_free(b);
    // The name is removed only after its last use by name; the open descriptor still works for the
    // descriptor stage.
    unlink(path);
    b = BIO_new_fp(stdout, BIO_NO_CLOSE_FLAG);
    ok = ok && b != nullptr;
    BIO_free(b);
    // With BIO_CLOSE_FLAG the stream owns fd and closes it on free; when creation fails nobody
    // owns it, so it is closed here to keep the descriptor from leaking.
    b = BIO_new_fd(fd, BIO_CLOSE_FLAG);
    if (b == nullptr)
        close(fd);
    ok = ok && b != nullptr && BIO_write(b, "y", 1) == 1;
    BIO_free(b);
    b = BIO_new(BIO_s_null());
    ok = ok && b != nullptr;
    BIO_free(b);
    return ok;
}

bool chain_stages()
{
    // The filter's write forwards to the next stream, and its ctrl accepts every command, so push
    // and dup-related commands succeed.
    BIO_METH_TABLE *m = BIO_meth_new(0x90 | BIO_KIND_FILTER, "pass");
    if (m == nullptr)
        return false;
    BIO_meth_set_write_ex(
        m, [](BIO *b, const char *in, size_t n, size_t *w) { return BIO_write_ex(BIO_next(b), in, n, w); });
    BIO_meth_set_ctrl(m, [](BIO *, int, long, void *) -> long { return 1; });
    BIO *f = BIO_new(m);
    BIO *mem = BIO_new(BIO_s_mem());
    bool ok = f != nullptr && mem != nullptr;
    // A partial failure frees both streams and the table; BIO_free of a null stream returns 0.
    if (!ok) {
        BIO_free(f);
        BIO_free(mem);
        BIO_meth_free(m);
        return false;
    }
    BIO_push(f, mem);
    BIO *copy = BIO_dup_chain(f);
    // The copy has its own filter and memory stream, so the 4000 bytes reach the copied memory
    // stream, not mem.
    ok = copy != nullptr && BIO_printf(copy, "%s", std::string(4000, 'p').c_str()) == 4000;
    BIO_free_all(copy);
    BIO_free_all(f);
    // The table is freed last because every stream made from it must be gone first.
    BIO_meth_free(m);
    return ok;
}

bool printing_stages()
{
    BIO *b = BIO_new(BIO_s_mem());
    if (b == nullptr)
        return false;
    // An error record is built by hand so ERR_print_errors has something to write into b.
    ERR_new();
    ERR_set_debug("f.c", 1, "F");
    ERR_set_error(ERR_LIB_BIO, BIO_R_IN_USE, "%s", "data");
    ERR_print_errors(b);
    BIO_puts(b, "appended");
    ERR_add_error_mem_bio("\n", b);
    // BIO_dump of 20 bytes must write something, so its result is above 0.
    bool ok = BIO_dump(b, "0123456789abcdef0123", 20) > 0;
    BIO_METH_TABLE *core = kvd_bio_prov_init_bio_method();
    ok = ok && core != nullptr;
    BIO_meth_free(core);
    KVD_CORE_BIO *cb = kvd_core_bio_new_from_bio(b);
    ok = ok && cb != nullptr;
    kvd_core_bio_free(cb);
    BIO_free(b);
    return ok;
}

KVD_FRESH_BODY(bio_allocation_failures)
{
    // The failing allocator goes in before any stage runs; each stage then runs under
    // fail_every_allocation.
    KVD_CHECK(kvd_test::install_failing_allocator());
    for (auto stage : {memory_stages, file_stages, chain_stages, printing_stages}) {
        KVD_CHECK(kvd_test::fail_every_allocation([stage] {
            const bool ok = stage();
            // Errors and thread state left by one run are released before its result goes back, so
            // they do not carry into the next run.
            ERR_clear_error();
            KORVID_thread_stop();
            return ok ? 1 : 0;
        }));
    }
}

TEST(BioFresh, AllocationFailuresFailCleanly)
{
    // Runs the body registered above under the name bio_allocation_failures.
    EXPECT_TRUE(kvd_test::run_fresh("bio_allocation_failures"));
}

} // namespace
