#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a temporary prefix, runs the installed program
# there (it must find its library by itself), checks the manual pages, and
# builds a small C consumer against it twice: through pkg-config and through
# find_package(Korvid).
set -euo pipefail
build_dir=$1 work=$2 consumer=$3 san=${4:-}
rm -rf "$work"
mkdir -p "$work"
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >/dev/null

# The installed tree must work where it lands, wherever that is.
mv "$prefix" "$work/moved"
prefix="$work/moved"

# No loader path from outside: the program's own run path finds the library.
out=$(env -u LD_LIBRARY_PATH "$prefix/bin/korvid" version)
case $out in
    "Korvid "*) ;;
    *) echo "installed korvid version printed: $out" >&2; exit 1 ;;
esac

# A manual page for the program and for each of its commands.
mandir=$(dirname "$(find "$prefix" -name korvid.1 | head -n1)")
[ -f "$mandir/korvid.1" ] || { echo "no korvid.1 installed" >&2; exit 1; }
for cmd in $(env -u LD_LIBRARY_PATH "$prefix/bin/korvid" list commands); do
    [ -s "$mandir/korvid-$cmd.1" ] || { echo "no manual page for $cmd in $mandir" >&2; exit 1; }
done

libdir=$(dirname "$(find "$prefix" -name korvid.pc | head -n1)")/..
export PKG_CONFIG_PATH="$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
cc -std=c99 -Wall -Werror $san "$consumer/main.c" -o "$work/consumer_pc" \
   $(pkg-config --cflags --libs korvid) -Wl,-rpath,"$libdir"
"$work/consumer_pc"

cmake -S "$consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$san" -DCMAKE_EXE_LINKER_FLAGS="$san" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"
echo "install check passed"
