# quendrel_elf_bundle(TARGET BUNDLE_DIR <name>.driver EXPORTS <version script>): lays a MODULE
# target out as a plug-in bundle on Linux, the layout macOS gives it: the executable, an ELF
# shared object without prefix or suffix, in <name>.driver/Contents/MacOS, exporting only what
# the version script names. The caller writes Contents/Info.plist.
include_guard(GLOBAL)

function(quendrel_elf_bundle target)
    cmake_parse_arguments(ARG "" "BUNDLE_DIR;EXPORTS" "" ${ARGN})
    if(NOT ARG_BUNDLE_DIR OR NOT ARG_EXPORTS)
        message(FATAL_ERROR "quendrel_elf_bundle(${target}) needs BUNDLE_DIR and EXPORTS")
    endif()
    set_target_properties(${target} PROPERTIES
        PREFIX ""
        SUFFIX ""
        LIBRARY_OUTPUT_DIRECTORY ${ARG_BUNDLE_DIR}/Contents/MacOS
        LINK_DEPENDS ${ARG_EXPORTS})
    # Every symbol resolved at link time, not at the host's dlopen; a module links like a shared
    # library (so a sanitizer build links its runtime here too).
    target_link_options(${target} PRIVATE "LINKER:--version-script=${ARG_EXPORTS}")
    # Clang never links its sanitizer and coverage runtimes into a shared object (the fuzz
    # preset): the executable supplies them, so there the check cannot hold.
    if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND CMAKE_CXX_FLAGS MATCHES "-fsanitize") AND
       NOT (CMAKE_C_COMPILER_ID MATCHES "Clang" AND CMAKE_C_FLAGS MATCHES "-fsanitize"))
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    separate_arguments(shared_link_flags UNIX_COMMAND "${CMAKE_SHARED_LINKER_FLAGS}")
    target_link_options(${target} PRIVATE ${shared_link_flags})
endfunction()
