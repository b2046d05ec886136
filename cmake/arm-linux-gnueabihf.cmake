# Cross build for 32-bit ARM cameras with Debian's armhf toolchain and multiarch libraries:
#   dpkg --add-architecture armhf && apt-get update
#   apt-get install g++-arm-linux-gnueabihf libssl-dev:armhf libgtest-dev:armhf qemu-user
# Tests run the ARM binaries under qemu-arm.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

# Libraries and headers come from the multiarch directories under /usr; programs from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The loader under /usr/arm-linux-gnueabihf must run with the C library of the same package:
# paired with the multiarch libc6:armhf (another build), fork() crashes the child.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L /usr/arm-linux-gnueabihf -E LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib)

# pkg-config must describe the armhf libraries, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig")
