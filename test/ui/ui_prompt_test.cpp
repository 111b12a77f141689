// SPDX-License-Identifier: Apache-2.0
/*
 * User prompts: the prompt list and reply rules through methods of our own,
 * the null method and the passphrase-callback wrapper, then the terminal
 * method on a pseudo-terminal (echo, verification, the line limit, and the
 * signals that cancel or end a prompt).
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/ui.h>

namespace {

/* The oldest queued error as "lib:reason" (its data to *data), removed; "" when none. */
std::string pop_error(std::string *data = nullptr)
{
    // Removes the oldest queued record. Its data is copied only when ERR_TXT_STRING marks it as
    // text. The result uses the same decimal "lib:reason" form as ui_err, so the two compare
    // directly.
    const char *d = nullptr;
    int flags = 0;
    const unsigned long e = ERR_get_error_all(nullptr, nullptr, nullptr, &d, &flags);
    if (e == 0)
        return "";
    if (data != nullptr)
        *data = (flags & ERR_TXT_STRING) != 0 ? d : "";
    return std::to_string(ERR_GET_LIB(e)) + ":" + std::to_string(ERR_GET_REASON(e));
}

std::string ui_err(int reason)
{
    return std::to_string(ERR_LIB_UI) + ":" + std::to_string(reason);
}

/* ---- Methods of our own -------------------------------------------------- */

/* Replies handed out in order by a scripted reader; what it was shown is kept. */
struct Script {
    // Replies are consumed in order from index next. shown collects "type:text|" for each string
    // written.
    std::vector<std::string> replies;
    size_t next = 0;
    std::string shown;
    bool check_result = true; /* a reader that ignores UI_set_result's answer when false */
};

// Logs the numeric string type with its text, so a test can check both order and kind, e.g.
// "4:info|1:pw:|".
int scripted_write(UI *ui, UI_STRING *uis)
{
    auto *s = static_cast<Script *>(UI_get0_user_data(ui));
    s->shown += std::to_string(UI_get_string_type(uis)) + ":" + UI_get0_output_string(uis) + "|";
    return 1;
}

// Only prompt, verify and boolean strings take a reply; other strings succeed without using one.
// Running out of replies returns -1.
int scripted_read(UI *ui, UI_STRING *uis)
{
    auto *s = static_cast<Script *>(UI_get0_user_data(ui));
    const enum UI_string_types t = UI_get_string_type(uis);
    if (t != UIT_PROMPT && t != UIT_VERIFY && t != UIT_BOOLEAN)
        return 1;
    if (s->next >= s->replies.size())
        return -1;
    const int r = UI_set_result(ui, uis, s->replies[s->next++].c_str());
    // A refused result becomes 0 unless check_result is false, in which case the reader reports
    // success anyway.
    return !s->check_result || r >= 0 ? 1 : 0;
}

// The member initialiser creates the method before the constructor body sets the writer and
// reader. Declared first in each test, it is destroyed after the UIs that use it.
struct Scripted_method {
    UI_METH_TABLE *m = UI_create_method("scripted");
    Scripted_method()
    {
        UI_method_set_writer(m, scripted_write);
        UI_method_set_reader(m, scripted_read);
    }
    ~Scripted_method() { UI_destroy_method(m); }
};

TEST(UiPrompts, ConstructPrompt)
{
    UI *ui = UI_new_method(UI_null());
    // The description and object name are wrapped as "Enter … for …:". A null description gives
    // null.
    char *p = UI_construct_prompt(ui, "pass phrase", "key.pem");
    EXPECT_STREQ(p, "Enter pass phrase for key.pem:");
    KORVID_free(p);
    p = UI_construct_prompt(ui, "pass phrase", nullptr);
    EXPECT_STREQ(p, "Enter pass phrase:");
    KORVID_free(p);
    EXPECT_EQ(UI_construct_prompt(ui, nullptr, "x"), nullptr);
    UI_free(ui);
}

TEST(UiPrompts, RepliesThroughACustomMethod)
{
    Scripted_method sm;
    EXPECT_EQ(UI_method_get_reader(sm.m), scripted_read);
    EXPECT_EQ(UI_method_get_flusher(sm.m), nullptr);
    // Setting a reader on a null method returns -1.
    EXPECT_EQ(UI_method_set_reader(nullptr, scripted_read), -1);
    Script s;
    s.replies = {"hunter22", "hunter22", "Yes please"};
    UI *ui = UI_new_method(sm.m);
    UI_add_user_data(ui, &s);
    char pw[32], again[32], yn[2];
    EXPECT_EQ(UI_add_info_string(ui, "info"), 1);
    // Each add returns the running count of strings. The count minus one is the string's index, so
    // index 1 is pw and index 3 is the boolean.
    EXPECT_EQ(UI_add_input_string(ui, "pw:", 0, pw, 4, 20), 2);
    EXPECT_EQ(UI_dup_verify_string(ui, "again:", 0, again, 4, 20, pw), 3);
    EXPECT_EQ(UI_add_input_boolean(ui, "go?", " [y/n] ", "yY", "nN", 0, yn), 4);
    EXPECT_EQ(UI_process(ui), 0);
    EXPECT_EQ(s.shown, "4:info|1:pw:|2:again:|3:go?|");
    EXPECT_STREQ(UI_get0_result(ui, 1), "hunter22");
    EXPECT_EQ(UI_get_result_length(ui, 1), 8);
    EXPECT_STREQ(UI_get0_result(ui, 2), "hunter22");
    EXPECT_EQ(UI_get0_result(ui, 3), nullptr) << "a boolean has no string result";
    EXPECT_EQ(UI_get0_result(ui, 0), nullptr);
    EXPECT_EQ(yn[0], 'y');
    EXPECT_EQ(UI_get0_result(ui, 4), nullptr);
    // Index 4 is past the four strings, and -1 is below zero. Each raises its own error.
    EXPECT_EQ(pop_error(), ui_err(UI_R_INDEX_TOO_LARGE));
    EXPECT_EQ(UI_get_result_length(ui, -1), -1);
    EXPECT_EQ(pop_error(), ui_err(UI_R_INDEX_TOO_SMALL));
    UI_free(ui);
}

TEST(UiPrompts, BooleanAnswers)
{
    Scripted_method sm;
    const struct {
        const char *reply, *want;
    } cases[] = {{"Yes", "y"}, {"no", "n"}, {"  N", "n"}, {"what", ""}, {"", ""}, {"xyz", "y"}};
    for (const auto &c : cases) {
        Script s;
        s.replies = {c.reply};
        UI *ui = UI_new_method(sm.m);
        UI_add_user_data(ui, &s);
        char yn[2] = "?";
        ASSERT_EQ(UI_add_input_boolean(ui, "go?", "", "yY", "nN", 0, yn), 1);
        EXPECT_EQ(UI_process(ui), 0);
        EXPECT_STREQ(yn, c.want) << c.reply;
        UI_free(ui);
    }
    UI *ui = UI_new_method(sm.m);
    char yn[2];
    // "yn" and "nN" share 'n'. The string is still added, but an error is queued.
    EXPECT_EQ(UI_add_input_boolean(ui, "go?", "", "yn", "nN", 0, yn), 1) << "still added";
    EXPECT_EQ(pop_error(), ui_err(UI_R_COMMON_OK_AND_CANCEL_CHARACTERS));
    EXPECT_LT(UI_add_input_boolean(ui, "go?", "", nullptr, "n", 0, yn), 0);
    EXPECT_EQ(pop_error(), ui_err(ERR_R_PASSED_NULL_PARAMETER));
    UI_free(ui);
    ERR_clear_error();
}

TEST(UiPrompts, LengthChecks)
{
    Scripted_method sm;
    const struct {
        const char *reply;
        int reason;
    } cases[] = {{"abc", UI_R_RESULT_TOO_SMALL}, {"abcdefghi", UI_R_RESULT_TOO_LARGE}};
    for (const auto &c : cases) {
        Script s;
        s.replies = {c.reply};
        UI *ui = UI_new_method(sm.m);
        UI_add_user_data(ui, &s);
        char buf[16];
        ASSERT_EQ(UI_add_input_string(ui, "pw:", 0, buf, 4, 8), 1);
        EXPECT_EQ(UI_process(ui), -1);
        std::string data;
        // The length error comes first with its text, then the processing error.
        EXPECT_EQ(pop_error(&data), ui_err(c.reason));
        EXPECT_EQ(data, "You must type in 4 to 8 characters");
        EXPECT_EQ(pop_error(&data), ui_err(UI_R_PROCESSING_ERROR));
        EXPECT_EQ(data, "while reading strings");
        EXPECT_EQ(UI_ctrl(ui, UI_CTRL_IS_REDOABLE, 0, nullptr, nullptr), 1);
        UI_free(ui);
    }
    UI *ui = UI_new_method(sm.m);
    EXPECT_EQ(UI_add_input_string(ui, "pw:", 0, nullptr, 0, 8), -1);
    EXPECT_EQ(pop_error(), ui_err(UI_R_NO_RESULT_BUFFER));
    EXPECT_EQ(UI_ctrl(ui, 99, 0, nullptr, nullptr), -1);
    EXPECT_EQ(pop_error(), ui_err(UI_R_UNKNOWN_CONTROL_COMMAND));
    // Each call answers with the setting before it: 0 first, then the 1 just set.
    EXPECT_EQ(UI_ctrl(ui, UI_CTRL_PRINT_ERRORS, 1, nullptr, nullptr), 0);
    EXPECT_EQ(UI_ctrl(ui, UI_CTRL_PRINT_ERRORS, 0, nullptr, nullptr), 1);
    UI_free(ui);
}

TEST(UiPrompts, VerifyMismatchFailsForEveryMethod)
{
    Scripted_method sm;
    // Covers four cases. A mismatch or empty second reply must fail UI_process even when the
    // reader reports success regardless of UI_set_result.
    for (bool reader_checks : {true, false}) {
        for (const char *second : {"other", ""}) {
            Script s;
            s.replies = {"secret", second};
            s.check_result = reader_checks;
            UI *ui = UI_new_method(sm.m);
            UI_add_user_data(ui, &s);
            char pw[16], again[16];
            UI_add_input_string(ui, "pw:", 0, pw, 0, 15);
            UI_add_verify_string(ui, "pw:", 0, again, 0, 15, pw);
            EXPECT_EQ(UI_process(ui), -1) << second << (reader_checks ? "" : " (reader ignores the answer)");
            std::string data, e, last;
            // Drains the whole queue and keeps only the last record, which must be the processing
            // error.
            while (!(e = pop_error(&data)).empty())
                last = e + " " + data;
            EXPECT_EQ(last, ui_err(UI_R_PROCESSING_ERROR) + " while reading strings");
            UI_free(ui);
        }
    }
}

TEST(UiPrompts, NullMethodFillsNothing)
{
    // The null method succeeds without writing any result buffer.
    UI *ui = UI_new_method(UI_null());
    char pw[8] = "unset", again[8] = "unset", yn[2] = "?";
    UI_add_input_string(ui, "pw:", 0, pw, 0, 7);
    UI_add_verify_string(ui, "pw:", 0, again, 0, 7, pw);
    UI_add_input_boolean(ui, "go?", "", "y", "n", 0, yn);
    UI_add_error_string(ui, "error line");
    EXPECT_EQ(UI_process(ui), 0);
    EXPECT_STREQ(pw, "unset");
    EXPECT_STREQ(again, "unset");
    EXPECT_STREQ(yn, "?");
    UI_free(ui);
}

// Each call consumes the front reply and copies at most size bytes of it. An empty list or an
// empty reply returns 0.
int counting_cb(char *buf, int size, int rwflag, void *u)
{
    auto *replies = static_cast<std::vector<std::string> *>(u);
    if (replies->empty())
        return 0;
    const std::string r = replies->front();
    replies->erase(replies->begin());
    // rwflag must be the 1 given when the callback was wrapped.
    EXPECT_EQ(rwflag, 1);
    const int n = std::min(size, static_cast<int>(r.size()));
    std::memcpy(buf, r.data(), static_cast<size_t>(n));
    return n;
}

TEST(UiPrompts, PemCallbackWrapper)
{
    UI_METH_TABLE *m = UI_UTIL_wrap_read_pem_callback(counting_cb, 1);
    ASSERT_NE(m, nullptr);
    const struct {
        std::vector<std::string> replies;
        bool verify;
        int want;
    } cases[] = {
        {{"passw0rd"}, false, 0},
        {{"passw0rd", "passw0rd"}, true, 0},
        {{"passw0rd", "passw1rd"}, true, -1},
        {{"passw0rd", ""}, true, -1},
        {{"passw0rd"}, true, -1}, /* the callback gives nothing the second time */
        {{""}, false, -1},
    };
    for (const auto &c : cases) {
        std::vector<std::string> replies = c.replies;
        UI *ui = UI_new_method(m);
        UI_add_user_data(ui, &replies);
        // pw starts empty and is checked only in the cases expected to succeed.
        char pw[32] = "", again[32];
        UI_add_input_string(ui, "pw:", 0, pw, 1, 31);
        if (c.verify)
            UI_add_verify_string(ui, "pw:", 0, again, 1, 31, pw);
        EXPECT_EQ(UI_process(ui), c.want) << c.replies.size() << " " << c.verify;
        if (c.want == 0) {
            EXPECT_STREQ(pw, "passw0rd");
        }
        ERR_clear_error();
        UI_free(ui);
    }
    UI_destroy_method(m);
}

/* ---- The terminal method on a pseudo-terminal ----------------------------- */

struct Pty {
    // The slave is opened with O_NOCTTY, so the test process does not take the pty as its own
    // controlling terminal.
    int master = -1;
    int slave = -1; /* kept open here so its settings can be read from outside */
    std::string name;
    pid_t child = -1;

    // If any step fails, slave stays -1, which every test checks first.
    Pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        name = ptsname(master);
        slave = open(name.c_str(), O_RDWR | O_NOCTTY);
    }
    // A child still running, for example after a failed assertion, is killed and reaped before the
    // descriptors close.
    ~Pty()
    {
        if (child > 0) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        close(master);
        close(slave);
    }

    /* Runs body in a child whose controlling terminal is this one; it exits with body's result. */
    void run(const std::function<int()> &body)
    {
        // The parent returns at once with the child's pid.
        child = fork();
        if (child != 0)
            return;
        // setsid plus TIOCSCTTY makes this pty the child's controlling terminal. stdio is flushed
        // because _exit skips that flush. Exit code 100 marks a failed open.
        setsid();
        const int fd = open(name.c_str(), O_RDWR);
        ioctl(fd, TIOCSCTTY, 0);
        std::fflush(nullptr);
        _exit(fd < 0 ? 100 : body());
    }

    bool echo_is_on() const
    {
        struct termios t;
        return tcgetattr(slave, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

    /* Waits until the child has switched echo off (true) or 5 seconds pass. */
    bool wait_echo_off() const
    {
        // 500 × 10 ms gives the 5 seconds.
        for (int i = 0; i < 500; i++) {
            if (!echo_is_on())
                return true;
            usleep(10000);
        }
        return false;
    }

    /* Everything the child wrote that arrives within ms milliseconds of quiet. */
    std::string output(int ms = 200) const
    {
        std::string out;
        char buf[4096];
        struct pollfd p = {master, POLLIN, 0};
        // Keeps reading while data arrives within ms. A quiet period, end of file or a read error
        // stops it.
        while (poll(&p, 1, ms) > 0) {
            const ssize_t n = read(master, buf, sizeof(buf));
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }

    /* Waits for text to appear in the output; returns all seen so far. */
    std::string wait_for(const std::string &text) const
    {
        std::string seen;
        // At most 50 × 100 ms, about 5 seconds. Whatever was seen is returned even if text never
        // appeared.
        for (int i = 0; i < 50 && seen.find(text) == std::string::npos; i++)
            seen += output(100);
        return seen;
    }

    void type(const std::string &s) const
    {
        ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }

    /* The child's exit status, or 1000 + signal when a signal ended it. */
    int finish()
    {
        int status = 0;
        waitpid(child, &status, 0);
        child = -1;
        // For example, SIGTERM (15) gives 1015.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }
};

/* One passphrase prompt on the terminal: UI_process's result. */
int ask_passphrase()
{
    char buf[64];
    UI *ui = UI_new();
    UI_add_input_string(ui, "pw: ", 0, buf, 0, 63);
    const int r = UI_process(ui);
    UI_free(ui);
    return r;
}

// The last argument asks for the phrase twice. Typing only after echo is off keeps the terminal
// from echoing it, so "sesame" must never appear, and echo must be back on after exit.
TEST(UiTerminal, PassphraseWithEchoOffThenRestored)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    ASSERT_TRUE(pty.echo_is_on());
    pty.run([] {
        char buf[64];
        if (UI_UTIL_read_pw_string(buf, sizeof(buf), "Phrase: ", 1) != 0)
            return 1;
        return std::strcmp(buf, "open sesame") == 0 ? 0 : 2;
    });
    ASSERT_TRUE(pty.wait_echo_off());
    std::string out = pty.wait_for("Phrase: ");
    pty.type("open sesame\n");
    out += pty.wait_for("Verifying - Phrase: ");
    ASSERT_TRUE(pty.wait_echo_off());
    pty.type("open sesame\n");
    EXPECT_EQ(pty.finish(), 0);
    out += pty.output();
    EXPECT_EQ(out.find("sesame"), std::string::npos) << "the passphrase was echoed: " << out;
    EXPECT_NE(out.find("Verifying - Phrase: "), std::string::npos);
    EXPECT_TRUE(pty.echo_is_on()) << "the terminal settings were not restored";
}

TEST(UiTerminal, VerifyMismatchAndLineLimit)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pty.run([] {
        char buf[64], again[64];
        UI *ui = UI_new();
        UI_add_input_string(ui, "pw: ", 0, buf, 0, 63);
        UI_add_verify_string(ui, "pw: ", 0, again, 0, 63, buf);
        const int r = UI_process(ui);
        UI_free(ui);
        // A verification mismatch must make UI_process return -1. The child then prompts again on
        // the same terminal.
        if (r != -1)
            return 1;
        /* A line longer than the reader takes counts by its first 1022 characters. */
        static char big[2048];
        ui = UI_new();
        UI_add_input_string(ui, "long: ", 0, big, 0, 2000);
        const int r2 = UI_process(ui);
        const int len = UI_get_result_length(ui, 0);
        UI_free(ui);
        return r2 == 0 && len == 1022 && std::strspn(big, "x") == 1022 ? 0 : 2;
    });
    ASSERT_TRUE(pty.wait_echo_off());
    pty.type("first\n");
    pty.wait_for("Verifying - ");
    ASSERT_TRUE(pty.wait_echo_off());
    pty.type("second\n");
    /* The terminal turns each line end into a carriage return and a line feed. */
    const std::string out = pty.wait_for("long: ");
    // "Verify failure" must come straight before the next prompt.
    EXPECT_NE(out.find("Verify failure\r\nlong: "), std::string::npos) << out;
    ASSERT_TRUE(pty.wait_echo_off());
    /* Canonical input holds at most 4095 characters a line; 1500 is well inside. */
    pty.type(std::string(1500, 'x') + "\n");
    EXPECT_EQ(pty.finish(), 0);
    EXPECT_TRUE(pty.echo_is_on());
}

TEST(UiTerminal, BooleanEchoesAndKeepsTheAnswer)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pty.run([] {
        char yn[2];
        UI *ui = UI_new();
        UI_add_info_string(ui, "About to proceed\n");
        // With UI_INPUT_FLAG_ECHO the typed answer shows. "No" must set 'n'.
        UI_add_input_boolean(ui, "Proceed?", " [y/n]: ", "yY", "nN", UI_INPUT_FLAG_ECHO, yn);
        const int r = UI_process(ui);
        UI_free(ui);
        return r == 0 && yn[0] == 'n' ? 0 : 1;
    });
    const std::string out = pty.wait_for("Proceed? [y/n]: ");
    // The info string's "\n" arrives as "\r\n".
    EXPECT_NE(out.find("About to proceed\r\n"), std::string::npos);
    pty.type("No\n");
    EXPECT_NE(pty.wait_for("No").find("No"), std::string::npos) << "an echoed answer shows";
    EXPECT_EQ(pty.finish(), 0);
}

TEST(UiTerminal, InterruptCancelsAndRestores)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pty.run([] {
        const int r = ask_passphrase();
        /* The interrupt handler is gone again: SIGINT has its old disposition. */
        struct sigaction sa;
        sigaction(SIGINT, nullptr, &sa);
        // Interrupting the prompt must give UI_process -2 and leave SIGINT at its default.
        return r == -2 && sa.sa_handler == SIG_DFL ? 0 : 1;
    });
    ASSERT_TRUE(pty.wait_echo_off());
    // Sent only after echo is off, so the prompt is in progress.
    kill(pty.child, SIGINT);
    EXPECT_EQ(pty.finish(), 0);
    EXPECT_TRUE(pty.echo_is_on());
}

TEST(UiTerminal, TerminationRestoresTheTerminalAndIsTakenAgain)
{
    // Each signal must still kill the child, giving 1000 + sig, with echo restored. Exit code 3
    // would mean the prompt returned instead.
    for (int sig : {SIGTERM, SIGQUIT}) {
        Pty pty;
        ASSERT_GE(pty.slave, 0);
        pty.run([] {
            /* No core file for the quit. */
            const struct rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            // Resets SIGQUIT to its default so the quit ends the child even if an ignored
            // disposition was inherited through fork.
            signal(SIGQUIT, SIG_DFL);
            ask_passphrase();
            return 3;
        });
        ASSERT_TRUE(pty.wait_echo_off());
        kill(pty.child, sig);
        EXPECT_EQ(pty.finish(), 1000 + sig);
        EXPECT_TRUE(pty.echo_is_on()) << sig;
    }
}

TEST(UiTerminal, FaultSignalsAreNotHooked)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pty.run([] {
        // If the prompt had replaced this handler, the exit status would not be 42.
        struct sigaction sa = {};
        sa.sa_handler = [](int) { _exit(42); };
        sigaction(SIGSEGV, &sa, nullptr);
        ask_passphrase();
        return 3;
    });
    ASSERT_TRUE(pty.wait_echo_off());
    kill(pty.child, SIGSEGV);
    EXPECT_EQ(pty.finish(), 42) << "the application's own fault handler must run";
}

TEST(UiTerminal, EvpPassphraseMinimum)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    pty.run([] {
        char buf[32];
        EVP_set_pw_prompt("Stored prompt:");
        // The null prompt makes it show the stored one. "abc" is under the minimum of 4, so the
        // call must fail with RESULT_TOO_SMALL on top of the queue.
        const int r = EVP_read_pw_string_min(buf, 4, sizeof(buf) - 1, nullptr, 0);
        return r == -1 && ERR_GET_REASON(ERR_peek_error()) == UI_R_RESULT_TOO_SMALL ? 0 : 1;
    });
    pty.wait_for("Stored prompt:");
    ASSERT_TRUE(pty.wait_echo_off());
    pty.type("abc\n");
    EXPECT_EQ(pty.finish(), 0);
}

} // namespace
