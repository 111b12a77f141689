/*
 * The dispatch record of a core function table, as the stream code reads
 * it. The provider interface header, when it comes, defines the same
 * record; this one then goes.
 */
#ifndef KVD_BIO_DISPATCH_H
#define KVD_BIO_DISPATCH_H

#include "crypto/internal/bio.h"

struct kvd_dispatch_st {
    int function_id;
    void (*function)(void);
};

#endif
