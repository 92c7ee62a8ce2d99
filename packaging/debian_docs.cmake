# Run by cpack on the files of the Debian package before it packs them (see
# cpack_config.cmake.in): there the licence and the changelog are copyright and
# changelog.gz, so the LICENSE and CHANGELOG.md that `cmake --install` puts beside them go.
set(doc "${CPACK_TEMPORARY_DIRECTORY}/usr/share/doc/exe2zorm")
if(NOT EXISTS "${doc}/copyright")
  message(FATAL_ERROR "no copyright file in ${doc}")
endif()
file(REMOVE "${doc}/LICENSE" "${doc}/CHANGELOG.md")
