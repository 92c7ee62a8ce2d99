# exe2zorm's CMake package, for projects that build DOS programs:
#
#   find_package(exe2zorm 0.6.4 REQUIRED)
#   exe2zorm_convert(OUTPUT prog.zorm INPUT prog.exe [STACK 0x2000])
#   add_custom_target(programs ALL DEPENDS prog.zorm)
#
# gives the tool as the imported executable exe2zorm::exe2zorm, and a function that adds
# the command converting INPUT into OUTPUT. INPUT is a file (a relative name is taken from
# the current source directory) or a target of the project whose file is the DOS program;
# OUTPUT is a file (a relative name goes to the current binary directory); STACK is the
# -s value. The command depends on the input and the tool, and fails the build exactly
# when the conversion did: see exe2zorm-run.cmake. Some target must depend on OUTPUT for
# it to be built, as above. The package is relocatable: it finds the tool from its own
# place.
#
# It also gives zorminfo as exe2zorm::zorminfo, and the library of the format's rules, a
# static library with the C header zorm.h, as exe2zorm::zorm:
#
#   target_link_libraries(my_tool PRIVATE exe2zorm::zorm)
include("${CMAKE_CURRENT_LIST_DIR}/exe2zorm-targets.cmake")

function(exe2zorm_convert)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT;INPUT;STACK" "")
  if(NOT arg_OUTPUT OR NOT arg_INPUT OR arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "exe2zorm_convert(OUTPUT file INPUT file-or-target [STACK number])")
  endif()
  if(TARGET "${arg_INPUT}")
    set(input "$<TARGET_FILE:${arg_INPUT}>")
    set(input_depends "${arg_INPUT}")
  else()
    cmake_path(ABSOLUTE_PATH arg_INPUT BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               OUTPUT_VARIABLE input_depends)
    set(input "${input_depends}")
  endif()
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             OUTPUT_VARIABLE output)
  set(options "")
  if(DEFINED arg_STACK)
    set(options "-s${arg_STACK}")
  endif()
  set(run "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/exe2zorm-run.cmake")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DEXE2ZORM=$<TARGET_FILE:exe2zorm::exe2zorm>"
            "-DOPTIONS=${options}" "-DINPUT=${input}" "-DOUTPUT=${output}" -P "${run}"
    DEPENDS "${input_depends}" exe2zorm::exe2zorm "${run}"
    COMMENT "Converting ${arg_INPUT} into the ZORM executable ${arg_OUTPUT}"
    VERBATIM)
endfunction()
