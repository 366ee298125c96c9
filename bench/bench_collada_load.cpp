// Document loading throughput on a large generated mesh (1,000,000 triangles with normals and two
// texture-coordinate sets), next to a bare pugixml parse of the same file. The file is written
// once to the temp folder and reused by later runs.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <pugixml.hpp>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/fcollada/FCollada.h"

namespace {

constexpr int kQuadsPerSide = 707;  // 707 x 707 quads, two triangles each: 999,698 triangles
// Neighbouring quads share their edges, so a side has one vertex more than it has quads: 708,
// which makes 708 x 708 = 501,264 vertices in each source.
constexpr int kSide = kQuadsPerSide + 1;

// Streams text to the file in chunks so generating does not raise the process' peak memory.
struct Writer {
    // Not owned: DocumentPath opens and closes it. Destroying the Writer does not flush the chunk,
    // so the last Flush must come before the fclose.
    FILE* file;
    std::string chunk;
    void Flush() {
        std::fwrite(chunk.data(), 1, chunk.size(), file);
        chunk.clear();
    }
    Writer& operator<<(const std::string& text) {
        chunk += text;
        if (chunk.size() > (1 << 20)) Flush();
        return *this;
    }
    template <class T>
    void Number(T value) {
        char buffer[32];
        // The shortest text of a float and any 32-bit index fit in 32 characters, so to_chars
        // cannot run out of room and result.ptr marks the end of the number. The short form still
        // reads back as the same float.
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        chunk.append(buffer, result.ptr);
        chunk += ' ';
        if (chunk.size() > (1 << 20)) Flush();
    }
};

// Per-vertex values of one source: which = 0 positions, 1 normals, 2 and 3 texture sets.
void WriteSource(Writer& out, const char* id, int which, int stride) {
    const int count = kSide * kSide;
    // This count is in floats, while the accessor's count below is in vertices: with a stride of 3
    // that is 1,503,792 against 501,264. The loops must write exactly that many numbers.
    out << "<source id=\"" + std::string(id) + "\"><float_array id=\"" + id + "-a\" count=\"" +
               std::to_string(count * stride) + "\">";
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const float u = static_cast<float>(x) / kQuadsPerSide, v = static_cast<float>(y) / kQuadsPerSide;
            switch (which) {
                case 0:
                    out.Number(static_cast<float>(x) * 0.01f);
                    out.Number(static_cast<float>(y) * 0.01f);
                    // The remainder runs from 0 to 10, so heights lie between 0 and 0.5: vertex
                    // (2, 0) gives 14 % 11 = 3 and a height of about 0.15.
                    out.Number(0.05f * static_cast<float>((x * 7 + y * 3) % 11));
                    break;
                case 1: out.Number(0.0f), out.Number(0.0f), out.Number(1.0f); break;
                case 2: out.Number(u), out.Number(v); break;
                // The second set mirrors u, so the two sets hold different values.
                default: out.Number(1.0f - u), out.Number(v); break;
            }
        }
    }
    out << "</float_array><technique_common><accessor source=\"#" + std::string(id) + "-a\" count=\"" +
               std::to_string(count) + "\" stride=\"" + std::to_string(stride) + "\"/></technique_common></source>\n";
}

void WriteDocument(FILE* file) {
    Writer out{file, {}};
    out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
           "COLLADASchema\" version=\"1.4.1\">\n<asset><unit meter=\"1\"/><up_axis>Y_UP</up_axis></asset>\n"
           "<library_geometries><geometry id=\"grid\" name=\"Grid\"><mesh>\n";
    WriteSource(out, "pos", 0, 3);
    WriteSource(out, "nrm", 1, 3);
    WriteSource(out, "uv0", 2, 2);
    WriteSource(out, "uv1", 3, 2);
    out << "<vertices id=\"v\"><input semantic=\"POSITION\" source=\"#pos\"/></vertices>\n<triangles count=\"" +
               std::to_string(kQuadsPerSide * kQuadsPerSide * 2) +
               "\" material=\"m\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/>"
               "<input semantic=\"NORMAL\" source=\"#nrm\" offset=\"1\"/>"
               "<input semantic=\"TEXCOORD\" source=\"#uv0\" offset=\"2\" set=\"0\"/>"
               "<input semantic=\"TEXCOORD\" source=\"#uv1\" offset=\"3\" set=\"1\"/>\n<p>";
    auto corner = [&](uint32_t v) {
        // The four inputs have offsets 0 to 3, so a corner takes four indices. They are equal
        // because all sources list the grid vertices in the same order.
        for (int input = 0; input < 4; ++input) out.Number(v);
    };
    for (int y = 0; y < kQuadsPerSide; ++y) {
        for (int x = 0; x < kQuadsPerSide; ++x) {
            // For the first quad a = 0, b = 1, c = 708 and d = 709, giving the triangles 0 1 709
            // and 0 709 708, both wound the same way.
            const uint32_t a = static_cast<uint32_t>(y * kSide + x), b = a + 1, c = a + kSide, d = c + 1;
            corner(a), corner(b), corner(d);
            corner(a), corner(d), corner(c);
        }
    }
    out << "</p></triangles>\n</mesh></geometry></library_geometries>\n"
           "<library_visual_scenes><visual_scene id=\"s\"><node id=\"n\"><instance_geometry url=\"#grid\"/>"
           "</node></visual_scene></library_visual_scenes>\n<scene><instance_visual_scene url=\"#s\"/></scene>\n"
           "</COLLADA>\n";
    // Writes the remainder that never passed the chunk limit, closing tags included; without it
    // the document would end early.
    out.Flush();
}

const std::string& DocumentPath() {
    // A static local, so the check and the generating happen once per process, on the first call.
    static const std::string path = [] {
        const std::filesystem::path file = std::filesystem::temp_directory_path() / "bench_collada_load_1m.dae";
        if (!std::filesystem::exists(file)) {
            // Written under another name and renamed once closed, so a run stopped halfway does
            // not leave a cut-off file that later runs would reuse.
            const std::filesystem::path partial = file.string() + ".partial";
            if (FILE* out = std::fopen(partial.c_str(), "wb")) {
                WriteDocument(out);
                std::fclose(out);
                std::filesystem::rename(partial, file);
            }
        }
        return file.string();
    }();
    return path;
}

void ReportCounters(benchmark::State& state) {
    const auto bytes = static_cast<int64_t>(std::filesystem::file_size(DocumentPath()));
    state.SetBytesProcessed(bytes * state.iterations());
    rusage usage{};
    // The peak covers the whole process so far and never falls, so in the run that generates the
    // file it includes the generating too.
    getrusage(RUSAGE_SELF, &usage);
    state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_PugixmlParse(benchmark::State& state) {
    // Fetched before the timed loop, so that generating the file is not measured.
    const std::string& path = DocumentPath();
    for (auto _ : state) {
        // Declared inside the loop, so each iteration also pays for freeing the previous tree.
        pugi::xml_document document;
        const pugi::xml_parse_result result =
            document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_utf8);
        if (!result) state.SkipWithError(result.description());
        benchmark::DoNotOptimize(document.first_child());
    }
    ReportCounters(state);
}

void BM_LoadDocument(benchmark::State& state) {
    const std::string& path = DocumentPath();
    FCollada::Initialize();
    size_t corners = 0;
    for (auto _ : state) {
        std::unique_ptr<FCDocument> document(FCollada::NewTopDocument());
        if (!FCollada::LoadDocumentFromFile(document.get(), path.c_str())) state.SkipWithError("load failed");
        const FCDGeometry* geometry = document->geometries.FindDaeId("grid");
        // The document has a single triangles element, hence index 0. A complete load should show
        // 999,698 x 3 = 2,999,094 corners in the counter; 0 means the geometry or its mesh was not
        // found.
        corners = geometry && geometry->GetMesh() ? geometry->GetMesh()->GetPolygons(0)->GetFaceVertexCount() : 0;
    }
    // The documents are owned inside the loop, so the last one is already destroyed when the
    // library is released.
    FCollada::Release();
    state.counters["face_vertices"] = static_cast<double>(corners);
    ReportCounters(state);
}

// The parse alone first, so that its peak memory is not the loader's.
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadDocument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
