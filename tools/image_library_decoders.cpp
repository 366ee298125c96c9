/*
 * Decodes TIFF, PNG, JPEG, WebP and OpenEXR images held in memory into 8-bit RGBA, rows from the
 * top. The exported C function at the end packs its arguments into a request and picks a decoder
 * by the format's name. Each decoder checks the image's size against the caller's limits before it
 * asks the caller's callback for storage, and then writes its pixels there. An empty outcome means
 * success; another text is copied into the caller's buffer. TIFF and OpenEXR read through small
 * stream adapters over the caller's bytes, the others take the bytes directly.
 */
#include "tools/image_library_decoders.h"

#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <png.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string>

namespace {

// Borrows everything: the file's bytes and the storage context belong to the caller and have to
// outlive the decoding call.
struct Request {
    const unsigned char* bytes;
    size_t size;
    int maxSide;
    long long maxPixels;
    SceneImageStorage storage;
    void* context;
};

// A problem, or empty; the entry point copies it out.
using Outcome = std::string;

// Worded to stand inside the caller's brackets, as in "a TIFF image that cannot be read (20000 x
// 100 pixels, more than the export converts)".
Outcome TooLarge(long long width, long long height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the export converts";
}

// The sides are tested first, so the product is only formed from numbers within the side limit and
// cannot overflow. It sets no lower bound; zero and negative sizes are left to the decoders.
bool Fits(const Request& request, long long width, long long height) {
    return width <= request.maxSide && height <= request.maxSide && width * height <= request.maxPixels;
}

// ---- TIFF -----------------------------------------------------------------------------------------------

struct TiffSource {
    const Request* request = nullptr;
    // May lie past the end of the file after a seek; TiffRead then delivers nothing.
    uint64_t at = 0;
    std::string error;  // libtiff's first error
};

// Gives what is left when less remains than was asked: at 90 in a file of 100 bytes, a request for
// 20 returns 10. The position is compared before subtracting, since an unsigned difference would
// wrap to a huge count.
tmsize_t TiffRead(thandle_t handle, void* out, tmsize_t length) {
    auto* source = static_cast<TiffSource*>(handle);
    if (length < 0) return 0;
    const uint64_t left = source->at < source->request->size ? source->request->size - source->at : 0;
    const uint64_t count = std::min<uint64_t>(left, static_cast<uint64_t>(length));
    if (count > 0) std::memcpy(out, source->request->bytes + source->at, count);
    source->at += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

// The offset is unsigned, so a negative step arrives as a huge number and is refused by the limit.
// Both tests are needed: the first keeps the sum in the second from wrapping. A position past the
// end is accepted here, as with ordinary files.
toff_t TiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* source = static_cast<TiffSource*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = source->at;
    else if (whence == SEEK_END) base = source->request->size;
    // Offsets come from the file: a seek past any sane size fails rather than wrapping.
    if (offset > (uint64_t{1} << 62) || base + offset > (uint64_t{1} << 62)) return static_cast<toff_t>(-1);
    source->at = base + offset;
    return source->at;
}

// Nothing to release: the source lives on DecodeTiff's stack and the bytes belong to the caller.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t handle) { return static_cast<TiffSource*>(handle)->request->size; }
// Zero says that no mapping is to be had, so libtiff keeps to the read and seek calls.
int TiffMap(thandle_t, void**, toff_t*) { return 0; }
void TiffUnmap(thandle_t, void*, toff_t) {}

int TiffError(TIFF*, void* user, const char* module, const char* format, va_list arguments) {
    auto* source = static_cast<TiffSource*>(user);
    // Only the first error is kept, since later ones may be mere consequences of it. A message
    // longer than the buffer is cut off by vsnprintf.
    if (source->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        source->error = (module != nullptr && *module != '\0' ? std::string(module) + ": " : std::string()) + text;
    }
    return 1;  // handled: libtiff prints nothing
}

// Real files carry tags libtiff does not know (EXIF, vendors' own), each a warning; none is worth a word.
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Outcome DecodeTiff(const Request& request) {
    // Nothing of libtiff's reaches standard error, whichever path reports it.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    // Declared before the options and the TIFF handle because locals are destroyed in reverse:
    // TIFFClose may still call back into this source, and the error handler writes to it.
    TiffSource source;
    source.request = &request;
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (options == nullptr) return "libtiff could not start";
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), TiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), TiffWarning, &source);
    // No single allocation beyond the largest image the export converts, and a little for its tables.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(request.maxPixels) * 4 + (1 << 20));
    // "m": no memory mapping; the bytes are read through the calls above.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(
        TIFFClientOpenExt("image", "rm", &source, TiffRead, TiffWrite, TiffSeek, TiffClose, TiffSize, TiffMap,
                          TiffUnmap, options.get()),
        TIFFClose);
    // Adds libtiff's first error to the step that failed, where there is one.
    auto failure = [&](const char* what) {
        return source.error.empty() ? std::string(what) : std::string(what) + ": " + source.error;
    };
    if (tiff == nullptr) return failure("not a TIFF file libtiff opens");
    uint32_t width = 0, height = 0;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height) || width == 0 || height == 0) {
        return failure("no image size");
    }
    // Done before the storage is asked for and the raster allocated; it also ensures that the
    // casts of the unsigned sizes to int below keep their values.
    if (!Fits(request, width, height)) return TooLarge(width, height);
    // libtiff writes its refusal without being told a size and expects room for 1024 characters,
    // so this must not be made smaller.
    char refusal[1024] = "";
    if (!TIFFRGBAImageOK(tiff.get(), refusal))
        return std::string("pixels libtiff cannot read as RGBA (") + refusal + ")";
    unsigned char* out = request.storage(request.context, static_cast<int>(width), static_cast<int>(height), 4);
    if (out == nullptr) return "no storage for its pixels";
    // libtiff's RGBA raster: one 32-bit ABGR word a pixel, in the order asked for.
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[static_cast<size_t>(width) * height]);
    // The allocation above gives null instead of throwing, so running out of memory ends in the
    // same message as refused storage.
    if (raster == nullptr) return "no storage for its pixels";
    // Asks for the top row first, the order the output needs; libtiff's plain call would start at
    // the bottom. The final 0 lets it carry on past errors in the data instead of stopping at the
    // first.
    if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, raster.get(), ORIENTATION_TOPLEFT, 0))
        return failure("its pixels could not be read");
    // The RGBA interface premultiplies by alpha (whichever kind the file declares); PNG's colours are not.
    for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
        const uint32_t p = raster[i];
        const uint32_t alpha = TIFFGetA(p);
        const uint32_t colour[3] = {TIFFGetR(p), TIFFGetG(p), TIFFGetB(p)};
        for (int k = 0; k < 3; ++k) {
            // Undoes the multiplication, rounding to nearest: colour 64 with alpha 128 gives (64 *
            // 255 + 64) / 128 = 128. Alpha 0 is left alone because it would divide by zero, and at
            // 255 there is nothing to undo.
            const uint32_t straight = alpha == 0 || alpha == 255 ? colour[k] : (colour[k] * 255 + alpha / 2) / alpha;
            // A colour larger than its alpha would leave the byte range: 200 with alpha 100 gives
            // 510, which is held at 255.
            out[4 * i + k] = static_cast<unsigned char>(std::min<uint32_t>(straight, 255));
        }
        out[4 * i + 3] = static_cast<unsigned char>(alpha);
    }
    return {};
}

// ---- PNG ------------------------------------------------------------------------------------------------

Outcome DecodePng(const Request& request) {
    // libpng's simplified interface keeps its messages in the image record and prints none.
    png_image image{};
    // libpng checks the version before it does anything else, and the rest of the record has to be
    // zero at the start.
    image.version = PNG_IMAGE_VERSION;
    // Reads only the header, so the size is known before memory is spent on pixels.
    if (!png_image_begin_read_from_memory(&image, request.bytes, request.size))
        return std::string("libpng: ") + image.message;
    if (!Fits(request, image.width, image.height)) {
        // Once the header is read the record owns libpng's state, so leaving early has to free it.
        // The final read below frees it itself, whether it succeeds or fails.
        png_image_free(&image);
        return TooLarge(image.width, image.height);
    }
    // Set between the two reads: it makes libpng convert palette, grey and 16-bit images to four
    // bytes a pixel, which is what the storage is sized for.
    image.format = PNG_FORMAT_RGBA;
    unsigned char* out =
        request.storage(request.context, static_cast<int>(image.width), static_cast<int>(image.height), 4);
    if (out == nullptr) {
        png_image_free(&image);
        return "no storage for its pixels";
    }
    // The row stride of 0 means packed rows from the top. No background is needed because alpha is
    // kept, and no colour map because the output is not indexed.
    if (!png_image_finish_read(&image, nullptr, out, 0, nullptr)) return std::string("libpng: ") + image.message;
    return {};
}

// ---- JPEG -----------------------------------------------------------------------------------------------

Outcome DecodeJpeg(const Request& request) {
    // The deleter closes the decoder on each of the returns below. The error texts are fetched
    // from the handle, so they have to be copied into the outcome before it goes.
    std::unique_ptr<void, int (*)(tjhandle)> decoder(tjInitDecompress(), tjDestroy);
    if (decoder == nullptr) return "libjpeg-turbo could not start";
    // An unsigned long has 32 bits on some systems, Windows among them, where the casts below
    // could cut a larger size.
    if (request.size > std::numeric_limits<unsigned long>::max()) return "too large a file";
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    if (tjDecompressHeader3(decoder.get(), request.bytes, static_cast<unsigned long>(request.size), &width, &height,
                            &subsampling, &colourspace) != 0) {
        return std::string("libjpeg-turbo: ") + tjGetErrorStr2(decoder.get());
    }
    if (width <= 0 || height <= 0) return "no image size";
    if (!Fits(request, width, height)) return TooLarge(width, height);
    unsigned char* out = request.storage(request.context, width, height, 4);
    if (out == nullptr) return "no storage for its pixels";
    // A progressive file of endless scans is refused rather than decoded for ever.
    if (tjDecompress2(decoder.get(), request.bytes, static_cast<unsigned long>(request.size), out, width, width * 4,
                      height, TJPF_RGBA, TJFLAG_LIMITSCANS) != 0 &&
        tjGetErrorCode(decoder.get()) != TJERR_WARNING) {
        // Reached for real errors only. A warning, such as data that ends early, also makes the
        // call return nonzero, but what was decoded is kept and counts as success.
        return std::string("libjpeg-turbo: ") + tjGetErrorStr2(decoder.get());
    }
    return {};
}

// ---- WebP -----------------------------------------------------------------------------------------------

Outcome DecodeWebp(const Request& request) {
    int width = 0, height = 0;
    // Looks at the header only, so the size can be checked before storage is asked for.
    if (!WebPGetInfo(request.bytes, request.size, &width, &height)) return "not a WebP file libwebp reads";
    if (width <= 0 || height <= 0) return "no image size";
    if (!Fits(request, width, height)) return TooLarge(width, height);
    unsigned char* out = request.storage(request.context, width, height, 4);
    if (out == nullptr) return "no storage for its pixels";
    // At the largest side of 16384 a row takes 65,536 bytes, so the cast to int below holds.
    // libwebp is also given the full buffer size and fails if the image would not fit.
    const size_t stride = static_cast<size_t>(width) * 4;
    if (WebPDecodeRGBAInto(request.bytes, request.size, out, stride * height, static_cast<int>(stride)) == nullptr)
        return "its pixels could not be decoded";
    return {};
}

// ---- OpenEXR --------------------------------------------------------------------------------------------

class MemoryStream : public Imf::IStream {
public:
    // Keeps a reference, so the request must live as long as the stream.
    explicit MemoryStream(const Request& request) : Imf::IStream("image"), request_(request) {}
    bool read(char c[], int n) override {
        // The remaining bytes are found by subtraction after the position is known to be inside
        // the file, so neither side can wrap. OpenEXR expects a short read to throw, not to return
        // a count.
        if (n < 0 || at_ > request_.size || static_cast<uint64_t>(n) > request_.size - at_)
            throw std::runtime_error("the file ends early");
        std::memcpy(c, request_.bytes + at_, static_cast<size_t>(n));
        at_ += static_cast<uint64_t>(n);
        // False means that this read, though complete, used up the last byte; it is not an error.
        return at_ < request_.size;
    }
    uint64_t tellg() override { return at_; }
    // Accepts positions past the end without complaint; the next read throws there.
    void seekg(uint64_t position) override { at_ = position; }

private:
    const Request& request_;
    uint64_t at_ = 0;
};

// Linear light to 8 bits as stb_image maps HDR images: clamped, with a gamma of 2.2.
unsigned char ToneMapped(float value) {
    // Written as a negation so that NaN, which compares false, becomes black along with zero and
    // negative light.
    if (!(value > 0)) return 0;
    // Light of 0.5 becomes 0.5 ^ (1 / 2.2) = 0.73 and is stored as 186. Values above 1, infinity
    // included, are held at 1 and give 255.
    const double mapped = std::pow(std::min(static_cast<double>(value), 1.0), 1.0 / 2.2);
    return static_cast<unsigned char>(std::lround(mapped * 255));
}

Outcome DecodeExr(const Request& request) {
    try {
        // The decoding runs on the calling thread only.
        Imf::setGlobalThreadCount(0);
        // Has to be declared before the file object, which reads through it until it is destroyed.
        MemoryStream stream(request);
        Imf::RgbaInputFile file(stream, 0);
        const Imath::Box2i window = file.dataWindow();
        // Both corners belong to the window and need not start at 0: from -10 to 89 is 100 pixels.
        // The sum is done in long long because corners far apart would overflow an int.
        const long long width = static_cast<long long>(window.max.x) - window.min.x + 1;
        const long long height = static_cast<long long>(window.max.y) - window.min.y + 1;
        if (width <= 0 || height <= 0) return "no image size";
        if (!Fits(request, width, height)) return TooLarge(width, height);
        // Rows come first in Array2D. The frame buffer's base is moved back so that the window's
        // first corner falls on the first element: with min (2, 3) and width 10 it lies 2 + 3 * 10
        // = 32 pixels earlier, and OpenEXR adds those 32 again when it addresses that pixel.
        Imf::Array2D<Imf::Rgba> pixels(height, width);
        // The frame buffer is addressed by the window's own coordinates.
        file.setFrameBuffer(&pixels[0][0] - static_cast<ptrdiff_t>(window.min.x) -
                                static_cast<ptrdiff_t>(window.min.y) * static_cast<ptrdiff_t>(width),
                            1, static_cast<size_t>(width));
        // The last row is included. Damaged data throws here, before any storage has been asked
        // for.
        file.readPixels(window.min.y, window.max.y);
        unsigned char* out = request.storage(request.context, static_cast<int>(width), static_cast<int>(height), 4);
        if (out == nullptr) return "no storage for its pixels";
        const bool hasAlpha = (file.channels() & Imf::WRITE_A) != 0;
        for (long long y = 0; y < height; ++y) {
            for (long long x = 0; x < width; ++x) {
                const Imf::Rgba& p = pixels[y][x];
                unsigned char* o = out + 4 * (y * width + x);
                o[0] = ToneMapped(p.r);
                o[1] = ToneMapped(p.g);
                o[2] = ToneMapped(p.b);
                // Without an alpha channel the pixel is opaque, and so is one whose alpha is NaN
                // or infinite. Others are clamped before rounding to stay within a byte: 0.5 gives
                // 128, and 1.5 gives 255.
                const float a = hasAlpha ? static_cast<float>(p.a) : 1.0f;
                o[3] =
                    static_cast<unsigned char>(std::lround(std::clamp(std::isfinite(a) ? a : 1.0f, 0.0f, 1.0f) * 255));
            }
        }
        return {};
    } catch (const std::exception& error) {
        return std::string("OpenEXR: ") + error.what();
    } catch (...) {
        return "OpenEXR gave up";
    }
}

}  // namespace

// Entry point with C linkage, so that it can be looked up by a plain name. Returns 1 when the
// pixels are in the caller's storage, else 0 with the reason in the problem buffer, which is left
// untouched on success. Exceptions are caught here because they must not cross the C boundary into
// the program.
extern "C" int SceneDecodeLibraryImage(const unsigned char* bytes, size_t size, const char* format, int maxSide,
                                       long long maxPixels, SceneImageStorage storage, void* context, char* problem,
                                       size_t capacity) {
    const Request request{bytes, size, maxSide, maxPixels, storage, context};
    // A null format becomes an empty name, which matches no decoder and is refused like an unknown
    // one.
    const std::string kind = format != nullptr ? format : "";
    Outcome outcome;
    try {
        if (kind == "TIFF") outcome = DecodeTiff(request);
        else if (kind == "JPEG") outcome = DecodeJpeg(request);
        else if (kind == "PNG") outcome = DecodePng(request);
        else if (kind == "WebP") outcome = DecodeWebp(request);
        else if (kind == "OpenEXR") outcome = DecodeExr(request);
        else outcome = "no decoder for this format here";
    } catch (const std::exception& error) {
        outcome = error.what();
    } catch (...) {
        outcome = "the decoder gave up";
    }
    if (outcome.empty()) return 1;
    if (problem != nullptr && capacity > 0) {
        // One byte is kept for the terminating zero: a buffer of 512 takes at most 511 characters,
        // and a longer reason is cut. The capacity test above keeps the subtraction from wrapping
        // at 0.
        const size_t length = std::min(outcome.size(), capacity - 1);
        std::memcpy(problem, outcome.data(), length);
        problem[length] = '\0';
    }
    return 0;
}
