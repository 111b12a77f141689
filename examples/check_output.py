#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Runs an example and compares its standard output with the expected file.

Usage: check_output.py EXPECTED PROGRAM [ARG...]

Every line of EXPECTED must equal the program's line, except a line that
starts with "re:", which is a regular expression the whole line must match
(for what changes between runs, such as thread ids). The program must exit 0.
"""
import re
import subprocess
import sys


def main():
    expected_path, cmd = sys.argv[1], sys.argv[2:]
    run = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    sys.stderr.write(run.stderr)
    got = run.stdout.splitlines()
    with open(expected_path, encoding="utf-8") as f:
        want = f.read().splitlines()
    status = 0
    if run.returncode != 0:
        print(f"{cmd[0]} exited with {run.returncode}")
        status = 1
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else "<missing>"
        w = want[i] if i < len(want) else "<nothing more expected>"
        same = re.fullmatch(w[3:], g) is not None if w.startswith("re:") else g == w
        if not same:
            print(f"line {i + 1}:\n  expected: {w}\n  got:      {g}")
            status = 1
    if status == 0:
        print(f"{len(got)} lines as expected")
    return status


if __name__ == "__main__":
    sys.exit(main())
