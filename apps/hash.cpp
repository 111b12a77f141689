// SPDX-License-Identifier: Apache-2.0
/*
 * "korvid hash": checksum lines in the two forms the checksum tools write
 * ("HEX  NAME" and the tagged "ALG (NAME) = HEX"), and --check reading them.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include <korvid/err.h>
#include <korvid/evp.h>
#include <korvid/provider.h>

#include "apps.h"

namespace korvid_app {

namespace {

// Option ids for hash_options. hash_main asks Args for each option by its id, so an id here has to
// match the id used in the table below.
enum { h_alg, h_check, h_tag, h_raw, h_length };

// Upper bound for --length: 1L << 20 is 1048576 bytes. Values from 1 up to it are accepted, which
// caps the output an extendable-output digest is asked for.
constexpr long max_length = 1L << 20;

/* The tags the checksum tools write for the digests they share with us. */
struct Tag {
    const char *tag;
    const char *alg;
};
// Pairs the tag written in tagged lines with the library's name for the digest. A digest missing
// here is tagged with its own name, and a tag missing here is fetched by its text as written.
constexpr Tag tool_tags[] = {
    {"MD5", "MD5"},         {"SHA1", "SHA1"},       {"SHA224", "SHA2-224"},     {"SHA256", "SHA2-256"},
    {"SHA384", "SHA2-384"}, {"SHA512", "SHA2-512"}, {"BLAKE2b", "BLAKE2B-512"},
};

// EVP_MD_is_a matches a digest fetched under any of its names against the entry, so it still gets
// the tools' tag. Without a match the digest's canonical name is used.
const char *tag_of(const EVP_MD *md)
{
    for (const Tag &t : tool_tags)
        if (EVP_MD_is_a(md, t.alg))
            return t.tag;
    return EVP_MD_get0_name(md);
}

// The match is exact and case-sensitive. The fallback points into the caller's string, so the
// result is valid only while that string lives; digest_for uses it at once.
const char *alg_of_tag(const std::string &tag)
{
    for (const Tag &t : tool_tags)
        if (tag == t.tag)
            return t.alg;
    return tag.c_str();
}

// An extendable-output digest has no fixed size. Its output length comes from --length when
// hashing, or from the expected hex when checking.
bool is_xof(const EVP_MD *md)
{
    return (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) != 0;
}

// Outcome of digesting one file: bytes holds the digest only when ok is true.
struct Digest {
    std::vector<unsigned char> bytes;
    int err = 0; /* errno of a failed open or read; 0 when the failure was the library's */
    bool ok = false;
};

/* length 0: the digest's own size. */
Digest digest_stream(EVP_MD_CTX *ctx, const EVP_MD *md, size_t length, std::FILE *in)
{
    // Every library failure returns this with ok false and err 0, which makes report() print the
    // library's queued errors.
    Digest d;
    // Initialising on each call lets one context serve every file in turn.
    if (!EVP_DigestInit_ex(ctx, md, nullptr))
        return d;
    // Input goes to the digest in chunks of 16384 bytes, so a file of any size takes the same
    // memory.
    unsigned char buf[16384];
    size_t n;
    // errno is cleared first so that a stream error that sets no errno is reported as EIO rather
    // than as a stale value.
    errno = 0;
    // fread returns 0 both at end of file and on error; the ferror test below tells the two apart.
    while ((n = std::fread(buf, 1, sizeof(buf), in)) > 0) {
        if (!EVP_DigestUpdate(ctx, buf, n))
            return d;
    }
    if (std::ferror(in)) {
        d.err = errno != 0 ? errno : EIO;
        return d;
    }
    // A nonzero length reaches here only for extendable-output digests. hash_main refuses --length
    // otherwise, and check_list passes a length only when is_xof holds. Exactly that many bytes
    // are then squeezed out.
    if (length != 0) {
        d.bytes.resize(length);
        d.ok = EVP_DigestFinalXOF(ctx, d.bytes.data(), length) != 0;
        return d;
    }
    // EVP_MAX_MD_SIZE bounds every fixed-size digest, and len receives the real size, for example
    // 32 for SHA2-256.
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!EVP_DigestFinal_ex(ctx, out, &len))
        return d;
    d.bytes.assign(out, out + len);
    d.ok = true;
    return d;
}

/* "-" is standard input. */
Digest digest_file(EVP_MD_CTX *ctx, const EVP_MD *md, size_t length, const char *path)
{
    // Standard input is digested where it is and is not closed here.
    if (std::strcmp(path, "-") == 0)
        return digest_stream(ctx, md, length, stdin);
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        Digest d;
        // The errno from fopen is kept so report() can print its cause with strerror.
        d.err = errno;
        return d;
    }
    Digest d = digest_stream(ctx, md, length, f);
    std::fclose(f);
    return d;
}

/* Reports why a file could not be digested. */
void report(const char *path, const Digest &d)
{
    // A nonzero err means the open or the read failed, and strerror names why. Otherwise the
    // library failed and its queued errors are printed.
    if (d.err != 0)
        complain("hash", "%s: %s", path, std::strerror(d.err));
    else
        fail_with_errors("hash", path);
}

// Writes two lowercase digits per byte, high nibble first: byte 0x3f gives "3f", and an empty
// vector gives an empty string.
std::string hex(const std::vector<unsigned char> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

/* A name with a backslash or a line break is written escaped, its line marked by a leading backslash. */
bool needs_escape(const char *name)
{
    // Only backslash, line feed and carriage return force escaping. Spaces, tabs and every other
    // byte are written as they are.
    return std::strpbrk(name, "\\\n\r") != nullptr;
}

// Each backslash is doubled and line breaks become \n and \r, so the name a\b becomes a\\b.
// unescape reverses exactly these three.
std::string escaped(const char *name)
{
    std::string s;
    for (const char *p = name; *p != '\0'; p++) {
        if (*p == '\\')
            s += "\\\\";
        else if (*p == '\n')
            s += "\\n";
        else if (*p == '\r')
            s += "\\r";
        else
            s += *p;
    }
    return s;
}

// Reverses escaped(). It returns false on a lone trailing backslash or on any escape other than
// \\, \n and \r, and parse_line then counts the line as improperly formatted.
bool unescape(const std::string &in, std::string &out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            out += in[i];
            continue;
        }
        // A backslash as the last character has nothing after it to escape.
        if (++i == in.size())
            return false;
        if (in[i] == '\\')
            out += '\\';
        else if (in[i] == 'n')
            out += '\n';
        else if (in[i] == 'r')
            out += '\r';
        else
            return false;
    }
    return true;
}

// Requires a nonempty, even-length run of hex digits in either case, so the expected digest always
// splits into whole bytes. "abc" fails on its length and "0g" on its character.
bool all_hex(const std::string &s)
{
    if (s.empty() || s.size() % 2 != 0)
        return false;
    for (char c : s)
        if (std::strchr("0123456789abcdefABCDEF", c) == nullptr)
            return false;
    return true;
}

// One parsed checksum line. want is the expected digest as hex, still in the case it was written
// in.
struct Line {
    std::string tag; /* empty for the untagged form */
    std::string name;
    std::string want;
};

/* Either "HEX  NAME", "HEX *NAME" or "TAG (NAME) = HEX", after an optional escape mark. */
bool parse_line(std::string text, Line &line)
{
    // The escape mark is removed before the form is detected, so in both forms the tag or the hex
    // starts at the first character.
    const bool esc = !text.empty() && text[0] == '\\';
    if (esc)
        text.erase(0, 1);
    std::string name;
    // The first " (" and the last ") = " are used, so a name that itself holds such text stays
    // whole.
    const size_t open = text.find(" (");
    const size_t close = text.rfind(") = ");
    // The tagged form is taken only when the first space is the one before "(". A tag therefore
    // has no spaces, and "ab12  x (1) = y" falls to the untagged branch, because its first space
    // (index 4) comes before " (" (index 7).
    if (open != std::string::npos && close != std::string::npos && close > open && open > 0
        && text.find(' ') == open) {
        line.tag = text.substr(0, open);
        name = text.substr(open + 2, close - open - 2);
        line.want = text.substr(close + 4);
    } else {
        // The hex runs up to the first space, and the next character must be a second space or
        // '*'. Both are read the same way: "ab12 *f" gives want "ab12" and name "f".
        const size_t sep = text.find(' ');
        if (sep == std::string::npos || sep + 2 > text.size()
            || (text[sep + 1] != ' ' && text[sep + 1] != '*'))
            return false;
        line.tag.clear();
        line.want = text.substr(0, sep);
        name = text.substr(sep + 2);
    }
    // Both forms need a nonempty name and well-formed hex. In the tagged form the hex is
    // everything after ") = ", so trailing spaces make the line improper.
    if (name.empty() || !all_hex(line.want))
        return false;
    // Without the leading mark the name is taken literally, backslashes included.
    if (!esc) {
        line.name = name;
        return true;
    }
    return unescape(name, line.name);
}

// Counters for one list. lines counts the lines that were digested, whatever the result; improper
// counts those skipped before any digest was computed.
struct Check_totals {
    int lines = 0;
    int improper = 0;
    int mismatched = 0;
    int unreadable = 0;
};

/* The digest a line asks for: the one given with -a, or the one its tag names. */
EVP_MD *digest_for(const Line &line, EVP_MD *given)
{
    // The caller must free the result with EVP_MD_free, because given is up-referenced rather than
    // handed over. An untagged line can be checked only with -a; nullptr means the line cannot be
    // checked.
    if (line.tag.empty()) {
        if (given != nullptr)
            EVP_MD_up_ref(given);
        return given;
    }
    // The mark and pop throw away the error an unknown tag would queue, so such a tag counts only
    // as an improper line.
    ERR_set_mark();
    EVP_MD *tagged = EVP_MD_fetch(nullptr, alg_of_tag(line.tag), nullptr);
    ERR_pop_to_mark();
    // Without -a the tag alone picks the digest. With -a, a tag that fetches nothing also gives
    // nullptr.
    if (given == nullptr || tagged == nullptr)
        return tagged;
    /* A tag for another digest than the one asked for does not belong in this list. */
    const bool same = EVP_MD_is_a(given, EVP_MD_get0_name(tagged));
    // The fetched digest was needed only for its name. EVP_MD_is_a lets the tag match the -a
    // digest whichever of its names -a used.
    EVP_MD_free(tagged);
    if (!same)
        return nullptr;
    EVP_MD_up_ref(given);
    return given;
}

// Reads the list one character at a time, so a line of any length is taken whole. A last line with
// no newline still counts, and a CRLF ending is accepted.
void check_list(EVP_MD_CTX *ctx, EVP_MD *given, long length, std::FILE *list, Check_totals &t)
{
    std::string text;
    int c;
    for (;;) {
        text.clear();
        while ((c = std::fgetc(list)) != EOF && c != '\n')
            text += static_cast<char>(c);
        // Reading stops only at end of input with nothing read, so an empty line in the middle is
        // parsed and counted as improper.
        if (c == EOF && text.empty())
            break;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        Line line;
        // A parse failure leaves md null, so no digest is fetched and the line joins the improper
        // count.
        EVP_MD *md = parse_line(text, line) ? digest_for(line, given) : nullptr;
        // Each pair of hex digits is one byte: 64 hex digits give want_len 32.
        const size_t want_len = line.want.size() / 2;
        // The expected length must fit the digest. A fixed-size digest needs its own size, an
        // extendable one accepts any length, and with --length every line must have exactly that
        // many bytes.
        if (md == nullptr
            || (length == 0 && !is_xof(md) && want_len != static_cast<size_t>(EVP_MD_get_size(md)))
            || (length != 0 && want_len != static_cast<size_t>(length))) {
            EVP_MD_free(md);
            t.improper++;
            continue;
        }
        t.lines++;
        // An extendable digest is squeezed to the expected length so the two hex strings compare
        // like for like. A fixed-size digest uses its own size.
        const Digest d = digest_file(ctx, md, is_xof(md) ? want_len : 0, line.name.c_str());
        EVP_MD_free(md);
        // Names are written back in the same escaped form, with a leading backslash, that
        // hash_main writes, so each result stays on one line.
        const std::string shown = needs_escape(line.name.c_str()) ? escaped(line.name.c_str()) : line.name;
        const char *mark = needs_escape(line.name.c_str()) ? "\\" : "";
        if (!d.ok) {
            report(line.name.c_str(), d);
            std::printf("%s%s: FAILED open or read\n", mark, shown.c_str());
            t.unreadable++;
        } else if (strcasecmp(hex(d.bytes).c_str(), line.want.c_str()) != 0) {
            std::printf("%s%s: FAILED\n", mark, shown.c_str());
            t.mismatched++;
        } else {
            std::printf("%s%s: OK\n", mark, shown.c_str());
        }
    }
}

// Chooses the phrase for a count: 1 gives one, while 0 and 2 give many.
const char *plural(int n, const char *one, const char *many)
{
    return n == 1 ? one : many;
}

// Returns 1 when the list cannot be opened or read, when it has no usable line, or when it names
// an unreadable or mismatched file. Improper lines on their own only print a warning.
int check_file(EVP_MD_CTX *ctx, EVP_MD *given, long length, const char *path)
{
    const char *shown = std::strcmp(path, "-") == 0 ? "'standard input'" : path;
    std::FILE *list = open_input("hash", path, "r");
    if (list == nullptr)
        return 1;
    Check_totals t;
    // errno is cleared before reading. If it is still 0 after a read error, EIO is named instead.
    errno = 0;
    check_list(ctx, given, length, list, t);
    const bool read_failed = std::ferror(list) != 0;
    const int read_errno = errno;
    // The list is closed unless it is standard input.
    if (list != stdin)
        std::fclose(list);
    // A read error fails the whole list after the per-line results have been printed, and no
    // totals are shown.
    if (read_failed)
        return complain("hash", "%s: %s", shown, std::strerror(read_errno != 0 ? read_errno : EIO));
    // A list with nothing checkable is an error, even when it did have improper lines.
    if (t.lines == 0)
        return complain("hash", "%s: no properly formatted checksum lines found", shown);
    // Warnings come in the order improper, unreadable, mismatched, each only when its count is
    // nonzero.
    if (t.improper != 0)
        complain("hash", "WARNING: %d %s improperly formatted", t.improper,
                 plural(t.improper, "line is", "lines are"));
    if (t.unreadable != 0)
        complain("hash", "WARNING: %d listed %s could not be read", t.unreadable,
                 plural(t.unreadable, "file", "files"));
    if (t.mismatched != 0)
        complain("hash", "WARNING: %d computed %s did NOT match", t.mismatched,
                 plural(t.mismatched, "checksum", "checksums"));
    // Improper lines do not affect the status; only unreadable or mismatched files make it 1.
    return t.unreadable != 0 || t.mismatched != 0 ? 1 : 0;
}

/* Unknown here but known to the legacy provider: worth saying which option finds it. */
bool legacy_has(const char *alg)
{
    // The probe uses a fresh library context, so loading the legacy provider here does not make it
    // available to the command. Context, provider and digest are all released before returning.
    KVD_LIB_CTX *lib = KVD_LIB_CTX_new();
    KVD_PROVIDER *legacy = lib != nullptr ? KVD_PROVIDER_load(lib, "legacy") : nullptr;
    EVP_MD *md = legacy != nullptr ? EVP_MD_fetch(lib, alg, nullptr) : nullptr;
    const bool found = md != nullptr;
    EVP_MD_free(md);
    if (legacy != nullptr)
        KVD_PROVIDER_unload(legacy);
    KVD_LIB_CTX_free(lib);
    return found;
}

} // namespace

// Returns a digest the caller frees, or nullptr after printing which option could find it.
EVP_MD *fetch_digest(const char *cmd, const char *alg)
{
    // The mark lets a successful fetch drop it without touching earlier errors, while a failed
    // fetch pops back to it and discards only its own errors.
    ERR_set_mark();
    EVP_MD *md = EVP_MD_fetch(nullptr, alg, nullptr);
    if (md != nullptr) {
        ERR_clear_last_mark();
        return md;
    }
    ERR_pop_to_mark();
    if (legacy_has(alg))
        complain(cmd, "unknown digest '%s': the legacy provider has it (--provider legacy)", alg);
    else
        complain(cmd, "unknown digest '%s' (korvid list digests shows them)", alg);
    clear_errors();
    return nullptr;
}

// Each row gives the id, two spellings, the argument name (nullptr for a flag) and the help text.
// The all-null row ends the table.
const Option hash_options[] = {
    {h_alg, "-a", "--algorithm", "ALG",
     "the digest, by any of its names (SHA256, SHA3-512, BLAKE2B-512 ...)"},
    {h_check, "--check", "-c", nullptr,
     "read checksum lines from each FILE and verify the files they name (ALG may then come from the tags)"},
    {h_tag, "--tag", nullptr, nullptr, "write tagged lines: \"ALG (NAME) = HEX\""},
    {h_raw, "--raw", nullptr, nullptr, "write the digests as raw bytes, nothing else"},
    {h_length, "--length", "-l", "N", "output N bytes of an extendable-output digest (SHAKE128, SHAKE256)"},
    {0, nullptr, nullptr, nullptr, nullptr},
};

// Checks option combinations before anything is fetched, then digests or checks each operand with
// one shared context. Any failing file makes the status nonzero, while the remaining files are
// still processed.
int hash_main(const Args &args)
{
    const char *alg = args.value(h_alg);
    const bool check = args.has(h_check);
    // Only --check may go without -a, because there the tags can name the digest.
    if (alg == nullptr && !check)
        return complain("hash", "no digest given: use -a ALG (see 'korvid hash --help')");
    if (check && (args.has(h_tag) || args.has(h_raw)))
        return complain("hash", "--tag and --raw write checksums and do not go with --check");
    if (args.has(h_tag) && args.has(h_raw))
        return complain("hash", "choose one of --tag and --raw");
    EVP_MD *md = nullptr;
    // fetch_digest has already printed why the fetch failed.
    if (alg != nullptr && (md = fetch_digest("hash", alg)) == nullptr)
        return 1;
    long length = 0;
    // strtol with the end-pointer checks rejects empty text, trailing characters such as "32k" and
    // overflow. "64" gives 64 bytes of output.
    if (const char *text = args.value(h_length); text != nullptr) {
        char *end = nullptr;
        errno = 0;
        length = std::strtol(text, &end, 10);
        if (errno != 0 || end == text || *end != '\0' || length <= 0 || length > max_length) {
            EVP_MD_free(md);
            return complain("hash", "--length needs a number of bytes from 1 to %ld, not '%s'", max_length,
                            text);
        }
        if (md == nullptr) {
            return complain("hash", "--length needs -a ALG");
        }
        // A fixed-size digest cannot produce another length, so --length with it is refused rather
        // than truncated.
        if (!is_xof(md)) {
            complain("hash",
                     "--length applies to extendable-output digests only; %s has a fixed size of %d bytes",
                     EVP_MD_get0_name(md), EVP_MD_get_size(md));
            EVP_MD_free(md);
            return 1;
        }
    }
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) {
        EVP_MD_free(md);
        return fail_with_errors("hash");
    }
    // With no operands standard input is read, both for hashing and as a checksum list.
    std::vector<const char *> files = args.operands;
    if (files.empty())
        files.push_back("-");
    int status = 0;
    for (const char *file : files) {
        if (check) {
            status |= check_file(ctx, md, length, file);
            continue;
        }
        // A length of 0 asks digest_stream for the digest's own size.
        const Digest d = digest_file(ctx, md, static_cast<size_t>(length), file);
        if (!d.ok) {
            report(file, d);
            status = 1;
            continue;
        }
        if (args.has(h_raw)) {
            // Raw mode writes the digests back to back, with no separator and no name.
            std::fwrite(d.bytes.data(), 1, d.bytes.size(), stdout);
            continue;
        }
        // This is the same escaping rule the check output uses, so --check can read these lines
        // back.
        const bool esc = needs_escape(file);
        const std::string name = esc ? escaped(file) : file;
        if (args.has(h_tag))
            std::printf("%s%s (%s) = %s\n", esc ? "\\" : "", tag_of(md), name.c_str(), hex(d.bytes).c_str());
        else
            std::printf("%s%s  %s\n", esc ? "\\" : "", hex(d.bytes).c_str(), name.c_str());
    }
    EVP_MD_CTX_free(ctx);
    EVP_MD_free(md);
    return status;
}

} // namespace korvid_app
