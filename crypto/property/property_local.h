// SPDX-License-Identifier: Apache-2.0
/* Shared between the property parser, the interned strings and the caches. */
#ifndef KVD_PROPERTY_LOCAL_H
#define KVD_PROPERTY_LOCAL_H

#include "crypto/internal/property.h"

/* Library 55 reasons. */
#define PROP_R_NAME_TOO_LONG 100
#define PROP_R_NOT_AN_ASCII_CHARACTER 101
#define PROP_R_NOT_AN_HEXADECIMAL_DIGIT 102
#define PROP_R_NOT_AN_IDENTIFIER 103
#define PROP_R_NOT_AN_OCTAL_DIGIT 104
#define PROP_R_NOT_A_DECIMAL_DIGIT 105
#define PROP_R_NO_MATCHING_STRING_DELIMITER 106
#define PROP_R_NO_VALUE 107
#define PROP_R_PARSE_FAILED 108
#define PROP_R_STRING_TOO_LONG 109
#define PROP_R_TRAILING_CHARACTERS 110

namespace kvd {
/* Size of a list of n terms. */
inline size_t property_list_size(int n)
{
    return sizeof(KVD_PROPERTY_LIST)
           + sizeof(KVD_PROPERTY_DEFINITION) * static_cast<size_t>(n > 0 ? n - 1 : 0);
}
}

#endif
