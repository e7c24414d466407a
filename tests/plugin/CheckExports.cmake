# Fails unless the dynamic symbol table of MODULE defines QuendrelMicrophoneEntryPoint and
# nothing else. Run as: cmake -DNM=<nm> -DMODULE=<file> -P CheckExports.cmake
execute_process(
    COMMAND ${NM} -D --defined-only ${MODULE}
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${listing}")
set(names)
foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] +" "" name "${line}")
    list(APPEND names "${name}")
endforeach()
if(NOT names STREQUAL "QuendrelMicrophoneEntryPoint")
    message(FATAL_ERROR "${MODULE} exports: ${names}")
endif()
message(STATUS "exports only QuendrelMicrophoneEntryPoint")
