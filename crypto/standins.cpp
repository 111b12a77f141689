/*
 * Stand-ins for capabilities that are not built yet (see docs/stand-ins.md).
 * Each is the least that lets initialisation and teardown run in their
 * order; the capability that replaces one deletes it here.
 */
#include "crypto/internal/bio.h"
#include "crypto/internal/cryptlib.h"
#include "crypto/internal/objects.h"
#include "crypto/internal/secure_heap.h"
#include "crypto/internal/standins.h"

namespace kvd::standin {

int register_legacy_ciphers() { return 1; }
int register_legacy_digests() { return 1; }
int load_config(const KORVID_INIT_SETTINGS *) { return 1; }

void rand_cleanup() {}
void conf_modules_cleanup() {}
void store_cleanup() {}
void default_lib_ctx_cleanup() { kvd::ex_data_cleanup_default(); }
void bio_cleanup() { kvd::bio_cleanup(); }
void evp_names_cleanup() {}
void obj_cleanup() { kvd::obj_cleanup(); }
void secure_heap_cleanup() { kvd::secure_heap_cleanup(); }

/* Until contexts exist, the default context is a distinct placeholder address. */
KVD_LIB_CTX *lib_ctx_resolve(KVD_LIB_CTX *ctx)
{
    static constinit char default_ctx = 0;
    return ctx != nullptr ? ctx : reinterpret_cast<KVD_LIB_CTX *>(&default_ctx);
}

} // namespace kvd::standin
