// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers shared by the object identifier tests: the repository root, the
 * data file the built-in table is generated from, hex and error checks.
 */
#ifndef KORVID_TEST_OBJ_TEST_UTIL_H
#define KORVID_TEST_OBJ_TEST_UTIL_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <korvid/err.h>

namespace obj_test {

/* The checkout the tests were built from (the vectors directory sits in test/). */
inline std::string source_root()
{
    std::string v = KORVID_TEST_VECTORS;
    return v.substr(0, v.size() - std::string("/test/vectors").size());
}

struct Row {
    int nid;
    std::string sn, ln, oid, oid_source, ln_source;
    bool dotted() const { return oid.find('.') != std::string::npos; }
    bool indexed() const { return oid != "-"; }
};

inline std::vector<Row> load_rows()
{
    std::vector<Row> rows;
    std::ifstream in(source_root() + "/crypto/objects/objects.tsv");
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (header) {
            header = false;
            continue;
        }
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t'))
            f.push_back(field);
        if (f.size() == 6)
            rows.push_back({std::stoi(f[0]), f[1], f[2], f[3], f[4], f[5]});
    }
    return rows;
}

inline std::vector<unsigned char> unhex(const std::string &h)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; i++) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

/* The newest queued error as (library, reason); the queue is emptied. */
inline std::pair<int, int> last_error()
{
    unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    return {ERR_GET_LIB(e), ERR_GET_REASON(e)};
}

} // namespace obj_test

#endif
