# The plug-in kit, libASPL v3.1.2, on both systems: fetched at its tag, or taken from an
# unmodified release tree when one is at hand (FETCHCONTENT_SOURCE_DIR_LIBASPL; by default the
# shared folder's vendor/libASPL-3.1.2 beside the checkout, for machines that reach no source
# host). Never copied into this repository, never patched.
#
# Defines `aspl` (alias aspl::libASPL), the static library linked into the bundle, and
# QUENDREL_KIT_DIR, the kit's source tree (its test suite runs against the stand-in).

include(FetchContent)

set(QUENDREL_KIT_VENDOR_DIR "${QUENDREL_SHARED_DIR}/vendor/libASPL-3.1.2")
if(NOT FETCHCONTENT_SOURCE_DIR_LIBASPL AND EXISTS "${QUENDREL_KIT_VENDOR_DIR}/include/aspl/Driver.hpp")
    set(FETCHCONTENT_SOURCE_DIR_LIBASPL "${QUENDREL_KIT_VENDOR_DIR}" CACHE PATH
        "An unmodified libASPL v3.1.2 release tree, used instead of fetching it")
endif()

# The kit's own CMakeLists is not used on either system: on Linux it looks for the CoreFoundation
# framework, and on a release tree without git history its version probe (git describe) fails.
# Its static library is defined here from the same sources instead (the generated *.g.cpp are in
# the release tree), the same on both systems. SOURCE_SUBDIR names a folder the tree does not
# have, so FetchContent_MakeAvailable only populates it and adds no subdirectory (the form
# CMake recommends since FetchContent_Populate was deprecated, policy CMP0169 in 3.30).
FetchContent_Declare(libASPL
    GIT_REPOSITORY https://github.com/gavv/libASPL.git
    GIT_TAG v3.1.2
    GIT_SHALLOW TRUE
    SOURCE_SUBDIR no-cmake-build)
FetchContent_MakeAvailable(libASPL)
set(QUENDREL_KIT_DIR "${libaspl_SOURCE_DIR}")
if(NOT EXISTS "${QUENDREL_KIT_DIR}/src/Device.g.cpp")
    message(FATAL_ERROR "libASPL at ${QUENDREL_KIT_DIR} is not a v3.1.2 release tree")
endif()

file(GLOB QUENDREL_KIT_SOURCES "${QUENDREL_KIT_DIR}/src/*.cpp")
add_library(aspl STATIC ${QUENDREL_KIT_SOURCES})
set_target_properties(aspl PROPERTIES OUTPUT_NAME ASPL)
# SYSTEM: the kit's headers are not ours to keep warning-free.
target_include_directories(aspl SYSTEM PUBLIC "${QUENDREL_KIT_DIR}/include")
# standin_core is the stand-in on Linux and the CoreFoundation and CoreAudio frameworks on macOS.
target_link_libraries(aspl PUBLIC standin_core)
# The kit's own warning exceptions (its CMakeLists sets the same two).
target_compile_options(aspl PRIVATE -Wno-unused-parameter -Wno-invalid-offsetof)
add_library(aspl::libASPL ALIAS aspl)
