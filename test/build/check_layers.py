#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Holds the library's layers: an area may include headers of its own layer or of lower ones.

Every area and every header in crypto/internal/ and include/korvid/ has an owner below; a new
one must be placed here before it can be used, so that its layer is decided once, on purpose.
Exit status 1 lists each upward include as "file: includes header (area layer -> area layer)".
"""
import os
import re
import sys

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))

# Layers, lowest first. Within a layer areas may use each other.
LAYERS = [
    # Runtime: memory, errors, containers, streams, processor probe, the context registry.
    ['runtime', 'err', 'stack', 'lhash', 'buffer', 'cpu', 'bio'],
    # Providers' core: provider store, fetching, names, properties, configuration, object table.
    ['core', 'property', 'conf', 'objects'],
    # Algorithms on bytes and numbers.
    ['sha', 'md4', 'md5', 'mdc2', 'ripemd', 'sm3', 'whrlpool', 'blake2', 'des', 'bn', 'der', 'aes', 'modes'],
    # The algorithm-neutral interface.
    ['evp', 'hmac', 'cmac', 'rand'],
    # Encodings.
    ['asn1'],
    # Certificates and messages.
    ['x509', 'pem', 'cms', 'pkcs7', 'pkcs12', 'ocsp', 'ui', 'store', 'encode_decode'],
    # Built-in providers, reached by the core only through their entry points.
    ['providers'],
    # The command-line program: public headers only.
    ['apps'],
]
RANK = {a: i for i, layer in enumerate(LAYERS) for a in layer}

# Top-level files of crypto/ that are not runtime.
TOP_LEVEL = {
    'core_algorithm.cpp': 'core', 'core_evp_fetch.cpp': 'evp', 'core_fetch.cpp': 'core',
    'core_namemap.cpp': 'core', 'provider_child.cpp': 'core', 'provider_core.cpp': 'core',
    'provider_local.h': 'core', 'provider_predefined.cpp': 'core',
}

INTERNAL = {
    'runtime': ['bsearch.h', 'constant_time.h', 'core_standins.h', 'ct_check.h', 'ctype.h', 'env.h',
                'ex_data.h', 'hex.h', 'init.h', 'lib_ctx.h', 'packet.h', 'param_build_set.h', 'scope.h',
                'secure_heap.h', 'sparse_array.h', 'standins.h', 'strhash.h', 'thread_stop.h', 'cpucap.h',
                'engine.h', 'threads.h'],
    'err': ['err.h'],
    'der': ['der.h'],
    'bio': ['bio.h', 'bio_print.h'],
    'core': ['core.h', 'dispatch.h', 'namemap.h', 'provider.h'],
    'property': ['property.h'],
    'objects': ['objects.h'],
    'sha': ['md_engine.h', 'sha.h', 'sha3.h', 'md5_sha1.h'],
    'sm3': ['sm3.h'],
    'blake2': ['blake2.h'],
    'bn': ['bn.h'],
    'aes': ['aes.h'],
    'modes': ['modes.h'],
    'evp': ['evp.h', 'method.h'],
    'asn1': ['asn1.h'],
}
INTERNAL_OWNER = {h: a for a, hs in INTERNAL.items() for h in hs}

PUBLIC = {
    # The provider interface's types and the parameter arrays are runtime vocabulary.
    'runtime': ['crypto.h', 'types.h', 'export.h', 'err.h', 'stack.h', 'lhash.h', 'buffer.h', 'core.h',
                'core_dispatch.h', 'core_names.h', 'params.h', 'param_build.h'],
    'bio': ['bio.h'],
    'core': ['provider.h'],
    'objects': ['objects.h', 'obj_mac.h'],
    'sha': ['sha.h'], 'md4': ['md4.h'], 'md5': ['md5.h'], 'mdc2': ['mdc2.h'], 'ripemd': ['ripemd.h'],
    'whrlpool': ['whrlpool.h'], 'des': ['des.h'], 'bn': ['bn.h'], 'aes': ['aes.h'], 'modes': ['modes.h'],
    'evp': ['evp.h'],
    'rand': ['rand.h'],
    'cmac': ['cmac.h'],
    'asn1': ['asn1.h', 'asn1t.h'],
    'x509': ['x509.h', 'x509v3.h'],
    'cms': ['cms.h'],
    'ui': ['ui.h'],
    'apps': ['korvid.h'],
}
PUBLIC_OWNER = {h: a for a, hs in PUBLIC.items() for h in hs}

# Deliberate exceptions, each with its reason.
ALLOWED = {
    # The object identifier value type and its reason codes are declared in the public ASN.1
    # header; the object table owns the value's primitives and calls nothing of the codec.
    ('objects', 'asn1.h'),
    # The context creates and frees every per-context store in one fixed order.
    ('crypto/context.cpp', '*'),
    # Initialisation runs every area's stage.
    ('crypto/init.cpp', '*'),
    # The built-in providers table names their entry functions, declared in one small header.
    ('crypto/provider_predefined.cpp', 'providers/common/entry_points.h'),
    # A cipher's AlgorithmIdentifier parameters are ASN.1 values the cipher layer writes and reads.
    ('crypto/evp/cipher_asn1.cpp', 'korvid/asn1.h'),
    # The item list names every template of the library.
    ('crypto/asn1/asn1_item_list.cpp', '*'),
    # The base64, cipher and digest filters stream through the EVP layer, and the
    # non-blocking test filter draws from the random generator; nothing below calls them.
    ('crypto/bio/bf_b64.cpp', 'korvid/evp.h'),
    ('crypto/bio/bf_cipher.cpp', 'korvid/evp.h'),
    ('crypto/bio/bf_md.cpp', 'korvid/evp.h'),
    ('crypto/bio/bf_nbio.cpp', 'korvid/rand.h'),
}

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)


def area_of(path):
    parts = path.split('/')
    if parts[0] == 'crypto':
        if len(parts) == 2:
            return TOP_LEVEL.get(parts[1], 'runtime')
        if parts[1] == 'internal':
            return INTERNAL_OWNER.get(parts[2])
        return parts[1]
    if parts[0] in ('providers', 'apps'):
        return parts[0]
    return None


def owner_of_include(inc):
    if inc.startswith('korvid/'):
        return PUBLIC_OWNER.get(inc[len('korvid/'):], '?public')
    if inc.startswith('crypto/internal/'):
        return INTERNAL_OWNER.get(inc[len('crypto/internal/'):], '?internal')
    if inc.startswith('crypto/') or inc.startswith('providers/'):
        return area_of(inc) or '?'
    return None


def allowed(path, area, inc):
    for who, what in ALLOWED:
        if who in (path, area) and (what == '*' or inc.endswith(what)):
            return True
    return False


REASON_DEFINE = re.compile(r'^\s*#\s*define\s+([A-Z0-9_]+_R_[A-Z0-9_]+)\b', re.M)


def sources(*tops):
    for top in tops:
        for dirpath, _, names in os.walk(os.path.join(ROOT, top)):
            for n in sorted(names):
                if n.endswith(('.cpp', '.h', '.c', '.inc')):
                    yield os.path.relpath(os.path.join(dirpath, n), ROOT)


def read(path):
    with open(os.path.join(ROOT, path), encoding='utf-8') as f:
        return f.read()


def redefined_reasons():
    """Reason codes are defined once, by the public header that owns them."""
    public = set()
    for path in sources('include'):
        public.update(REASON_DEFINE.findall(read(path)))
    return ['%s: redefines %s, which a public header defines' % (path, name)
            for path in sources('crypto', 'providers', 'apps')
            for name in REASON_DEFINE.findall(read(path)) if name in public]


def main():
    problems = []
    for path in sources('crypto', 'providers', 'apps'):
        area = area_of(path)
        if area is None or area not in RANK:
            problems.append('%s: area "%s" has no layer' % (path, area))
            continue
        for inc in INCLUDE.findall(read(path)):
            owner = owner_of_include(inc)
            if owner is None:
                continue  # a standard or generated header
            if area == 'apps' and not inc.startswith('korvid/') and '/' in inc:
                problems.append('%s: includes %s (the program uses the public API only)' % (path, inc))
            elif owner.startswith('?'):
                problems.append('%s: includes %s, which has no owner in the layer table' % (path, inc))
            elif RANK[owner] > RANK[area] and not allowed(path, area, inc):
                problems.append('%s: includes %s (%s layer %d -> %s layer %d)'
                                % (path, inc, area, RANK[area], owner, RANK[owner]))
    problems += redefined_reasons()
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
