# cmake -DBINARY=FILE -DMODE=STRICT|ALLOW_ENGINE -DREADELF=... -DNM=... -P CheckCxxLibrary.cmake
# Fails (and the build with it) when a linked binary uses libstdc++ instead of libc++: it needs
# libstdc++.so, or it carries code of libstdc++'s own namespace (std::__cxx11, linked statically
# or referenced), or it does not need libc++ at all. ALLOW_ENGINE (the fuzzers) accepts
# libstdc++ beside libc++, for the toolchain's fuzzing engine only.

cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${READELF} -d --wide ${BINARY}
    OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${BINARY}: readelf failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
string(REGEX REPLACE "\\(NEEDED\\)[^[]*\\[([^]]*)\\]" "\\1" needed "${needed}")

if(NOT "libc++.so.1" IN_LIST needed)
    message(FATAL_ERROR "${BINARY} does not link libc++ (it needs: ${needed})")
endif()
if(MODE STREQUAL "ALLOW_ENGINE")
    return()
endif()
if("libstdc++.so.6" IN_LIST needed)
    message(FATAL_ERROR "${BINARY} links libstdc++ (it needs: ${needed}); "
        "every C++ binary here uses libc++ only (cmake/LibCxx.cmake)")
endif()
execute_process(COMMAND ${NM} ${BINARY}
    OUTPUT_VARIABLE symbols ERROR_QUIET)
execute_process(COMMAND ${NM} -D ${BINARY} OUTPUT_VARIABLE dynamic_symbols ERROR_QUIET)
string(APPEND symbols "${dynamic_symbols}")
string(REGEX MATCH "[^ \n]*St7__cxx11[^ \n]*" libstdcxx_symbol "${symbols}")
if(libstdcxx_symbol)
    message(FATAL_ERROR "${BINARY} carries libstdc++ code (${libstdcxx_symbol}); "
        "every C++ binary here uses libc++ only (cmake/LibCxx.cmake)")
endif()
