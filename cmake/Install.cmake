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

# The headers an application includes: CameraLibrary.h and every header of
# the library it includes, followed to the end, installed under the layout
# they include each other by. The list is the umbrella header's; internal
# headers (those that include platform/Internal.h) never belong to it, which
# scripts/check-layers checks.
set(CAMLIB_PUBLIC_HEADERS)
set(pending CameraLibrary.h)
while(pending)
  list(POP_FRONT pending header)
  if(header IN_LIST CAMLIB_PUBLIC_HEADERS)
    continue()
  endif()
  list(APPEND CAMLIB_PUBLIC_HEADERS ${header})
  set(path ${PROJECT_SOURCE_DIR}/cameralibrary/${header})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  file(STRINGS ${path} includes REGEX "^#include [<\"]cameralibrary/")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^#include [<\"]cameralibrary/([^>\"]+)[>\"].*$" "\\1" included "${line}")
    list(APPEND pending ${included})
  endforeach()
endwhile()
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
