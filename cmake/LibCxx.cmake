# One C++ library, the one the product ships with: LLVM's libc++ (macOS's), for every target on
# both systems. On Linux that is Debian's libc++ and libc++abi; GoogleTest and Google Benchmark are
# built from source with it (tests/, bench/), since Debian's binaries of them use libstdc++.
#
# Set in CMAKE_CXX_FLAGS, not per target, so that the compiler checks of third-party trees
# (try_compile) see the same library as their build. Every linked binary is then checked right after its link
# (cmake/CheckCxxLibrary.cmake): one that uses libstdc++ fails the build.

if(APPLE)
    return()
endif()

string(APPEND CMAKE_CXX_FLAGS " -stdlib=libc++")

include(CheckCXXSourceCompiles)
check_cxx_source_compiles([=[
#include <version>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
#include <string>
int main() { return static_cast<int>(std::string("libc++").size()) - 6; }
]=] QUENDREL_LIBCXX_WORKS)
if(NOT QUENDREL_LIBCXX_WORKS)
    message(FATAL_ERROR "clang++ -stdlib=libc++ does not build and link: "
        "libc++-14-dev and libc++abi-14-dev are needed (scripts/bootstrap installs them)")
endif()

find_program(QUENDREL_READELF readelf REQUIRED)
find_program(QUENDREL_NM nm REQUIRED)

# quendrel_check_cxx_library(MODE): every C++ link in this folder and below is followed by the
# check, through CMake's link rules, so that no binary added later escapes it. MODE is STRICT, or
# ALLOW_ENGINE for the fuzzers only (fuzz/CMakeLists.txt says why).
macro(quendrel_check_cxx_library mode)
    set(quendrel_check "${CMAKE_COMMAND} -DBINARY=<TARGET> -DMODE=${mode} -DREADELF=${QUENDREL_READELF} -DNM=${QUENDREL_NM} -P ${CMAKE_SOURCE_DIR}/cmake/CheckCxxLibrary.cmake")
    foreach(rule LINK_EXECUTABLE CREATE_SHARED_LIBRARY CREATE_SHARED_MODULE)
        if(NOT DEFINED QUENDREL_CXX_${rule}_UNCHECKED)
            set(QUENDREL_CXX_${rule}_UNCHECKED "${CMAKE_CXX_${rule}}")
        endif()
        set(CMAKE_CXX_${rule} "${QUENDREL_CXX_${rule}_UNCHECKED} && ${quendrel_check}")
    endforeach()
endmacro()
quendrel_check_cxx_library(STRICT)
