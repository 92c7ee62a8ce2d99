# The command that exe2zorm_convert() adds: runs exe2zorm and fails exactly when the
# conversion did. The exit status alone does not tell: arguments that do not fit (a STACK
# that is no number, say) print the usage text with status 0. Standard error does: exe2zorm
# writes on it on every failure and whenever the arguments do not fit, and never after a
# conversion. Interrupted, exe2zorm leaves the old output or the whole new one; what stays
# is then the build tool's choice: GNU make (the Makefile generators) and ninja remove the
# output of an interrupted command whose time stamp changed, a finished conversion too, and
# nothing here can keep it. The next build converts again.
#   cmake -DEXE2ZORM=tool -DOPTIONS=options -DINPUT=input -DOUTPUT=output [-DQUIET=ON]
#         -P exe2zorm-run.cmake
# exe2zorm gives a name without extension ".EXE"; a bare final dot means the file without
# one. A target's file is known only now, so the name is looked at here.
get_filename_component(name "${INPUT}" NAME)
if(NOT name MATCHES "\\.")
  string(APPEND INPUT ".")
endif()
# The output's directory, which a Makefile generator does not make for a custom command.
get_filename_component(directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${directory}")
# QUIET keeps standard output (the banner and the table) for a failure, and shows it then,
# as it stands, before the reason.
if(QUIET)
  set(keep OUTPUT_VARIABLE table)
else()
  set(keep "")
endif()
execute_process(COMMAND "${EXE2ZORM}" ${OPTIONS} "${INPUT}" "${OUTPUT}"
                RESULT_VARIABLE status ERROR_VARIABLE why ${keep})
if(NOT status STREQUAL "0" OR NOT why STREQUAL "")
  if(QUIET)
    message(NOTICE "${table}")
  endif()
  string(STRIP "${why}" why)
  message(FATAL_ERROR "exe2zorm converted nothing (exit status ${status}):\n${why}")
endif()
