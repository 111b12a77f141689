// SPDX-License-Identifier: Apache-2.0
/* A C program built against an installed Korvid. */
#include <korvid/korvid.h>
#include <stdio.h>
#include <string.h>

int main(void)
{
    char buf[256];
    unsigned long e;

    // Exits with 1 unless the installed library reports exactly this version text for the version
    // its header names.
    if (strcmp(Korvid_version(KORVID_VERSION), "Korvid 3.0.0 7 sep 2021") != 0)
        return 1;
    // Raises one error and reads back its text, so the installed error-string tables are exercised
    // too.
    ERR_raise(ERR_LIB_EVP, ERR_R_MALLOC_FAILURE);
    e = ERR_get_error();
    ERR_error_string_n(e, buf, sizeof(buf));
    if (strcmp(buf, "error:030C0100:digital envelope routines::malloc failure") != 0) {
        fprintf(stderr, "unexpected error text: %s\n", buf);
        return 1;
    }
    puts("consumer ok");
    return 0;
}
