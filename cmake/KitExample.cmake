# quendrel_kit_example(TARGET EXAMPLE [OPTIONAL]): the kit's example plug-in examples/<EXAMPLE>,
# built from the release tree unmodified against the stand-in, as a bundle laid out like ours in
# QUENDREL_KIT_EXAMPLES_DIR: its Info.plist from the example's own template with the values
# CMake's bundle support would give its MACOSX_BUNDLE_* variables on macOS, only its factory
# exported. The example's name, identifier, factory UUID and entry point are the kit's, read from
# its CMakeLists, where the release tree sets them as `set(DRIVER_UID "...")`. Part of
# `kit-examples`. Sets <TARGET>_BUNDLE_DIR and <TARGET>_IDENTIFIER in the caller's scope; with
# OPTIONAL a kit tree without the example defines nothing, else that is a configure error.
function(quendrel_kit_example target example)
    cmake_parse_arguments(ARG "OPTIONAL" "" "" ${ARGN})
    set(source_dir "${QUENDREL_KIT_DIR}/examples/${example}")
    if(NOT EXISTS "${source_dir}/Driver.cpp")
        if(ARG_OPTIONAL)
            return()
        endif()
        message(FATAL_ERROR "The kit at ${QUENDREL_KIT_DIR} has no examples/${example}")
    endif()
    file(STRINGS "${source_dir}/CMakeLists.txt" settings REGEX "^set\\(DRIVER_[A-Z]+ \"[^\"]*\"\\)$")
    foreach(setting IN ITEMS NAME VERSION COPYRIGHT IDENTIFIER UID ENTRYPOINT)
        set(DRIVER_${setting} "")
        foreach(line IN LISTS settings)
            if(line MATCHES "^set\\(DRIVER_${setting} \"([^\"]*)\"\\)$")
                set(DRIVER_${setting} "${CMAKE_MATCH_1}")
            endif()
        endforeach()
        if(DRIVER_${setting} STREQUAL "")
            message(FATAL_ERROR "${source_dir}/CMakeLists.txt sets no DRIVER_${setting}")
        endif()
    endforeach()

    set(bundle "${QUENDREL_KIT_EXAMPLES_DIR}/${DRIVER_NAME}.driver")
    set(MACOSX_BUNDLE_EXECUTABLE_NAME "${DRIVER_NAME}")
    set(MACOSX_BUNDLE_GUI_IDENTIFIER "${DRIVER_IDENTIFIER}")
    set(MACOSX_BUNDLE_BUNDLE_NAME "${DRIVER_NAME}")
    set(MACOSX_BUNDLE_SHORT_VERSION_STRING "${DRIVER_VERSION}")
    set(MACOSX_BUNDLE_COPYRIGHT "${DRIVER_COPYRIGHT}")
    configure_file("${source_dir}/Info.plist.in" "${bundle}/Contents/Info.plist")
    set(exports "${CMAKE_CURRENT_BINARY_DIR}/${example}.map")
    file(WRITE "${exports}" "{\n    global:\n        ${DRIVER_ENTRYPOINT};\n    local:\n        *;\n};\n")

    add_library(${target} MODULE "${source_dir}/Driver.cpp")
    target_link_libraries(${target} PRIVATE aspl standin_core)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME "${DRIVER_NAME}")
    # The kit's code, not ours to keep warning-free: its handler overrides leave parameters unused.
    target_compile_options(${target} PRIVATE -Wno-unused-parameter)
    quendrel_elf_bundle(${target} BUNDLE_DIR "${bundle}" EXPORTS "${exports}")
    add_dependencies(kit-examples ${target})
    set(${target}_BUNDLE_DIR "${bundle}" PARENT_SCOPE)
    set(${target}_IDENTIFIER "${DRIVER_IDENTIFIER}" PARENT_SCOPE)
endfunction()
