// SPDX-License-Identifier: Apache-2.0
/* Umbrella header: every public Korvid interface. */
#ifndef KORVID_KORVID_H
#define KORVID_KORVID_H

#include <korvid/export.h>
#include <korvid/types.h>
#include <korvid/crypto.h>
#include <korvid/err.h>
#include <korvid/stack.h>
#include <korvid/lhash.h>
#include <korvid/buffer.h>
#include <korvid/bio.h>
#include <korvid/bn.h>
#include <korvid/core.h>
#include <korvid/params.h>
#include <korvid/param_build.h>
#include <korvid/asn1.h>
#include <korvid/obj_mac.h>
#include <korvid/objects.h>
#include <korvid/sha.h>
#include <korvid/md5.h>
#include <korvid/md4.h>
#include <korvid/ripemd.h>
#include <korvid/whrlpool.h>
#include <korvid/des.h>
#include <korvid/mdc2.h>
#include <korvid/core_dispatch.h>
#include <korvid/core_names.h>
#include <korvid/provider.h>
#include <korvid/evp.h>
#include <korvid/rand.h>
#include <korvid/cmac.h>
#include <korvid/x509.h>
#include <korvid/x509v3.h>
#include <korvid/cms.h>

#endif
