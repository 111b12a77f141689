// SPDX-License-Identifier: Apache-2.0
/*
 * The terminal method: prompts on the controlling terminal, with echo off
 * for passphrases and the terminal always put back as it was.
 */
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/ui.h>

#include "crypto/internal/err.h"
#include "crypto/ui/ui_local.h"

namespace {

/*
 * The terminal is one per process: a session holds this lock from opener to
 * closer, and the signal handlers read the saved settings below.
 */
constinit pthread_mutex_t tty_lock = PTHREAD_MUTEX_INITIALIZER;
constinit FILE *tty_in = nullptr;
constinit FILE *tty_out = nullptr;
constinit bool is_a_tty = false;
constinit struct termios tty_orig = {};
constinit volatile sig_atomic_t intr_signal = 0;
constinit volatile sig_atomic_t echo_off = 0;
constinit volatile sig_atomic_t tty_fd = -1;

/* SIGINT cancels the prompt; the others end or stop the process, after the terminal is restored. */
constexpr int handled_signals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTERM, SIGHUP};
constexpr int handled_count = sizeof(handled_signals) / sizeof(handled_signals[0]);
constinit struct sigaction saved_actions[handled_count] = {};

constexpr int line_size = 1024;

void restore_dispositions()
{
    for (int i = 0; i < handled_count; i++)
        sigaction(handled_signals[i], &saved_actions[i], nullptr);
}

void record_signal(int sig)
{
    intr_signal = sig;
}

/* Only async-signal-safe calls: put the terminal and the dispositions back, then take the signal for real. */
void restore_and_raise(int sig)
{
    if (echo_off != 0 && tty_fd >= 0)
        tcsetattr(tty_fd, TCSANOW, &tty_orig);
    echo_off = 0;
    restore_dispositions();
    raise(sig);
}

void push_signals()
{
    intr_signal = 0;
    for (int i = 0; i < handled_count; i++) {
        struct sigaction sa = {};
        sigemptyset(&sa.sa_mask);
        /* No SA_RESTART: an interrupt must end the read. */
        sa.sa_flags = 0;
        sa.sa_handler = handled_signals[i] == SIGINT ? record_signal : restore_and_raise;
        sigaction(handled_signals[i], &sa, &saved_actions[i]);
    }
}

bool tty_set(const struct termios *t)
{
    return tcsetattr(fileno(tty_in), TCSANOW, t) == 0;
}

/* 1 with the reply recorded, 0 on failure, -1 when interrupted. */
int read_reply(UI *ui, UI_STRING *uis, bool echo, bool strip_nl)
{
    char result[line_size];
    int ok = 0;
    push_signals();
    if (!echo && is_a_tty) {
        struct termios t = tty_orig;
        t.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echo_off = 1;
        if (!tty_set(&t))
            goto done;
    }
    if (std::fgets(result, line_size - 1, tty_in) == nullptr || std::ferror(tty_in) != 0)
        goto done;
    if (char *nl = std::strchr(result, '\n'); nl != nullptr) {
        if (strip_nl)
            *nl = '\0';
    } else {
        /* Only the first characters of an overlong line count; the rest is read and dropped. */
        char rest[16];
        do {
            if (std::fgets(rest, sizeof(rest), tty_in) == nullptr)
                goto done;
        } while (std::strchr(rest, '\n') == nullptr);
        KORVID_cleanse(rest, sizeof(rest));
    }
    if (UI_set_result(ui, uis, result) >= 0)
        ok = 1;
done:
    if (intr_signal == SIGINT)
        ok = -1;
    if (!echo) {
        std::fputc('\n', tty_out);
        std::fflush(tty_out);
    }
    if (echo_off != 0) {
        if (!tty_set(&tty_orig))
            ok = 0;
        echo_off = 0;
    }
    restore_dispositions();
    KORVID_cleanse(result, sizeof(result));
    return ok;
}

int open_console(UI *)
{
    pthread_mutex_lock(&tty_lock);
    tty_in = std::fopen("/dev/tty", "r");
    if (tty_in == nullptr)
        tty_in = stdin;
    tty_out = std::fopen("/dev/tty", "w");
    if (tty_out == nullptr)
        tty_out = stderr;
    tty_fd = fileno(tty_in);
    is_a_tty = true;
    if (tcgetattr(fileno(tty_in), &tty_orig) == -1) {
        switch (errno) {
        case EPERM:
        case EIO:
        case ENXIO:
        case ENODEV:
        case EINVAL:
        case ENOTTY:
            /* Not a terminal (a pipe, a file): there is no echo to switch off. */
            is_a_tty = false;
            break;
        default:
            KVD_RAISE_DATA(ERR_LIB_UI, UI_R_UNKNOWN_TTYGET_ERRNO_VALUE, "errno=%d", errno);
            return 0;
        }
    }
    return 1;
}

int write_string(UI *, UI_STRING *uis)
{
    switch (UI_get_string_type(uis)) {
    case UIT_ERROR:
    case UIT_INFO:
        std::fputs(UI_get0_output_string(uis), tty_out);
        std::fflush(tty_out);
        break;
    default:
        break;
    }
    return 1;
}

int read_string(UI *ui, UI_STRING *uis)
{
    const bool echo = (UI_get_input_flags(uis) & UI_INPUT_FLAG_ECHO) != 0;
    switch (UI_get_string_type(uis)) {
    case UIT_BOOLEAN:
        std::fputs(UI_get0_output_string(uis), tty_out);
        std::fputs(UI_get0_action_string(uis), tty_out);
        std::fflush(tty_out);
        return read_reply(ui, uis, echo, false);
    case UIT_PROMPT:
        std::fputs(UI_get0_output_string(uis), tty_out);
        std::fflush(tty_out);
        return read_reply(ui, uis, echo, true);
    case UIT_VERIFY: {
        std::fprintf(tty_out, "Verifying - %s", UI_get0_output_string(uis));
        std::fflush(tty_out);
        const int r = read_reply(ui, uis, echo, true);
        if (r > 0 || !ui->verify_failed)
            return r;
        std::fputs("Verify failure\n", tty_out);
        std::fflush(tty_out);
        return 0;
    }
    default:
        return 1;
    }
}

int close_console(UI *)
{
    if (tty_in != stdin)
        std::fclose(tty_in);
    if (tty_out != stderr)
        std::fclose(tty_out);
    tty_in = tty_out = nullptr;
    tty_fd = -1;
    pthread_mutex_unlock(&tty_lock);
    return 1;
}

constinit UI_METH_TABLE ui_terminal = {
    const_cast<char *>("Korvid default user interface"),
    open_console,
    write_string,
    nullptr,
    read_string,
    close_console,
    nullptr,
    nullptr,
    nullptr,
    {nullptr, nullptr},
};

} // namespace

extern "C" {

KORVID_API UI_METH_TABLE *UI_Korvid(void)
{
    return &ui_terminal;
}

} // extern "C"
