// The export's image decoding: the input as an image file of whatever format its first bytes name (stb_image's
// formats, DDS, TIFF, WebP, OpenEXR), decoded in this process so that a fault shows here rather than in a
// child the export would lose.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/image_decoding.h"
#include "tools/image_library_decoders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> file(data, data + size);
    const std::string format = ImageFormatOf(file, "image");
    DecodedImage image;
    std::string problem;
    if (DecodeImage(file, format, SceneDecodeLibraryImage, image, problem)) {
        // Every decoded image holds the pixels it claims.
        if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * image.channels) __builtin_trap();
    } else if (problem.empty()) {
        __builtin_trap();
    }
    return 0;
}
