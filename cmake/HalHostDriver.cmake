# hal_host_add_driver(TARGET SOURCES <files>... INFO_PLIST <template> ENTRY <factory symbol>
#                     [EXECUTABLE <name>] [OUTPUT_DIRECTORY <dir>] [RESOURCES <files>...])
#
# Builds a driver bundle hal-host loads, from its sources and an Info.plist template, linked
# against the stand-in's CoreFoundation (HalHostSdk::CoreFoundation, whose headers are the
# stand-in's CoreFoundation, CoreAudio and mach): <OUTPUT_DIRECTORY>/<EXECUTABLE>.driver with
# Contents/Info.plist, the executable in Contents/MacOS (an ELF shared object exporting the
# factory ENTRY and nothing else) and the RESOURCES copied into Contents/Resources. EXECUTABLE
# is TARGET by default; OUTPUT_DIRECTORY the folder HAL_HOST_DRIVER_OUTPUT_DIRECTORY names, else
# the current binary folder. The template is configured with @VAR@ only; besides the caller's
# variables it sees HAL_HOST_DRIVER_EXECUTABLE and HAL_HOST_DRIVER_ENTRY, which its
# CFBundleExecutable and CFPlugInFactories must name. The bundle's folder is the target's
# HAL_HOST_BUNDLE_DIR property.
#
# One home for both the project's own build and an installed SDK (the HalHostSdk package).
include_guard(GLOBAL)
include("${CMAKE_CURRENT_LIST_DIR}/ElfBundle.cmake")

function(hal_host_add_driver target)
    cmake_parse_arguments(ARG "" "INFO_PLIST;ENTRY;EXECUTABLE;OUTPUT_DIRECTORY" "SOURCES;RESOURCES"
        ${ARGN})
    if(NOT ARG_SOURCES OR NOT ARG_INFO_PLIST OR NOT ARG_ENTRY)
        message(FATAL_ERROR "hal_host_add_driver(${target}) needs SOURCES, INFO_PLIST and ENTRY")
    endif()
    if(NOT ARG_ENTRY MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
        message(FATAL_ERROR "hal_host_add_driver(${target}): ENTRY \"${ARG_ENTRY}\" is no C symbol")
    endif()
    if(NOT TARGET HalHostSdk::CoreFoundation)
        message(FATAL_ERROR "hal_host_add_driver(${target}): no HalHostSdk::CoreFoundation; "
            "find_package(HalHostSdk) first")
    endif()
    if(NOT ARG_EXECUTABLE)
        set(ARG_EXECUTABLE "${target}")
    endif()
    if(NOT ARG_OUTPUT_DIRECTORY AND HAL_HOST_DRIVER_OUTPUT_DIRECTORY)
        set(ARG_OUTPUT_DIRECTORY "${HAL_HOST_DRIVER_OUTPUT_DIRECTORY}")
    elseif(NOT ARG_OUTPUT_DIRECTORY)
        set(ARG_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    endif()
    set(bundle "${ARG_OUTPUT_DIRECTORY}/${ARG_EXECUTABLE}.driver")

    add_library(${target} MODULE ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE HalHostSdk::CoreFoundation)
    set_target_properties(${target} PROPERTIES
        OUTPUT_NAME "${ARG_EXECUTABLE}"
        HAL_HOST_BUNDLE_DIR "${bundle}")

    set(exports "${CMAKE_CURRENT_BINARY_DIR}/${target}.exports.map")
    file(WRITE "${exports}" "{\n    global:\n        ${ARG_ENTRY};\n    local:\n        *;\n};\n")
    quendrel_elf_bundle(${target} BUNDLE_DIR "${bundle}" EXPORTS "${exports}")

    set(HAL_HOST_DRIVER_EXECUTABLE "${ARG_EXECUTABLE}")
    set(HAL_HOST_DRIVER_ENTRY "${ARG_ENTRY}")
    configure_file("${ARG_INFO_PLIST}" "${bundle}/Contents/Info.plist" @ONLY)
    foreach(resource IN LISTS ARG_RESOURCES)
        get_filename_component(name "${resource}" NAME)
        configure_file("${resource}" "${bundle}/Contents/Resources/${name}" COPYONLY)
    endforeach()
endfunction()
