#pragma once
// Images as a glTF asset may hold them: PNG and JPEG go in as they are; every other format read here
// (tools/image_decoding.h: TGA, BMP, GIF, PSD, HDR, PIC, PNM, DDS, and outside the Windows build TIFF, WebP
// and OpenEXR) is decoded and written again as PNG. Decoding runs in a child process where the system has
// fork (tools/isolated_decoding.h): a decoder that crashes or stalls costs its image, with the reason.

#include <string>
#include <vector>

struct GltfImage {
    std::vector<unsigned char> bytes;  // PNG or JPEG; empty when the image cannot be had
    const char* mimeType = nullptr;    // "image/png" or "image/jpeg"; null with `problem` set
    std::string format;                // what the file was ("TGA", "PNG", ...; "unknown" when no format fits)
    std::string problem;               // why there is no image: an unsupported format or an unreadable file
};

// The file's bytes as an image for the asset; `name` (the file's name) tells a TGA that stb_image cannot
// read from a file of no known format.
GltfImage ImageForGltf(const std::vector<unsigned char>& file, const std::string& name);

// A tangent-space normal map (PNG) from a height image: the slopes of its brightness, steeper by
// `strength`. False, with the reason in `problem`, when the height image cannot be read.
bool NormalMapFromHeight(const std::vector<unsigned char>& file, const std::string& name, float strength,
                         GltfImage& normalMap);

// An image (PNG) whose colours are `colour`'s (white where `colour` is empty) and whose alpha is `alpha`'s as
// the host's stages take an alpha image: its own alpha where it has one, else its brightness, sampled at the
// colour image's size. False, with the reason in `problem`, when either image cannot be read.
bool ImageWithAlpha(const std::vector<unsigned char>& colour, const std::string& colourName,
                    const std::vector<unsigned char>& alpha, const std::string& alphaName, GltfImage& image);
