// SPDX-License-Identifier: Apache-2.0
/*
 * Helpers for digest vector files: the message of a record, and the KMAC
 * framing (NIST SP 800-185) that turns a raw KECCAK-KMAC sponge into KMAC.
 */
#ifndef KORVID_TEST_HASH_VECTORS_H
#define KORVID_TEST_HASH_VECTORS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/cavp.h"

namespace kvd_test {

/* Msg, cut to Len bits (a zero length comes with a placeholder byte), repeated Repeat times. */
std::vector<uint8_t> hash_message(const CavpRecord &r);

/*
 * What KMAC feeds its sponge, with an empty customisation string: the padded
 * "KMAC" name, the padded key, the message and the output length in bits.
 */
std::vector<uint8_t> kmac_sponge_input(const std::vector<uint8_t> &key, const std::vector<uint8_t> &msg,
                                       size_t taglen_bits, size_t rate);

} // namespace kvd_test

#endif
