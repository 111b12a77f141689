// SPDX-License-Identifier: Apache-2.0
/*
 * The system-log stream: each write becomes one log message, its priority
 * named by a prefix of the text.
 */
#include <cstring>
#include <string_view>

#include <syslog.h>

#include <korvid/bio.h>
#include <korvid/crypto.h>
#include <korvid/err.h>

#include "crypto/bio/bio_local.h"
#include "crypto/internal/bio.h"
#include "crypto/internal/err.h"

namespace {

// Options for every openlog call in this file: LOG_PID adds the process id to each message, and
// LOG_CONS writes to the console when the log daemon cannot be reached.
constexpr int log_options = LOG_PID | LOG_CONS;

// One table entry: the leading text, trailing space included, and the syslog priority it selects.
struct Prefix {
    std::string_view text;
    int priority;
};

/* First match wins. */
constexpr Prefix prefixes[] = {
    {"PANIC ", LOG_EMERG},   {"EMERG ", LOG_EMERG},     {"EMR ", LOG_EMERG},    {"ALERT ", LOG_ALERT},
    {"ALR ", LOG_ALERT},     {"CRIT ", LOG_CRIT},       {"CRI ", LOG_CRIT},     {"ERROR ", LOG_ERR},
    {"ERR ", LOG_ERR},       {"WARNING ", LOG_WARNING}, {"WARN ", LOG_WARNING}, {"WAR ", LOG_WARNING},
    {"NOTICE ", LOG_NOTICE}, {"NOTE ", LOG_NOTICE},     {"NOT ", LOG_NOTICE},   {"INFO ", LOG_INFO},
    {"INF ", LOG_INFO},      {"DEBUG ", LOG_DEBUG},     {"DBG ", LOG_DEBUG},
};

// The log is opened at creation under the identity "application" with the daemon facility, so a
// write needs no setup first.
int log_new(BIO *b)
{
    b->init = 1;
    b->num = 0;
    b->ptr = nullptr;
    openlog("application", log_options, LOG_DAEMON);
    return 1;
}

// closelog acts on the process-wide log connection, not on this stream alone.
int log_free(BIO *)
{
    closelog();
    return 1;
}

// The input is copied into a NUL-terminated buffer because both the prefix match and syslog need a
// C string, so a NUL inside the input ends the message there. On success it returns inl, and the
// caller sees every byte as taken. Example: "WARN disk full" matches "WARN ", skip becomes 5, and
// "disk full" is logged at LOG_WARNING.
int log_write(BIO *, const char *in, int inl)
{
    auto *buf = static_cast<char *>(KORVID_malloc(static_cast<size_t>(inl) + 1));
    if (buf == nullptr) {
        KVD_RAISE(ERR_LIB_BIO, ERR_R_MALLOC_FAILURE);
        return 0;
    }
    std::memcpy(buf, in, static_cast<size_t>(inl));
    buf[inl] = '\0';
    size_t skip = 0;
    const int priority = kvd::bio_log_priority(buf, &skip);
    // The "%s" format prints any percent signs in the text as they are instead of reading them as
    // conversions.
    syslog(priority, "%s", buf + skip);
    KORVID_free(buf);
    return inl;
}

int log_puts(BIO *b, const char *str)
{
    return log_write(b, str, static_cast<int>(std::strlen(str)));
}

// BIO_CMD_SET reopens the log with ptr as the identity and num as the facility. Every command
// returns 0.
long log_ctrl(BIO *, int cmd, long num, void *ptr)
{
    if (cmd == BIO_CMD_SET) {
        closelog();
        openlog(static_cast<const char *>(ptr), log_options, static_cast<int>(num));
    }
    return 0;
}

constexpr BIO_METH_TABLE log_method = {
    BIO_TYPE_MEM, "syslog", bwrite_conv, log_write, nullptr,  nullptr,
    log_puts,     nullptr,  log_ctrl,    log_new,   log_free, nullptr,
};

} // namespace

// The match is case-sensitive and needs the trailing space. Example: "INFO x" gives LOG_INFO with
// a prefix of 5, while "info x" matches nothing and is logged whole at LOG_ERR.
int kvd::bio_log_priority(const char *text, size_t *prefix_len)
{
    const std::string_view t(text);
    for (const Prefix &p : prefixes) {
        if (t.starts_with(p.text)) {
            *prefix_len = p.text.size();
            return p.priority;
        }
    }
    *prefix_len = 0;
    return LOG_ERR;
}

extern "C" KORVID_API const BIO_METH_TABLE *BIO_s_log(void)
{
    return &log_method;
}
