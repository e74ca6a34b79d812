# Plants one fault in a copy of SOURCE (FROM replaced by TO) and requires the check (CLANG FLAGS file) to reject it with
# a diagnostic containing EXPECT. Fails as well when FROM is no longer in SOURCE, so the case cannot rot
# into one that checks nothing.
file(READ "${SOURCE}" text)
string(FIND "${text}" "${FROM}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} no longer contains the text the planted fault replaces: ${FROM}")
endif()
string(REPLACE "${FROM}" "${TO}" planted "${text}")
get_filename_component(name "${SOURCE}" NAME)
file(MAKE_DIRECTORY "${WORK}")
# Beside the original in spirit, in the build tree in fact: includes resolve through -I, not the folder.
file(WRITE "${WORK}/${name}" "${planted}")
execute_process(COMMAND ${CLANG} ${FLAGS} "${WORK}/${name}" RESULT_VARIABLE result OUTPUT_VARIABLE out
                ERROR_VARIABLE out)
if(result EQUAL 0)
  message(FATAL_ERROR "the planted fault was not caught: ${FROM} -> ${TO}")
endif()
string(FIND "${out}" "${EXPECT}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the check failed, but not with the expected diagnostic \"${EXPECT}\":\n${out}")
endif()
message(STATUS "caught as expected: ${EXPECT}")
