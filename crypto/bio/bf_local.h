// SPDX-License-Identifier: Apache-2.0
/*
 * Pieces every filter stream shares.
 */
#ifndef KVD_BIO_BF_LOCAL_H
#define KVD_BIO_BF_LOCAL_H

#include <korvid/bio.h>

namespace kvd {

/*
 * Hands a command to the next stream (0 without one). A connect is a read or
 * write in disguise: its retry state is carried back up so the caller sees it here.
 */
long bio_filter_pass_ctrl(BIO *b, int cmd, long num, void *ptr);
long bio_filter_callback_ctrl(BIO *b, int cmd, BIO_info_cb *fp);
/* Passes a flush on to the next stream and carries its retry state back. */
long bio_filter_flush_next(BIO *b);

/*
 * A filter's buffered output, data[*off, *end): write_out sends it to the next
 * stream (1 when all went, both indexes reset; else the next stream's result,
 * its retry state copied); serve hands up to outl bytes to a reader.
 */
int bio_filter_write_out(BIO *b, const unsigned char *data, int *off, int *end);
int bio_filter_serve(const unsigned char *data, int *off, int *end, char *out, int outl);

} // namespace kvd

#endif
