// SPDX-License-Identifier: Apache-2.0
/*
 * The hash table's statistics printers: to a stream, or to a C stream
 * wrapped in a file stream that leaves it open.
 */
#include <cstdio>

#include <korvid/bio.h>
#include <korvid/lhash.h>

#include "crypto/lhash/lhash_local.h"

namespace {

void print_to_file(const KORVID_LH *lh, FILE *fp, void (*print)(const KORVID_LH *, BIO *))
{
    BIO *bp = BIO_new_fp(fp, BIO_NO_CLOSE_FLAG);
    if (bp == nullptr)
        return;
    print(lh, bp);
    BIO_free(bp);
}

} // namespace

extern "C" {

KORVID_API void KORVID_LH_stats_bio(const KORVID_LH *lh, BIO *out)
{
    kvd::lh_print_stats(lh, out);
}

KORVID_API void KORVID_LH_node_stats_bio(const KORVID_LH *lh, BIO *out)
{
    kvd::lh_print_node_stats(lh, out);
}

KORVID_API void KORVID_LH_node_usage_stats_bio(const KORVID_LH *lh, BIO *out)
{
    kvd::lh_print_node_usage_stats(lh, out);
}

KORVID_API void KORVID_LH_stats(const KORVID_LH *lh, FILE *fp)
{
    print_to_file(lh, fp, kvd::lh_print_stats);
}

KORVID_API void KORVID_LH_node_stats(const KORVID_LH *lh, FILE *fp)
{
    print_to_file(lh, fp, kvd::lh_print_node_stats);
}

KORVID_API void KORVID_LH_node_usage_stats(const KORVID_LH *lh, FILE *fp)
{
    print_to_file(lh, fp, kvd::lh_print_node_usage_stats);
}

} // extern "C"
