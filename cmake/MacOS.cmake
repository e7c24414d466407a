# macOS: the real platform in place of the stand-in. Not built or tested on the Linux machines
# this project is developed on; kept small so that it can be checked by reading.
#
# The targets the rest of the build links are given their macOS meaning here:
#   standin_core  the CoreFoundation and CoreAudio frameworks (the Mach clock is in libSystem)
#   aspl          the real kit, v3.1.2, fetched at configure time
# The bundle itself (src/plugin/CMakeLists.txt) then builds as a .driver bundle with an install
# target into /Library/Audio/Plug-Ins/HAL and a target that restarts coreaudiod.

include(FetchContent)

FetchContent_Declare(libASPL
    GIT_REPOSITORY https://github.com/gavv/libASPL.git
    GIT_TAG v3.1.2
    GIT_SHALLOW TRUE)
FetchContent_MakeAvailable(libASPL)

find_library(QUENDREL_COREFOUNDATION CoreFoundation REQUIRED)
find_library(QUENDREL_COREAUDIO CoreAudio REQUIRED)

add_library(standin_core INTERFACE)
target_link_libraries(standin_core INTERFACE ${QUENDREL_COREFOUNDATION} ${QUENDREL_COREAUDIO})

if(TARGET aspl::libASPL)
    set(QUENDREL_ASPL_TARGET aspl::libASPL)
else()
    set(QUENDREL_ASPL_TARGET libASPL)
endif()
add_library(aspl INTERFACE)
target_link_libraries(aspl INTERFACE ${QUENDREL_ASPL_TARGET} standin_core)
