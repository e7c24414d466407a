# macOS: the real platform in place of the stand-in. Not built or tested on the Linux machines
# this project is developed on; kept small so that it can be checked by reading, and its
# configuration is checked on Linux by scripts/check-macos-config (in CI).
#
# The stand-in target the rest of the build links is given its macOS meaning here:
#   standin_core  the CoreFoundation and CoreAudio frameworks (the Mach clock is in libSystem)
# The kit comes from cmake/Kit.cmake, as on Linux. The bundle itself (src/plugin/CMakeLists.txt)
# then builds as a .driver bundle, signed, installed into /Library/Audio/Plug-Ins/HAL with a
# restart of coreaudiod, and removed again by the uninstall script it writes (the block at the
# end of this file holds those settings). The architectures (arm64 and x86_64) and the
# deployment target (11.0) are set in the top CMakeLists.txt, before project() reads them.

find_library(QUENDREL_COREFOUNDATION CoreFoundation REQUIRED)
find_library(QUENDREL_COREAUDIO CoreAudio REQUIRED)

add_library(standin_core INTERFACE)
target_link_libraries(standin_core INTERFACE ${QUENDREL_COREFOUNDATION} ${QUENDREL_COREAUDIO})

# --- Installing, signing and restarting the audio server ---

# The audio server loads plug-ins from this folder only.
set(QUENDREL_HAL_DIR "/Library/Audio/Plug-Ins/HAL")

# Asks the audio server to exit and kills it if it lingers; launchd starts it again (as root).
# The one restart: the install, the uninstall script and the installer package's postinstall.
set(QUENDREL_RESTART_AUDIO_SERVER "${PROJECT_SOURCE_DIR}/scripts/macos/installer/restart-coreaudiod")

# "-" signs ad hoc (enough on the machine that built it); a "Developer ID Application: ..."
# identity signs for distribution, with a secure timestamp and the hardened runtime that
# notarisation requires; empty leaves only the linker's signature.
set(QUENDREL_CODESIGN_IDENTITY "-" CACHE STRING "codesign identity for the bundle: -, an identity, or empty")
