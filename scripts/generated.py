# SPDX-License-Identifier: Apache-2.0
"""What every generator of checked-in files shares: write the files, or only say which are stale."""

import os
import sys


def write_or_check(outputs, check, root):
    """outputs maps a path to its text. Returns the exit status: 1 when checking finds a stale file."""
    stale = []
    for path, text in outputs.items():
        try:
            with open(path, encoding='utf-8') as f:
                current = f.read()
        except FileNotFoundError:
            current = None
        if current == text:
            continue
        if check:
            stale.append(os.path.relpath(path, root))
        else:
            with open(path, 'w', encoding='utf-8') as f:
                f.write(text)
    if stale:
        print('stale generated files: ' + ', '.join(stale), file=sys.stderr)
        return 1
    return 0
