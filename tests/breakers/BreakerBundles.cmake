# quendrel_breaker_bundles(NAME SOURCES <files>... ENTRY <factory symbol> FACTORY <UUID>
#                          IDENTIFIER <prefix> MODES <mode>... [TARGETS <variable>])
#
# A test plug-in on the kit built once per mode, as a bundle each: <NAME>-<mode>.driver in the
# current binary folder, its sources compiled with BREAK_MODE="<mode>" (tests/breakers/
# BreakerMode.hpp reads it) and the shared breaker headers, its Info.plist from this folder's
# template (identifier <IDENTIFIER>.<mode>, the factory FACTORY at ENTRY). The targets are
# <name>_<mode>, NAME lowered; TARGETS names a variable of the caller's that receives them.
include_guard(GLOBAL)
include(${CMAKE_SOURCE_DIR}/cmake/HalHostDriver.cmake)
set(QUENDREL_BREAKERS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(quendrel_breaker_bundles name)
    cmake_parse_arguments(ARG "" "ENTRY;FACTORY;IDENTIFIER;TARGETS" "SOURCES;MODES" ${ARGN})
    if(NOT ARG_SOURCES OR NOT ARG_ENTRY OR NOT ARG_FACTORY OR NOT ARG_IDENTIFIER OR NOT ARG_MODES)
        message(FATAL_ERROR
            "quendrel_breaker_bundles(${name}) needs SOURCES, ENTRY, FACTORY, IDENTIFIER and MODES")
    endif()
    string(TOLOWER "${name}" lowered)
    set(BREAKER_NAME "${name}")
    set(BREAKER_FACTORY "${ARG_FACTORY}")
    set(BREAKER_IDENTIFIER "${ARG_IDENTIFIER}")
    set(targets)
    foreach(BREAK_MODE IN LISTS ARG_MODES)
        set(target ${lowered}_${BREAK_MODE})
        hal_host_add_driver(${target}
            SOURCES ${ARG_SOURCES}
            INFO_PLIST "${QUENDREL_BREAKERS_DIR}/Info.plist.in"
            ENTRY ${ARG_ENTRY}
            EXECUTABLE "${name}-${BREAK_MODE}"
            OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
        target_link_libraries(${target} PRIVATE aspl)
        target_include_directories(${target} PRIVATE ${QUENDREL_TESTS_DIR})
        target_compile_definitions(${target} PRIVATE BREAK_MODE="${BREAK_MODE}")
        target_compile_features(${target} PRIVATE cxx_std_17)
        list(APPEND targets ${target})
    endforeach()
    if(ARG_TARGETS)
        set(${ARG_TARGETS} ${targets} PARENT_SCOPE)
    endif()
endfunction()
