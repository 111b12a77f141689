// SPDX-License-Identifier: Apache-2.0
#include "support/cavp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace kvd_test {

namespace {

std::string trim(const std::string &s)
{
    // Strips spaces, tabs and the CR left by CRLF line ends; a line made only of these becomes
    // empty.
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

/* "name = value" into its two trimmed halves; a line without '=' is all name. */
std::pair<std::string, std::string> split(const std::string &s)
{
    const auto eq = s.find('=');
    if (eq == std::string::npos)
        return {trim(s), ""};
    return {trim(s.substr(0, eq)), trim(s.substr(eq + 1))};
}

} // namespace

bool CavpRecord::has(const std::string &key) const
{
    for (const auto &f : fields) {
        if (f.first == key)
            return true;
    }
    return header.count(key) != 0;
}

std::string CavpRecord::get(const std::string &key) const
{
    // A field of the record wins over a header of the same name, and among repeated fields the
    // first one wins.
    for (const auto &f : fields) {
        if (f.first == key)
            return f.second;
    }
    const auto h = header.find(key);
    return h == header.end() ? std::string() : h->second;
}

std::vector<uint8_t> CavpRecord::bytes(const std::string &key) const
{
    return from_hex(get(key));
}

long CavpRecord::number(const std::string &key) const
{
    // Reads base 10; a missing key or text that is not a number gives 0.
    return std::strtol(get(key).c_str(), nullptr, 10);
}

std::vector<CavpRecord> read_cavp(const std::string &path)
{
    std::vector<CavpRecord> out;
    std::ifstream in(path);
    if (!in) {
        ADD_FAILURE() << "cannot read " << path;
        return out;
    }
    std::map<std::string, std::string> header;
    CavpRecord cur;
    bool header_closed = false; /* a record came since the last header line */
    // Keeps a record only if it has at least one field, so runs of blank lines or headers add no
    // empty records.
    auto flush = [&] {
        if (!cur.fields.empty())
            out.push_back(cur);
        cur = CavpRecord();
    };
    std::string line;
    for (int lineno = 1; std::getline(in, line); lineno++) {
        line = trim(line);
        if (line.empty()) {
            flush();
            continue;
        }
        // A comment line is skipped without ending the current record.
        if (line[0] == '#')
            continue;
        if (line[0] == '[' && line.back() == ']') {
            flush();
            // Headers in a row add up, so [L = 20] followed by [K] both apply; the first header
            // after a record starts a fresh set instead.
            if (header_closed) {
                header.clear();
                header_closed = false;
            }
            // A header without '=', such as [ENCRYPT], is stored with an empty value.
            auto [name, value] = split(line.substr(1, line.size() - 2));
            header.insert_or_assign(name, value);
            continue;
        }
        if (cur.fields.empty()) {
            // The record copies the headers at its first field, so later headers do not change it.
            cur.header = header;
            cur.where = path + ":" + std::to_string(lineno);
            header_closed = true;
        }
        // Each line of a record becomes one field, in file order.
        cur.fields.push_back(split(line));
    }
    // Keeps a last record that has no blank line after it.
    flush();
    return out;
}

std::string vector_path(const std::string &relative)
{
    return std::string(KORVID_TEST_VECTORS) + "/" + relative;
}

std::vector<uint8_t> from_hex(const std::string &hex)
{
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    // Two digits make one byte; an odd trailing digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string to_hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(2 * n);
    for (size_t i = 0; i < n; i++) {
        // High nibble first and lowercase: 0xA5 gives a5.
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

} // namespace kvd_test
