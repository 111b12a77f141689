// SPDX-License-Identifier: Apache-2.0
/*
 * The thread identifier that starts each printed error line: the single-threaded
 * build has only thread 0; the threaded build prints the calling thread's own
 * identifier, its bytes in memory order as hex.
 */
#ifndef KORVID_TEST_SUPPORT_THREAD_ID_H
#define KORVID_TEST_SUPPORT_THREAD_ID_H

#include <cstdio>
#include <string>

#include <korvid/crypto.h>

namespace kvd_test {

inline std::string err_thread_id()
{
#if KORVID_THREADS
    CRYPTO_THREAD_ID id = CRYPTO_THREAD_get_current_id();
    const auto *b = reinterpret_cast<const unsigned char *>(&id);
    char text[9];
    std::snprintf(text, sizeof(text), "%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
    return text;
#else
    return "00000000";
#endif
}

} // namespace kvd_test

#endif
