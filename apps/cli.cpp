// SPDX-License-Identifier: Apache-2.0
/*
 * What every command shares: the option parser, the usage text and manual
 * page made from the same option table, error reporting and input opening.
 */
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>

#include "apps.h"

namespace korvid_app {

namespace {

// These shared options follow each command's own options in the help text, the manual page and
// option lookup. parse_args handles -help and -verbose itself and stores -out and -provider in
// Args like the command's own options.
const Option common_options[] = {
    {opt_out, "-out", nullptr, "FILE", "write the output to FILE instead of standard output"},
    {opt_provider, "-provider", nullptr, "NAME",
     "load this provider first (repeatable; name \"default\" too when it is wanted)"},
    {opt_verbose, "-verbose", nullptr, nullptr, "show library errors with their source file and line"},
    {opt_help, "-help", "-h", nullptr, "print this help and exit"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// parse_args sets this on -verbose and fail_with_errors reads it. Once set, it stays set for the
// rest of the process.
bool verbose_errors;

// This is declared ahead because shown_for uses it before its definition.
bool same_spelling(const char *a, const char *b);

/* A command's own option of the same spelling replaces a shared one (enc writes its -out itself). */
bool shown_for(const Command &cmd, const Option &o)
{
    // -provider is hidden, and is also unknown to the parser, for commands that do not take
    // providers.
    if (o.id == opt_provider && !cmd.uses_providers)
        return false;
    for (const Option *own = cmd.options; own->spelling != nullptr; own++)
        if (same_spelling(own->spelling, o.spelling))
            return false;
    return true;
}

/* Calls fn for every option the command takes: its own, then the shared ones. */
template <typename Fn>
void for_each_option(const Command &cmd, Fn fn)
{
    // The command's own options come first, so find_option prefers one of them when an alias
    // matches a shared spelling.
    for (const Option *o = cmd.options; o->spelling != nullptr; o++)
        fn(*o);
    for (const Option *o = common_options; o->spelling != nullptr; o++)
        if (shown_for(cmd, *o))
            fn(*o);
}

// At most two dashes are stripped. "-in" and "--in" both give "in", while "---in" gives "-in".
const char *undashed(const char *s)
{
    if (*s == '-')
        s++;
    if (*s == '-')
        s++;
    return s;
}

bool same_spelling(const char *a, const char *b)
{
    return std::strcmp(undashed(a), undashed(b)) == 0;
}

// The match is on the exact length. With name "in=x" and len 2, this matches "-in" but not
// "-inform". A null alias never matches.
bool spelled(const char *spelling, const char *name, size_t len)
{
    if (spelling == nullptr)
        return false;
    const char *bare = undashed(spelling);
    return std::strlen(bare) == len && std::strncmp(bare, name, len) == 0;
}

const Option *find_option(const Command &cmd, const char *name, size_t len)
{
    const Option *found = nullptr;
    // The first match wins, in the order of for_each_option.
    for_each_option(cmd, [&](const Option &o) {
        if (found == nullptr && (spelled(o.spelling, name, len) || spelled(o.alias, name, len)))
            found = &o;
    });
    return found;
}

// The label shown in the help: "-in FILE" for a value option, "-d, -decode" for a flag with an
// alias.
std::string option_label(const Option &o)
{
    std::string s = o.spelling;
    if (o.arg != nullptr)
        s += std::string(" ") + o.arg;
    if (o.alias != nullptr)
        s += std::string(", ") + o.alias;
    return s;
}

} // namespace

bool Args::has(int id) const
{
    for (const Given &g : given)
        if (g.opt->id == id)
            return true;
    return false;
}

// The last occurrence wins: "-in a -in b" gives "b". A flag's value is nullptr, so flags are
// tested with has().
const char *Args::value(int id) const
{
    const char *v = nullptr;
    for (const Given &g : given)
        if (g.opt->id == id)
            v = g.value;
    return v;
}

int complain(const char *cmd, const char *fmt, ...)
{
    // With a null cmd the prefix is just "korvid: ".
    std::fprintf(stderr, "korvid%s%s: ", cmd != nullptr ? " " : "", cmd != nullptr ? cmd : "");
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    return 1;
}

int fail_with_errors(const char *cmd, const char *what)
{
    const char *file = nullptr, *func = nullptr, *data = nullptr;
    int line = 0, flags = 0;
    bool any = false;
    // This drains the whole error queue and prints one line per error, so the queue is empty
    // afterwards.
    while (unsigned long e = ERR_get_error_all(&file, &line, &func, &data, &flags)) {
        any = true;
        const char *reason = ERR_reason_error_string(e);
        std::string text = reason != nullptr ? reason : "";
        // When there is no reason text, the library's full error string is used instead.
        if (text.empty()) {
            char buf[256];
            ERR_error_string_n(e, buf, sizeof(buf));
            text = buf;
        }
        // Extra error data is appended in parentheses only when it is flagged as text and is not
        // empty.
        if ((flags & ERR_TXT_STRING) != 0 && data != nullptr && *data != '\0')
            text += std::string(" (") + data + ")";
        if (what != nullptr)
            text = std::string(what) + ": " + text;
        if (verbose_errors)
            complain(cmd, "%s [%s:%d %s]", text.c_str(), file != nullptr ? file : "?", line,
                     func != nullptr ? func : "?");
        else
            complain(cmd, "%s", text.c_str());
    }
    // An empty queue still gives one line. For example, cmd "enc" with what "tag" prints "korvid
    // enc: tag: failed".
    if (!any)
        complain(cmd, "%s%sfailed", what != nullptr ? what : "", what != nullptr ? ": " : "");
    return 1;
}

void clear_errors()
{
    ERR_clear_error();
}

std::FILE *open_input(const char *cmd, const char *path, const char *mode)
{
    // Returns standard input itself for "-". The callers check for stdin before closing what they
    // were given.
    if (std::strcmp(path, "-") == 0)
        return stdin;
    std::FILE *f = std::fopen(path, mode);
    if (f == nullptr)
        complain(cmd, "%s: %s", path, std::strerror(errno));
    return f;
}

bool read_all(const char *cmd, const char *path, std::FILE *in, std::vector<unsigned char> &data)
{
    unsigned char buf[16384];
    size_t n;
    // errno is cleared so that a failed read reports its own cause, or "read error" when it set
    // none.
    errno = 0;
    // Bytes are appended to data, which is not cleared first.
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0)
        data.insert(data.end(), buf, buf + n);
    // End of file without a stream error is success, even when nothing was read.
    if (std::ferror(in) == 0)
        return true;
    complain(cmd, "%s: %s", path, errno != 0 ? std::strerror(errno) : "read error");
    return false;
}

int parse_args(const Command &cmd, int argc, char **argv, Args &args)
{
    args.cmd = &cmd;
    bool options_done = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Only the first "--" ends the options. Any later "--" is kept as an operand.
        if (!options_done && std::strcmp(a, "--") == 0) {
            options_done = true;
            continue;
        }
        // A lone "-" is an operand (it usually means standard input), and so is anything that does
        // not start with a dash.
        if (options_done || a[0] != '-' || a[1] == '\0') {
            args.operands.push_back(a);
            continue;
        }
        const char *name = undashed(a);
        const char *eq = std::strchr(name, '=');
        // "--out=x" gives name "out=x" with len 3, so the lookup sees "out" and the value starts
        // after the "=".
        const size_t len = eq != nullptr ? static_cast<size_t>(eq - name) : std::strlen(name);
        const Option *o = find_option(cmd, name, len);
        if (o == nullptr) {
            complain(cmd.name, "unknown option '%s'", a);
            std::fprintf(stderr, "Try 'korvid %s --help' for the options.\n", cmd.name);
            return 1;
        }
        const char *value = nullptr;
        // The value comes from after the "=" or from the next argument, taken as it is even if it
        // starts with a dash: "-in -d" reads a file named "-d".
        if (o->arg != nullptr) {
            if (eq != nullptr)
                value = eq + 1;
            else if (i + 1 < argc)
                value = argv[++i];
            else
                return complain(cmd.name, "option '%s' needs a value (%s)", a, o->arg);
        } else if (eq != nullptr) {
            // The option is printed as it was written, up to the "=": "--verbose=1" shows
            // "--verbose".
            return complain(cmd.name, "option '%.*s' takes no value", static_cast<int>(eq - a), a);
        }
        // -help prints the usage and returns 2 at once, without looking at any later arguments.
        // -verbose only sets the global flag and is not added to given.
        switch (o->id) {
        case opt_help:
            print_usage(stdout, cmd);
            return 2;
        case opt_verbose:
            verbose_errors = true;
            break;
        default:
            args.given.push_back({o, value});
        }
    }
    return 0;
}

void print_usage(std::FILE *out, const Command &cmd)
{
    std::fprintf(out, "usage: korvid %s [options]%s%s\n", cmd.name, *cmd.operands != '\0' ? " " : "",
                 cmd.operands);
    // Two passes over the options: the first finds the widest label so that the help column lines
    // up in the second.
    size_t width = 0;
    for_each_option(cmd, [&](const Option &o) { width = std::max(width, option_label(o).size()); });
    for_each_option(cmd, [&](const Option &o) {
        std::fprintf(out, "  %-*s  %s\n", static_cast<int>(width), option_label(o).c_str(), o.help);
    });
    std::fputs("An option may be written with one dash or two, and may follow the operands until \"--\".\n",
               out);
}

namespace {

/* Text for roff: dashes and backslashes escaped, no line starting with a control character. */
std::string roff(const char *text)
{
    std::string s;
    for (const char *p = text; *p != '\0'; p++) {
        // A line starting with "." or "'" would be read as a roff request, so it is given a
        // leading \& to print it as text.
        if ((p == text || p[-1] == '\n') && (*p == '.' || *p == '\''))
            s += "\\&";
        if (*p == '-')
            s += "\\-";
        else if (*p == '\\')
            s += "\\e";
        else
            s += *p;
    }
    return s;
}

void man_header(std::FILE *out, const std::string &name, const char *summary)
{
    std::string upper;
    // Only ASCII letters are raised to capitals: "korvid-hash" becomes "KORVID-HASH".
    for (char c : name)
        upper += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    std::fprintf(out, ".TH %s 1 \"\" \"Korvid %s\" \"Korvid Manual\"\n", upper.c_str(), KORVID_VERSION_STR);
    std::fprintf(out, ".SH NAME\n%s \\- %s\n", roff(name.c_str()).c_str(), roff(summary).c_str());
}

} // namespace

void print_man(std::FILE *out, const Command *cmd)
{
    // A null cmd selects the program's own page, which lists every command from the commands
    // table.
    if (cmd == nullptr) {
        man_header(out, "korvid", "cryptography toolkit");
        std::fputs(".SH SYNOPSIS\n.B korvid\n.I command\n[options] [operands]\n.br\n"
                   ".B korvid\n[\\-\\-version | \\-V | \\-\\-help | \\-h]\n",
                   out);
        std::fputs(".SH DESCRIPTION\nThe korvid program reaches the Korvid library's digests, object "
                   "identifiers and encodings from the command line.\nEvery command exits with status 0 on "
                   "success and 1 on any failure, a failed write of its output included.\n"
                   "An option may be written with one dash or two, and may follow the operands until "
                   "\\(lq\\-\\-\\(rq.\n",
                   out);
        std::fputs(".SH COMMANDS\n", out);
        for (const Command *c = commands; c->name != nullptr; c++)
            std::fprintf(out, ".TP\n.B %s\n%s\n", roff(c->name).c_str(), roff(c->summary).c_str());
        std::fputs(".SH OPTIONS\n.TP\n.B \\-\\-version, \\-V\nprint the version and exit\n"
                   ".TP\n.B \\-\\-help, \\-h\nlist the commands and exit\n",
                   out);
        std::fputs(".SH SEE ALSO\n", out);
        for (const Command *c = commands; c->name != nullptr; c++)
            std::fprintf(out, ".BR korvid\\-%s (1)%s\n", roff(c->name).c_str(),
                         c[1].name != nullptr ? "," : "");
        return;
    }
    man_header(out, std::string("korvid-") + cmd->name, cmd->summary);
    std::fprintf(out, ".SH SYNOPSIS\n.B korvid %s\n[options] %s\n", roff(cmd->name).c_str(),
                 roff(cmd->operands).c_str());
    // The summary becomes a sentence: its first letter is raised to a capital and a period is
    // added.
    std::string sentence = roff(cmd->summary);
    if (sentence[0] >= 'a' && sentence[0] <= 'z')
        sentence[0] = static_cast<char>(sentence[0] - 'a' + 'A');
    std::fprintf(out, ".SH DESCRIPTION\n%s.\n", sentence.c_str());
    if (cmd->description != nullptr)
        std::fprintf(out, ".PP\n%s\n", roff(cmd->description).c_str());
    std::fputs(".SH OPTIONS\n", out);
    // The options appear in the same order, and with the same hiding, as in the help text.
    for_each_option(*cmd, [&](const Option &o) {
        std::fprintf(out, ".TP\n\\fB%s\\fR", roff(o.spelling).c_str());
        if (o.arg != nullptr)
            std::fprintf(out, " \\fI%s\\fR", roff(o.arg).c_str());
        if (o.alias != nullptr)
            std::fprintf(out, ", \\fB%s\\fR", roff(o.alias).c_str());
        std::fprintf(out, "\n%s\n", roff(o.help).c_str());
    });
    std::fputs(".SH EXIT STATUS\n0 on success, 1 on any failure (a failed write of the output included).\n",
               out);
    std::fputs(".SH SEE ALSO\n.BR korvid (1)\n", out);
}

} // namespace korvid_app
