# cmake -DBUILD_DIR=... -DWORK_DIR=... -DDRIVER_SOURCE_DIR=... -DGENERATOR=... -DC_COMPILER=...
#       -DREADELF=... -P OutOfTreeDriver.cmake
# Installs BUILD_DIR into WORK_DIR/prefix, builds the driver in DRIVER_SOURCE_DIR against it in
# WORK_DIR/build, and holds the result to what the SDK promises. Fails naming the step.
cmake_minimum_required(VERSION 3.25)

function(run_step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
    endif()
    set(step_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix "${WORK_DIR}/prefix")
set(build "${WORK_DIR}/build")
file(REMOVE_RECURSE "${WORK_DIR}")

run_step("installing ${BUILD_DIR}" ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")
set(hal_host "${prefix}/bin/hal-host")
foreach(installed IN ITEMS "${hal_host}" "${prefix}/lib/libquendrel-standin.so"
        "${prefix}/include/hal-host-sdk/CoreAudio/AudioServerPlugIn.h"
        "${prefix}/include/hal-host-sdk/CoreFoundation/CoreFoundation.h"
        "${prefix}/include/hal-host-sdk/mach/mach_time.h"
        "${prefix}/include/hal-host-sdk/standin/HostClock.h"
        "${prefix}/lib/cmake/HalHostSdk/HalHostSdkConfig.cmake")
    if(NOT EXISTS "${installed}")
        message(FATAL_ERROR "the install has no ${installed}")
    endif()
endforeach()
# hal-host finds its libraries relative to itself, never in the build folder.
run_step("reading hal-host's dynamic section" ${READELF} -d --wide "${hal_host}")
string(FIND "${step_output}" "${BUILD_DIR}" build_dir_at)
if(NOT build_dir_at EQUAL -1 OR NOT step_output MATCHES "RUNPATH[^\n]*\\$ORIGIN")
    message(FATAL_ERROR "the installed hal-host's search path is not its own:\n${step_output}")
endif()

# Its demo finds the installed bundle and companion beside it.
run_step("the installed hal-host's demo" "${hal_host}" demo --clock virtual --seconds 0.05
    --out "${WORK_DIR}/demo" --state "${WORK_DIR}/demo-state")
string(FIND "${step_output}" "loaded ${prefix}/lib/hal-host/QuendrelMicrophone.driver" bundle_at)
string(FIND "${step_output}" "registering ${prefix}/share/hal-host/examples/Quendrel Companion.app"
    companion_at)
if(bundle_at EQUAL -1 OR companion_at EQUAL -1)
    message(FATAL_ERROR "the installed demo did not use the installed bundle and companion:\n"
        "${step_output}")
endif()

run_step("configuring the driver against the install"
    ${CMAKE_COMMAND} -S "${DRIVER_SOURCE_DIR}" -B "${build}" -G "${GENERATOR}"
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=RelWithDebInfo)
run_step("building the driver" ${CMAKE_COMMAND} --build "${build}")

set(bundle "${build}/PlainCLoopback.driver")
set(executable "${bundle}/Contents/MacOS/PlainCLoopback")
foreach(file IN ITEMS "${bundle}/Contents/Info.plist" "${executable}"
        "${bundle}/Contents/Resources/PlainLoopback.icns")
    if(NOT EXISTS "${file}")
        message(FATAL_ERROR "the built bundle has no ${file}")
    endif()
endforeach()
# The factory is the one symbol the bundle exports.
run_step("reading the driver's symbols" ${READELF} --dyn-syms --wide "${executable}")
string(REGEX MATCHALL "[^\n]*GLOBAL[^\n]*" globals "${step_output}")
set(exported)
foreach(line IN LISTS globals)
    if(NOT line MATCHES " UND ")
        string(REGEX REPLACE ".* ([^ ]+)$" "\\1" name "${line}")
        list(APPEND exported "${name}")
    endif()
endforeach()
if(NOT exported STREQUAL "PlainDriverCreate")
    message(FATAL_ERROR "the driver exports \"${exported}\", not PlainDriverCreate alone")
endif()

# The installed hal-host loads it and finds no error in it (warnings allowed).
run_step("hal-host info" "${hal_host}" info "${bundle}" --state "${WORK_DIR}/state")
if(NOT step_output MATCHES "\"Plain C Loopback\"")
    message(FATAL_ERROR "hal-host info does not list the driver's device:\n${step_output}")
endif()
run_step("hal-host check" "${hal_host}" check "${bundle}" --state "${WORK_DIR}/state")
message(STATUS "hal-host check:\n${step_output}")
