/*
 * Decodes the first surface of a DDS file held in memory into tightly packed 8-bit channels.
 * DecodeDds checks the header, settles on one layout, works out how many bytes that layout needs
 * and touches the pixels only once that many are known to be there. Three loops then do the work:
 * 4 x 4 blocks through DecodeBlock, pixels described by bit masks through Channel, and plain byte
 * formats by copying or reordering. The layout and the cleaned-up masks also decide the channel
 * count, so they must be final before the output is sized.
 */
#include "tools/dds_image.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "tools/image_decoding.h"

namespace {

// The header's own size field must hold this number too. Pixel data starts at byte 128, or at 148
// when a DX10 header follows.
constexpr size_t kHeaderSize = 124;  // after the four bytes "DDS "
constexpr size_t kDx10HeaderSize = 20;

// Pixel format flags.
constexpr uint32_t kAlphaPixels = 0x1, kAlphaOnly = 0x2, kFourCc = 0x4, kRgb = 0x40, kYuv = 0x200, kLuminance = 0x20000;

// Built byte by byte, so neither the host's byte order nor the pointer's alignment matters. The
// casts come before the shifts because a byte of 0x80 or more shifted by 24 would overflow a
// signed int.
uint32_t Le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
// The array of five admits only four-character literals; the terminator is not read.
uint32_t FourCc(const char (&code)[5]) { return Le32(reinterpret_cast<const unsigned char*>(code)); }

enum class Layout { Bc1, Bc2, Bc3, Bc4, Bc5, Rgba8, Bgra8, Bgrx8, R8, Masked };

// Used only with Layout::Masked. A zero mask means the pixel has no such channel.
struct Masks {
    uint32_t bits = 0;                   // bits a pixel: 8, 16, 24 or 32
    uint32_t channel[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    bool luminance = false;              // red's mask is the grey level
};

// The layout named by a DX10 header's DXGI format; false for the others.
bool DxgiLayout(uint32_t format, Layout& layout) {
    // Numbers grouped together decode alike. One in no group, such as 81, is refused and leaves
    // `layout` as it was.
    switch (format) {
        case 70:
        case 71:
        case 72: layout = Layout::Bc1; return true;
        case 73:
        case 74:
        case 75: layout = Layout::Bc2; return true;
        case 76:
        case 77:
        case 78: layout = Layout::Bc3; return true;
        case 79:
        case 80: layout = Layout::Bc4; return true;
        case 82:
        case 83: layout = Layout::Bc5; return true;
        case 27:
        case 28:
        case 29: layout = Layout::Rgba8; return true;
        case 87:
        case 90:
        case 91: layout = Layout::Bgra8; return true;
        case 88:
        case 92:
        case 93: layout = Layout::Bgrx8; return true;
        case 60:
        case 61: layout = Layout::R8; return true;
        default: return false;
    }
}

bool IsBlock(Layout layout) {
    return layout == Layout::Bc1 || layout == Layout::Bc2 || layout == Layout::Bc3 || layout == Layout::Bc4 ||
           layout == Layout::Bc5;
}

// Meaningful only where IsBlock holds; any other layout would get 16 as well.
size_t BlockBytes(Layout layout) { return layout == Layout::Bc1 || layout == Layout::Bc4 ? 8 : 16; }

// Must agree with what the decoding loops write: the pixel loops store this many bytes a pixel,
// and the block loop copies this many of each texel's four.
int ChannelsOf(Layout layout, const Masks& masks) {
    switch (layout) {
        case Layout::Bc4:
        case Layout::R8: return 1;
        case Layout::Bc5:
        case Layout::Bgrx8: return 3;
        case Layout::Masked:
            if (masks.luminance) return masks.channel[3] != 0 ? 2 : 1;
            // Two channels, because alpha alone is written out as white plus alpha.
            if (masks.channel[0] == 0 && masks.channel[1] == 0 && masks.channel[2] == 0) return 2;  // alpha only
            return masks.channel[3] != 0 ? 4 : 3;
        default: return 4;
    }
}

// Widens 5, 6 and 5 bits to 0..255, adding half the divisor so that the division rounds to
// nearest: a red of 16 gives (4080 + 15) / 31 = 132, and 31 gives 255.
void Rgb565(uint32_t c, int rgb[3]) {
    rgb[0] = static_cast<int>(((c >> 11) & 31) * 255 + 15) / 31;
    rgb[1] = static_cast<int>(((c >> 5) & 63) * 255 + 31) / 63;
    rgb[2] = static_cast<int>((c & 31) * 255 + 15) / 31;
}

// The colour half of a BC1-3 block into 4 x 4 RGBA; `punchThrough` lets BC1's three-colour mode mark a clear pixel.
void ColourBlock(const unsigned char* block, bool punchThrough, unsigned char out[16][4]) {
    const uint32_t c0 = block[0] | block[1] << 8, c1 = block[2] | block[3] << 8;
    int palette[4][4];
    Rgb565(c0, palette[0]);
    Rgb565(c1, palette[1]);
    palette[0][3] = palette[1][3] = 255;
    // The order of the two end colours selects the mode, but only for BC1; BC2 and BC3 carry their
    // own alpha and use four colours whatever the order.
    const bool fourColours = c0 > c1 || !punchThrough;
    for (int k = 0; k < 3; ++k) {
        if (fourColours) {
            // The added 1 rounds the thirds: ends of 255 and 0 give 170 and 85.
            palette[2][k] = (2 * palette[0][k] + palette[1][k] + 1) / 3;
            palette[3][k] = (palette[0][k] + 2 * palette[1][k] + 1) / 3;
        } else {
            palette[2][k] = (palette[0][k] + palette[1][k]) / 2;
            palette[3][k] = 0;
        }
    }
    palette[2][3] = 255;
    palette[3][3] = fourColours ? 255 : 0;
    const uint32_t indices = Le32(block + 4);
    for (int i = 0; i < 16; ++i) {
        // Two bits a pixel, the lowest pair for the top left one, then row by row.
        const int* colour = palette[(indices >> (2 * i)) & 3];
        for (int k = 0; k < 4; ++k) out[i][k] = static_cast<unsigned char>(colour[k]);
    }
}

// A BC4 block (also BC3's alpha): two end values and sixteen 3-bit indices.
void ValueBlock(const unsigned char* block, unsigned char out[16]) {
    const int a0 = block[0], a1 = block[1];
    int values[8] = {a0, a1};
    // The order of the ends selects the mode here too. Ends 200 and 100 give six steps between
    // them, the first (1200 + 100 + 3) / 7 = 186. Ends 100 and 200 give four, the first (400 + 200
    // + 2) / 5 = 120, and the last two entries become exact 0 and 255.
    if (a0 > a1) {
        for (int k = 1; k < 7; ++k) values[k + 1] = ((7 - k) * a0 + k * a1 + 3) / 7;
    } else {
        for (int k = 1; k < 5; ++k) values[k + 1] = ((5 - k) * a0 + k * a1 + 2) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    // Sixteen 3-bit indices fill 48 bits and straddle byte borders, so the six bytes are joined in
    // 64 bits before being cut up.
    uint64_t indices = 0;
    for (int b = 0; b < 6; ++b) indices |= static_cast<uint64_t>(block[2 + b]) << (8 * b);
    for (int i = 0; i < 16; ++i) out[i] = static_cast<unsigned char>(values[(indices >> (3 * i)) & 7]);
}

// Writes only the channels its layout has: BC4 fills the first and BC5 the first three. The caller
// copies no more than that.
void DecodeBlock(Layout layout, const unsigned char* block, unsigned char out[16][4]) {
    unsigned char values[16];
    switch (layout) {
        case Layout::Bc1: ColourBlock(block, true, out); break;
        case Layout::Bc2:
            // The first eight bytes hold the alpha, the last eight the colours. Each alpha is four
            // bits, low half of a byte first, and times 17 takes 15 to 255.
            ColourBlock(block + 8, false, out);
            for (int i = 0; i < 16; ++i)
                out[i][3] = static_cast<unsigned char>(((block[i / 2] >> (4 * (i % 2))) & 15) * 17);
            break;
        case Layout::Bc3:
            ColourBlock(block + 8, false, out);
            ValueBlock(block, values);
            for (int i = 0; i < 16; ++i) out[i][3] = values[i];
            break;
        case Layout::Bc4:
            ValueBlock(block, values);
            for (int i = 0; i < 16; ++i) out[i][0] = values[i];
            break;
        case Layout::Bc5: {
            unsigned char second[16];
            ValueBlock(block, values);
            ValueBlock(block + 8, second);
            // Two channels are a normal map's x and y; z is what makes the normal a unit one.
            for (int i = 0; i < 16; ++i) {
                const double x = values[i] / 127.5 - 1, y = second[i] / 127.5 - 1;
                // Rounding or odd data can push x and y outside the unit circle; the max keeps the
                // root real. Both at 255 would leave -1 under it, so z becomes 0 and is stored as
                // 128.
                const double z = std::sqrt(std::max(0.0, 1 - x * x - y * y));
                out[i][0] = values[i];
                out[i][1] = second[i];
                out[i][2] = static_cast<unsigned char>(std::lround((z + 1) * 127.5));
            }
            break;
        }
        default: break;
    }
}

// A mask's value scaled to 0..255.
unsigned char Channel(uint32_t pixel, uint32_t mask) {
    // An absent channel reads as full. The early return is also what lets the loop below end,
    // since it looks for a set bit.
    if (mask == 0) return 255;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    const uint64_t largest = mask >> shift;
    // 64 bits, because a wide mask times 255 does not fit in 32. With mask 0xF800 and pixel 0x8000
    // the value is 16 of 31, which gives 132.
    const uint64_t value = (pixel & mask) >> shift;
    return static_cast<unsigned char>((value * 255 + largest / 2) / largest);
}

// Returns false so that a caller can record the reason and leave in one statement.
bool Fail(std::string& problem, const std::string& why) {
    problem = why;
    return false;
}

}  // namespace

bool DecodeDds(const unsigned char* bytes, size_t size, DecodedImage& image, std::string& problem) {
    // Cleared first and filled only after the last check, so a failed call leaves an empty image.
    // `problem` is written only on failure.
    image = DecodedImage{};
    // The length test must stand first: it covers the header reads that follow.
    if (size < 4 + kHeaderSize || Le32(bytes) != FourCc("DDS ")) return Fail(problem, "no DDS header");
    const unsigned char* header = bytes + 4;
    if (Le32(header) != kHeaderSize || Le32(header + 72) != 32) return Fail(problem, "a header of the wrong size");
    const uint32_t height = Le32(header + 8), width = Le32(header + 12);
    if (width == 0 || height == 0) return Fail(problem, "no pixels");
    // Tested before anything is allocated, with the product taken in 64 bits so that two large
    // sides cannot wrap round to a small area.
    if (width > kMaxImageSide || height > kMaxImageSide || static_cast<long long>(width) * height > kMaxImagePixels) {
        return Fail(problem,
                    std::to_string(width) + " x " + std::to_string(height) + " pixels, more than the export converts");
    }
    const uint32_t flags = Le32(header + 76), fourCc = Le32(header + 80);
    size_t offset = 4 + kHeaderSize;
    Layout layout = Layout::Masked;
    Masks masks;
    // A four-character code takes precedence; the bit masks are looked at only without one.
    if (flags & kFourCc) {
        if (fourCc == FourCc("DXT1")) layout = Layout::Bc1;
        else if (fourCc == FourCc("DXT2") || fourCc == FourCc("DXT3")) layout = Layout::Bc2;
        else if (fourCc == FourCc("DXT4") || fourCc == FourCc("DXT5")) layout = Layout::Bc3;
        else if (fourCc == FourCc("ATI1") || fourCc == FourCc("BC4U")) layout = Layout::Bc4;
        else if (fourCc == FourCc("ATI2") || fourCc == FourCc("BC5U")) layout = Layout::Bc5;
        else if (fourCc == FourCc("DX10")) {
            // Also keeps `offset` within `size`, which the subtraction further down relies on.
            if (size < offset + kDx10HeaderSize) return Fail(problem, "its DX10 header is cut short");
            const uint32_t format = Le32(bytes + offset);
            if (!DxgiLayout(format, layout))
                return Fail(problem, "DXGI format " + std::to_string(format) + " (unsupported)");
            offset += kDx10HeaderSize;
        } else {
            std::string code;
            for (int k = 0; k < 4; ++k) {
                const char c = static_cast<char>((fourCc >> (8 * k)) & 0xFF);
                // Unprintable bytes become '?', so the message stays plain ASCII.
                code += c >= 0x20 && c < 0x7F ? c : '?';
            }
            return Fail(problem, "the pixel format \"" + code + "\" (unsupported)");
        }
    } else if (flags & (kRgb | kLuminance | kAlphaOnly)) {
        if (flags & kYuv) return Fail(problem, "YUV pixels (unsupported)");
        masks.bits = Le32(header + 84);
        if (masks.bits != 8 && masks.bits != 16 && masks.bits != 24 && masks.bits != 32)
            return Fail(problem, std::to_string(masks.bits) + " bits a pixel (unsupported)");
        for (int k = 0; k < 4; ++k) masks.channel[k] = Le32(header + 88 + 4 * k);
        masks.luminance = (flags & kLuminance) != 0;
        // Masks the flags do not vouch for are cleared, since ChannelsOf and Channel go by the
        // masks alone.
        if (!(flags & (kAlphaPixels | kAlphaOnly))) masks.channel[3] = 0;
        if (flags & kAlphaOnly) masks.channel[0] = masks.channel[1] = masks.channel[2] = 0;
        if (masks.luminance) masks.channel[1] = masks.channel[2] = 0;
        // Shifting a 32-bit one by 32 is undefined, hence the separate case. For 16 bits this is
        // 0xFFFF.
        const uint32_t all = masks.bits == 32 ? 0xFFFFFFFFu : (1u << masks.bits) - 1;
        bool any = false;
        for (uint32_t mask : masks.channel) {
            if (mask & ~all) return Fail(problem, "a channel mask wider than its pixels");
            any = any || mask != 0;
        }
        if (!any) return Fail(problem, "no channel masks");
    } else {
        return Fail(problem, "no pixel format");
    }

    const int channels = ChannelsOf(layout, masks);
    const size_t w = width, h = height;
    size_t needed = 0;
    if (IsBlock(layout)) needed = ((w + 3) / 4) * ((h + 3) / 4) * BlockBytes(layout);
    else if (layout == Layout::Masked) needed = (w * masks.bits + 7) / 8 * h;
    else needed = w * h * (layout == Layout::R8 ? 1 : 4);
    // Longer data is accepted; what follows the first surface is ignored. A 5 x 5 BC1 image needs
    // 2 x 2 blocks of 8 bytes, 32 in all.
    if (size - offset < needed) return Fail(problem, "pixel data cut short");

    const unsigned char* data = bytes + offset;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.channels = channels;
    image.pixels.assign(w * h * channels, 0);
    unsigned char* out = image.pixels.data();
    if (IsBlock(layout)) {
        const size_t blocksWide = (w + 3) / 4, blockBytes = BlockBytes(layout);
        for (size_t by = 0; by < (h + 3) / 4; ++by) {
            for (size_t bx = 0; bx < blocksWide; ++bx) {
                unsigned char texels[16][4] = {};
                DecodeBlock(layout, data + (by * blocksWide + bx) * blockBytes, texels);
                for (size_t i = 0; i < 16; ++i) {
                    const size_t x = 4 * bx + i % 4, y = 4 * by + i / 4;
                    // Blocks at the right and bottom edges may reach past the image; those texels
                    // are dropped.
                    if (x >= w || y >= h) continue;
                    std::copy(texels[i], texels[i] + channels, out + (y * w + x) * channels);
                }
            }
        }
        return true;
    }
    if (layout == Layout::Masked) {
        // Rows are taken to follow one another without padding; no pitch is read from the header.
        const size_t pixelBytes = masks.bits / 8, pitch = w * pixelBytes;
        for (size_t y = 0; y < h; ++y) {
            for (size_t x = 0; x < w; ++x) {
                const unsigned char* p = data + y * pitch + x * pixelBytes;
                uint32_t pixel = 0;
                // Reads exactly the pixel's own bytes, lowest first, so the last 24-bit pixel does
                // not reach past the data.
                for (size_t b = 0; b < pixelBytes; ++b) pixel |= static_cast<uint32_t>(p[b]) << (8 * b);
                unsigned char* o = out + (y * w + x) * channels;
                if (channels == 4 || channels == 3) {
                    for (int k = 0; k < channels; ++k) o[k] = Channel(pixel, masks.channel[k]);
                } else if (masks.luminance) {
                    o[0] = Channel(pixel, masks.channel[0]);
                    if (channels == 2) o[1] = Channel(pixel, masks.channel[3]);
                } else {  // alpha only: white, with the alpha
                    o[0] = 255;
                    o[1] = Channel(pixel, masks.channel[3]);
                }
            }
        }
        return true;
    }
    // What remains is R8 and the four-byte formats. BGR order is turned into RGB, and the fourth
    // byte of BGRX is skipped.
    for (size_t i = 0; i < w * h; ++i) {
        const unsigned char* p = data + i * (layout == Layout::R8 ? 1 : 4);
        unsigned char* o = out + i * channels;
        switch (layout) {
            case Layout::R8: o[0] = p[0]; break;
            case Layout::Rgba8: std::copy(p, p + 4, o); break;
            case Layout::Bgra8: o[0] = p[2], o[1] = p[1], o[2] = p[0], o[3] = p[3]; break;
            default: o[0] = p[2], o[1] = p[1], o[2] = p[0]; break;  // BGRX
        }
    }
    return true;
}
