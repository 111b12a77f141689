// SPDX-License-Identifier: Apache-2.0
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "apps.h"

namespace korvid_app {

const Option oid_options[] = {
    {0, nullptr, nullptr, nullptr, nullptr},
};

namespace {

/* The dotted form, or NULL when the object has none or memory ran out. */
char *dotted_text(const ASN1_OBJECT *obj)
{
    int n = OBJ_obj2txt(nullptr, 0, obj, 1);
    if (n <= 0)
        return nullptr;
    auto *buf = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (buf != nullptr)
        OBJ_obj2txt(buf, n + 1, obj, 1);
    return buf;
}

/*
 * An operand that starts like a number is meant as a dotted identifier, and
 * the converter is lenient with some malformed ones: the program insists on
 * arcs of digits without leading zeros, separated by single dots.
 */
const char *dotted_form_fault(const char *s)
{
    if (!std::isdigit(static_cast<unsigned char>(*s)) && !std::isspace(static_cast<unsigned char>(*s)))
        return nullptr;
    if (std::strchr(s, '.') == nullptr && !std::isspace(static_cast<unsigned char>(*s)))
        return nullptr; /* a bare number: the converter reads it as a name */
    int arcs = 0;
    for (const char *p = s;; p++) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return *p == '\0' && p == s ? "is empty"
                                        : "is not a dotted identifier (digits and single dots only)";
        if (*p == '0' && std::isdigit(static_cast<unsigned char>(p[1])))
            return "has an arc with a leading zero";
        while (std::isdigit(static_cast<unsigned char>(*p)))
            p++;
        arcs++;
        if (*p == '\0')
            break;
        if (*p != '.')
            return "is not a dotted identifier (digits and single dots only)";
        if (p[1] == '\0')
            return "ends with a dot";
        if (p[1] == '.')
            return "has an empty arc";
    }
    if (arcs < 2)
        return "needs at least two arcs";
    if (s[0] > '2' || s[1] != '.')
        return "must start with arc 0, 1 or 2";
    return nullptr;
}

} // namespace

int oid_main(const Args &args)
{
    if (args.operands.empty())
        return complain("oid", "no name or dotted identifier given (see 'korvid oid --help')");
    int status = 0;
    bool first = true;
    for (const char *arg : args.operands) {
        if (const char *fault = dotted_form_fault(arg); fault != nullptr) {
            status = complain("oid", "'%s' %s", arg, fault);
            continue;
        }
        ASN1_OBJECT *obj = OBJ_txt2obj(arg, 0);
        if (obj == nullptr) {
            status = fail_with_errors("oid", arg);
            continue;
        }
        int nid = OBJ_obj2nid(obj);
        const char *sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        const char *ln = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
        char *dotted = dotted_text(obj);
        if (!first)
            std::putchar('\n');
        first = false;
        std::printf("nid: %d\n", nid);
        std::printf("short name: %s\n", sn != nullptr ? sn : "(none)");
        std::printf("long name: %s\n", ln != nullptr ? ln : "(none)");
        std::printf("oid: %s\n", dotted != nullptr ? dotted : "(none)");
        std::free(dotted);
        ASN1_OBJECT_free(obj);
    }
    return status;
}

} // namespace korvid_app
