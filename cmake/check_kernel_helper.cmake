# Fails when an ARM binary carries libgcc's check for the kernel's 64-bit compare-and-swap helper
# (__kernel_cmpxchg64, Linux 3.1): the binary would abort at start with "A newer kernel is
# required to run this binary" on the cameras' 3.0 kernels. libgcc brings it with its __sync_*_8
# routines for ARMv5, which has no 64-bit atomic instructions; libatomic's lock-based __atomic_*_8
# routines need no kernel helper.
#   cmake -DBINARY=FILE [-DREMOVE_ON_FAILURE=ON] -P check_kernel_helper.cmake
# REMOVE_ON_FAILURE (the post-build step) deletes the binary, so that the next build fails again.
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "check_kernel_helper: ${BINARY} not found")
endif()
file(STRINGS "${BINARY}" helper_check REGEX "A newer kernel is required" LIMIT_COUNT 1)
if(helper_check)
  if(REMOVE_ON_FAILURE)
    file(REMOVE "${BINARY}")
  endif()
  message(FATAL_ERROR "${BINARY} carries libgcc's 64-bit atomics kernel helper check "
                      "(\"A newer kernel is required\"): it would not start on Linux 3.0. Something "
                      "calls __sync_*_8; find it with -Wl,--trace-symbol=__sync_fetch_and_add_8 (or the "
                      "routine named in the link map) and use 64-bit __atomic builtins, which libatomic serves.")
endif()
