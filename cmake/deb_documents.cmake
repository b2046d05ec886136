# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once the host component is staged, before the .deb is
# made: refuses a package without a maintainer, takes the compiler's notes out of the stripped
# binary, and adds what Debian asks of a native package, the changelog (gzip -9n) and the
# machine-readable copyright file, from packaging/deb/ with the maintainer filled in.
if(NOT CPACK_DEBIAN_PACKAGE_MAINTAINER)
  message(FATAL_ERROR "The .deb names no maintainer: configure the build with "
                      "-DUPGRADE_PACKAGE_MAINTAINER='Name <address>'")
endif()
set(texts "${CPACK_UPGRADE_SOURCE_DIR}/packaging/deb")
file(READ "${texts}/changelog" changelog)
# The first entry is this version, and its date gives the copyright's year.
if(NOT changelog MATCHES "^${CPACK_PACKAGE_NAME} \\(([^)]+)\\)")
  message(FATAL_ERROR "${texts}/changelog does not begin with an entry for ${CPACK_PACKAGE_NAME}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CPACK_PACKAGE_VERSION)
  message(FATAL_ERROR "${texts}/changelog begins with version ${CMAKE_MATCH_1}, the package is "
                      "${CPACK_PACKAGE_VERSION}: add an entry for ${CPACK_PACKAGE_VERSION}")
endif()
if(NOT changelog MATCHES "\n -- @MAINTAINER@  [A-Z][a-z][a-z], [0-9][0-9] [A-Z][a-z][a-z] ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "${texts}/changelog: its first entry has no ' -- @MAINTAINER@  DATE' line")
endif()
set(YEAR "${CMAKE_MATCH_1}")
set(MAINTAINER "${CPACK_DEBIAN_PACKAGE_MAINTAINER}")

# The host component's staging root: cpack installs each component into a directory of its own,
# under the prefix the package installs into.
set(staged_prefix "${CPACK_TEMPORARY_DIRECTORY}/host${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${staged_prefix}/bin/package_tool")
  message(FATAL_ERROR "no package_tool staged under ${staged_prefix}")
endif()
# Stripped already (CPACK_STRIP_FILES); as Debian strips, the compiler's notes go too.
execute_process(COMMAND "${CPACK_UPGRADE_OBJCOPY}" --remove-section=.comment --remove-section=.note
                        "${staged_prefix}/bin/package_tool" RESULT_VARIABLE stripped)
if(NOT stripped EQUAL 0)
  message(FATAL_ERROR "objcopy could not remove the notes from ${staged_prefix}/bin/package_tool")
endif()

set(doc_dir "${staged_prefix}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc_dir}")

configure_file("${texts}/copyright" "${doc_dir}/copyright" @ONLY)
configure_file("${texts}/changelog" "${doc_dir}/changelog" @ONLY)
execute_process(COMMAND gzip -9nf "${doc_dir}/changelog" RESULT_VARIABLE gzipped)
if(NOT gzipped EQUAL 0)
  message(FATAL_ERROR "gzip -9n of ${doc_dir}/changelog failed")
endif()
# Files as Debian installs them, whatever the umask of the user who runs cpack.
file(CHMOD "${doc_dir}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD "${doc_dir}/copyright" "${doc_dir}/changelog.gz" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ
     WORLD_READ)
