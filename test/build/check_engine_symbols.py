#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that the objects compiled with extra instruction sets (files named
*_x86_* or *_armv8*) define no global or weak symbol but their entry points.
A weak inline or template copy in such an object may be the one the linker
keeps for every caller, so portable code would run instructions the
processor may lack. An entry point carries the file's engine tag in its name:
what follows "_x86_" in the file name (sha1_x86_shani.cpp: "shani"), or the
name from "armv8" on (sha256_armv8_neon.cpp: "armv8_neon").

usage: check_engine_symbols.py NM 'OBJ;OBJ;...'"""
import os
import re
import subprocess
import sys

nm, objects = sys.argv[1], [o for o in sys.argv[2].split(";") if o]
failures = []
checked = 0


def engine_tag(path):
    stem = os.path.basename(path).split(".")[0]
    m = re.search(r"_x86_(\w+)$", stem)
    if m:
        return m.group(1)
    m = re.search(r"_(armv8\w*)$", stem)
    return m.group(1) if m else None


for obj in objects:
    tag = engine_tag(obj)
    if tag is None:
        continue
    checked += 1
    out = subprocess.run([nm, "--defined-only", "-C", obj], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3:
            continue
        kind, name = parts[1], parts[2]
        # Lower case is local, except the weak kinds (and unique globals).
        if kind.islower() and kind not in "wvu":
            continue
        function = name.split("(")[0]
        if tag not in function:
            failures.append(f"not an entry point of its engine: {os.path.basename(obj)}: {kind} {name}")

if checked == 0:
    failures.append("no engine object among the objects given")
for f in failures:
    print(f)
if failures:
    sys.exit(1)
print(f"{checked} engine objects define only their entry points")
