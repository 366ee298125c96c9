# Windows cross-build with mingw-w64, run under Wine. Included by the top-level CMakeLists instead of
# looking up the Linux packages: pugixml is compiled from its source tree, the header-only libraries
# are taken from the build machine's -dev packages, and the test programs run through Wine.

set(SCENE_PUGIXML_SOURCE "${CMAKE_SOURCE_DIR}/build-windows-deps/pugixml" CACHE PATH
    "pugixml source tree (Debian's source package, unpacked by scripts/install-windows-deps.sh)")
set(SCENE_GTEST_SOURCE "/usr/src/googletest" CACHE PATH "GoogleTest sources (Debian package googletest)")
set(SCENE_WINE "" CACHE FILEPATH "Wine loader that runs the programs built here")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(SCENE_WINEARCH win64)
  set(wine_loader /usr/lib/wine/wine64)
  set(SCENE_WINESERVER /usr/lib/wine/wineserver64)
else()
  set(SCENE_WINEARCH win32)
  set(wine_loader /usr/lib/wine/wine)
  set(SCENE_WINESERVER /usr/lib/wine/wineserver32)
endif()
if(NOT SCENE_WINE)
  set(SCENE_WINE ${wine_loader})
endif()

if(NOT EXISTS "${SCENE_PUGIXML_SOURCE}/src/pugixml.cpp")
  message(FATAL_ERROR "No pugixml sources in ${SCENE_PUGIXML_SOURCE}: run scripts/install-windows-deps.sh")
endif()
add_library(pugixml STATIC "${SCENE_PUGIXML_SOURCE}/src/pugixml.cpp")
target_include_directories(pugixml SYSTEM PUBLIC "${SCENE_PUGIXML_SOURCE}/src")
add_library(pugixml::pugixml ALIAS pugixml)
# Not our code: it includes its own headers only.
set_property(TARGET pugixml PROPERTY SCENE_LAYER third-party)

# Optional features look their libraries up with pkg-config or find_package; neither finds a Linux library here.
find_package(PkgConfig QUIET)

# Header-only libraries of the build machine, seen through a folder of their own so that the rest of
# /usr/include (the Linux C library) never reaches the cross compiler.
set(SCENE_HOST_HEADERS "${CMAKE_BINARY_DIR}/host-headers")
file(MAKE_DIRECTORY "${SCENE_HOST_HEADERS}")
function(scene_host_header_library target header entry)
  find_path(dir_${entry} "${header}" PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT dir_${entry})
    return()
  endif()
  file(CREATE_LINK "${dir_${entry}}/${entry}" "${SCENE_HOST_HEADERS}/${entry}" SYMBOLIC)
  if(target)
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${target} SYSTEM INTERFACE "${SCENE_HOST_HEADERS}")
  endif()
endfunction()
scene_host_header_library(nlohmann_json::nlohmann_json nlohmann/json.hpp nlohmann)
scene_host_header_library(CLI11::CLI11 CLI/CLI.hpp CLI)
# tinygltf (libtinygltf-dev) and the stb headers it may use, for whoever looks for tiny_gltf.h.
scene_host_header_library("" tiny_gltf.h tiny_gltf.h)
scene_host_header_library("" stb/stb_image.h stb)
if(EXISTS "${SCENE_HOST_HEADERS}/tiny_gltf.h")
  set(TINYGLTF_INCLUDE_DIR "${SCENE_HOST_HEADERS}" CACHE PATH "tiny_gltf.h, seen by the cross-build")
endif()
if(NOT TARGET nlohmann_json::nlohmann_json)
  message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
endif()
if(NOT TARGET CLI11::CLI11)
  message(FATAL_ERROR "CLI/CLI.hpp not found: install libcli11-dev")
endif()

# The C++ runtime is shared between the libraries and programs, as separate libraries beside them.
add_compile_options(-Wa,-mbig-obj)
foreach(runtime libstdc++-6.dll libgcc_s_seh-1.dll libgcc_s_dw2-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
                  OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime_path}")
    find_file(runtime_path_${runtime} ${runtime} PATHS /usr/${SCENE_MINGW_TRIPLE}/lib NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    set(runtime_path "${runtime_path_${runtime}}")
  endif()
  if(EXISTS "${runtime_path}")
    file(COPY "${runtime_path}" DESTINATION "${CMAKE_BINARY_DIR}/bin")
  endif()
endforeach()

# Programs built here run through Wine with a private, quiet prefix; no display is needed.
set(SCENE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
configure_file("${CMAKE_SOURCE_DIR}/scripts/wine-run.sh.in" "${CMAKE_BINARY_DIR}/wine-run.sh" @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run.sh")

# Wine shows the Linux file system as drive Z:, so the paths compiled into programs carry it.
set(SCENE_RUN_PATH_PREFIX "Z:")
