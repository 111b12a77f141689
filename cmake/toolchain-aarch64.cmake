# SPDX-License-Identifier: Apache-2.0
# Cross build for AArch64 Linux with Debian's cross compiler; the tests run
# under user-mode QEMU, whose default processor model has the SHA-1,
# SHA-256, SHA-512 and SHA-3 instructions.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(KORVID_CROSS_TRIPLE aarch64-linux-gnu)

set(CMAKE_C_COMPILER ${KORVID_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KORVID_CROSS_TRIPLE}-g++)

# The target's C library and loader live in the cross sysroot.
set(KORVID_CROSS_SYSROOT /usr/${KORVID_CROSS_TRIPLE})
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${KORVID_CROSS_SYSROOT})

# find_* look for target libraries and headers in the cross sysroot only
# (the multiarch directories of arm64 packages are reached through the
# compiler's own search path and pkg-config); programs come from the host.
set(CMAKE_FIND_ROOT_PATH ${KORVID_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the target's multiarch .pc files, never the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KORVID_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# GCC 12 for this target warns falsely that std::string concatenation writes
# out of bounds (-Warray-bounds at -O1); the warning stays, as a warning.
set(CMAKE_CXX_FLAGS_INIT "-Wno-error=array-bounds")
