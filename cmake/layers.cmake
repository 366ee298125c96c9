# The import's layers, enforced by the compiler. Includes name paths from the source root
# ("reader/scene_records.h"), but no target has the source root on its include path: each target
# compiles against the include root of its layer, a folder in the build tree that holds links to the
# source folders (or single headers) the layer may see. An include that crosses a layer is not found.
# The links are made at configure time on the build machine, so the Windows cross-build has them too.
# scripts/check-layers.sh states the same rules as a grep over the sources.
set(SCENE_LAYER_ROOT "${CMAKE_BINARY_DIR}/layers")
# A layer left out of the table since the last configure must not stay visible.
file(REMOVE_RECURSE "${SCENE_LAYER_ROOT}")
set_property(GLOBAL PROPERTY SCENE_LAYERS "")

# scene_define_layer(LAYER PATH...): the folders and headers, relative to the source root, that code
# of LAYER may include.
function(scene_define_layer layer)
  foreach(path IN LISTS ARGN)
    if(NOT EXISTS "${CMAKE_SOURCE_DIR}/${path}")
      message(FATAL_ERROR "Layer ${layer} names ${path}, which is not in the sources")
    endif()
    cmake_path(GET path PARENT_PATH parent)
    file(MAKE_DIRECTORY "${SCENE_LAYER_ROOT}/${layer}/${parent}")
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/${path}" "${SCENE_LAYER_ROOT}/${layer}/${path}" SYMBOLIC RESULT failed)
    if(failed)
      message(FATAL_ERROR "Cannot link ${path} into the include root of layer ${layer}: ${failed}")
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY SCENE_LAYERS ${layer})
endfunction()

# util stands on nothing of ours. The stand-ins for what the host offers are products of their own: the
# math, the host's channel library, the COLLADA document library, loading a library by file name.
# The reader turns a document into records and never sees the host or the builder; the builder turns
# records into channels and never sees the document or the reader, the records apart. The plug-in
# stands over both; the command-line host sees the plug-in's entry header only, since it loads the
# module. bench/ and fuzz/ drive the product as it ships, never through test code.
scene_define_layer(util util)
scene_define_layer(math platform/d3dx)
scene_define_layer(host util platform/d3dx platform/host)
scene_define_layer(document util platform/fcollada)
scene_define_layer(loader util platform/library_loader.h)
scene_define_layer(records util platform/d3dx reader/scene_records.h)
scene_define_layer(reader util platform/d3dx platform/fcollada reader)
scene_define_layer(builder util platform/d3dx platform/host reader/scene_records.h builder)
scene_define_layer(plugin util platform reader builder plugin)
scene_define_layer(tools util platform reader/scene_records.h plugin/scene_importer.h tools)
scene_define_layer(bench util platform reader builder plugin tools bench)
scene_define_layer(fuzz util platform reader builder plugin tools fuzz)
scene_define_layer(tests util platform reader builder plugin tools bench tests)

# scene_layer(LAYER TARGET...): TARGETs compile against LAYER's include root. It is private: a
# target's layer is never passed on to what links it.
function(scene_layer layer)
  get_property(layers GLOBAL PROPERTY SCENE_LAYERS)
  if(NOT layer IN_LIST layers)
    message(FATAL_ERROR "No layer named ${layer} (cmake/layers.cmake)")
  endif()
  foreach(target IN LISTS ARGN)
    target_include_directories(${target} PRIVATE "${SCENE_LAYER_ROOT}/${layer}")
    set_property(TARGET ${target} PROPERTY SCENE_LAYER ${layer})
  endforeach()
endfunction()

# Every target compiled from our sources has a layer; one without would see no header of ours, which
# is a less clear message than this one.
function(scene_check_layers_assigned directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(source_dir ${target} SOURCE_DIR)
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${source_dir}" ours)
    if(ours AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_target_property(layer ${target} SCENE_LAYER)
      if(NOT layer)
        message(FATAL_ERROR "Target ${target} (${source_dir}) has no layer: give it one with scene_layer()")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    scene_check_layers_assigned("${subdirectory}")
  endforeach()
endfunction()

# The check that a crossing does not build: each probe is a file holding one include, compiled as a
# target of its layer. The crossings must fail for want of the header; beside them, includes the layers
# may make must build, so that the check cannot pass by every probe failing. Run by the test
# Layers.CrossingsDoNotBuild (cmake/check_layer_probes.cmake).
set(SCENE_LAYER_PROBES
    "util platform/d3dx/d3dx9math.h refused"
    "util reader/scene_records.h refused"
    "util util/large_buffers.h builds"
    "document platform/host/vexmoor.h refused"
    "records platform/fcollada/FCollada.h refused"
    "reader platform/host/vexmoor.h refused"
    "reader builder/host_scene_builder.h refused"
    "reader platform/fcollada/FCollada.h builds"
    "builder platform/fcollada/FCollada.h refused"
    "builder reader/collada_scene_reader.h refused"
    "builder reader/scene_records.h builds"
    "builder platform/host/vexmoor.h builds"
    "tools plugin/importer_rig.h refused"
    "tools plugin/scene_importer.h builds"
    "bench tests/support/test_platform.h refused"
    "bench plugin/importer_rig.h builds"
    "fuzz tests/support/test_platform.h refused"
    "fuzz plugin/importer_rig.h builds")

function(scene_add_layer_probes)
  set(probe_dir "${CMAKE_BINARY_DIR}/layer-probes")
  set(cases "")
  foreach(probe IN LISTS SCENE_LAYER_PROBES)
    string(REPLACE " " ";" probe "${probe}")
    list(GET probe 0 layer)
    list(GET probe 1 header)
    list(GET probe 2 expected)
    string(MAKE_C_IDENTIFIER "layer_probe_${layer}_${header}" target)
    file(CONFIGURE OUTPUT "${probe_dir}/${target}.cpp" CONTENT "#include \"${header}\"\n")
    add_library(${target} OBJECT EXCLUDE_FROM_ALL "${probe_dir}/${target}.cpp")
    scene_layer(${layer} ${target})
    list(APPEND cases "${target}:${layer}:${header}:${expected}")
  endforeach()
  # One argument on the test's command line.
  list(JOIN cases "|" cases)
  add_test(NAME Layers.CrossingsDoNotBuild
           COMMAND ${CMAKE_COMMAND} -DSCENE_BUILD_DIR=${CMAKE_BINARY_DIR} -DSCENE_SOURCE_DIR=${CMAKE_SOURCE_DIR}
                   "-DSCENE_LAYER_PROBES=${cases}" -P ${CMAKE_SOURCE_DIR}/cmake/check_layer_probes.cmake)
  set_tests_properties(Layers.CrossingsDoNotBuild PROPERTIES LABELS layers TIMEOUT 600)
endfunction()
