// SPDX-License-Identifier: Apache-2.0
/*
 * Waiting for a stream until a deadline, and connecting with retries.
 */
#include <cerrno>
#include <ctime>

#include <korvid/bio.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/internal/err.h"

namespace {

// Splits the delay into whole seconds and nanoseconds; for example 1500 ms becomes 1 s plus
// 500000000 ns.
void nap(unsigned int milliseconds)
{
    struct timespec ts = {static_cast<time_t>(milliseconds / 1000),
                          static_cast<long>(milliseconds % 1000) * 1000000L};
    // nanosleep writes the unslept remainder back into ts, so an interruption by a signal resumes
    // with only the time that is left instead of restarting the full nap.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// Returns 1 after waiting or when there is no deadline, 0 when the deadline has already passed, or
// BIO_socket_wait's result for a stream that has a descriptor.
int bio_wait(BIO *bio, time_t max_time, unsigned int nap_milliseconds)
{
    if (max_time == 0)
        return 1;
    int fd = -1;
    // A stream with a usable descriptor waits on the socket itself: for readability if the last
    // operation wanted to read, for writability otherwise.
    if (BIO_get_fd(bio, &fd) >= 0 && fd >= 0)
        return BIO_socket_wait(fd, BIO_should_read(bio) != 0, max_time);
    const time_t now = std::time(nullptr);
    if (max_time < now)
        return 0;
    // Clamps the nap to the time left. Example: now 100, max_time 102, nap 5000: left is 2, 2000 <
    // 5000, so the nap shrinks to 2000 ms. When left is 0 the deadline falls in the current second
    // and the nap is capped at one second.
    const time_t left = max_time - now;
    if (left == 0) {
        if (nap_milliseconds > 1000)
            nap_milliseconds = 1000;
    } else if (static_cast<unsigned long>(left) * 1000 < nap_milliseconds) {
        nap_milliseconds = static_cast<unsigned int>(left) * 1000;
    }
    nap(nap_milliseconds);
    return 1;
}

} // namespace

extern "C" {

KORVID_API int BIO_wait(BIO *bio, time_t max_time, unsigned int nap_milliseconds)
{
    const int rv = bio_wait(bio, max_time, nap_milliseconds);
    // A result of 0 is reported as a timeout and a negative one as a transfer error; a positive
    // result raises nothing.
    if (rv <= 0)
        KVD_RAISE(ERR_LIB_BIO, rv == 0 ? BIO_R_TRANSFER_TIMEOUT : BIO_R_TRANSFER_ERROR);
    return rv;
}

KORVID_API int BIO_do_connect_retry(BIO *bio, int timeout, int nap_milliseconds)
{
    if (bio == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_PASSED_NULL_PARAMETER);
        return -1;
    }
    // A positive timeout gives an absolute deadline; zero or negative gives 0, which bio_wait
    // treats as no deadline.
    const time_t max_time = timeout > 0 ? std::time(nullptr) + timeout : 0;
    // A negative nap selects the default of 100 ms.
    if (nap_milliseconds < 0)
        nap_milliseconds = 100;
    // Non-blocking mode is used only with a timeout, so each attempt returns promptly and the loop
    // can pace itself against the deadline.
    BIO_set_nbio(bio, timeout > 0 ? 1 : 0);

    for (;;) {
        // The mark lets a failed attempt's errors be discarded before the next try while still
        // keeping them on the final failure.
        ERR_set_mark();
        int rv = static_cast<int>(BIO_do_connect(bio));
        if (rv > 0) {
            ERR_clear_last_mark();
            return rv;
        }
        const unsigned long err = ERR_peek_last_error();
        const int reason = ERR_GET_REASON(err);
        bool retry = BIO_should_retry(bio) != 0;
        /* Failures that a fresh attempt may cure: start the connection over. */
        if (ERR_GET_LIB(err) == ERR_LIB_BIO
            && (reason == BIO_R_CONNECT_ERROR || reason == BIO_R_NBIO_CONNECT_ERROR
                || reason == ERR_R_SYS_LIB)) {
            // Resetting returns the stream to its starting state, so the next BIO_do_connect
            // begins the connection again.
            BIO_reset(bio);
            retry = true;
        }
        // A negative timeout disables retrying entirely. Clearing the mark rather than popping it
        // keeps the queued errors for the caller.
        if (timeout < 0 || !retry) {
            ERR_clear_last_mark();
            // Guarantees that at least one error is queued when the attempt left none.
            if (err == 0)
                KVD_RAISE(ERR_LIB_BIO, BIO_R_CONNECT_ERROR);
            return -1;
        }
        // Drops this attempt's errors before retrying.
        ERR_pop_to_mark();
        // With no deadline the next attempt follows at once, without a nap.
        rv = max_time != 0 ? bio_wait(bio, max_time, static_cast<unsigned int>(nap_milliseconds)) : 1;
        if (rv <= 0) {
            KVD_RAISE(ERR_LIB_BIO, rv == 0 ? BIO_R_CONNECT_TIMEOUT : BIO_R_CONNECT_ERROR);
            return rv;
        }
    }
}

} // extern "C"
