# Reads a key file as the build does and generates its tables into a scratch file.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/package_key_tables.cmake)
string(RANDOM LENGTH 8 scratch_name)
set(scratch "${CMAKE_CURRENT_BINARY_DIR}/key_tables_${scratch_name}.inc")
generate_package_key_tables("${KEY_FILE}" "${scratch}")
file(REMOVE "${scratch}")
