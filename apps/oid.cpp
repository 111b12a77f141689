// SPDX-License-Identifier: Apache-2.0
#include <cstdio>
#include <cstdlib>

#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/objects.h>

#include "apps.h"

namespace korvid_app {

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

} // namespace

int oid_main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: korvid oid NAME|DOTTED...\n", stderr);
        return 1;
    }
    for (int i = 1; i < argc; i++) {
        ASN1_OBJECT *obj = OBJ_txt2obj(argv[i], 0);
        if (obj == nullptr)
            return fail_with_errors("oid");
        int nid = OBJ_obj2nid(obj);
        const char *sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        const char *ln = nid != NID_undef ? OBJ_nid2ln(nid) : nullptr;
        char *dotted = dotted_text(obj);
        if (i > 1)
            std::putchar('\n');
        std::printf("nid: %d\n", nid);
        std::printf("short name: %s\n", sn != nullptr ? sn : "(none)");
        std::printf("long name: %s\n", ln != nullptr ? ln : "(none)");
        std::printf("oid: %s\n", dotted != nullptr ? dotted : "(none)");
        std::free(dotted);
        ASN1_OBJECT_free(obj);
    }
    return 0;
}

} // namespace korvid_app
