// SPDX-License-Identifier: Apache-2.0
/*
 * The hash table's statistics lines, for the printers in lh_stats_bio.cpp.
 */
#ifndef KVD_LHASH_LOCAL_H
#define KVD_LHASH_LOCAL_H

#include <korvid/bio.h>
#include <korvid/lhash.h>

namespace kvd {
void lh_print_stats(const KORVID_LH *lh, BIO *out);
void lh_print_node_stats(const KORVID_LH *lh, BIO *out);
void lh_print_node_usage_stats(const KORVID_LH *lh, BIO *out);
}

#endif
