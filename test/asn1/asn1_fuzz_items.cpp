// SPDX-License-Identifier: Apache-2.0
/*
 * The decoder fuzz target (with the shared test items it carries), built
 * into the suite so the tests use the same items and the corpus replay runs
 * the same code.
 */
#include "fuzz/asn1_decode_fuzz.cpp"
