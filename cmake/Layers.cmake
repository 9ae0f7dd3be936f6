# The library's layers. cameralibrary/layers.txt names each layer and the
# folders its files may include besides their own. camlib_layer() makes a
# layer's object library, whose sources see the library through a folder of
# the build that holds only those folders (links to the sources): an include
# that goes up a layer is not found, and the compiler names the file and the
# include. camlib_library() joins the layers into one static library.
set(CAMLIB_LAYERS_FILE ${PROJECT_SOURCE_DIR}/cameralibrary/layers.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CAMLIB_LAYERS_FILE})
file(STRINGS ${CAMLIB_LAYERS_FILE} _camlib_layer_lines REGEX "^[a-z]+:")
foreach(_line IN LISTS _camlib_layer_lines)
  string(REGEX MATCH "^([a-z]+):(.*)$" _match "${_line}")
  set(_layer ${CMAKE_MATCH_1})
  string(STRIP "${CMAKE_MATCH_2}" _below)
  if(NOT _layer STREQUAL "apart")
    string(REGEX REPLACE "[ \t]+" ";" _below "x ${_below}")
    list(REMOVE_AT _below 0)
    set(CAMLIB_LAYER_${_layer}_SEES ${_layer} ${_below})
  endif()
endforeach()

# camlib_layer(NAME SOURCES ... [LIBS ...])
# The sources of cameralibrary/NAME/ as the object library camlib_NAME;
# LIBS are the outside libraries whose headers the layer includes.
function(camlib_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT DEFINED CAMLIB_LAYER_${name}_SEES)
    message(FATAL_ERROR "camlib_layer(${name}): no such layer in ${CAMLIB_LAYERS_FILE}")
  endif()
  set(view ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${view})
  file(MAKE_DIRECTORY ${view}/cameralibrary)
  foreach(folder IN LISTS CAMLIB_LAYER_${name}_SEES)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/cameralibrary/${folder}
      ${view}/cameralibrary/${folder} SYMBOLIC)
  endforeach()
  add_library(camlib_${name} OBJECT ${L_SOURCES})
  target_include_directories(camlib_${name} PRIVATE ${view})
  target_compile_options(camlib_${name} PRIVATE ${PROJECT_WARNINGS})
  # The library's own headers, internal ones included.
  target_compile_definitions(camlib_${name} PRIVATE CAMERALIBRARY_INTERNAL)
  target_link_libraries(camlib_${name} PRIVATE Threads::Threads ${L_LIBS})
  set_property(GLOBAL APPEND PROPERTY CAMLIB_LAYER_TARGETS camlib_${name})
  # The layers below, for the order in which they stand.
  foreach(folder IN LISTS CAMLIB_LAYER_${name}_SEES)
    if(NOT folder STREQUAL name AND TARGET camlib_${folder})
      target_link_libraries(camlib_${name} PRIVATE camlib_${folder})
    endif()
  endforeach()
endfunction()

# camlib_library(NAME LAYERS ... [LIBS ...])
# One static library of the layers' objects, for applications (and the
# tests, tools and emulator) to link; LIBS are what its objects need.
function(camlib_library name)
  cmake_parse_arguments(L "" "" "LAYERS;LIBS" ${ARGN})
  add_library(${name} STATIC)
  foreach(layer IN LISTS L_LAYERS)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:camlib_${layer}>)
  endforeach()
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC Threads::Threads PRIVATE ${L_LIBS})
  # The library with its internal headers open: for its tests, benchmarks,
  # fuzzers, device emulator and build tools, never for applications.
  add_library(${name}_internal INTERFACE)
  target_link_libraries(${name}_internal INTERFACE ${name})
  target_compile_definitions(${name}_internal INTERFACE CAMERALIBRARY_INTERNAL)
  # Every file of the library, headers included, checked against the layers
  # before it is archived (the compilers see only the sources).
  find_package(Python3 COMPONENTS Interpreter)
  if(Python3_Interpreter_FOUND)
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cameralibrary/*.h
      ${PROJECT_SOURCE_DIR}/cameralibrary/*.cpp)
    set(stamp ${CMAKE_BINARY_DIR}/layers/checked)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/scripts/check-layers ${PROJECT_SOURCE_DIR}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${PROJECT_SOURCE_DIR}/scripts/check-layers ${CAMLIB_LAYERS_FILE} ${files}
      COMMENT "Checking the library's includes against its layers")
    add_custom_target(${name}_layers DEPENDS ${stamp})
    add_dependencies(${name} ${name}_layers)
  endif()
endfunction()
