#pragma once
// Decoding the images documents name, which are untrusted input: every size is checked against the file and
// against the bounds below before anything is allocated. stb_image reads TGA, BMP, GIF, PSD, HDR, PIC and PNM,
// our own reader DDS (tools/dds_image.h); PNG, JPEG, TIFF, WebP and OpenEXR need libraries that live in a
// module of their own (tools/image_library_decoders.h), handed in where the build has it.

#include <cstddef>
#include <string>
#include <vector>

#include "tools/image_library_decoders.h"

struct DecodedImage {
    std::vector<unsigned char> pixels;  // rows from the top, `channels` bytes a pixel
    int width = 0, height = 0, channels = 0;
};

// No image wider or taller than this is decoded, nor one of more pixels than this (a 16384 x 16384 RGBA image
// is 1 GiB).
constexpr int kMaxImageSide = 16384;
constexpr long long kMaxImagePixels = 64LL * 1024 * 1024;

// The file's format by its first bytes ("PNG", "TIFF", ...; "unknown" when none fits). TGA has no mark of its
// own: it is what stb_image takes a file without another mark for, or a file named so.
std::string ImageFormatOf(const std::vector<unsigned char>& file, const std::string& name);

// Whether a decoder of the module is needed for the format.
bool NeedsLibraryDecoder(const std::string& format);

// Decodes the file to 8-bit channels, or gives the reason ("a TIFF image that cannot be read (...)", "... a
// format no image library here reads (unsupported)"). `libraries` decodes PNG, JPEG, TIFF, WebP and OpenEXR; null
// where the build has no such module, which makes those formats unsupported but PNG, which stb_image reads then
// (PNG and JPEG go into an asset undecoded anyway; only a bump's heights need their pixels).
bool DecodeImage(const std::vector<unsigned char>& file, const std::string& format, SceneLibraryImageDecoder libraries,
                 DecodedImage& image, std::string& problem);
