// SPDX-License-Identifier: Apache-2.0
/*
 * UTF-8 decoding and encoding of single characters.
 */
#include <korvid/asn1.h>

// Decodes one UTF-8 sequence at str into *val and returns the number of bytes it used (1 to 4). It
// returns 0 for empty input, -1 when the lead byte needs more bytes than len holds, -3 for a
// continuation byte without the 10xxxxxx form, -4 for an overlong form, and -2 for a surrogate or
// an invalid lead byte. *val is written only on success.
KORVID_API int UTF8_getc(const unsigned char *str, int len, unsigned long *val)
{
    if (len <= 0)
        return 0;
    const unsigned char *p = str;
    unsigned long value;
    int ret;
    if ((*p & 0x80) == 0) {
        value = *p & 0x7f;
        ret = 1;
    } else if ((*p & 0xe0) == 0xc0) {
        if (len < 2)
            return -1;
        if ((p[1] & 0xc0) != 0x80)
            return -3;
        // Five payload bits from the lead byte, then six from the continuation byte: C3 A9 gives
        // (0x03 << 6) | 0x29 = 0xE9.
        value = (static_cast<unsigned long>(*p & 0x1f) << 6) | (p[1] & 0x3f);
        // A value that fits in fewer bytes is an overlong form and is refused. For example, C1 81
        // decodes to 0x41, which is below 0x80.
        if (value < 0x80)
            return -4;
        ret = 2;
    } else if ((*p & 0xf0) == 0xe0) {
        if (len < 3)
            return -1;
        if ((p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80)
            return -3;
        value = (static_cast<unsigned long>(*p & 0xf) << 12) | (static_cast<unsigned long>(p[1] & 0x3f) << 6)
                | (p[2] & 0x3f);
        if (value < 0x800)
            return -4;
        // UTF-16 surrogate code points cannot appear in UTF-8, so they are refused even though the
        // bytes are well formed.
        if (value >= 0xd800 && value <= 0xdfff)
            return -2;
        ret = 3;
    } else if ((*p & 0xf8) == 0xf0) {
        if (len < 4)
            return -1;
        if ((p[1] & 0xc0) != 0x80 || (p[2] & 0xc0) != 0x80 || (p[3] & 0xc0) != 0x80)
            return -3;
        value = (static_cast<unsigned long>(*p & 0x7) << 18) | (static_cast<unsigned long>(p[1] & 0x3f) << 12)
                | (static_cast<unsigned long>(p[2] & 0x3f) << 6) | (p[3] & 0x3f);
        if (value < 0x10000)
            return -4;
        ret = 4;
    } else {
        return -2;
    }
    *val = value;
    return ret;
}

// Encodes value as UTF-8 and returns the byte count. It returns -2 for a surrogate or a value at
// or above 0x110000, and -1 when len is too small for the encoding.
KORVID_API int UTF8_putc(unsigned char *str, int len, unsigned long value)
{
    int need;
    if (value < 0x80)
        need = 1;
    else if (value < 0x800)
        need = 2;
    else if (value < 0x10000)
        need = value >= 0xd800 && value <= 0xdfff ? -2 : 3;
    else if (value < 0x110000)
        need = 4;
    else
        need = -2;
    // A null str only measures, so callers can learn the size before allocating. Nothing is
    // written in that case.
    if (need < 0 || str == nullptr)
        return need;
    if (len < need)
        return -1;
    switch (need) {
    case 1:
        str[0] = static_cast<unsigned char>(value);
        break;
    case 2:
        str[0] = static_cast<unsigned char>(0xc0 | (value >> 6));
        str[1] = static_cast<unsigned char>(0x80 | (value & 0x3f));
        break;
    case 3:
        str[0] = static_cast<unsigned char>(0xe0 | (value >> 12));
        str[1] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3f));
        str[2] = static_cast<unsigned char>(0x80 | (value & 0x3f));
        break;
    default:
        // Four-byte form. For example, 0x1F600 becomes F0 9F 98 80: 0x1F600 >> 18 is 0, (>> 12) &
        // 0x3f is 0x1F, (>> 6) & 0x3f is 0x18, and the low six bits are 0.
        str[0] = static_cast<unsigned char>(0xf0 | (value >> 18));
        str[1] = static_cast<unsigned char>(0x80 | ((value >> 12) & 0x3f));
        str[2] = static_cast<unsigned char>(0x80 | ((value >> 6) & 0x3f));
        str[3] = static_cast<unsigned char>(0x80 | (value & 0x3f));
        break;
    }
    return need;
}
