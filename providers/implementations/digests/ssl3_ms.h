// SPDX-License-Identifier: Apache-2.0
/*
 * The "ssl3-ms" parameter of SHA-1 and MD5-SHA1: an octet string goes to the
 * digest's SSLv3 master-secret control; a parameter of another type is not
 * this one and is ignored.
 */
#ifndef KVD_PROVIDERS_SSL3_MS_H
#define KVD_PROVIDERS_SSL3_MS_H

#include <climits>

#include <korvid/core_names.h>
#include <korvid/params.h>

namespace kvd::prov {

inline constexpr KVD_PARAM ssl3_ms_settable[] = {
    KVD_PARAM_octet_string(KVD_DIGEST_PARAM_SSL3_MS, nullptr, 0),
    KVD_PARAM_END,
};

template <class Ctrl>
int apply_ssl3_ms(const KVD_PARAM params[], Ctrl ctrl)
{
    const KVD_PARAM *p = KVD_PARAM_locate_const(params, KVD_DIGEST_PARAM_SSL3_MS);
    if (p == nullptr || p->data_type != KVD_PARAM_OCTET_STRING)
        return 1;
    if (p->data_size > INT_MAX)
        return 0;
    return ctrl(static_cast<int>(p->data_size), p->data) > 0;
}

} // namespace kvd::prov

#endif
