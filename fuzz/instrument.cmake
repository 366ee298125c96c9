# Coverage instrumentation for libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer on
# every library, so the fuzz targets see into the whole import. Clang only.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "SCENE_FUZZ needs clang (configure with CXX=clang++)")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -gline-tables-only)
add_link_options(-fsanitize=address,undefined)
