#pragma once
// The decoders that need libraries (libpng, libjpeg-turbo, libtiff, libwebp, OpenEXR), built as a module of their own
// so that a program pays for loading those libraries only when a document names such an image. One C entry point.

#include <stddef.h>

extern "C" {
// Asked once for storage of width x height pixels of `channels` bytes, rows from the top; null refuses it.
typedef unsigned char* (*SceneImageStorage)(void* context, int width, int height, int channels);

// Decodes a "PNG", "JPEG", "TIFF", "WebP" or "OpenEXR" file to 8-bit channels into the storage. 1 when decoded; else 0
// with the reason, zero-terminated and cut to `capacity`, in `problem`. Images beyond `maxSide` a side or `maxPixels`
// pixels are refused before they are decoded. The libraries' own warnings are silenced and their errors become the
// reason; nothing is printed.
typedef int (*SceneLibraryImageDecoder)(const unsigned char* bytes, size_t size, const char* format, int maxSide,
                                        long long maxPixels, SceneImageStorage storage, void* context, char* problem,
                                        size_t capacity);
int SceneDecodeLibraryImage(const unsigned char* bytes, size_t size, const char* format, int maxSide,
                            long long maxPixels, SceneImageStorage storage, void* context, char* problem,
                            size_t capacity);
}

// The entry point's name, for loading it (the module's file name comes from the build).
#define SCENE_LIBRARY_IMAGE_DECODER_SYMBOL "SceneDecodeLibraryImage"
