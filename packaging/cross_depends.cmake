# Read by cpack for the Debian package of a cross build linked dynamically (see
# cpack_config.cmake.in), with binary and library_dirs set. dpkg-shlibdeps, told where the
# cross linker found the target's libraries, names the packages that hold them: the build
# machine's cross packages (libc6:armhf, libgcc-s1-armhf-cross). On the target the same
# libraries come in packages of the same names without the architecture.
set(scratch "${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/cross-depends")
file(REMOVE_RECURSE "${scratch}")
file(MAKE_DIRECTORY "${scratch}/debian")
file(TOUCH "${scratch}/debian/control")  # dpkg-shlibdeps insists on one
set(library_options "")
foreach(dir IN LISTS library_dirs)
  list(APPEND library_options "-l${dir}")
endforeach()
execute_process(COMMAND dpkg-shlibdeps ${library_options} -O "${binary}"
                WORKING_DIRECTORY "${scratch}" RESULT_VARIABLE failed
                OUTPUT_VARIABLE depends ERROR_VARIABLE errors OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${scratch}")
if(failed OR NOT depends MATCHES "^shlibs:Depends=")
  message(FATAL_ERROR "dpkg-shlibdeps found no Depends for ${binary}:\n${errors}")
endif()
string(REGEX REPLACE "^shlibs:Depends=" "" depends "${depends}")
string(REPLACE ":${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}" "" depends "${depends}")
string(REPLACE "-${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}-cross" "" depends "${depends}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${depends}")
