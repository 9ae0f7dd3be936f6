# Installation: the static library with the headers an application includes,
# a CMake package (find_package(CameraLibrary) and CameraLibrary::cameralibrary),
# a pkg-config file, the user tools and the udev rules. The build tree keeps
# working as before; nothing here changes how the project builds itself.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(CAMLIB_VERSION 0.1.0)
set(CAMLIB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/CameraLibrary)
# Relative to the prefix unless absolute. udev reads /usr/lib/udev/rules.d and
# /etc/udev/rules.d; a prefix elsewhere needs the rules copied there by hand.
set(CAMLIB_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "Where the udev rules are installed")

# The headers an application includes (camera manager, camera, frame,
# settings, listeners, modules, the commands that start a camera) and every
# header of this project that they include, under the layout they include
# each other by.
set(CAMLIB_PUBLIC_HEADERS
  camera/AttachmentList.h
  camera/Camera.h
  camera/CameraCommand.h
  camera/CameraListener.h
  camera/CameraModule.h
  camera/CommandQueue.h
  camera/Commands.h
  camera/DataRateMeter.h
  camera/HealthMonitor.h
  camera/SyncSettings.h
  devices/RevisionFactory.h
  frames/BlockingMask.h
  frames/ConditionReporter.h
  frames/Frame.h
  frames/FrameSource.h
  frames/Object.h
  frames/ObjectModeSettings.h
  frames/OrientationSample.h
  frames/Segment.h
  frames/Synchronizer.h
  frames/Window.h
  platform/CallsUnderWay.h
  platform/Clock.h
  platform/Event.h
  platform/ListenerSlot.h
  platform/Log.h
  platform/Thread.h
  services/modules/ModuleIJGDecompressor.h
  services/modules/ModuleVideoDecompressorLibav.h
  system/CameraManager.h
  transport/Input.h
  transport/StartupSettings.h
)
foreach(header IN LISTS CAMLIB_PUBLIC_HEADERS)
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/cameralibrary/${header}
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/cameralibrary/${folder} COMPONENT library)
endforeach()

install(TARGETS cameralibrary EXPORT CameraLibraryTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT CameraLibraryTargets NAMESPACE CameraLibrary::
  DESTINATION ${CAMLIB_CMAKE_DIR} COMPONENT library)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/CameraLibraryConfig.cmake.in
  ${CMAKE_BINARY_DIR}/CameraLibraryConfig.cmake INSTALL_DESTINATION ${CAMLIB_CMAKE_DIR})
# 0.x: a minor version may change the interface.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/CameraLibraryConfigVersion.cmake
  VERSION ${CAMLIB_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/CameraLibraryConfig.cmake
  ${CMAKE_BINARY_DIR}/CameraLibraryConfigVersion.cmake
  DESTINATION ${CAMLIB_CMAKE_DIR} COMPONENT library)

# The .pc file finds its prefix from where it lies, so that
# `cmake --install --prefix` anywhere gives a working file.
file(RELATIVE_PATH CAMLIB_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
set(CAMLIB_PC_LIBDIR ${CMAKE_INSTALL_LIBDIR})
set(CAMLIB_PC_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/cameralibrary.pc.in ${CMAKE_BINARY_DIR}/cameralibrary.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/cameralibrary.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT library)

# The device images the library uploads; an installed program finds them
# through its prefix.
install(DIRECTORY ${CAMLIB_IMAGE_DIR}/ DESTINATION ${CAMLIB_INSTALLED_IMAGE_SUBDIR}
  COMPONENT library FILES_MATCHING PATTERN "*.img")

# The user tools. The device emulator is a test tool: installed only on
# request (cmake --install BUILD --component emulator).
install(TARGETS camera-list frame-dump camera-capture viewer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
install(TARGETS device-emulator RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT emulator EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/udev/70-camera-viewbench.rules
  DESTINATION ${CAMLIB_UDEV_RULES_DIR} COMPONENT tools)
