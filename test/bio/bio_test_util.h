// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers shared by the stream suites.
 */
#ifndef KORVID_TEST_BIO_UTIL_H
#define KORVID_TEST_BIO_UTIL_H

#include <cstdio>
#include <string>

#include <korvid/bio.h>
#include <korvid/err.h>

namespace bio_test {

/* Everything a memory stream holds, unread. */
inline std::string contents(BIO *mem)
{
    char *p = nullptr;
    long n = BIO_get_mem_data(mem, &p);
    return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string();
}

/* What a C stream holds from its start, and closes it. */
inline std::string drain_and_close(FILE *f)
{
    std::string out;
    std::rewind(f);
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

/* The oldest queued error as "lib:reason", removed; "" when the queue is empty. */
inline std::string pop_error(std::string *data = nullptr)
{
    const char *d = nullptr;
    int flags = 0;
    unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &d, &flags);
    if (e == 0)
        return "";
    if (data != nullptr)
        *data = (flags & ERR_TXT_STRING) != 0 ? d : "";
    return std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e));
}

inline std::string err(int lib, int reason)
{
    return std::to_string(lib) + ":" + std::to_string(reason);
}

} // namespace bio_test

#endif
