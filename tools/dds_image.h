#pragma once
// DirectDraw Surface images: the first surface (the largest mip level of the first face or slice), from
// DXT1-5 / BC1-3, BC4 and BC5 blocks, the DX10 header's 8-bit RGBA and BGRA formats, and uncompressed pixels
// described by bit masks (RGB, RGBA, luminance, alpha) of 8 to 32 bits.

#include <cstddef>
#include <string>

struct DecodedImage;

// False, with the reason, for a header that does not hold together, a format not listed above, an image
// beyond the decoding bounds (tools/image_decoding.h) or pixel data shorter than the header says.
bool DecodeDds(const unsigned char* bytes, size_t size, DecodedImage& image, std::string& problem);
