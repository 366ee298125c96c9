// The export's images: decoders apart from the program, the DDS reader, the formats read with libtiff, libwebp
// and OpenEXR, and every image file of the project's corpora.
#include <ImfRgbaFile.h>
#include <signal.h>
#include <tiffio.h>
#include <unistd.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/gltf/gltf_test_support.h"
#include "tools/dds_image.h"
#include "tools/gltf_images.h"
#include "tools/image_decoding.h"
#include "tools/isolated_decoding.h"

namespace {

using namespace gltf_test;
using Bytes = std::vector<unsigned char>;

// A 2 x 2 image, rows from the top, RGBA; the alphas such that premultiplying and dividing again gives the
// colours back.
const unsigned char kPixels[4][4] = {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 64}, {255, 255, 255, 255}};

// The PNG's pixels as RGBA.
std::vector<unsigned char> Rgba(const Bytes& png, int& width, int& height) {
    // Asks stb_image for four channels whatever the file holds, so three-channel input gains an
    // alpha of 255 and each pixel takes four bytes; the file's own count lands in channels and is
    // not used. A failed decode gives an empty vector, so callers check the size before they
    // index.
    int channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &channels, 4);
    if (pixels == nullptr) return {};
    // Widening width first makes the whole product size_t arithmetic. The copy lets stb_image's
    // buffer be freed here, by the library that allocated it.
    std::vector<unsigned char> out(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return out;
}

// Going through the iterators converts char by char, so a char of -1 becomes 255 and zero bytes
// are kept.
Bytes ReadBytes(const std::filesystem::path& file) {
    const std::string text = ReadAll(file);
    return Bytes(text.begin(), text.end());
}

// Several of these callbacks end the process they run in, by abort, SIGKILL or _exit. The loop
// gets past them only because DecodeIsolated runs them outside the test's own process.
TEST(IsolatedDecoding, ADecoderThatCrashesStallsOrLiesCostsOnlyItsImage) {
    using Decode = std::function<bool(DecodedImage&, std::string&)>;
    struct Case {
        const char* what;
        Decode decode;
        IsolatedDecode outcome;
        // The start of the expected message, not necessarily all of it. For the Decoded case it
        // stays empty and is not looked at.
        std::string reason;
    };
    const Case cases[] = {
        {"decodes",
         [](DecodedImage& image, std::string&) {
             // Two pixels by one row by three channels is the six bytes given below, so the
             // claimed size and the data agree.
             image.width = 2, image.height = 1, image.channels = 3;
             image.pixels = {1, 2, 3, 4, 5, 6};
             return true;
         },
         IsolatedDecode::Decoded, ""},
        {"refuses",
         [](DecodedImage&, std::string& problem) {
             problem = "a TIFF image that cannot be read (no image size)";
             return false;
         },
         IsolatedDecode::Refused, "a TIFF image that cannot be read (no image size)"},
        {"aborts", [](DecodedImage&, std::string&) -> bool { abort(); }, IsolatedDecode::Lost,
         "its decoder crashed: signal 6"},
        {"is killed",
         [](DecodedImage&, std::string&) -> bool {
             // SIGKILL cannot be caught or ignored, so the return below serves only the lambda's
             // signature. The signal's number, 9, is what the expected message shows.
             raise(SIGKILL);
             return true;
         },
         IsolatedDecode::Lost, "its decoder crashed: signal 9"},
        {"exits", [](DecodedImage&, std::string&) -> bool { _exit(3); }, IsolatedDecode::Lost,
         "its decoder failed (exit status 3)"},
        {"stalls",
         [](DecodedImage&, std::string&) {
             // pause() returns once a signal has been handled, hence the loop around it: only the
             // time limit of the call ends this decoder.
             for (;;) pause();
             return false;
         },
         IsolatedDecode::Lost, "its decoder did not finish within 1 s"},
        {"claims more pixels than the bounds",
         [](DecodedImage& image, std::string&) {
             // One side is a single pixel past kMaxImageSide and no pixels are supplied. The
             // callback returns true, so the refusal has to come from checking the answer, and the
             // outcome is Lost rather than Refused.
             image.width = kMaxImageSide + 1, image.height = 1, image.channels = 4;
             return true;
         },
         IsolatedDecode::Lost, "its decoder answered with an image beyond the bounds"},
        {"throws", [](DecodedImage&, std::string&) -> bool { throw std::runtime_error("out of ideas"); },
         IsolatedDecode::Refused, "its decoder gave up: out of ideas"},
    };
    for (const Case& c : cases) {
        DecodedImage image;
        std::string problem;
        // The limit is one second, which the stalling case uses up in full; its expected message
        // repeats the figure. A longer limit slows the test and changes that text.
        EXPECT_EQ(DecodeIsolated(c.decode, 1.0, image, problem), c.outcome) << c.what << ": " << problem;
        if (c.outcome == IsolatedDecode::Decoded) {
            EXPECT_EQ(image.pixels, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6})) << c.what;
            EXPECT_EQ(image.width, 2);
            EXPECT_EQ(image.channels, 3);
        } else {
            // rfind with position 0 can match only at the start, so this is a starts-with check
            // that tolerates further text after the reason.
            EXPECT_EQ(problem.rfind(c.reason, 0), 0u) << c.what << ": " << problem;
            // Whatever the decoder did before it failed, no pixels may reach the caller.
            EXPECT_TRUE(image.pixels.empty()) << c.what;
        }
    }
}

// ---- DDS ------------------------------------------------------------------------------------------------

std::string Le32(uint32_t v) {
    // Lowest byte first, as DDS stores its numbers: 0x1007 becomes 07 10 00 00. The mask keeps
    // each step to one byte.
    std::string out;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Builds the magic and a 124-byte header: seven numbers (28 bytes), 44 reserved, 32 of pixel
// format, 4 of caps and 16 of zeros. The pixelFormat argument must be exactly 32 bytes, as FourCc
// and Masked make it, or all that follows shifts. The format stores height before width, the
// reverse of the parameters.
std::string Dds(uint32_t width, uint32_t height, const std::string& pixelFormat, const std::string& data,
                int dxgi = -1) {
    std::string file = "DDS " + Le32(124) + Le32(0x1007) + Le32(height) + Le32(width) + Le32(0) + Le32(0) + Le32(1) +
                       std::string(44, '\0') + pixelFormat + Le32(0x1000) + std::string(16, '\0');
    // The 20-byte extension that follows the header when the code is DX10: the DXGI format, 3 for
    // a 2D texture, no flags, an array of one, no alpha mode. The default of -1 leaves it out,
    // which the test of a cut DX10 header relies on.
    if (dxgi >= 0) file += Le32(dxgi) + Le32(3) + Le32(0) + Le32(1) + Le32(0);
    return file + data;
}
// Size, the flag for a four-character code, the code, then five unused numbers: 4 + 4 + 4 + 20 =
// 32 bytes. The code must have exactly four characters to keep that sum.
std::string FourCc(const char* code) { return Le32(32) + Le32(0x4) + code + std::string(20, '\0'); }
// The same 32 bytes with a zero code and channel masks instead. In the flags 0x40 means RGB, 0x1
// an added alpha, 0x2 alpha alone and 0x20000 luminance, so 0x41 is RGB with alpha.
std::string Masked(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return Le32(32) + Le32(flags) + Le32(0) + Le32(bits) + Le32(r) + Le32(g) + Le32(b) + Le32(a);
}
// Red and blue end colours; each row holds the four palette entries in turn.
const std::string kBc1FourColours = std::string("\x00\xF8\x1F\x00", 4) + "\xE4\xE4\xE4\xE4";
// The same ends swapped: three colours and a clear one.
const std::string kBc1ThreeColours = std::string("\x1F\x00\x00\xF8", 4) + "\xE4\xE4\xE4\xE4";

// In the BC1 data each index byte 0xE4 is 11 10 01 00 in bits, read from the low end as entries 0,
// 1, 2, 3. Ends of 0xF800 and 0x001F give red, blue and the thirds between, 170 and 85. With the
// smaller end first, DXT1 has a midpoint of 127 and a clear entry instead, while DXT3 keeps four
// colours.
TEST(DdsImage, EveryLayoutGivesItsPixels) {
    using Row = std::vector<unsigned char>;
    struct Case {
        const char* what;
        std::string file;
        // The channel count is the decoder's choice for the layout: 4 for the DXT formats, 1 for
        // BC4, 3 for RGB without alpha, 2 for luminance with alpha or alpha alone, where the
        // luminance reads 255.
        int width, height, channels;
        Row firstRow;  // the first row's pixels
    };
    // A BC3 alpha block: ends 255 and 0 (eight steps), indices 0, 1, 2 and 7 across the first row.
    const std::string alpha = std::string("\xFF\x00\x88\x0E\x00\x00\x00\x00", 8);
    // Some values worked out: the alpha indices 0, 1, 2, 7 pack as 0 + 8 + 128 + 3584 = 0x0E88,
    // stored 88 0E, and give 255, 0, 6/7 of 255 = 219 and 1/7 = 36. The 5:6:5 pixel 0x8410 holds
    // 16, 32, 16, which scale to 132, 130, 132. DXT3's bytes F0 0F are the alphas 0, 15, 15, 0,
    // low nibble first.
    const Case cases[] = {
        {"DXT1, four colours",
         Dds(4, 4, FourCc("DXT1"), kBc1FourColours),
         4,
         4,
         4,
         {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255, 85, 0, 170, 255}},
        {"DXT1, three colours and clear",
         Dds(4, 4, FourCc("DXT1"), kBc1ThreeColours),
         4,
         4,
         4,
         {0, 0, 255, 255, 255, 0, 0, 255, 127, 0, 127, 255, 0, 0, 0, 0}},
        {"DXT1 of 3 x 2, a part of its block",
         Dds(3, 2, FourCc("DXT1"), kBc1FourColours),
         3,
         2,
         4,
         {255, 0, 0, 255, 0, 0, 255, 255, 170, 0, 85, 255}},
        {"DXT3, explicit alpha",
         Dds(4, 4, FourCc("DXT3"), std::string("\xF0\x0F", 2) + std::string(6, '\0') + kBc1ThreeColours),
         4,
         4,
         4,
         {0, 0, 255, 0, 255, 0, 0, 255, 85, 0, 170, 255, 170, 0, 85, 0}},
        {"DXT5, interpolated alpha",
         Dds(4, 4, FourCc("DXT5"), alpha + kBc1FourColours),
         4,
         4,
         4,
         {255, 0, 0, 255, 0, 0, 255, 0, 170, 0, 85, 219, 85, 0, 170, 36}},
        {"BC4, one channel", Dds(4, 4, FourCc("ATI1"), alpha), 4, 4, 1, {255, 0, 219, 36}},
        {"DX10 R8G8B8A8",
         Dds(2, 2, FourCc("DX10"), "\x01\x02\x03\x04\x05\x06\x07\x08" + std::string(8, '\x09'), 28),
         2,
         2,
         4,
         {1, 2, 3, 4, 5, 6, 7, 8}},
        {"DX10 B8G8R8A8",
         Dds(2, 2, FourCc("DX10"), "\x01\x02\x03\x04\x05\x06\x07\x08" + std::string(8, '\x09'), 87),
         2,
         2,
         4,
         {3, 2, 1, 4, 7, 6, 5, 8}},
        {"RGB 5:6:5",
         Dds(4, 1, Masked(0x40, 16, 0xF800, 0x07E0, 0x001F, 0), std::string("\x00\xF8\xE0\x07\x1F\x00\x10\x84", 8)),
         4,
         1,
         3,
         {255, 0, 0, 0, 255, 0, 0, 0, 255, 132, 130, 132}},
        {"BGRA 8:8:8:8",
         Dds(1, 1, Masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), "\x10\x20\x30\x40"),
         1,
         1,
         4,
         {0x30, 0x20, 0x10, 0x40}},
        {"BGR 8:8:8",
         Dds(2, 1, Masked(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0), "\x10\x20\x30\x11\x21\x31"),
         2,
         1,
         3,
         {0x30, 0x20, 0x10, 0x31, 0x21, 0x11}},
        {"luminance and alpha",
         Dds(2, 1, Masked(0x20001, 16, 0xFF, 0, 0, 0xFF00), "\x10\x80\x20\x40"),
         2,
         1,
         2,
         {0x10, 0x80, 0x20, 0x40}},
        {"alpha only", Dds(1, 1, Masked(0x2, 8, 0, 0, 0, 0xFF), "\x40"), 1, 1, 2, {255, 0x40}},
    };
    for (const Case& c : cases) {
        DecodedImage image;
        std::string problem;
        // An ASSERT rather than an EXPECT, since the checks below would read an image that was
        // never filled.
        ASSERT_TRUE(DecodeDds(reinterpret_cast<const unsigned char*>(c.file.data()), c.file.size(), image, problem))
            << c.what << ": " << problem;
        EXPECT_EQ(image.width, c.width) << c.what;
        EXPECT_EQ(image.height, c.height) << c.what;
        ASSERT_EQ(image.channels, c.channels) << c.what;
        // Must hold before the next line steps firstRow.size() bytes into the pixels. For the 3 x
        // 2 image it demands 24 bytes, not the 64 of the whole decoded block.
        ASSERT_EQ(image.pixels.size(), static_cast<size_t>(c.width) * c.height * c.channels) << c.what;
        EXPECT_EQ(Row(image.pixels.begin(), image.pixels.begin() + c.firstRow.size()), c.firstRow) << c.what;
    }
}

TEST(DdsImage, BrokenFilesAreRefusedWithTheReason) {
    struct Case {
        const char* what;
        std::string file, reason;
    };
    // Written out by hand because it ends with its header: 16 bytes of numbers, 56 of zeros, 32 of
    // pixel format and 20 more make 124. With no pixel data behind it, the expected reason also
    // shows that the size is judged before the data's length.
    const std::string huge = "DDS " + Le32(124) + Le32(0x1007) + Le32(16384) + Le32(16384) + std::string(56, '\0') +
                             FourCc("DXT1") + std::string(20, '\0');
    // The short cases by number: 8 x 8 in DXT1 needs four blocks of 8 bytes and gets one; 4 x 4 at
    // 32 bits needs 64 bytes and gets 60. The mask 0xFF0000 reaches bit 23 of a 16-bit pixel. The
    // DX10 literal ends at its zero, so a single byte follows the header.
    const Case cases[] = {
        {"no header", "DDS ", "no DDS header"},
        {"a header of zeros", "DDS " + std::string(124, '\0'), "a header of the wrong size"},
        {"no pixels", Dds(0, 4, FourCc("DXT1"), kBc1FourColours), "no pixels"},
        {"too large", huge, "16384 x 16384 pixels, more than the export converts"},
        {"blocks cut short", Dds(8, 8, FourCc("DXT1"), kBc1FourColours), "pixel data cut short"},
        {"masked pixels cut short",
         Dds(4, 4, Masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000), std::string(60, 'x')), "pixel data cut short"},
        {"DX10 header cut short", Dds(1, 1, FourCc("DX10"), "\x1C\x00"), "its DX10 header is cut short"},
        {"an unknown code", Dds(4, 4, FourCc("ABCD"), kBc1FourColours), "the pixel format \"ABCD\" (unsupported)"},
        {"an unknown DXGI format", Dds(4, 4, FourCc("DX10"), kBc1FourColours, 2), "DXGI format 2 (unsupported)"},
        {"12 bits a pixel", Dds(1, 1, Masked(0x40, 12, 0xF00, 0xF0, 0xF, 0), "xx"), "12 bits a pixel (unsupported)"},
        {"a mask beyond its pixel", Dds(1, 1, Masked(0x40, 16, 0xFF0000, 0xFF00, 0xFF, 0), "xx"),
         "a channel mask wider than its pixels"},
        {"no masks", Dds(1, 1, Masked(0x40, 16, 0, 0, 0, 0), "xx"), "no channel masks"},
    };
    for (const Case& c : cases) {
        DecodedImage image;
        std::string problem;
        EXPECT_FALSE(DecodeDds(reinterpret_cast<const unsigned char*>(c.file.data()), c.file.size(), image, problem))
            << c.what;
        // The whole message is compared here, not only its start, so rewording a reason in
        // DecodeDds means changing this table too.
        EXPECT_EQ(problem, c.reason) << c.what;
        EXPECT_TRUE(image.pixels.empty()) << c.what;
    }
}

// ---- the formats of the libraries -------------------------------------------------------------------------

// kPixels as TIFF, written by libtiff in either byte order, in strips or tiles as asked.
Bytes TiffFile(const std::filesystem::path& path, const char* mode, bool tiled) {
    // The mode picks the byte order: "wl" writes little-endian, "wb" big-endian. If the file
    // cannot be opened the result is empty.
    TIFF* tiff = TIFFOpen(path.c_str(), mode);
    if (tiff == nullptr) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Declares the fourth sample as alpha that has not been multiplied into the colours, which is
    // how kPixels holds them. Marked as associated alpha, the same bytes would mean other colours.
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (tiled) {
        // TIFF wants tile sides in multiples of 16, so the 2 x 2 image fills only the top left
        // corner of one tile and the rest stays zero.
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<unsigned char> tile(16 * 16 * 4, 0);
        // Image row y starts at kPixels[2 * y] and takes 8 bytes, but a tile row is 64 bytes long,
        // so the second row goes to offset 64.
        for (int y = 0; y < 2; ++y) std::copy(&kPixels[2 * y][0], &kPixels[2 * y][0] + 8, tile.data() + y * 16 * 4);
        TIFFWriteTile(tiff, tile.data(), 0, 0, 0, 0);
    } else {
        for (uint32_t y = 0; y < 2; ++y) {
            unsigned char row[8];
            // TIFFWriteScanline takes a buffer that is not const, so it gets a copy and kPixels
            // stays untouched.
            std::copy(&kPixels[2 * y][0], &kPixels[2 * y][0] + 8, row);
            TIFFWriteScanline(tiff, row, y, 0);
        }
    }
    // Closing writes out what is pending, the image directory included, so it has to come before
    // the file is read back.
    TIFFClose(tiff);
    return ReadBytes(path);
}

Bytes WebpFile() {
    unsigned char rgba[16];
    std::copy(&kPixels[0][0], &kPixels[0][0] + 16, rgba);
    uint8_t* encoded = nullptr;
    // The 8 is the stride, two pixels of four bytes. On failure the encoder returns 0 and the
    // vector below is empty. No alpha in kPixels is zero, which matters because lossless WebP may
    // by default change the colours under fully clear pixels.
    const size_t size = WebPEncodeLosslessRGBA(rgba, 2, 2, 8, &encoded);
    Bytes file(encoded, encoded + size);
    // The encoder allocated the buffer, so it goes back through libwebp's own function.
    WebPFree(encoded);
    return file;
}

Bytes ExrFile(const std::filesystem::path& path) {
    Imf::Rgba pixels[4];
    for (int i = 0; i < 4; ++i) {
        pixels[i] =
            Imf::Rgba(kPixels[i][0] / 255.0f, kPixels[i][1] / 255.0f, kPixels[i][2] / 255.0f, kPixels[i][3] / 255.0f);
    }
    {
        // The inner scope destroys the output file before ReadBytes runs, so the file is complete
        // and closed by then.
        Imf::RgbaOutputFile file(path.c_str(), 2, 2, Imf::WRITE_RGBA);
        // Strides are counted in pixels, not bytes: 1 to the next column, 2 to the next row.
        file.setFrameBuffer(pixels, 1, 2);
        file.writePixels(2);
    }
    return ReadBytes(path);
}

TEST(LibraryImages, TiffWebpAndOpenExrArriveAsPngWithTheirPixels) {
    const auto folder = WorkFolder("library_images");
    struct Case {
        const char* what;
        Bytes file;
        // False loosens the alpha check only; the colours must match exactly for every format.
        bool exactAlpha;
    };
    const Case cases[] = {
        {"TIFF, little-endian strips", TiffFile(folder / "little.tif", "wl", false), true},
        {"TIFF, big-endian tiles", TiffFile(folder / "big.tif", "wb", true), true},
        {"WebP, lossless", WebpFile(), true},
        // Half floats and the 2.2 curve keep 0 and 1 exact; 128 of 255 is only near.
        {"OpenEXR", ExrFile(folder / "image.exr"), false},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.what;
        const GltfImage image = ImageForGltf(c.file, "image");
        // A null mimeType is how ImageForGltf reports that the image was not taken, with the
        // reason in problem.
        ASSERT_NE(image.mimeType, nullptr) << c.what << ": " << image.problem;
        EXPECT_STREQ(image.mimeType, "image/png") << c.what;
        int width = 0, height = 0;
        const std::vector<unsigned char> rgba = Rgba(image.bytes, width, height);
        // Both size checks are ASSERTs because the loop below indexes 16 bytes, and Rgba gives
        // none when the PNG cannot be read.
        ASSERT_EQ(width, 2) << c.what;
        ASSERT_EQ(height, 2) << c.what;
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 4; ++k) {
                if (k == 3 && !c.exactAlpha) EXPECT_NEAR(rgba[4 * i + k], kPixels[i][k], 2) << c.what << " pixel " << i;
                else EXPECT_EQ(rgba[4 * i + k], kPixels[i][k]) << c.what << " pixel " << i << " channel " << k;
            }
        }
    }

    // Damaged files of each format are refused with the libraries' own reasons.
    const Bytes tiff = TiffFile(folder / "cut.tif", "wl", false);
    struct Broken {
        const char* what;
        Bytes file;
        std::string reason;
    };
    // Each file has enough of a signature to be recognised and then fails in its library: the cut
    // TIFF points to a directory past its end, the second TIFF to offset 0x7FFFFFFF, the RIFF size
    // of 4 covers just the word WEBP, and the OpenEXR file stops after magic and version. The
    // reasons end at an open bracket, since the rest is the library's wording.
    const Broken broken[] = {
        {"TIFF cut after its header", Bytes(tiff.begin(), tiff.begin() + 8), "a TIFF image that cannot be read ("},
        {"TIFF without its directory", Bytes{'M', 'M', 0, '*', 0x7F, 0xFF, 0xFF, 0xFF},
         "a TIFF image that cannot be read ("},
        {"WebP of a bare header", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'},
         "a WebP image that cannot be read (not a WebP file libwebp reads)"},
        {"OpenEXR of a bare header", Bytes{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0},
         "a OpenEXR image that cannot be read (OpenEXR: "},
    };
    for (const Broken& b : broken) {
        const GltfImage image = ImageForGltf(b.file, "image");
        EXPECT_EQ(image.mimeType, nullptr) << b.what;
        EXPECT_EQ(image.problem.rfind(b.reason, 0), 0u) << b.what << ": " << image.problem;
    }

    // What fuzz_image found in stb_image, whose PNG and JPEG readers the export no longer uses: a JPEG whose
    // Huffman table counts more than 256 codes (stb_image wrote past its table) and a PNG whose second IDAT
    // chunk claims a gigabyte (stb_image grew its buffer to 2 GiB before reading). PNG and JPEG are decoded only
    // for a bump's heights.
    auto be32 = [](uint32_t v) {
        // Highest byte first, as PNG stores its numbers: 13 becomes 0, 0, 0, 13. The casts drop
        // the higher bits.
        return Bytes{static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                     static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    // The segment length 0x0123 is 291: 2 for itself, 1 for the table's class and number, 16
    // counts and 272 symbols. Sixteen counts of 17 make the 272 codes, so the length is consistent
    // and only the number of codes is out of range.
    const Bytes jpeg = join({{0xFF, 0xD8, 0xFF, 0xC4, 0x01, 0x23, 0x00}, Bytes(16, 17), Bytes(272, 0), {0xFF, 0xD9}});
    // The header describes 512 x 512 pixels of 8-bit RGBA. The first IDAT holds 8 bytes; the
    // second claims 0x3FFFFFF0, or 1,073,741,808, with only 64 behind it.
    const Bytes png = join({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                            be32(13),
                            {'I', 'H', 'D', 'R'},
                            be32(512),
                            be32(512),
                            {8, 6, 0, 0, 0},
                            be32(0),
                            be32(8),
                            {'I', 'D', 'A', 'T'},
                            Bytes(8, 'x'),
                            be32(0),
                            be32(0x3FFFFFF0),
                            {'I', 'D', 'A', 'T'},
                            Bytes(64, 'x')});
    const Broken found[] = {{"JPEG of 272 Huffman codes", jpeg, "a JPEG image that cannot be read (libjpeg-turbo: "},
                            {"PNG of a gigabyte chunk", png, "a PNG image that cannot be read (libpng: "}};
    for (const Broken& b : found) {
        GltfImage normals;
        // Goes through NormalMapFromHeight because ImageForGltf takes PNG and JPEG without
        // decoding them, so their decoders would not run there.
        EXPECT_FALSE(NormalMapFromHeight(b.file, "image", 1.0f, normals)) << b.what;
        EXPECT_EQ(normals.problem.rfind(b.reason, 0), 0u) << b.what << ": " << normals.problem;
    }
    std::filesystem::remove_all(folder);
}

// A build without the module (the Windows one) still reads a bump's PNG, with stb_image, and names the formats
// it cannot read.
TEST(LibraryImages, WithoutTheModulePngIsReadAndTheOthersAreUnsupported) {
    const auto folder = WorkFolder("no_module");
    // Gets its PNG by converting a TIFF with the full export, which the previous test covers, so
    // no separate PNG writer is needed.
    const GltfImage png = ImageForGltf(TiffFile(folder / "image.tif", "wl", false), "image");
    ASSERT_NE(png.mimeType, nullptr) << png.problem;
    DecodedImage image;
    std::string problem;
    // The null argument stands for the absent module. DecodeImage is also told the format by name
    // and repeats that name in its refusals below.
    ASSERT_TRUE(DecodeImage(png.bytes, "PNG", nullptr, image, problem)) << problem;
    EXPECT_EQ(image.width, 2);
    EXPECT_EQ(image.channels, 4);
    EXPECT_EQ(std::vector<unsigned char>(image.pixels.begin(), image.pixels.begin() + 4),
              std::vector<unsigned char>(kPixels[0], kPixels[0] + 4));
    // The JPEG is only its first four bytes: the expected answer is that no reader exists for the
    // format, whatever the rest of the file holds.
    const struct {
        const char* format;
        Bytes file;
    } others[] = {{"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}},
                  {"TIFF", TiffFile(folder / "other.tif", "wb", false)},
                  {"WebP", WebpFile()}};
    for (const auto& other : others) {
        EXPECT_FALSE(DecodeImage(other.file, other.format, nullptr, image, problem)) << other.format;
        // Compared in full, and problem is shared by all the rounds, so each call must replace the
        // text left by the one before.
        EXPECT_EQ(problem, std::string("a ") + other.format +
                               " image, a format no image library in this build reads (unsupported)");
    }
    std::filesystem::remove_all(folder);
}

// ---- the corpora ------------------------------------------------------------------------------------------

// Every image file of the examples, the tests (conformance suite, real exporters' files, fault cases) and the
// assimp test models (all formats, not only COLLADA's) goes through the export's decoding, as a texture and
// as a bump's heights: none crashes or stalls its decoder, and every one arrives.
TEST(ImageCorpora, EveryImageOfTheProjectArrives) {
    // The last entry is the parent of the configured model folder, which brings in its sibling
    // folders with the other formats.
    const std::vector<std::filesystem::path> folders = {std::filesystem::path(SCENE_SOURCE_DIR) / "examples",
                                                        std::filesystem::path(SCENE_SOURCE_DIR) / "tests",
                                                        std::filesystem::path(SCENE_ASSIMP_MODELS).parent_path()};
    const std::vector<std::string> suffixes = {".png", ".jpg", ".jpeg", ".tga", ".bmp",  ".gif",  ".psd", ".hdr",
                                               ".ppm", ".pgm", ".dds",  ".tif", ".tiff", ".webp", ".exr"};
    std::map<std::string, int> byFormat;
    int tried = 0, arrived = 0;
    for (const auto& folder : folders) {
        // With an error code the iterator does not throw: a folder that cannot be opened yields
        // the end iterator, and its loop simply does not run. The count at the end of the test is
        // what notices missing folders.
        std::error_code error;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            std::string suffix = it->path().extension().string();
            // Lower-cased before the lookup, so a file ending in .JPG or .TIF is tried as well.
            std::transform(suffix.begin(), suffix.end(), suffix.begin(), ::tolower);
            if (!it->is_regular_file() || std::find(suffixes.begin(), suffixes.end(), suffix) == suffixes.end())
                continue;
            const Bytes file = ReadBytes(it->path());
            const GltfImage image = ImageForGltf(file, it->path().filename().string());
            ++tried;
            // Counted before the outcome is known, so the printed figures per format include
            // images that did not arrive.
            ++byFormat[image.format];
            // The first test shows this phrase opening the messages of decoders that crashed,
            // stalled or gave up. A file merely refused fails the check below instead, so the two
            // kinds of failure can be told apart.
            EXPECT_EQ(image.problem.find("its decoder"), std::string::npos) << it->path() << ": " << image.problem;
            if (image.mimeType != nullptr) ++arrived;
            else ADD_FAILURE() << it->path() << ": " << image.problem;
            // PNG and JPEG go in undecoded; as a bump's heights every image is decoded.
            GltfImage normals;
            EXPECT_TRUE(NormalMapFromHeight(file, it->path().filename().string(), 1.0f, normals))
                << it->path() << ": " << normals.problem;
        }
    }
    std::string formats;
    // The map is sorted by name, so the summary lists the formats in the same order on every run,
    // as in " PNG 3 TIFF 2".
    for (const auto& [format, count] : byFormat) formats += " " + format + " " + std::to_string(count);
    std::cout << "image corpora: " << tried << " images tried, " << arrived << " arrived;" << formats << "\n";
    // Without a lower bound the test would pass with nothing tried. At least 251 images must be
    // found, so removing many files from the corpora means lowering this figure.
    EXPECT_GT(tried, 250);
}

}  // namespace
