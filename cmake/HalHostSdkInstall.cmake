# What `cmake --install <build> --prefix P` puts under P on Linux: an SDK for writing drivers
# against the stand-in and checking them with hal-host.
#
#   bin/hal-host                        runs from there; finds libraries and the demo's bundle
#                                       relative to itself
#   lib/libquendrel-standin.so          the stand-in's CoreFoundation, clock and POSIX extensions
#   include/hal-host-sdk/               the stand-in's headers under Apple's names (CoreFoundation,
#                                       CoreAudio, mach, pthread.h) and its extensions (standin/);
#                                       a folder of their own, so that pthread.h never shadows
#                                       the system's for anyone else
#   lib/cmake/HalHostSdk/               find_package(HalHostSdk): HalHostSdk::CoreFoundation,
#                                       HalHostSdk::hal-host, hal_host_add_driver()
#   lib/hal-host/, share/hal-host/      the project's own bundle and example companion (the demo)
#
# The install folders are set in the top CMakeLists (QUENDREL_INSTALL_*), where hal-host's build
# reads them too.
include(CMakePackageConfigHelpers)

set(sdk_package_dir "${CMAKE_INSTALL_LIBDIR}/cmake/HalHostSdk")

install(TARGETS standin_core standin_headers hal-host EXPORT HalHostSdkTargets
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/platform/include/"
    DESTINATION "${QUENDREL_INSTALL_INCLUDE_DIR}")
file(RELATIVE_PATH hal_host_to_libraries "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
    "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}")
set_target_properties(hal-host PROPERTIES INSTALL_RPATH "$ORIGIN/${hal_host_to_libraries}")

install(EXPORT HalHostSdkTargets NAMESPACE HalHostSdk:: DESTINATION "${sdk_package_dir}")
configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/HalHostSdkConfig.cmake.in"
    "${CMAKE_BINARY_DIR}/HalHostSdkConfig.cmake" INSTALL_DESTINATION "${sdk_package_dir}")
write_basic_package_version_file("${CMAKE_BINARY_DIR}/HalHostSdkConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES
    "${CMAKE_BINARY_DIR}/HalHostSdkConfig.cmake"
    "${CMAKE_BINARY_DIR}/HalHostSdkConfigVersion.cmake"
    "${PROJECT_SOURCE_DIR}/cmake/HalHostDriver.cmake"
    "${PROJECT_SOURCE_DIR}/cmake/ElfBundle.cmake"
    DESTINATION "${sdk_package_dir}")

# The demo's bundle and companion, where the installed hal-host looks for them.
get_filename_component(bundle_name "${QUENDREL_BUNDLE_DIR}" NAME)
set(installed_bundle "${QUENDREL_INSTALL_BUNDLE_DIR}/${bundle_name}")
install(TARGETS QuendrelMicrophone LIBRARY DESTINATION "${installed_bundle}/Contents/MacOS")
install(FILES "${QUENDREL_BUNDLE_DIR}/Contents/Info.plist" DESTINATION "${installed_bundle}/Contents")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/examples/Quendrel Companion.app"
    DESTINATION "${QUENDREL_INSTALL_EXAMPLES_DIR}")
