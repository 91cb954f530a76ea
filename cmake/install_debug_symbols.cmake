# Run at install time for one program (TESSAVANE_PROGRAM): its debugging
# information goes to lib/debug/.build-id/NN/REST.debug, named by the
# program's build id, where gdb looks for the symbols of a stripped program.
execute_process(COMMAND readelf -n ${TESSAVANE_PROGRAM} OUTPUT_VARIABLE notes RESULT_VARIABLE result)
string(REGEX MATCH "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)" found "${notes}")
if(NOT result EQUAL 0 OR NOT found)
    message(FATAL_ERROR "${TESSAVANE_PROGRAM} has no build id")
endif()
set(directory "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/lib/debug/.build-id/${CMAKE_MATCH_1}")
set(debug_file "${directory}/${CMAKE_MATCH_2}.debug")
message(STATUS "Installing: ${debug_file}")
file(MAKE_DIRECTORY ${directory})
execute_process(COMMAND objcopy --only-keep-debug --compress-debug-sections ${TESSAVANE_PROGRAM} ${debug_file}
                RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy could not take the debugging information of ${TESSAVANE_PROGRAM}")
endif()
file(CHMOD ${debug_file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${debug_file})
