#pragma once
// Writes what an import left in a pool as a glTF 2.0 asset: the channels are read back through the host's
// getters, never from the COLLADA document, so the export shows exactly what the host was given.

#include <string>
#include <vector>

class HostEngine;

struct GltfExport {
    std::vector<unsigned char> bytes;  // a .glb, or a .gltf text with its buffer as a data URI
    // What could not be carried over (an image no library here reads, a mesh with broken numbers...).
    std::vector<std::string> notes;
};

// Host materials are fixed-function colours and texture stages; they map to metallic-roughness as follows:
//   baseColorFactor   = diffuse RGB with the material's opacity as alpha; where the texture of stage 0 was
//                       the colour (a black diffuse), white with its image and the host's neutral grey (0.6)
//                       without it
//   baseColorTexture  = the image of stage 0, multiplied by the colour as the host's stage does; its alpha
//                       is the surface's transparency where the surface blends, the stage's alpha image in
//                       place of the image's own where it has one; without a colour image, a stage that keeps
//                       the colour and takes its alpha from its image (a transparency image) gives a white
//                       image with that alpha
//   metallicFactor    = 0 (the host has no metals)
//   roughnessFactor   = (2 / (power + 2)) ^ 0.25, the usual Blinn-Phong exponent to roughness mapping
//   KHR_materials_specular specularColorFactor = specular RGB
//   emissiveFactor    = emissive RGB; white with an emissive texture
//   emissiveTexture   = the image of the first stage that adds its texture to the lit colour (the document's
//                       emission texture), which the host's stage adds at full strength
//   alphaMode BLEND when the opacity is below 1 or the surface blends, else OPAQUE
//   normalTexture     = the first bump stage's height image turned into a normal map, its slopes scaled by
//                       the bump factor; the host's light map that goes with a bump is not exported
//   KHR_texture_transform on a texture = the texture matrix of its stage (repeat, offset, rotation)
// Other stages (further layers, reflections) have no place in a glTF material and are left out with a note.
// Images are embedded as PNG or JPEG; other formats are converted to PNG (tools/gltf_images.h).
//
// False only when the container cannot be written; channels that cannot be exported are skipped with a note.
bool ExportPoolGltf(const HostEngine& engine, int pool, bool binary, GltfExport& result);
