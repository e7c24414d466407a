# cmake -DKIT_STRINGS=<table> -DOUTPUT=<file.cpp> -DCOMPILER=<c++> -DINCLUDE_DIR=<stand-in>
#       -P KitConstantsFixture.cmake
#
# Runs the kit-constants check on a miniature table, as the build does: generates the unit, then
# compiles it against the stand-in headers and prints what the compiler said. The test around it
# reads the output for the failure it expects.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/KitConstants.cmake)
execute_process(
    COMMAND ${COMPILER} -std=c++17 -fsyntax-only -Wno-multichar -I${INCLUDE_DIR} ${OUTPUT}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out)
message("${out}")
if(result EQUAL 0)
    message("the unit compiled")
endif()
