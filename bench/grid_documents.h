/*
 * Builds grid documents of a requested size and keeps them on disk for reuse. SideFor turns a size
 * into a number of quads per side by a dry run of WriteDocument, and EnsureDocument writes the
 * file for that side or returns the one already there. All text passes through Writer, while
 * GridVertex supplies the values and ForEachCorner the corner order that the sources and indices
 * must agree on. Files are recognised by shape and side alone, so after a change to the generated
 * content the old files must be deleted or the name changed.
 */
#pragma once
// Generated grid documents of the two shapes large real files come in, written straight to a file in
// chunks so that generating never holds a document in memory:
//  - Separate: a <polylist> as Assimp's exporter writes it; every corner has its own position, normal and
//    texture coordinate, and each input its own index (offsets 0, 1, 2).
//  - Shared: <triangles> whose three inputs share offset 0, one index per corner into per-vertex sources,
//    so each grid vertex is used by up to six corners.
// A side of n quads gives 2 n^2 triangles.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace grid {

enum class Shape { Separate, Shared };

// The name becomes part of the file name in EnsureDocument, so changing it orphans documents
// written earlier.
inline const char* ShapeName(Shape shape) { return shape == Shape::Separate ? "separate" : "shared"; }

// Counts bytes only when `file` is null, which sizes a document without writing it.
class Writer {
public:
    // A number adds at most 33 characters to a chunk that is no longer than kChunk, so the extra
    // 64 keep Number from reallocating the buffer.
    explicit Writer(FILE* file) : file_(file) { chunk_.reserve(kChunk + 64); }
    // Flushes to the file, which must therefore still be open when the Writer is destroyed.
    // WriteDocument's Writer is gone before EnsureDocument closes the file.
    ~Writer() { Flush(); }
    void Flush() {
        if (file_) std::fwrite(chunk_.data(), 1, chunk_.size(), file_);
        // Counted with or without a file, which is what makes the dry run work.
        written_ += chunk_.size();
        chunk_.clear();
    }
    Writer& operator<<(std::string_view text) {
        chunk_ += text;
        if (chunk_.size() > kChunk) Flush();
        return *this;
    }
    template <class T>
    void Number(T value) {
        char buffer[32];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        chunk_.append(buffer, result.ptr);
        chunk_ += ' ';
        if (chunk_.size() > kChunk) Flush();
    }
    // Adds what still waits in the chunk, so the total is right before a flush as well as after
    // it.
    uint64_t Written() const { return written_ + chunk_.size(); }

private:
    static constexpr size_t kChunk = 1 << 20;
    // Not owned; null means count only.
    FILE* file_;
    std::string chunk_;
    uint64_t written_ = 0;
};

// GridVertex fills this by position in a braced list, so the order of the members matters.
struct Vertex {
    float position[3], normal[3], uv[2];
};

// Grid vertex (x, y) of a side of n quads: a gently rolling surface, so values have full-length digits.
inline Vertex GridVertex(int n, int x, int y) {
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    const float height = 0.25f * std::sin(fx * 0.173f) * std::cos(fy * 0.131f);
    // dx and dy are the derivatives of height along fx and fy, and the normal is (-dx, -dy, 1)
    // scaled to length 1. At (0, 0) dx is 0.04325 and dy is 0, which gives about (-0.043, 0,
    // 0.999).
    const float dx = 0.25f * 0.173f * std::cos(fx * 0.173f) * std::cos(fy * 0.131f);
    const float dy = -0.25f * 0.131f * std::sin(fx * 0.173f) * std::sin(fy * 0.131f);
    // The 1 under the root keeps the length at 1 or more, so the divisions below cannot be by
    // zero.
    const float length = std::sqrt(dx * dx + dy * dy + 1.0f);
    return {{fx * 0.0137f, fy * 0.0137f, height},
            {-dx / length, -dy / length, 1.0f / length},
            {fx / static_cast<float>(n), fy / static_cast<float>(n)}};
}

// Calls corner(x, y) for the six corners of each quad, two triangles wound the same way.
template <class Corner>
void ForEachCorner(int n, Corner corner) {
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // For the first quad this gives (0,0) (1,0) (1,1) and then (0,0) (1,1) (0,1). The
            // separate shape relies on this order being the same on each walk, since its three
            // sources are filled by three walks.
            corner(x, y), corner(x + 1, y), corner(x + 1, y + 1);
            corner(x, y), corner(x + 1, y + 1), corner(x, y + 1);
        }
    }
}

// The array count is in floats, so it is count times stride: 4 entries of stride 3 give 12. The
// "-array" suffix must match the reference written by WriteSourceTail.
inline void WriteSourceHead(Writer& out, const std::string& id, uint64_t count, int stride) {
    out << "<source id=\"" << id << "\"><float_array id=\"" << id << "-array\" count=\""
        << std::to_string(count * static_cast<uint64_t>(stride)) << "\">";
}

inline void WriteSourceTail(Writer& out, const std::string& id, uint64_t count, int stride) {
    // Three names, so stride must not exceed 3. A stride of 2 takes X and Y, also for texture
    // coordinates.
    static const char* kParams[] = {"<param name=\"X\" type=\"float\"/>", "<param name=\"Y\" type=\"float\"/>",
                                    "<param name=\"Z\" type=\"float\"/>"};
    out << "</float_array><technique_common><accessor source=\"#" << id << "-array\" count=\"" << std::to_string(count)
        << "\" stride=\"" << std::to_string(stride) << "\">";
    for (int c = 0; c < stride; ++c) out << kParams[c];
    out << "</accessor></technique_common></source>\n";
}

// emit must write exactly count x stride numbers, as nothing compares them with the counts
// declared around them.
template <class Emit>
void WriteSource(Writer& out, const std::string& id, uint64_t count, int stride, Emit emit) {
    WriteSourceHead(out, id, count, stride);
    emit();
    WriteSourceTail(out, id, count, stride);
}

// With a null file nothing is written but the length is still counted, and bytes receives it.
// Because the dry run takes the same path as a real one, the size it reports includes all the
// markup.
inline void WriteDocument(FILE* file, Shape shape, int n, uint64_t* bytes = nullptr) {
    Writer out(file);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
           "COLLADASchema\" version=\"1.4.1\">\n<asset><unit name=\"meter\" "
           "meter=\"1\"/><up_axis>Z_UP</up_axis></asset>\n"
           "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"common\"><lambert><diffuse><color>"
           "0.6 0.6 0.6 1</color></diffuse></lambert></technique></profile_COMMON></effect></library_effects>\n"
           "<library_materials><material id=\"grey\" name=\"grey\"><instance_effect url=\"#fx\"/></material>"
           "</library_materials>\n<library_geometries><geometry id=\"grid\" name=\"grid\"><mesh>\n";
    // Widened to 64 bits before multiplying, so large sides do not overflow int.
    const uint64_t triangles = 2ull * static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    const int side = n + 1;
    if (shape == Shape::Separate) {
        // Three corners per triangle with nothing shared: a side of 64 has 8,192 triangles and so
        // 24,576 entries in each source.
        const uint64_t corners = 3 * triangles;
        WriteSource(out, "grid-positions", corners, 3, [&] {
            ForEachCorner(n, [&](int x, int y) {
                const Vertex v = GridVertex(n, x, y);
                out.Number(v.position[0]), out.Number(v.position[1]), out.Number(v.position[2]);
            });
        });
        WriteSource(out, "grid-normals", corners, 3, [&] {
            ForEachCorner(n, [&](int x, int y) {
                const Vertex v = GridVertex(n, x, y);
                out.Number(v.normal[0]), out.Number(v.normal[1]), out.Number(v.normal[2]);
            });
        });
        WriteSource(out, "grid-tex0", corners, 2, [&] {
            ForEachCorner(n, [&](int x, int y) {
                const Vertex v = GridVertex(n, x, y);
                out.Number(v.uv[0]), out.Number(v.uv[1]);
            });
        });
        out << "<vertices id=\"grid-vertices\"><input semantic=\"POSITION\" source=\"#grid-positions\"/></vertices>\n"
               "<polylist count=\""
            << std::to_string(triangles)
            << "\" material=\"mat\">"
               "<input offset=\"0\" semantic=\"VERTEX\" source=\"#grid-vertices\"/>"
               "<input offset=\"1\" semantic=\"NORMAL\" source=\"#grid-normals\"/>"
               "<input offset=\"2\" semantic=\"TEXCOORD\" source=\"#grid-tex0\" set=\"0\"/>\n<vcount>";
        // A polylist states the corner count of each polygon, here 3 throughout.
        for (uint64_t t = 0; t < triangles; ++t) out << "3 ";
        out << "</vcount>\n<p>";
        // Corner c is entry c in all three sources, because they were filled in the order the
        // polygons use them. Its index is thus written once for each offset.
        for (uint64_t c = 0; c < corners; ++c) out.Number(c), out.Number(c), out.Number(c);
        out << "</p></polylist>\n";
    } else {
        const uint64_t vertices = static_cast<uint64_t>(side) * static_cast<uint64_t>(side);
        // Goes row by row, which puts vertex (x, y) at entry y * side + x, the formula used for
        // the indices below.
        auto eachVertex = [&](auto emit) {
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) emit(GridVertex(n, x, y));
        };
        WriteSource(out, "grid-positions", vertices, 3, [&] {
            eachVertex([&](const Vertex& v) {
                out.Number(v.position[0]), out.Number(v.position[1]), out.Number(v.position[2]);
            });
        });
        WriteSource(out, "grid-normals", vertices, 3, [&] {
            eachVertex(
                [&](const Vertex& v) { out.Number(v.normal[0]), out.Number(v.normal[1]), out.Number(v.normal[2]); });
        });
        WriteSource(out, "grid-tex0", vertices, 2,
                    [&] { eachVertex([&](const Vertex& v) { out.Number(v.uv[0]), out.Number(v.uv[1]); }); });
        out << "<vertices id=\"grid-vertices\"><input semantic=\"POSITION\" source=\"#grid-positions\"/></vertices>\n"
               "<triangles count=\""
            << std::to_string(triangles)
            << "\" material=\"mat\">"
               "<input offset=\"0\" semantic=\"VERTEX\" source=\"#grid-vertices\"/>"
               "<input offset=\"0\" semantic=\"NORMAL\" source=\"#grid-normals\"/>"
               "<input offset=\"0\" semantic=\"TEXCOORD\" source=\"#grid-tex0\" set=\"0\"/>\n<p>";
        // One index serves all three inputs as they share offset 0. With n = 64 a row has 65
        // vertices, so corner (1, 1) is index 66.
        ForEachCorner(n, [&](int x, int y) { out.Number(static_cast<uint32_t>(y * side + x)); });
        out << "</p></triangles>\n";
    }
    out << "</mesh></geometry></library_geometries>\n"
           "<library_visual_scenes><visual_scene id=\"scene\" name=\"scene\"><node id=\"grid-node\" name=\"Grid\">"
           "<instance_geometry url=\"#grid\"><bind_material><technique_common>"
           "<instance_material symbol=\"mat\" target=\"#grey\"/></technique_common></bind_material>"
           "</instance_geometry></node></visual_scene></library_visual_scenes>\n"
           "<scene><instance_visual_scene url=\"#scene\"/></scene>\n</COLLADA>\n";
    out.Flush();
    if (bytes) *bytes = out.Written();
}

// The side whose document comes closest to `megabytes` (10^6 bytes); text grows with the side squared.
inline int SideFor(Shape shape, double megabytes) {
    constexpr int kProbe = 64;
    uint64_t probe = 0;
    WriteDocument(nullptr, shape, kProbe, &probe);
    // Size grows roughly with the square of the side, so the side grows with the root: if the
    // probe took 1 MB, a request for 100 MB would give 64 x 10 = 640. It is an estimate, as larger
    // grids also have longer indices.
    const double side = kProbe * std::sqrt(megabytes * 1e6 / static_cast<double>(probe));
    // At least one quad, because GridVertex divides by the side.
    return side < 1.0 ? 1 : static_cast<int>(std::lround(side));
}

// Writes the document unless an earlier run left it in `folder`; returns its path, empty on failure.
inline std::string EnsureDocument(const std::filesystem::path& folder, Shape shape, int side) {
    const std::filesystem::path file =
        folder / ("grid_" + std::string(ShapeName(shape)) + "_" + std::to_string(side) + ".dae");
    std::error_code error;
    // The overload with an error code does not throw. If the check itself fails, the code goes on
    // and tries to write the document.
    if (std::filesystem::exists(file, error)) return file.string();
    const std::filesystem::path partial = file.string() + ".partial";
    FILE* out = std::fopen(partial.string().c_str(), "wb");
    if (!out) return {};
    WriteDocument(out, shape, side);
    // fclose writes out what stdio still buffers, so a late write error can surface here. It has
    // to come before the rename, which gives the file the name later runs look for.
    const bool ok = std::fclose(out) == 0;
    if (!ok) return {};
    std::filesystem::rename(partial, file, error);
    return error ? std::string() : file.string();
}

}  // namespace grid
