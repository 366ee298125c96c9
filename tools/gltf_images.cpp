#include "tools/gltf_images.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Images from documents are untrusted: no format stb_image reads may be larger than this a side, and the
// decoded pixels are bounded below too.
#define STBI_MAX_DIMENSIONS 16384
#define STBI_FAILURE_USERMSG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#ifdef SCENE_HAS_FREEIMAGE
#include <FreeImage.h>

#include "platform/library_loader.h"
#endif

namespace {

// Decoded images beyond this many pixels are not converted (a 16384 x 16384 RGBA image is 1 GiB).
constexpr long long kMaxPixels = 64LL * 1024 * 1024;

bool StartsWith(const std::vector<unsigned char>& bytes, const char* magic, size_t length, size_t at = 0) {
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, magic, length) == 0;
}

std::string Reason() {
    const char* reason = stbi_failure_reason();
    return reason != nullptr ? reason : "no reason given";
}

bool HasTgaExtension(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension == "tga" || extension == "targa";
}

// The file's format by its first bytes. TGA has no mark of its own: it is what stb_image takes a file
// without another mark for, when its header is sound, or a file named so.
std::string FormatOf(const std::vector<unsigned char>& bytes, const std::string& name) {
    if (StartsWith(bytes, "\x89PNG\r\n\x1A\n", 8)) return "PNG";
    if (StartsWith(bytes, "\xFF\xD8\xFF", 3)) return "JPEG";
    if (StartsWith(bytes, "GIF8", 4)) return "GIF";
    if (StartsWith(bytes, "BM", 2)) return "BMP";
    if (StartsWith(bytes, "8BPS", 4)) return "PSD";
    if (StartsWith(bytes, "#?RADIANCE", 10) || StartsWith(bytes, "#?RGBE", 6)) return "HDR";
    if (StartsWith(bytes, "\x53\x80\xF6\x34", 4)) return "PIC";
    if (bytes.size() >= 2 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7') return "PNM";
    if (StartsWith(bytes, "DDS ", 4)) return "DDS";
    if (StartsWith(bytes, "II*\0", 4) || StartsWith(bytes, "MM\0*", 4)) return "TIFF";
    if (StartsWith(bytes, "RIFF", 4) && StartsWith(bytes, "WEBP", 4, 8)) return "WebP";
    if (StartsWith(bytes, "\x76\x2F\x31\x01", 4)) return "OpenEXR";
    if (StartsWith(bytes, "\xABKTX", 4)) return "KTX";
    if (!bytes.empty()) {
        int width = 0, height = 0, channels = 0;
        if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels))
            return "TGA";
    }
    return HasTgaExtension(name) ? "TGA" : "unknown";
}

// The formats stb_image decodes.
bool DecodableByStb(const std::string& format) {
    static const char* const kFormats[] = {"PNG", "JPEG", "GIF", "BMP", "PSD", "HDR", "PIC", "PNM", "TGA"};
    return std::find_if(std::begin(kFormats), std::end(kFormats),
                        [&](const char* name) { return format == name; }) != std::end(kFormats);
}

struct Pixels {
    std::vector<unsigned char> data;  // rows from the top, `channels` bytes a pixel
    int width = 0, height = 0, channels = 0;
};

std::string TooManyPixels(const std::string& format, long long width, long long height) {
    return "a " + format + " image of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels, more than the export converts";
}

// Decodes with stb_image to 8-bit channels (HDR is tone-mapped by stb_image's own curve).
bool DecodeWithStb(const std::vector<unsigned char>& file, const std::string& format, Pixels& pixels,
                   std::string& problem) {
    const int size = static_cast<int>(file.size());
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(file.data(), size, &width, &height, &channels)) {
        problem = "a " + format + " image that cannot be read (" + Reason() + ")";
        return false;
    }
    if (static_cast<long long>(width) * height > kMaxPixels) {
        problem = TooManyPixels(format, width, height);
        return false;
    }
    unsigned char* decoded = stbi_load_from_memory(file.data(), size, &pixels.width, &pixels.height, &pixels.channels, 0);
    if (decoded == nullptr) {
        problem = "a " + format + " image that cannot be read (" + Reason() + ")";
        return false;
    }
    pixels.data.assign(decoded, decoded + static_cast<size_t>(pixels.width) * pixels.height * pixels.channels);
    stbi_image_free(decoded);
    return true;
}

#ifdef SCENE_HAS_FREEIMAGE
// FreeImage reads what stb_image does not (DDS with its compressed blocks, TIFF, WebP, OpenEXR...). It is
// loaded at the first image that needs it: with it come a score of libraries (OpenEXR, libraw, JPEG XR...)
// whose loading every import would otherwise pay at start, and whose pages it would hold.
namespace freeimage {
decltype(&::FreeImage_OpenMemory) OpenMemory = nullptr;
decltype(&::FreeImage_CloseMemory) CloseMemory = nullptr;
decltype(&::FreeImage_Unload) Unload = nullptr;
decltype(&::FreeImage_GetFileTypeFromMemory) GetFileTypeFromMemory = nullptr;
decltype(&::FreeImage_FIFSupportsReading) FIFSupportsReading = nullptr;
decltype(&::FreeImage_LoadFromMemory) LoadFromMemory = nullptr;
decltype(&::FreeImage_GetWidth) GetWidth = nullptr;
decltype(&::FreeImage_GetHeight) GetHeight = nullptr;
decltype(&::FreeImage_SeekMemory) SeekMemory = nullptr;
decltype(&::FreeImage_HasPixels) HasPixels = nullptr;
decltype(&::FreeImage_GetImageType) GetImageType = nullptr;
decltype(&::FreeImage_TmoDrago03) TmoDrago03 = nullptr;
decltype(&::FreeImage_ConvertTo32Bits) ConvertTo32Bits = nullptr;
decltype(&::FreeImage_GetScanLine) GetScanLine = nullptr;

// Whether the library is loaded with every call found; tried once.
bool Available() {
    static const bool available = [] {
        std::string error;
        void* library = OpenLibrary(SCENE_FREEIMAGE_SONAME, error);
        if (library == nullptr) return false;
        const std::pair<const char*, void**> calls[] = {
        {"FreeImage_OpenMemory", reinterpret_cast<void**>(&OpenMemory)},
        {"FreeImage_CloseMemory", reinterpret_cast<void**>(&CloseMemory)},
        {"FreeImage_Unload", reinterpret_cast<void**>(&Unload)},
        {"FreeImage_GetFileTypeFromMemory", reinterpret_cast<void**>(&GetFileTypeFromMemory)},
        {"FreeImage_FIFSupportsReading", reinterpret_cast<void**>(&FIFSupportsReading)},
        {"FreeImage_LoadFromMemory", reinterpret_cast<void**>(&LoadFromMemory)},
        {"FreeImage_GetWidth", reinterpret_cast<void**>(&GetWidth)},
        {"FreeImage_GetHeight", reinterpret_cast<void**>(&GetHeight)},
        {"FreeImage_SeekMemory", reinterpret_cast<void**>(&SeekMemory)},
        {"FreeImage_HasPixels", reinterpret_cast<void**>(&HasPixels)},
        {"FreeImage_GetImageType", reinterpret_cast<void**>(&GetImageType)},
        {"FreeImage_TmoDrago03", reinterpret_cast<void**>(&TmoDrago03)},
        {"FreeImage_ConvertTo32Bits", reinterpret_cast<void**>(&ConvertTo32Bits)},
        {"FreeImage_GetScanLine", reinterpret_cast<void**>(&GetScanLine)}};
        for (const auto& [name, slot] : calls) {
            *slot = FindLibrarySymbol(library, name);
            if (*slot == nullptr) return false;
        }
        return true;
    }();
    return available;
}
}  // namespace freeimage

struct FreeImageMemory {
    FIMEMORY* memory;
    explicit FreeImageMemory(const std::vector<unsigned char>& file)
        : memory(freeimage::OpenMemory(const_cast<BYTE*>(file.data()), static_cast<DWORD>(file.size()))) {}
    ~FreeImageMemory() { freeimage::CloseMemory(memory); }
};
using Bitmap = std::unique_ptr<FIBITMAP, void (*)(FIBITMAP*)>;
Bitmap Owned(FIBITMAP* bitmap) { return Bitmap(bitmap, freeimage::Unload); }

FREE_IMAGE_FORMAT FreeImageFormat(const std::vector<unsigned char>& file) {
    if (file.empty() || file.size() > std::numeric_limits<DWORD>::max()) return FIF_UNKNOWN;
    FreeImageMemory memory(file);
    const FREE_IMAGE_FORMAT format = freeimage::GetFileTypeFromMemory(memory.memory, 0);
    return format != FIF_UNKNOWN && freeimage::FIFSupportsReading(format) ? format : FIF_UNKNOWN;
}

bool DecodeWithFreeImage(const std::vector<unsigned char>& file, const std::string& format, Pixels& pixels,
                         std::string& problem) {
    const FREE_IMAGE_FORMAT type = FreeImageFormat(file);
    const std::string cannot = "a " + format + " image that cannot be read";
    if (type == FIF_UNKNOWN) {
        problem = cannot;
        return false;
    }
    FreeImageMemory memory(file);
    // The header first, where the format allows, so that a huge image is refused before it is decoded.
    if (Bitmap header = Owned(freeimage::LoadFromMemory(type, memory.memory, FIF_LOAD_NOPIXELS))) {
        const long long width = freeimage::GetWidth(header.get()), height = freeimage::GetHeight(header.get());
        if (width * height > kMaxPixels) {
            problem = TooManyPixels(format, width, height);
            return false;
        }
    }
    freeimage::SeekMemory(memory.memory, 0, SEEK_SET);
    Bitmap bitmap = Owned(freeimage::LoadFromMemory(type, memory.memory, 0));
    if (bitmap == nullptr || !freeimage::HasPixels(bitmap.get())) {
        problem = cannot;
        return false;
    }
    const long long width = freeimage::GetWidth(bitmap.get()), height = freeimage::GetHeight(bitmap.get());
    if (width <= 0 || height <= 0 || width * height > kMaxPixels) {
        problem = TooManyPixels(format, width, height);
        return false;
    }
    // Floating-point images are tone-mapped first, as stb_image does with HDR.
    if (freeimage::GetImageType(bitmap.get()) != FIT_BITMAP) bitmap = Owned(freeimage::TmoDrago03(bitmap.get(), 2.2, 0));
    Bitmap rgba = Owned(bitmap != nullptr ? freeimage::ConvertTo32Bits(bitmap.get()) : nullptr);
    if (rgba == nullptr) {
        problem = cannot + " (its pixel type has no 8-bit form)";
        return false;
    }
    pixels.width = static_cast<int>(width);
    pixels.height = static_cast<int>(height);
    pixels.channels = 4;
    pixels.data.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < pixels.height; ++y) {
        // FreeImage keeps rows from the bottom.
        const BYTE* row = freeimage::GetScanLine(rgba.get(), pixels.height - 1 - y);
        unsigned char* out = pixels.data.data() + static_cast<size_t>(y) * width * 4;
        for (int x = 0; x < pixels.width; ++x) {
            out[4 * x + 0] = row[4 * x + FI_RGBA_RED];
            out[4 * x + 1] = row[4 * x + FI_RGBA_GREEN];
            out[4 * x + 2] = row[4 * x + FI_RGBA_BLUE];
            out[4 * x + 3] = row[4 * x + FI_RGBA_ALPHA];
        }
    }
    return true;
}
#endif

// Decodes the file by whichever library reads its format; false with the reason.
bool Decode(const std::vector<unsigned char>& file, const std::string& format, Pixels& pixels, std::string& problem) {
    if (file.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        problem = "a " + format + " image too large to decode";
        return false;
    }
    if (DecodableByStb(format)) return DecodeWithStb(file, format, pixels, problem);
#ifdef SCENE_HAS_FREEIMAGE
    // A file of a format FreeImage reads, even one whose header it refuses, is unreadable, not unsupported.
    if (!freeimage::Available()) {
        problem = "a " + format + " image, a format no image library here reads (unsupported: FreeImage, " +
                  SCENE_FREEIMAGE_SONAME + ", cannot be loaded)";
        return false;
    }
    static const std::pair<const char*, FREE_IMAGE_FORMAT> kNamed[] = {
        {"DDS", FIF_DDS}, {"TIFF", FIF_TIFF}, {"WebP", FIF_WEBP}, {"OpenEXR", FIF_EXR}};
    const bool named = std::any_of(std::begin(kNamed), std::end(kNamed), [&](const auto& entry) {
        return format == entry.first && freeimage::FIFSupportsReading(entry.second);
    });
    if (named || FreeImageFormat(file) != FIF_UNKNOWN) return DecodeWithFreeImage(file, format, pixels, problem);
#endif
    problem = format == "unknown" ? "not an image format known here (unsupported)"
                                  : "a " + format + " image, a format no image library here reads (unsupported)";
    return false;
}

void AppendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* bytes = static_cast<const unsigned char*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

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
    image.format = FormatOf(file, name);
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
    Pixels pixels;
    if (!Decode(file, image.format, pixels, image.problem)) return image;
    WritePng(pixels.data.data(), pixels.width, pixels.height, pixels.channels, image);
    return image;
}

bool NormalMapFromHeight(const std::vector<unsigned char>& file, const std::string& name, float strength,
                         GltfImage& normalMap) {
    normalMap = GltfImage{};
    normalMap.format = FormatOf(file, name);
    Pixels pixels;
    if (!Decode(file, normalMap.format, pixels, normalMap.problem)) return false;
    const int w = pixels.width, h = pixels.height, c = pixels.channels;
    // Brightness in 0..1: the grey channel, or the mean of red, green and blue.
    auto height = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        const unsigned char* p = pixels.data.data() + (static_cast<size_t>(y) * w + x) * c;
        return c < 3 ? p[0] / 255.0f : (p[0] + p[1] + p[2]) / (3 * 255.0f);
    };
    if (!std::isfinite(strength)) strength = 1.0f;
    std::vector<unsigned char> normals(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // glTF's normal maps point +x to the right and +y up the image, where rows count down.
            const float dx = 0.5f * (height(x + 1, y) - height(x - 1, y)) * strength;
            const float dy = 0.5f * (height(x, y - 1) - height(x, y + 1)) * strength;
            const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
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
    Pixels mask;
    image.format = FormatOf(alpha, alphaName);
    if (!Decode(alpha, image.format, mask, image.problem)) return false;
    Pixels base;
    if (colour.empty()) {
        base.width = mask.width;
        base.height = mask.height;
    } else {
        image.format = FormatOf(colour, colourName);
        if (!Decode(colour, image.format, base, image.problem)) return false;
    }
    const int w = base.width, h = base.height;
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4, 255);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            unsigned char* pixel = out.data() + (static_cast<size_t>(y) * w + x) * 4;
            if (!colour.empty()) {
                const unsigned char* p = base.data.data() + (static_cast<size_t>(y) * w + x) * base.channels;
                for (int k = 0; k < 3; ++k) pixel[k] = base.channels < 3 ? p[0] : p[k];
            }
            const int mx = static_cast<int>(static_cast<long long>(x) * mask.width / w);
            const int my = static_cast<int>(static_cast<long long>(y) * mask.height / h);
            const int c = mask.channels;
            const unsigned char* m = mask.data.data() + (static_cast<size_t>(my) * mask.width + mx) * c;
            pixel[3] = c == 2 || c == 4 ? m[c - 1]
                       : c == 1         ? m[0]
                                        : static_cast<unsigned char>((m[0] + m[1] + m[2]) / 3);
        }
    }
    return WritePng(out.data(), w, h, 4, image);
}
