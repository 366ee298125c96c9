# Shared part of the mingw-w64 cross toolchains; SCENE_MINGW_TRIPLE is set by the file that includes it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${SCENE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SCENE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SCENE_MINGW_TRIPLE}-windres)

# Libraries and packages come only from the cross sysroot, so a Linux-only library is never picked
# up; header-only packages are looked up outside it on purpose (see the top-level CMakeLists).
set(CMAKE_FIND_ROOT_PATH /usr/${SCENE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config likewise sees only the cross sysroot's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${SCENE_MINGW_TRIPLE}/lib/pkgconfig:/usr/${SCENE_MINGW_TRIPLE}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
