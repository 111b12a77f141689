// SPDX-License-Identifier: Apache-2.0
/*
 * Stand-in for the PEM reader: the DER of the first PEM block of a text.
 * The library's PEM reader replaces it (and this file) when it arrives.
 */
#ifndef KORVID_APPS_PEM_STANDIN_H
#define KORVID_APPS_PEM_STANDIN_H

#include <string>
#include <vector>

namespace korvid_app {

/*
 * Finds the first "-----BEGIN LABEL-----" line, skips a header that ends at
 * a blank line (refusing an encrypted block), and base64-decodes the body up
 * to "-----END LABEL-----" into der. On failure returns false with the reason
 * in error.
 */
bool pem_standin_read_first_block(const std::vector<unsigned char> &text, std::vector<unsigned char> *der,
                                  std::string *error);

} // namespace korvid_app

#endif
