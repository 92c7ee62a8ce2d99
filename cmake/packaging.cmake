# What `cmake --install` puts where, and the packages `cpack` makes from it: a Debian
# package and a tarball on Linux, a zip on Windows.
include(GNUInstallDirs)
set(EXE2ZORM_MAINTAINER "EXE2ZORM authors <exe2zorm@example.org>")

if(WIN32)
  # A zip to unpack anywhere: the program and its documents side by side.
  install(TARGETS exe2zorm EXPORT exe2zorm-targets RUNTIME DESTINATION .)
  install(TARGETS zorminfo EXPORT exe2zorm-targets RUNTIME DESTINATION .)
  install(TARGETS zorm EXPORT exe2zorm-targets ARCHIVE DESTINATION lib PUBLIC_HEADER DESTINATION include)
  install(FILES README.md HACKING.md CHANGELOG.md LICENSE DESTINATION .)
  install(FILES docs/outputs.md DESTINATION docs)
  set(examples_dir examples)
  set(cmake_package_dir cmake)  # where find_package looks under a prefix on Windows
  # The manual pages as web pages, which any Windows user can read: rendered by mandoc on
  # the build machine (Debian package mandoc), and left out, with a word, where there is none.
  find_program(MANDOC mandoc)
  if(MANDOC)
    foreach(page exe2zorm.1 zorminfo.1 zorm.3)
      string(REGEX REPLACE "\\.[0-9]$" "" name ${page})
      set(html ${CMAKE_CURRENT_BINARY_DIR}/${name}.html)
      add_custom_command(
        OUTPUT ${html}
        COMMAND ${MANDOC} -Thtml -Ostyle=none ${PROJECT_SOURCE_DIR}/docs/${page} > ${html}
        DEPENDS ${PROJECT_SOURCE_DIR}/docs/${page}
        COMMENT "Rendering ${page} as HTML")
      add_custom_target(${name}_html ALL DEPENDS ${html})
      install(FILES ${html} DESTINATION .)
    endforeach()
  else()
    message(STATUS "exe2zorm: mandoc not found, so the zip has no exe2zorm.html, zorminfo.html "
                   "or zorm.html; "
                   "the Debian package mandoc brings it")
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  # The manual page is installed compressed, as Debian wants it, and reproducibly: gzip -n
  # stores neither name nor time.
  find_program(GZIP gzip)
  set(man_page ${PROJECT_SOURCE_DIR}/docs/exe2zorm.1)
  set(zorminfo_page ${PROJECT_SOURCE_DIR}/docs/zorminfo.1)
  set(library_page ${PROJECT_SOURCE_DIR}/docs/zorm.3)
  set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  # What the Debian package has and a plain install or the tarball has not (see
  # packaging/cpack_config.cmake.in): the licence as copyright, CHANGELOG.md as a compressed
  # Debian changelog, and the override of Debian's checker for the static PIE.
  set(EXE2ZORM_DEBIAN_EXTRA ${CMAKE_CURRENT_BINARY_DIR}/debian-extra)
  set(debian_doc ${EXE2ZORM_DEBIAN_EXTRA}/usr/share/doc/exe2zorm)
  file(REMOVE_RECURSE ${EXE2ZORM_DEBIAN_EXTRA})
  file(MAKE_DIRECTORY ${debian_doc})
  configure_file(LICENSE ${debian_doc}/copyright COPYONLY)
  if(GZIP)
    set(packed ${CMAKE_CURRENT_BINARY_DIR}/packed)
    add_custom_command(
      OUTPUT ${packed}/exe2zorm.1.gz ${packed}/zorminfo.1.gz ${packed}/zorm.3.gz
              ${debian_doc}/changelog.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${packed} ${debian_doc}
      COMMAND ${CMAKE_COMMAND} -E copy ${man_page} ${packed}/exe2zorm.1
      COMMAND ${CMAKE_COMMAND} -E copy ${zorminfo_page} ${packed}/zorminfo.1
      COMMAND ${CMAKE_COMMAND} -E copy ${library_page} ${packed}/zorm.3
      COMMAND ${CMAKE_COMMAND} -DIN=${changelog} -DOUT=${debian_doc}/changelog
              -DPACKAGE=exe2zorm "-DMAINTAINER=${EXE2ZORM_MAINTAINER}"
              -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
      COMMAND ${GZIP} -9nf ${packed}/exe2zorm.1 ${packed}/zorminfo.1 ${packed}/zorm.3
              ${debian_doc}/changelog
      DEPENDS ${man_page} ${zorminfo_page} ${library_page} ${changelog}
              ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
      COMMENT "Compressing the manual pages and the Debian changelog"
      VERBATIM)
    add_custom_target(packed_docs ALL DEPENDS ${packed}/exe2zorm.1.gz ${packed}/zorminfo.1.gz
                                              ${packed}/zorm.3.gz ${debian_doc}/changelog.gz)
    set(man_page ${packed}/exe2zorm.1.gz)
    set(zorminfo_page ${packed}/zorminfo.1.gz)
    set(library_page ${packed}/zorm.3.gz)
  endif()
  install(TARGETS exe2zorm EXPORT exe2zorm-targets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # zorminfo and the library of the format's rules, for programs that embed them.
  install(TARGETS zorminfo EXPORT exe2zorm-targets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${zorminfo_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(TARGETS zorm EXPORT exe2zorm-targets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
          PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  install(FILES ${library_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
  install(FILES README.md HACKING.md CHANGELOG.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
  # Where the README's links find it: docs/ beside the README.
  install(FILES docs/outputs.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  set(examples_dir ${CMAKE_INSTALL_DOCDIR}/examples)
  # Not the library directory, which may name the host's architecture (lib/x86_64-linux-gnu):
  # a project that builds DOS programs has no such architecture, and would not look there.
  set(cmake_package_dir lib/cmake/exe2zorm)
  if(EXE2ZORM_LINKED_STATIC)
    file(MAKE_DIRECTORY ${EXE2ZORM_DEBIAN_EXTRA}/usr/share/lintian/overrides)
    configure_file(packaging/lintian-overrides
                   ${EXE2ZORM_DEBIAN_EXTRA}/usr/share/lintian/overrides/exe2zorm COPYONLY)
  endif()
  set(CPACK_GENERATOR "DEB;TGZ")
endif()

# The example and the build rules, so that the manual page's example runs from an installed
# copy and the installed README's links resolve.
install(FILES examples/README.md examples/hello.asm examples/hello.exe examples/Makefile
              examples/build.ninja examples/convert.bat
        DESTINATION ${examples_dir})

# The CMake package: find_package(exe2zorm 0.6.5) is satisfied by every later release of
# the same major version, whose command line and exe2zorm_convert() stay compatible. The
# tool runs on the build host, whatever the project builds for: any pointer size will do.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/exe2zorm-config-version.cmake
                                 COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(EXPORT exe2zorm-targets NAMESPACE exe2zorm:: DESTINATION ${cmake_package_dir})
install(FILES packaging/exe2zorm-config.cmake packaging/exe2zorm-run.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/exe2zorm-config-version.cmake
        DESTINATION ${cmake_package_dir})

set(CPACK_PACKAGE_NAME exe2zorm)
set(CPACK_PACKAGE_VENDOR "the EXE2ZORM authors")
set(CPACK_PACKAGE_CONTACT ${EXE2ZORM_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert DOS MZ executables into ZORM executables")
# Lines of at most 80 characters, as Debian wants them.
set(CPACK_PACKAGE_DESCRIPTION "exe2zorm checks that a 16-bit DOS program linked with the
ZORM start-up code can be exported, prints its layout, and writes the ZORM
executable. License: MIT.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Each package is for the architecture the program is built for, and says so in its name:
# a cross build's toolchain file names it in EXE2ZORM_DEBIAN_ARCH, a native build is for
# the machine's own. A cross build that does not name it makes no Debian package, rather
# than one labelled with the build machine's architecture.
if(NOT WIN32)
  if(NOT EXE2ZORM_DEBIAN_ARCH AND NOT CMAKE_CROSSCOMPILING)
    execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE EXE2ZORM_DEBIAN_ARCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(EXE2ZORM_DEBIAN_ARCH)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${EXE2ZORM_DEBIAN_ARCH})
    set(CPACK_SYSTEM_NAME Linux-${EXE2ZORM_DEBIAN_ARCH})
  else()
    set(CPACK_GENERATOR TGZ)
    set(CPACK_SYSTEM_NAME Linux-${CMAKE_SYSTEM_PROCESSOR})
    message(STATUS "exe2zorm: no Debian package: set EXE2ZORM_DEBIAN_ARCH to its architecture")
  endif()
  # cpack's dpkg-shlibdeps looks for the build machine's libraries; a cross build linked
  # dynamically finds its Depends itself (see packaging/cross_depends.cmake).
  set(EXE2ZORM_CROSS_DYNAMIC_BINARY "")
  if(CMAKE_CROSSCOMPILING AND NOT EXE2ZORM_LINKED_STATIC)
    set(EXE2ZORM_CROSS_DYNAMIC_BINARY ${CMAKE_CURRENT_BINARY_DIR}/exe2zorm)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  endif()
endif()
# Read by cpack when it packs: the Debian-only files, and the date stamped on every member.
set(EXE2ZORM_SOURCE_DIR ${PROJECT_SOURCE_DIR})
configure_file(packaging/cpack_config.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/cpack_config.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_config.cmake)
include(CPack)
