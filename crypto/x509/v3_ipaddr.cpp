// SPDX-License-Identifier: Apache-2.0
/*
 * IP addresses of general names as text.
 */
#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/internal/err.h"
#include "crypto/x509/x509_local.h"

extern "C" char *kvd_ipaddr_to_asc(const unsigned char *p, int len)
{
    /* the longest text is eight groups of four digits and seven colons */
    char buf[40];
    if (len == 4) {
        BIO_snprintf(buf, sizeof(buf), "%d.%d.%d.%d", p[0], p[1], p[2], p[3]);
    } else if (len == 16) {
        char *out = buf;
        size_t remain = sizeof(buf);
        for (int i = 0; i < 8; i++, p += 2) {
            int n = BIO_snprintf(out, remain, i < 7 ? "%X:" : "%X", (p[0] << 8) | p[1]);
            if (n < 0)
                return nullptr;
            out += n;
            remain -= static_cast<size_t>(n);
        }
    } else {
        BIO_snprintf(buf, sizeof(buf), "<invalid length=%d>", len);
    }
    char *text = KORVID_strdup(buf);
    if (text == nullptr)
        KVD_RAISE(ERR_LIB_X509V3, ERR_R_MALLOC_FAILURE);
    return text;
}
