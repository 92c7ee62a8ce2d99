# The command that exe2zorm_convert() adds: runs exe2zorm and fails exactly when the
# conversion did. The exit status alone does not tell: arguments that do not fit (a STACK
# that is no number, say) print the usage text with status 0. Standard error does: exe2zorm
# writes on it on every failure and whenever the arguments do not fit, and never after a
# conversion.
#   cmake -DEXE2ZORM=tool -DOPTIONS=options -DINPUT=input -DOUTPUT=output -P exe2zorm-run.cmake
execute_process(COMMAND "${EXE2ZORM}" ${OPTIONS} "${INPUT}" "${OUTPUT}"
                RESULT_VARIABLE status ERROR_VARIABLE why)
if(NOT status STREQUAL "0" OR NOT why STREQUAL "")
  string(STRIP "${why}" why)
  message(FATAL_ERROR "exe2zorm converted nothing (exit status ${status}):\n${why}")
endif()
