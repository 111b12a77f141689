# SPDX-License-Identifier: Apache-2.0
# Shared by the README's commands: install what is missing, set up ccache.
# shellcheck shell=bash

korvid_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages each command needs, checked by package name.
korvid_build_packages=(g++ cmake ninja-build ccache pkg-config python3 lld binutils)
korvid_test_packages=(clang-format libgtest-dev libgmock-dev libgcrypt20-dev libgmp-dev)
korvid_bench_packages=(libbenchmark-dev)
# The AArch64 cross build: compiler, user-mode emulator, GoogleTest's sources.
korvid_aarch64_packages=(g++-aarch64-linux-gnu qemu-user googletest)
# The constant-time check: valgrind's memcheck and its client-request header.
korvid_ct_packages=(valgrind)

korvid_ensure_packages() {
    local missing=()
    local p installed
    # One query for all of them: a no-op run of the README's commands stays quick.
    # dpkg-query fails when any of them is unknown; what it printed for the others still counts.
    installed=" $({ dpkg-query -W -f='${Package}:${Status}\n' "$@" 2>/dev/null || true; } |
        sed -n 's/:install ok installed$//p' | tr '\n' ' ') "
    for p in "$@"; do
        [[ $installed == *" $p "* ]] || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
}

korvid_setup_ccache() {
    export CCACHE_BASEDIR="$korvid_root"
    export CCACHE_SLOPPINESS="file_macro,time_macros,pch_defines,include_file_mtime,include_file_ctime"
    export CCACHE_COMPILERCHECK=content
    export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
}
