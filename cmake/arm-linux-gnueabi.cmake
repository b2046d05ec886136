# Cross build for ARMv5TE soft-float cameras (arm926 and later) with Debian's armel toolchain:
#   scripts/install_deps.sh armel
# Debian's armel libraries cannot be installed beside the host's newer ones, so libcrypto and
# GoogleTest come unpacked into a sysroot of the project's own (UPGRADE_ARMEL_SYSROOT, by default
# under /var/cache/upgrade_tool). Tests run the binaries under qemu-arm on an arm926 CPU.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

if(DEFINED ENV{UPGRADE_CACHE_DIR})
  set(upgrade_cache_dir "$ENV{UPGRADE_CACHE_DIR}")
else()
  set(upgrade_cache_dir /var/cache/upgrade_tool)
endif()
set(UPGRADE_ARMEL_SYSROOT "${upgrade_cache_dir}/armel-sysroot" CACHE PATH "Unpacked armel libssl-dev and libgtest-dev")
set(UPGRADE_OPENSSL_SYSROOT "${UPGRADE_ARMEL_SYSROOT}" CACHE PATH "Unpacked Debian OpenSSL packages to build against")

# Libraries and headers from the sysroot, then the cross C library; programs from the host.
set(CMAKE_FIND_ROOT_PATH "${UPGRADE_ARMEL_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} "${UPGRADE_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig")

# ARMv5 has no atomic instructions: a static libcrypto needs GCC's atomic library. 64-bit __sync
# calls would go to libgcc's kernel helper instead, which Linux 3.0 lacks (the build checks).
set(UPGRADE_STATIC_EXTRA_LIBRARIES atomic)
set(UPGRADE_ARM_KERNEL_HELPER_ATOMICS ON)

set(CMAKE_CROSSCOMPILING_EMULATOR
    qemu-arm -cpu arm926 -L /usr/arm-linux-gnueabi
    -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabi/lib:${UPGRADE_ARMEL_SYSROOT}/usr/lib/arm-linux-gnueabi)
