/*
 * Turns image files into what a glTF asset may embed. A PNG or JPEG is passed through byte for
 * byte; other formats are decoded to 8-bit pixels and written again as PNG. The same decoding step
 * feeds two derived images, a normal map computed from a height image and a colour image given
 * another image's alpha. The decoder module is looked up at most once a run, and its result is
 * shared by later images. A failure ends in a result without bytes whose problem text names the
 * cause.
 */
#include "tools/gltf_images.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "tools/image_decoding.h"
#include "tools/isolated_decoding.h"
#ifdef SCENE_IMAGE_DECODERS_FILE
#include <filesystem>

#include "platform/library_loader.h"
#endif

namespace {

// A decoder still running after this long is taken to have stalled.
constexpr double kDecodeSeconds = 30;

// The module of the decoders that need libraries, beside the program, loaded at the first image that needs it
// (with libpng, libjpeg-turbo, libtiff, libwebp and OpenEXR come a dozen libraries whose loading every import
// would otherwise pay); null, with the reason, where it cannot be had.
SceneLibraryImageDecoder LibraryDecoder(std::string& why) {
#ifdef SCENE_IMAGE_DECODERS_FILE
    static std::string reason;
    // The initializer runs once, at the first call, so a module that fails to load is not tried
    // again and later images get the same stored reason. The reason has to be declared first,
    // because the initializer writes to it.
    static const SceneLibraryImageDecoder decoder = [] {
        const std::string file = (ExecutableFolder() / SCENE_IMAGE_DECODERS_FILE).string();
        std::string error;
        void* library = OpenLibrary(file, error);
        if (library == nullptr) {
            reason = "the image decoders " + file + " cannot be loaded: " + error;
            return SceneLibraryImageDecoder{nullptr};
        }
        auto* entry =
            reinterpret_cast<SceneLibraryImageDecoder>(FindLibrarySymbol(library, SCENE_LIBRARY_IMAGE_DECODER_SYMBOL));
        // The library handle is not kept and not closed: the returned pointer leads into the
        // module's code, which has to stay loaded as long as the decoder may be called.
        if (entry == nullptr) reason = file + " has no " SCENE_LIBRARY_IMAGE_DECODER_SYMBOL;
        return entry;
    }();
    why = reason;
    return decoder;
#else
    why.clear();
    return nullptr;
#endif
}

// Decodes the file apart from the program: a decoder that crashes or stalls costs this image only.
bool Decode(const std::vector<unsigned char>& file, const std::string& format, DecodedImage& image,
            std::string& problem) {
    SceneLibraryImageDecoder libraries = nullptr;
    if (NeedsLibraryDecoder(format)) {
        std::string why;
        libraries = LibraryDecoder(why);
        // A null decoder with an empty reason means the build has no module. That is not refused
        // here: DecodeImage still reads a PNG through stb_image and words the refusal for the
        // others.
        if (libraries == nullptr && !why.empty()) {
            problem = "a " + format + " image, which this program cannot decode (unsupported: " + why + ")";
            return false;
        }
    }
    // The result goes through the two parameters, not through the captured image and problem:
    // where this runs in a child process, writes to captured variables would stay in the child.
    const auto decode = [&](DecodedImage& decoded, std::string& reason) {
        return DecodeImage(file, format, libraries, decoded, reason);
    };
    std::string reason;
    // A refusal carries DecodeImage's own sentence and is passed on as it is. Other outcomes bring
    // only a bare cause, so the format's name is put around it here.
    switch (DecodeIsolated(decode, kDecodeSeconds, image, reason)) {
        case IsolatedDecode::Decoded: return true;
        case IsolatedDecode::Refused: problem = reason; return false;
        default: problem = "a " + format + " image that cannot be read (" + reason + ")"; return false;
    }
}

// stb_image_write's output callback. It appends, so the PNG comes out whole even if it is
// delivered in several pieces.
void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

// Expects packed rows, width * channels bytes each, and the source format already set in the
// image, since the failure text names it. Partial output is dropped, so that empty bytes keep
// meaning that there is no image.
bool WritePng(const unsigned char* pixels, int width, int height, int channels, GltfImage& image) {
    image.bytes.clear();
    if (!stbi_write_png_to_func(AppendBytes, &image.bytes, width, height, channels, pixels, width * channels) ||
        image.bytes.empty()) {
        image.bytes.clear();
        image.problem = "a " + image.format + " image that could not be written as PNG";
        return false;
    }
    image.mimeType = "image/png";
    return true;
}

}  // namespace

GltfImage ImageForGltf(const std::vector<unsigned char>& file, const std::string& name) {
    GltfImage image;
    image.format = ImageFormatOf(file, name);
    // Tested before the format is used: an empty file named "a.tga" would otherwise count as a TGA
    // by its name and go to the decoder.
    if (file.empty()) {
        image.problem = "an empty file (unreadable)";
        return image;
    }
    // A PNG or JPEG goes in unchanged; glTF viewers read it as well as we would.
    if (image.format == "PNG" || image.format == "JPEG") {
        image.bytes = file;
        image.mimeType = image.format == "PNG" ? "image/png" : "image/jpeg";
        return image;
    }
    DecodedImage pixels;
    if (!Decode(file, image.format, pixels, image.problem)) return image;
    WritePng(pixels.pixels.data(), pixels.width, pixels.height, pixels.channels, image);
    return image;
}

// Takes the slope at each pixel from its left and right and its upper and lower neighbours, then
// stores the unit normal as RGB. Unlike ImageForGltf it needs the pixels, so even a PNG or JPEG is
// decoded.
bool NormalMapFromHeight(const std::vector<unsigned char>& file, const std::string& name, float strength,
                         GltfImage& normalMap) {
    normalMap = GltfImage{};
    normalMap.format = ImageFormatOf(file, name);
    DecodedImage pixels;
    if (!Decode(file, normalMap.format, pixels, normalMap.problem)) return false;
    const int w = pixels.width, h = pixels.height, c = pixels.channels;
    // Brightness in 0..1: the grey channel, or the mean of red, green and blue.
    auto height = [&](int x, int y) {
        // Neighbours outside the image repeat the edge pixel. An image one pixel wide therefore
        // has no slope in x.
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        const unsigned char* p = pixels.pixels.data() + (static_cast<size_t>(y) * w + x) * c;
        return c < 3 ? p[0] / 255.0f : (p[0] + p[1] + p[2]) / (3 * 255.0f);
    };
    // A strength that is NaN or infinite would spread into the normals and leave nothing
    // meaningful to round to a byte.
    if (!std::isfinite(strength)) strength = 1.0f;
    std::vector<unsigned char> normals(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // glTF's normal maps point +x to the right and +y up the image, where rows count down.
            const float dx = 0.5f * (height(x + 1, y) - height(x - 1, y)) * strength;
            const float dy = 0.5f * (height(x, y - 1) - height(x, y + 1)) * strength;
            const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
            // The normal leans away from the rising side. With 0 on the left, 1 on the right and
            // strength 2, dx is 1 and the length 1.414, so n is (-0.707, 0, 0.707), stored as (37,
            // 128, 218). Flat ground gives (128, 128, 255).
            const float n[3] = {-dx / length, -dy / length, 1.0f / length};
            unsigned char* out = normals.data() + (static_cast<size_t>(y) * w + x) * 3;
            for (int k = 0; k < 3; ++k) out[k] = static_cast<unsigned char>(std::lround((n[k] + 1.0f) * 127.5f));
        }
    }
    return WritePng(normals.data(), w, h, 3, normalMap);
}

bool ImageWithAlpha(const std::vector<unsigned char>& colour, const std::string& colourName,
                    const std::vector<unsigned char>& alpha, const std::string& alphaName, GltfImage& image) {
    image = GltfImage{};
    DecodedImage mask;
    // The format follows the file being decoded, first the mask and then the colour image, so a
    // failure names the right one.
    image.format = ImageFormatOf(alpha, alphaName);
    if (!Decode(alpha, image.format, mask, image.problem)) return false;
    DecodedImage base;
    // Without a colour image the base has a size but no pixels; the loop must not read them, and
    // the 255 fill below leaves the colour white.
    if (colour.empty()) {
        base.width = mask.width;
        base.height = mask.height;
    } else {
        image.format = ImageFormatOf(colour, colourName);
        if (!Decode(colour, image.format, base, image.problem)) return false;
    }
    const int w = base.width, h = base.height;
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* pixel = out.data() + (static_cast<size_t>(y) * w + x) * 4;
            if (!colour.empty()) {
                const unsigned char* p = base.pixels.data() + (static_cast<size_t>(y) * w + x) * base.channels;
                for (int k = 0; k < 3; ++k) pixel[k] = base.channels < 3 ? p[0] : p[k];
            }
            // Nearest sample, scaled by the two sizes: with a mask 4 wide and a colour image 8
            // wide, x = 5 reads mask column 5 * 4 / 8 = 2. As x is below w, the column stays below
            // the mask's width.
            const int mx = static_cast<int>(static_cast<long long>(x) * mask.width / w);
            const int my = static_cast<int>(static_cast<long long>(y) * mask.height / h);
            const int c = mask.channels;
            const unsigned char* m = mask.pixels.data() + (static_cast<size_t>(my) * mask.width + mx) * c;
            // The channel count decides: with two or four the last byte is taken, a single one is
            // used directly, and three are averaged, so (30, 60, 90) gives 60.
            pixel[3] = c == 2 || c == 4 ? m[c - 1]
                       : c == 1         ? m[0]
                                        : static_cast<unsigned char>((m[0] + m[1] + m[2]) / 3);
        }
    }
    return WritePng(out.data(), w, h, 4, image);
}
