#pragma once
// Pieces of inline COLLADA documents for the object-pass tests: sources, geometries, bindings,
// materials and nodes, and a helper that runs the objects pass over a document text.

#include <string>
#include <vector>

#include "reader/collada_scene_reader.h"
#include "tests/reader/conversion_scene_file.h"

namespace scene_test {

inline std::string FloatText(const std::vector<float>& values) {
    std::string text;
    for (float v : values) {
        if (!text.empty()) text += ' ';
        text += std::to_string(v);
    }
    return text;
}

// A float source `id` whose elements have `stride` values.
inline std::string FloatSource(const std::string& id, const std::vector<float>& values, int stride) {
    static const char* const names[] = {"X", "Y", "Z", "W"};
    std::string params;
    for (int i = 0; i < stride; ++i) params += std::string("<param name=\"") + names[i % 4] + "\" type=\"float\"/>";
    return "<source id=\"" + id + "\"><float_array id=\"" + id + "-array\" count=\"" + std::to_string(values.size()) +
           "\">" + FloatText(values) + "</float_array><technique_common><accessor source=\"#" + id +
           "-array\" count=\"" + std::to_string(values.size() / stride) + "\" stride=\"" + std::to_string(stride) +
           "\">" + params + "</accessor></technique_common></source>";
}

// A mesh geometry `id` with positions `id`-pos (stride 3) behind <vertices> `id`-v, further
// sources as given, and the polygon groups as given (they use "#<id>-v" for VERTEX).
inline std::string MeshGeometry(const std::string& id, const std::vector<float>& positions, const std::string& groups,
                                const std::string& moreSources = "") {
    return "<geometry id=\"" + id + "\" name=\"" + id + "\"><mesh>" + FloatSource(id + "-pos", positions, 3) +
           moreSources + "<vertices id=\"" + id + "-v\"><input semantic=\"POSITION\" source=\"#" + id +
           "-pos\"/></vertices>" + groups + "</mesh></geometry>";
}

inline std::string VertexInput(const std::string& geometryId, int offset = 0) {
    return "<input semantic=\"VERTEX\" source=\"#" + geometryId + "-v\" offset=\"" + std::to_string(offset) + "\"/>";
}

// <triangles> with only the VERTEX input and the given indices.
inline std::string TrianglesGroup(const std::string& geometryId, const std::string& material,
                                  const std::string& indices, int count) {
    return "<triangles material=\"" + material + "\" count=\"" + std::to_string(count) + "\">" +
           VertexInput(geometryId) + "<p>" + indices + "</p></triangles>";
}

// <instance_geometry> binding each symbol to the material of the same id.
inline std::string InstanceGeometry(const std::string& geometryId, const std::vector<std::string>& symbols,
                                    const std::string& bindingExtras = "") {
    std::string text = "<instance_geometry url=\"#" + geometryId + "\">";
    if (!symbols.empty()) {
        text += "<bind_material><technique_common>";
        for (const std::string& symbol : symbols) {
            text += "<instance_material symbol=\"" + symbol + "\" target=\"#" + symbol + "\">" + bindingExtras +
                    "</instance_material>";
        }
        text += "</technique_common></bind_material>";
    }
    return text + "</instance_geometry>";
}

// A material `id` with a phong effect `id`-fx whose technique holds `phong` and whose
// technique-level extra holds `extra`.
inline std::string Material(const std::string& id, const std::string& phong = "", const std::string& extra = "") {
    return "<library_effects><effect id=\"" + id + "-fx\" name=\"" + id +
           "-fx\"><profile_COMMON><technique sid=\"common\"><phong>" + phong + "</phong>" + extra +
           "</technique></profile_COMMON></effect></library_effects><library_materials><material id=\"" + id +
           "\" name=\"" + id + "\"><instance_effect url=\"#" + id + "-fx\"/></material></library_materials>";
}

inline std::string Node(const std::string& name, const std::string& content) {
    return "<node id=\"" + name + "-id\" name=\"" + name + "\">" + content + "</node>";
}

// The default paths, but corners read once per distinct index or each into its own vertex.
inline ImportPaths PathsReadingOncePerIndex(bool once) {
    ImportPaths paths;
    paths.readOncePerIndex = once;
    return paths;
}

// Loads the document as the importer channel does and runs the objects pass in the given
// layout; false when either fails.
template <class Reader>
bool CollectFrom(Reader& reader, const std::string& text, int32_t importType, std::vector<ImportedObject>& objects,
                 float scaleFactor = 1.0f) {
    if (!LoadScene(reader, text, scaleFactor)) return false;
    reader.SetImportType(importType);
    return reader.CollectObjects(objects) == CollectStatus::Collected;
}

}  // namespace scene_test
