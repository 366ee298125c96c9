// Welding cost per corner for grid meshes with a vertex record per corner (as the reader emits them
// for inputs with their own indices), two material subsets side by side. Items per second should stay
// flat as the mesh grows.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "builder/host_scene_builder.h"

namespace {

// A grid of about `corners` / 6 quads, two triangles each; the left half uses subset 0, the right subset 1.
ImportedObject GridMesh(int64_t corners) {
    const auto quads = static_cast<int64_t>(corners / 6);
    const auto columns = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(quads))));
    const int64_t rows = (quads + columns - 1) / columns;

    ImportedObject object;
    object.name = "grid";
    object.materialSubsets.resize(2);
    object.vertices.reserve(static_cast<size_t>(quads * 6));
    object.triangles.reserve(static_cast<size_t>(quads * 2));
    auto corner = [&](int64_t column, int64_t row) {
        ImportedVertex v;
        v.position = {static_cast<float>(column), static_cast<float>(row), 0.0f};
        v.normal = {0.0f, 0.0f, 1.0f};
        v.texCoords[0] = {static_cast<float>(column) / static_cast<float>(columns),
                          1.0f - static_cast<float>(row) / static_cast<float>(rows)};
        object.vertices.push_back(v);
        return static_cast<uint32_t>(object.vertices.size() - 1);
    };
    for (int64_t q = 0; q < quads; ++q) {
        const int64_t c = q % columns, r = q / columns;
        const int32_t subset = c < columns / 2 ? 0 : 1;
        ImportedTriangle first, second;
        first.indices[0] = corner(c, r);
        first.indices[1] = corner(c + 1, r);
        first.indices[2] = corner(c, r + 1);
        second.indices[0] = corner(c, r + 1);
        second.indices[1] = corner(c + 1, r);
        second.indices[2] = corner(c + 1, r + 1);
        first.subset = second.subset = subset;
        object.triangles.push_back(first);
        object.triangles.push_back(second);
    }
    return object;
}

void BM_WeldGrid(benchmark::State& state) {
    const ImportedObject source = GridMesh(state.range(0));
    size_t welded = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ImportedObject object = source;
        state.ResumeTiming();
        WeldVertices(object);
        welded = object.vertices.size();
        benchmark::DoNotOptimize(object.vertices.data());
        state.PauseTiming();
        object = ImportedObject{};  // freeing the old lists is not welding
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(source.vertices.size()));
    state.SetComplexityN(static_cast<int64_t>(source.vertices.size()));
    state.counters["corners"] = static_cast<double>(source.vertices.size());
    state.counters["vertices"] = static_cast<double>(welded);
}

BENCHMARK(BM_WeldGrid)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
