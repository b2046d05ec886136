# Prints the key and IV of KEY_FILE as `openssl enc -K … -iv …` takes them, read as the build
# reads them: cmake -DKEY_FILE=… -P package_key.cmake (on standard error, as message() does).
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/package_key_tables.cmake)
read_package_key_file("${KEY_FILE}" key iv)
message("${key} ${iv}")
