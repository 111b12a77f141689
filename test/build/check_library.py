#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the shape of the shared library:
- the exported (defined, dynamic) symbols equal the checked-in list, both ways;
- nothing is imported that would throw or bypass the allocation hooks;
- no global needs a dynamic initialiser, and the only load-time constructor
  of our own is the processor probe."""
import re
import subprocess
import sys

lib, exports_file = sys.argv[1], sys.argv[2]
failures = []


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


expected = {l.strip() for l in open(exports_file) if l.strip() and not l.startswith("#")}
exported = set()
for line in run("nm", "-D", "--defined-only", lib).splitlines():
    parts = line.split()
    if len(parts) >= 3 and parts[1] != "A":
        exported.add(parts[2].split("@")[0])
for name in sorted(expected - exported):
    failures.append(f"listed but not exported: {name}")
for name in sorted(exported - expected):
    failures.append(f"exported but not listed: {name}")

forbidden = re.compile(r"^(_Znw|_Zna|_ZdlPv|_ZdaPv|__cxa_throw|__cxa_allocate_exception|_ZSt\d*__throw_)")
for line in run("nm", "-D", "--undefined-only", lib).splitlines():
    sym = line.split()[-1].split("@")[0]
    if forbidden.match(sym):
        failures.append(f"imports {sym}")

# Constructors: resolve every .init_array slot (relocated) to a symbol name.
sections = run("readelf", "-W", "-S", lib)
init = None
for line in sections.splitlines():
    m = re.search(r"\]\s+\.init_array\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", line)
    if m:
        init = (int(m.group(1), 16), int(m.group(2), 16))
symbols = {}
for line in run("nm", "--defined-only", lib).splitlines():
    parts = line.split()
    if len(parts) >= 3 and parts[1] in "tTwW":
        symbols.setdefault(int(parts[0], 16), parts[2])
ctors = []
if init:
    start, size = init
    for line in run("readelf", "-W", "-r", lib).splitlines():
        parts = line.split()
        if len(parts) >= 4 and re.fullmatch(r"[0-9a-f]+", parts[0]):
            off = int(parts[0], 16)
            if not start <= off < start + size:
                continue
            if "RELATIVE" in parts[2]:
                ctors.append(symbols.get(int(parts[3], 16), hex(int(parts[3], 16))))
            elif len(parts) >= 5:
                # An exported constructor is relocated against its symbol.
                ctors.append(parts[4].split("@")[0])
sanitizer = re.compile(r"^(_sub_I_00099|_GLOBAL__sub_I_00099|asan\.|ubsan\.|_sub_I_00001)")
ours = [c for c in ctors if not sanitizer.match(c) and c != "frame_dummy"]
dynamic_init = [c for c in ours if c.startswith("_GLOBAL__sub_I_")]
if dynamic_init:
    failures.append(f"globals with dynamic initialisers: {dynamic_init}")
if ours != ["KORVID_cpuid_setup"]:
    failures.append(f"load-time constructors are {ours}, expected only the processor probe")

# Initial-exec thread-local storage anywhere puts all of the library's in the loader's small static
# block, and a program that opens the library at run time may then fail to load it.
if "STATIC_TLS" in run("readelf", "-W", "-d", lib):
    failures.append("the library needs static TLS (an initial-exec thread-local variable)")

for f in failures:
    print(f)
print(f"{len(exported)} exported symbols, constructors {ours}")
sys.exit(1 if failures else 0)
