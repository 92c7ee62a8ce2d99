# exe2zorm's CMake package, for projects that build DOS programs (CMake 3.20 or later):
#
#   find_package(exe2zorm 0.6.5 REQUIRED)
#   exe2zorm_convert(OUTPUT prog.zorm INPUT prog.exe [STACK 0x2000] [QUIET])
#   add_custom_target(programs ALL DEPENDS prog.zorm)
#
# gives the tool as the imported executable exe2zorm::exe2zorm, and a function that adds
# the command converting INPUT into OUTPUT. INPUT is a file (a relative name is taken from
# the current source directory) or a target of the project whose file is the DOS program;
# a file is named as on exe2zorm's command line: `prog` is prog.EXE, `prog.` the file prog
# without extension. OUTPUT is a file (a relative name goes to the current binary
# directory); STACK is the -s value; QUIET keeps the banner and the table out of the build
# log unless the conversion failed. The command depends on the input and the tool, and
# fails the build exactly when the conversion did: see exe2zorm-run.cmake. Some target
# must depend on OUTPUT for it to be built, as above. The package is relocatable: it finds
# the tool from its own place.
#
# It also gives zorminfo as exe2zorm::zorminfo, and the library of the format's rules, a
# static library with the C header zorm.h, as exe2zorm::zorm:
#
#   target_link_libraries(my_tool PRIVATE exe2zorm::zorm)
include("${CMAKE_CURRENT_LIST_DIR}/exe2zorm-targets.cmake")

# The file that exe2zorm's command line reads for NAME, as an absolute path in OUT: a name
# whose final component has no extension gets ".EXE", a bare final dot means the file
# without one, and where the file is not there as named, the one entry of its directory
# that matches it when ASCII case is ignored is taken (as exe2zorm does on POSIX hosts; on
# Windows the file system itself ignores case). A file that is not there yet (made by the
# build) keeps the name as given. Earlier releases read a name without extension as that
# file itself: where only that file is there, it is still read, with a warning that says
# what to write, so that projects written for them keep building.
function(_exe2zorm_input_file name out)
  set(name_given "${name}")
  string(REGEX MATCH "[^/\\\\:]*$" last "${name}")
  set(bare "")
  if(last MATCHES "[^.]\\.$")
    string(REGEX REPLACE "\\.$" "" name "${name}")
  elseif(NOT last MATCHES "\\.")
    cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
               OUTPUT_VARIABLE bare)
    string(APPEND name ".EXE")
  endif()
  cmake_path(ABSOLUTE_PATH name BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
             OUTPUT_VARIABLE file)
  if(NOT EXISTS "${file}")
    cmake_path(GET file PARENT_PATH directory)
    cmake_path(GET file FILENAME wanted)
    string(TOLOWER "${wanted}" wanted)
    file(GLOB entries LIST_DIRECTORIES false RELATIVE "${directory}" "${directory}/*")
    set(found "")
    foreach(entry IN LISTS entries)
      string(TOLOWER "${entry}" lower)
      if(lower STREQUAL wanted)
        list(APPEND found "${entry}")
      endif()
    endforeach()
    list(LENGTH found count)
    if(count EQUAL 1)
      set(file "${directory}/${found}")
    elseif(bare AND EXISTS "${bare}" AND NOT IS_DIRECTORY "${bare}")
      message(WARNING "exe2zorm_convert: INPUT ${name_given} is read as the file without "
                      "extension, as earlier releases did; exe2zorm's command line reads "
                      "${name_given}.EXE. Write INPUT ${name_given}. (with a final dot) for "
                      "the file without extension.")
      set(file "${bare}")
    endif()
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

function(exe2zorm_convert)
  cmake_parse_arguments(PARSE_ARGV 0 arg "QUIET" "OUTPUT;INPUT;STACK" "")
  if(NOT arg_OUTPUT OR NOT arg_INPUT OR arg_UNPARSED_ARGUMENTS OR arg_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR
            "exe2zorm_convert(OUTPUT file INPUT file-or-target [STACK number] [QUIET])")
  endif()
  if(TARGET "${arg_INPUT}")
    set(input "$<TARGET_FILE:${arg_INPUT}>")
    set(input_depends "${arg_INPUT}")
  else()
    _exe2zorm_input_file("${arg_INPUT}" input_depends)
    set(input "${input_depends}")
  endif()
  cmake_path(ABSOLUTE_PATH arg_OUTPUT BASE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
             OUTPUT_VARIABLE output)
  set(options "")
  if(DEFINED arg_STACK)
    set(options "-s${arg_STACK}")
  endif()
  set(quiet "")
  if(arg_QUIET)
    set(quiet "-DQUIET=ON")
  endif()
  set(run "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/exe2zorm-run.cmake")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DEXE2ZORM=$<TARGET_FILE:exe2zorm::exe2zorm>"
            "-DOPTIONS=${options}" "-DINPUT=${input}" "-DOUTPUT=${output}" ${quiet} -P "${run}"
    DEPENDS "${input_depends}" exe2zorm::exe2zorm "${run}"
    COMMENT "Converting ${arg_INPUT} into the ZORM executable ${arg_OUTPUT}"
    VERBATIM)
endfunction()
