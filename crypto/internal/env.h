// SPDX-License-Identifier: Apache-2.0
/*
 * What the library asks of its process: environment variables (refused in
 * set-uid processes) and the C library's texts for system errors.
 */
#ifndef KVD_INTERNAL_ENV_H
#define KVD_INTERNAL_ENV_H

#include <cstddef>

extern "C" {
/* getenv that refuses in set-uid processes. */
char *kvd_safe_getenv(const char *name);
/* 1 with buf holding the C library's text for err; 0 when len < 2 or there is none. */
int korvid_strerror_r(int err, char *buf, size_t buflen);
}

#endif
