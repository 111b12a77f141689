// SPDX-License-Identifier: Apache-2.0
/*
 * Stand-in for the PEM reader (see pem_standin.h): enough framing to turn the
 * first block of a PEM file into DER, through the library's base64 decoder.
 */
#include "pem_standin.h"

#include <climits>
#include <cstddef>

#include <korvid/evp.h>

namespace korvid_app {

namespace {

/* Splits text into lines without their line ends and trailing blanks. */
std::vector<std::string> split_lines(const std::vector<unsigned char> &text)
{
    // Splits text at '\n' and strips trailing '\r', spaces and tabs from each line, so "a\r\n\nb"
    // gives {"a", "", "b"}.
    std::vector<std::string> lines;
    std::string line;
    auto flush = [&]() {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.pop_back();
        lines.push_back(line);
        line.clear();
    };
    for (unsigned char c : text) {
        if (c == '\n')
            flush();
        else
            line += static_cast<char>(c);
    }
    // A last line without a newline is kept only when it is not empty, so a final newline adds no
    // empty line.
    if (!line.empty())
        flush();
    return lines;
}

bool starts_with(const std::string &s, const char *prefix)
{
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

bool ends_with(const std::string &s, const char *suffix)
{
    size_t n = std::char_traits<char>::length(suffix);
    // The size test comes first because s.size() - n would wrap when s is shorter than the suffix.
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// Stores the reason and returns false, so callers can write return fail(...).
bool fail(std::string *error, const std::string &why)
{
    *error = why;
    return false;
}

} // namespace

bool pem_standin_read_first_block(const std::vector<unsigned char> &text, std::vector<unsigned char> *der,
                                  std::string *error)
{
    const std::vector<std::string> lines = split_lines(text);
    size_t i = 0;
    // The 16 characters are the 11 of "-----BEGIN " plus the 5 dashes, so the prefix and suffix
    // cannot overlap; an empty label is still accepted.
    while (
        i < lines.size()
        && !(starts_with(lines[i], "-----BEGIN ") && ends_with(lines[i], "-----") && lines[i].size() >= 16))
        i++;
    if (i == lines.size())
        return fail(error, "no PEM block (no \"-----BEGIN \" line)");
    // Cuts the 11-character prefix and 5-character suffix: "-----BEGIN CERTIFICATE-----" (27
    // characters) gives the 11 characters "CERTIFICATE".
    const std::string label = lines[i].substr(11, lines[i].size() - 16);
    i++;

    /* A header (RFC 1421 fields such as Proc-Type and DEK-Info) runs up to a blank line. */
    if (i < lines.size() && lines[i].find(':') != std::string::npos) {
        // A header is assumed only when the line right after BEGIN holds a colon, which base64
        // lines never contain.
        for (; i < lines.size() && !lines[i].empty(); i++) {
            const std::string &h = lines[i];
            if ((starts_with(h, "Proc-Type:") && h.find("ENCRYPTED") != std::string::npos)
                || starts_with(h, "DEK-Info:"))
                return fail(error, "the PEM block \"" + label
                                       + "\" is encrypted; encrypted blocks are not supported");
        }
        if (i == lines.size())
            return fail(error, "the PEM header has no end (no blank line)");
        // Skips the blank line that ends the header.
        i++;
    }

    std::string body;
    // Body lines are rejoined with '\n' for the decoder.
    for (; i < lines.size() && !starts_with(lines[i], "-----END "); i++)
        body += lines[i] + "\n";
    if (i == lines.size())
        return fail(error, "the PEM block \"" + label + "\" has no \"-----END \" line");
    // The END label must match the BEGIN label exactly.
    if (lines[i] != "-----END " + label + "-----")
        return fail(error, "bad PEM end line \"" + lines[i] + "\" for \"" + label + "\"");
    // The decoder takes an int length, so the body is capped well below INT_MAX.
    if (body.size() > INT_MAX / 2)
        return fail(error, "the PEM body is too long");

    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr)
        return fail(error, "out of memory");
    // Every 4 base64 characters decode to at most 3 bytes, so a 64-character body needs at most 48
    // bytes; the 3 extra bytes are slack.
    der->assign(body.size() / 4 * 3 + 3, 0);
    int len = 0, tail = 0;
    EVP_DecodeInit(ctx);
    // Update signals an error with a negative result and final signals success with 1; the tail is
    // written just after the update's output.
    bool ok = EVP_DecodeUpdate(ctx, der->data(), &len, reinterpret_cast<const unsigned char *>(body.data()),
                               static_cast<int>(body.size()))
                  >= 0
              && EVP_DecodeFinal(ctx, der->data() + len, &tail) == 1;
    EVP_ENCODE_CTX_free(ctx);
    if (!ok)
        return fail(error, "bad base64 in the PEM block \"" + label + "\"");
    // Shrinks der to the bytes actually decoded.
    der->resize(static_cast<size_t>(len + tail));
    if (der->empty())
        return fail(error, "the PEM block \"" + label + "\" is empty");
    return true;
}

} // namespace korvid_app
