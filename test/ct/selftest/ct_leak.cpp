// SPDX-License-Identifier: Apache-2.0
/*
 * Deliberate leaks for the checker's self-test. Each mode poisons a secret
 * and then uses it: "branch" decides a jump on it, "index" reads a table at
 * it (valgrind must fail both runs), "masked" selects with masks and only
 * looks at the result after unpoisoning it (valgrind must stay quiet).
 */
#include <cstdio>
#include <cstring>

#include "crypto/internal/constant_time.h"
#include "crypto/internal/ct_check.h"

namespace {

unsigned char secret[16] = {0x5a, 0x3c, 0x81, 0x07};
volatile unsigned char table[256];

/* Read through a volatile pointer so the compiler cannot fold the value in. */
unsigned char secret_byte(int i)
{
    return static_cast<volatile unsigned char *>(secret)[i];
}

int leak_branch()
{
    if (secret_byte(0) & 1)
        std::puts("odd");
    else
        std::puts("even");
    return 0;
}

int leak_index()
{
    unsigned sum = table[secret_byte(1)];
    std::printf("%u\n", sum);
    return 0;
}

int masked()
{
    unsigned char s0 = secret_byte(0), s1 = secret_byte(1);
    unsigned pick = kvd::ct_select<unsigned>(kvd::ct_lt<unsigned>(s0, s1), s0, s1);
    KVD_CT_UNPOISON(&pick, sizeof(pick));
    if (pick != 0x3c) {
        std::fprintf(stderr, "masked selection gave %#x\n", pick);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (!KVD_CT_CHECKING()) {
        std::fprintf(stderr, "%s must run under valgrind\n", argv[0]);
        return 2;
    }
    KVD_CT_POISON(secret, sizeof(secret));
    const char *mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "branch") == 0)
        return leak_branch();
    if (std::strcmp(mode, "index") == 0)
        return leak_index();
    if (std::strcmp(mode, "masked") == 0)
        return masked();
    std::fprintf(stderr, "usage: %s branch|index|masked\n", argv[0]);
    return 2;
}
