/*
 * Names an image file's format from its content and decodes it to rows of 8-bit channels. The name
 * found first steers the rest: it picks stb_image, the DDS reader or the decoder function handed
 * in by the caller. Sizes are checked before pixel storage is made, in the stb_image path from the
 * header and in the library path inside the storage callback. On failure the caller gets a full
 * sentence as the reason.
 */
#include "tools/image_decoding.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

// Has to stand before stb_image.h is included, which would otherwise set its own, far larger
// limit.
#define STBI_MAX_DIMENSIONS 16384
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "tools/dds_image.h"

static_assert(STBI_MAX_DIMENSIONS == kMaxImageSide, "stb_image refuses what the other decoders refuse");

namespace {

// The length is passed because some marks contain zero bytes, such as "II*\0", where a string
// length would stop early. The size test comes first, so a short file is not read past its end.
bool StartsWith(const std::vector<unsigned char>& bytes, const char* magic, size_t length, size_t at = 0) {
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

// A std::string must not be built from a null pointer, hence the fallback text.
std::string StbReason() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "no reason given";
}

// Compares the part after the last dot in lower case, so "Wall.TGA" matches. Only A to Z are
// folded, which keeps the result independent of the locale.
bool HasTgaExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == "tga" || extension == "targa";
}

bool DecodableByStb(const std::string& format) {
    // Not PNG nor JPEG, which the libraries read: stb_image's JPEG reader writes out of bounds on damaged Huffman
    // tables, and its PNG reader allocates whatever a chunk's length claims.
    static const char* const kFormats[] = {"GIF", "BMP", "PSD", "HDR", "PIC", "PNM", "TGA"};
    return std::find_if(std::begin(kFormats), std::end(kFormats), [&](const char* name) { return format == name; }) !=
           std::end(kFormats);
}

std::string TooManyPixels(const std::string& format, long long width, long long height) {
    return "a " + format + " image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the export converts";
}

// To 8-bit channels; HDR is tone-mapped by stb_image's own curve.
bool DecodeWithStb(const std::vector<unsigned char>& file, const std::string& format, DecodedImage& image,
                   std::string& problem) {
    // The cast cannot overflow, as DecodeImage has already refused files larger than an int can
    // count.
    const int size = static_cast<int>(file.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(file.data(), size, &width, &height, &channels)) {
        problem = "a " + format + " image that cannot be read (" + StbReason() + ")";
        return false;
    }
    // The side limit alone is not enough: 16384 x 16384 passes it but has 268,435,456 pixels, four
    // times the 67,108,864 allowed. Checking the header's numbers here comes before stb_image
    // allocates for the pixels.
    if (static_cast<long long>(width) * height > kMaxImagePixels) {
        problem = TooManyPixels(format, width, height);
        return false;
    }
    // The final 0 keeps the file's own number of channels, so users of the pixels must handle one
    // to four.
    unsigned char* decoded = stbi_load_from_memory(file.data(), size, &image.width, &image.height, &image.channels, 0);
    if (decoded == nullptr) {
        problem = "a " + format + " image that cannot be read (" + StbReason() + ")";
        return false;
    }
    image.pixels.assign(decoded, decoded + static_cast<size_t>(image.width) * image.height * image.channels);
    stbi_image_free(decoded);
    return true;
}

// Callback through which a library decoder gets its output buffer; the context is the DecodedImage
// to fill. The image owns the memory, and the pointer holds only until its pixels are assigned
// again. Null tells the decoder to give up.
unsigned char* ImageStorage(void* context, int width, int height, int channels) {
    auto* image = static_cast<DecodedImage*>(context);
    if (width <= 0 || height <= 0 || channels < 1 || channels > 4 ||
        static_cast<long long>(width) * height > kMaxImagePixels) {
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->channels = channels;
    image->pixels.assign(static_cast<size_t>(width) * height * channels, 0);
    return image->pixels.data();
}

}  // namespace

// Fixed marks are tried before stb_image's guess, because TGA has none and is what remains. The
// names returned here are compared as text by the decoding functions, so a change of spelling has
// to be made in both.
std::string ImageFormatOf(const std::vector<unsigned char>& bytes, const std::string& name) {
    if (StartsWith(bytes, "\x89PNG\r\n\x1A\n", 8)) return "PNG";
    if (StartsWith(bytes, "\xFF\xD8\xFF", 3)) return "JPEG";
    if (StartsWith(bytes, "GIF8", 4)) return "GIF";
    if (StartsWith(bytes, "BM", 2)) return "BMP";
    if (StartsWith(bytes, "8BPS", 4)) return "PSD";
    if (StartsWith(bytes, "#?RADIANCE", 10) || StartsWith(bytes, "#?RGBE", 6)) return "HDR";
    if (StartsWith(bytes, "\x53\x80\xF6\x34", 4)) return "PIC";
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return "PNM";
    if (StartsWith(bytes, "DDS ", 4)) return "DDS";
    if (StartsWith(bytes, "II*\0", 4) || StartsWith(bytes, "MM\0*", 4) || StartsWith(bytes, "II+\0", 4) ||
        StartsWith(bytes, "MM\0+", 4)) {
        return "TIFF";
    }
    // RIFF is a container shared with sound and video files; the type at byte 8 is what makes it a
    // WebP.
    if (StartsWith(bytes, "RIFF", 4) && StartsWith(bytes, "WEBP", 4, 8)) return "WebP";
    if (StartsWith(bytes, "\x76\x2F\x31\x01", 4)) return "OpenEXR";
    // KTX is recognised only to be named in the refusal: no branch of DecodeImage decodes it.
    if (StartsWith(bytes, "\xABKTX", 4)) return "KTX";
    if (!bytes.empty() && bytes.size() <= static_cast<size_t>(std::numeric_limits<int>::max())) {
        int width = 0, height = 0, channels = 0;
        if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
            return "TGA";
    }
    return HasTgaExtension(name) ? "TGA" : "unknown";
}

bool NeedsLibraryDecoder(const std::string& format) {
    return format == "PNG" || format == "JPEG" || format == "TIFF" || format == "WebP" || format == "OpenEXR";
}

bool DecodeImage(const std::vector<unsigned char>& file, const std::string& format, SceneLibraryImageDecoder libraries,
                 DecodedImage& image, std::string& problem) {
    image = DecodedImage{};
    // stb_image takes the length as an int, so a larger file would reach it with a wrong size.
    if (file.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        problem = "a " + format + " image too large to decode";
        return false;
    }
    if (DecodableByStb(format)) return DecodeWithStb(file, format, image, problem);
    if (format == "DDS") {
        std::string why;
        if (DecodeDds(file.data(), file.size(), image, why)) return true;
        problem = "a DDS image that cannot be read (" + why + ")";
        return false;
    }
    // Where there is no libpng (the Windows build), stb_image reads PNG: its fault there is an allocation as
    // large as a chunk claims (at most 2 GiB), which fails cleanly. Its JPEG reader writes out of bounds and
    // stands in for nothing.
    if (format == "PNG" && libraries == nullptr) return DecodeWithStb(file, format, image, problem);
    if (NeedsLibraryDecoder(format) && libraries != nullptr) {
        // Starts as an empty string, so the message below stays valid even if the decoder reports
        // failure without a text.
        char why[512] = "";
        if (libraries(file.data(), file.size(), format.c_str(), kMaxImageSide, kMaxImagePixels, ImageStorage, &image,
                      why, sizeof why) &&
            !image.pixels.empty()) {
            return true;
        }
        // The decoder may fail after it was given storage, so half-written pixels are thrown away.
        image = DecodedImage{};
        problem = "a " + format + " image that cannot be read (" + why + ")";
        return false;
    }
    // Only reached without the module, by the formats other than PNG, which was handled above.
    if (NeedsLibraryDecoder(format)) {
        problem = "a " + format + " image, a format no image library in this build reads (unsupported)";
        return false;
    }
    problem = format == "unknown" ? "not an image format known here (unsupported)"
                                  : "a " + format + " image, a format no image library here reads (unsupported)";
    return false;
}
