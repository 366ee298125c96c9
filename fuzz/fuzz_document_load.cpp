// Loads arbitrary bytes as a COLLADA document and walks what came out, twice: once from memory, every
// float array parsed by the loading thread, and once from a file with the second thread reading the
// arrays from it. The two must give the same numbers and the same reports, or the input is a finding.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input_file.h"
#include "platform/fcollada/FCollada.h"

namespace {

std::vector<std::string>& Reports() {
    static std::vector<std::string> reports;
    return reports;
}

void Append(std::string& out, const float* values, size_t count) {
    out += std::to_string(count) + ':';
    if (count > 0) out.append(reinterpret_cast<const char*>(values), count * sizeof(float));
}

// Everything read from float arrays, bit for bit, and every report.
std::string Load(const uint8_t* data, size_t size, bool fromMemory) {
    Reports().clear();
    FCDocument* document = FCollada::NewTopDocument();
    document->parallelArraysFrom = 0;
    const char* path = FuzzInputPath().c_str();
    const bool loaded = fromMemory ? FCollada::LoadDocumentFromMemory(document, data, size, path)
                                   : FCollada::LoadDocumentFromFile(document, path);
    std::string out = loaded ? "loaded\n" : "failed\n";
    for (size_t g = 0; g < document->geometries.GetEntityCount(); ++g) {
        const FCDGeometryMesh* mesh = document->geometries.GetEntity(g)->GetMesh();
        for (size_t s = 0; mesh && s < mesh->GetSourceCount(); ++s)
            Append(out, mesh->GetSource(s)->GetData(), mesh->GetSource(s)->GetDataCount());
    }
    for (const auto& curve : document->curves) {
        Append(out, curve->inputs.data(), curve->inputs.size());
        Append(out, curve->outputs.data(), curve->outputs.size());
    }
    delete document;
    for (const std::string& report : Reports()) out += report + '\n';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    FUAssertion::SetAssertionFailedCallback([](const char* message) { Reports().emplace_back(message); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The file the memory load stands for too: reports name it, references resolve beside it.
    if (!WriteFuzzInput(data, size)) return 0;
    if (Load(data, size, true) != Load(data, size, false)) std::abort();
    return 0;
}
