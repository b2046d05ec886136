#!/usr/bin/env bash
# The device tool may need, at run time, only the C library (with its loader) and libcrypto:
# many cameras have no libstdc++ or libgcc_s.
set -euo pipefail
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED: $(echo $needed)"
for library in $needed; do
    case $library in
    libc.so.* | ld-linux*.so.* | libcrypto.so.*) ;;
    *) echo "unexpected run-time dependency: $library"; exit 1 ;;
    esac
done
