// SPDX-License-Identifier: Apache-2.0
/*
 * Initialisation internals shared between the init, thread-stop and
 * configuration code.
 */
#ifndef KVD_INTERNAL_INIT_H
#define KVD_INTERNAL_INIT_H

#include <korvid/crypto.h>

namespace kvd {
bool init_base_done();
bool init_stopped();

/* The thread-stop machinery: its key is made by the base stage, released at teardown. */
bool thread_stop_key_init();
void thread_stop_cleanup();

const char *init_settings_filename(const KORVID_INIT_SETTINGS *s);
const char *init_settings_appname(const KORVID_INIT_SETTINGS *s);
unsigned long init_settings_flags(const KORVID_INIT_SETTINGS *s);
}

#endif
