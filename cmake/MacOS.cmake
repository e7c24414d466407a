# macOS: the real platform in place of the stand-in. Not built or tested on the Linux machines
# this project is developed on; kept small so that it can be checked by reading.
#
# The stand-in target the rest of the build links is given its macOS meaning here:
#   standin_core  the CoreFoundation and CoreAudio frameworks (the Mach clock is in libSystem)
# The kit comes from cmake/Kit.cmake, as on Linux. The bundle itself (src/plugin/CMakeLists.txt)
# then builds as a .driver bundle with an install target into /Library/Audio/Plug-Ins/HAL and a
# target that restarts coreaudiod.

find_library(QUENDREL_COREFOUNDATION CoreFoundation REQUIRED)
find_library(QUENDREL_COREAUDIO CoreAudio REQUIRED)

add_library(standin_core INTERFACE)
target_link_libraries(standin_core INTERFACE ${QUENDREL_COREFOUNDATION} ${QUENDREL_COREAUDIO})
