// Geometries: mesh sources and polygon groups, the <p> index lists de-interleaved per input.

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/fcollada/fcd_source.h"
#include "platform/fcollada/fcd_stages.h"
#include "util/large_buffers.h"

using fcd::ReadCount;

namespace {

using Semantic = FUDaeGeometryInput::Semantic;

const struct {
    const char* name;
    Semantic semantic;
} kSemantics[] = {
    {"POSITION", FUDaeGeometryInput::POSITION},
    {"VERTEX", FUDaeGeometryInput::VERTEX},
    {"NORMAL", FUDaeGeometryInput::NORMAL},
    {"TANGENT", FUDaeGeometryInput::GEOTANGENT},
    {"BINORMAL", FUDaeGeometryInput::GEOBINORMAL},
    {"TEXCOORD", FUDaeGeometryInput::TEXCOORD},
    {"TEXTANGENT", FUDaeGeometryInput::TEXTANGENT},
    {"TEXBINORMAL", FUDaeGeometryInput::TEXBINORMAL},
    {"UV", FUDaeGeometryInput::UV},
    {"COLOR", FUDaeGeometryInput::COLOR},
    {"EXTRA", FUDaeGeometryInput::EXTRA},
};

Semantic SemanticOf(std::string_view name) {
    for (const auto& entry : kSemantics) {
        if (name == entry.name) return entry.semantic;
    }
    return FUDaeGeometryInput::UNKNOWN;
}

bool ReadInt(pugi::xml_attribute attribute, int32_t& out) {
    const std::string_view text = fcd::Trim(attribute.value());
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// `numeric` is false when the source's values are not all numbers (a text that is not, or an array
// of names): inputs over such a source read nothing useful. `givenBack` is the array's text when it was
// read and is read once (its pages went back), else empty.
std::unique_ptr<FCDGeometrySource> LoadSource(LoadContext& context, pugi::xml_node element, bool& numeric,
                                              std::string_view& givenBack) {
    auto source = std::make_unique<FCDGeometrySource>();
    source->daeId = element.attribute("id").value();
    const pugi::xml_node accessor = element.child("technique_common").child("accessor");
    numeric = true;

    pugi::xml_node array = fcd::SourceArray(context, element, accessor);
    if (array && !fcd::IsNumberArray(array.name())) {
        // Names or other texts: nothing a mesh reads.
        numeric = false;
        array = {};
    } else if (!array) {
        // An array of another kind (bool_array and the like) holds nothing a mesh reads either.
        for (const pugi::xml_node child : element.children()) {
            const std::string_view name = child.name();
            if (name.size() >= 6 && name.substr(name.size() - 6) == "_array") numeric = false;
        }
    }

    uint64_t declared = 0;
    if (array) {
        if (!ReadCount(array.attribute("count"), 0, declared)) context.Report(array, "array count is not a number");
        // Reserve from the declared count, bounded by what the text can hold.
        const size_t textLength = std::strlen(array.child_value());
        if (!context.ReadFloatArray(array.child_value(), textLength,
                                    static_cast<size_t>(std::min<uint64_t>(declared, textLength / 2 + 1)),
                                    source->data) &&
            !context.ReadFloatArrayAgain(array, array.child_value(), source->data)) {
            context.Report(array, "array holds a value that is not a number");
            numeric = false;
        } else if (context.textsReadOnce.count(array.child_value()) != 0) {
            context.DiscardReadText(array.child_value(), textLength);
            givenBack = std::string_view(array.child_value(), textLength);
        }
        if (array.attribute("count") && declared != source->data.size()) {
            context.Report(array, "array count " + std::to_string(declared) + " does not match its " +
                                      std::to_string(source->data.size()) + " values");
        }
    }

    fcd::AccessorLayout layout;
    if (!fcd::ReadAccessor(context, accessor, source->data.size(), layout)) {
        source->data.clear();
        source->stride = 0;
        return source;
    }
    const uint64_t offset = layout.offset, count = layout.count, stride = layout.stride;
    source->stride = static_cast<uint32_t>(stride);
    if (offset > 0 && count > 0)
        source->data.erase(source->data.begin(), source->data.begin() + static_cast<ptrdiff_t>(offset));
    source->data.resize(static_cast<size_t>(count * stride));
    return source;
}

using VertexInput = FCDGeometryMesh::VertexInput;

struct MeshSources {
    FCDGeometryMesh* mesh = nullptr;
    std::unordered_map<std::string_view, FCDGeometrySource*> byId;
    std::vector<const FCDGeometrySource*> nonNumeric;
    bool hasVertices = false;
    std::string_view verticesId;
    // A VERTEX input naming something else was reported (once per mesh).
    mutable bool misnamedVerticesReported = false;
    std::vector<VertexInput> vertexInputs;

    // The source an input names: the mesh's own of that id, else one elsewhere in the document (read
    // into this mesh when first named); null when there is none.
    FCDGeometrySource* Find(LoadContext& context, std::string_view uri, pugi::xml_node input);
};

FCDGeometrySource* MeshSources::Find(LoadContext& context, std::string_view uri, pugi::xml_node input) {
    const std::string_view id = fcd::LocalId(uri);
    if (id.empty()) return nullptr;
    if (const auto found = byId.find(id); found != byId.end()) return found->second;
    const pugi::xml_node element = context.FindById(uri, input);
    if (!element || std::strcmp(element.name(), "source") != 0) return nullptr;
    bool numeric = true;
    std::string_view givenBack;
    mesh->sources.push_back(LoadSource(context, element, numeric, givenBack));
    FCDGeometrySource* source = mesh->sources.back().get();
    if (!numeric) nonNumeric.push_back(source);
    byId.emplace(source->daeId, source);
    return source;
}

// Reads <p> lists into one index list per offset, tuple by tuple, without an interleaved copy.
// Exporters often write the same index for every input of a corner: an offset whose indices have all
// equalled those of the first offset read so far keeps no list of its own (`same`) until one differs,
// and then gets a copy of the first offset's list up to there.
struct IndexReader {
    uint32_t stride = 0;
    std::vector<large_buffers::Vector<uint32_t>*> targets;  // per offset; null for offsets no input keeps
    std::vector<uint8_t> same;                              // per offset: reads the first offset's list
    uint32_t first = 0;                                     // the first offset with a target
    bool failed = false;                                    // a token was not an index

    // Call once the targets are set.
    void Start() {
        first = 0;
        while (first < stride && targets[first] == nullptr) ++first;
        same.assign(stride, 0);
        for (uint32_t offset = first + 1; offset < stride; ++offset) same[offset] = targets[offset] != nullptr;
    }

    // The list an offset's indices are in.
    const large_buffers::Vector<uint32_t>* ListOf(uint32_t offset) const {
        return same[offset] ? targets[first] : targets[offset];
    }

    // Appends the complete tuples of one <p>; returns their number, or -1 after a bad token.
    int64_t Read(LoadContext& context, pugi::xml_node p) {
        const char* text = p.child_value();
        uint32_t position = 0;
        uint64_t tokens = 0;
        constexpr ptrdiff_t kDiscardStep = ptrdiff_t{1} << 20;
        const char* discarded = text;
        // The text ends at its terminating zero, which is neither a space nor a digit: no length is
        // needed to stop at it.
        const char* cursor = text;
        for (;;) {
            while (fcd::IsSpace(*cursor)) ++cursor;
            if (*cursor == 0) break;
            // Digits by hand: the index lists are most of a document's text.
            const char* digits = cursor;
            uint64_t value = 0;
            while (static_cast<unsigned>(*cursor - '0') < 10u && value <= 0xFFFFFFFFu) {
                value = value * 10 + static_cast<unsigned>(*cursor - '0');
                ++cursor;
            }
            if (cursor == digits || value > 0xFFFFFFFFu || (*cursor != 0 && !fcd::IsSpace(*cursor))) {
                context.Report(p, "index list holds a value that is not an index");
                failed = true;
                context.DiscardReadText(text, std::strlen(text));
                return -1;
            }
            if (large_buffers::Vector<uint32_t>* target = targets[position]) {
                // The first offset's index of this tuple is read already (it comes earlier in it).
                if (!same[position]) {
                    target->push_back(static_cast<uint32_t>(value));
                } else if (value != targets[first]->back()) {
                    const large_buffers::Vector<uint32_t>& firstList = *targets[first];
                    large_buffers::ReserveFilled(*target, firstList.capacity());
                    target->assign(firstList.begin(), firstList.end() - 1);
                    target->push_back(static_cast<uint32_t>(value));
                    same[position] = 0;
                }
            }
            ++tokens;
            // Text read is given back as the reading goes, so that the list and its text are not held at
            // once (from the start each time: only whole pages go back).
            if (cursor - discarded >= kDiscardStep) {
                context.DiscardReadText(text, static_cast<size_t>(cursor - text));
                discarded = cursor;
            }
            if (++position == stride) position = 0;
        }
        if (position != 0) {
            context.Report(p, "index list ends inside a vertex");
            for (uint32_t i = 0; i < position; ++i) {
                if (targets[i] && !same[i]) targets[i]->pop_back();
            }
        }
        context.DiscardReadText(text, static_cast<size_t>(cursor - text));
        return static_cast<int64_t>(tokens / stride);
    }

    // Room in each list for the indices of `tuples` vertices, bounded by what the text of `element`'s
    // <p> can hold (one index per vertex and list), and brought in at once.
    void Reserve(pugi::xml_node element, uint64_t tuples) {
        const size_t bound = (std::strlen(element.child_value("p")) / 2 + 1) / stride + 1;
        for (uint32_t offset = 0; offset < stride; ++offset) {
            if (targets[offset] && !same[offset])
                large_buffers::ReserveFilled(*targets[offset], static_cast<size_t>(std::min<uint64_t>(tuples, bound)));
        }
    }

    void Truncate(size_t tuples) {
        for (uint32_t offset = 0; offset < stride; ++offset) {
            if (targets[offset] && !same[offset] && targets[offset]->size() > tuples) targets[offset]->resize(tuples);
        }
    }
};

void EmptyGroup(FCDGeometryPolygons& polygons) {
    polygons.faceVertexCounts.clear();
    polygons.holeFaceVertexCounts.clear();
    polygons.faceHoleCounts.clear();
    polygons.faceVertexCount = 0;
    for (auto& input : polygons.inputs) input->indices.clear();
}

// Fixed corners per face (triangles 3, lines 2): the count attribute and the indices must agree.
size_t FixedFaces(LoadContext& context, pugi::xml_node element, IndexReader& reader, uint32_t corners,
                  std::vector<uint32_t>& faceVertexCounts) {
    size_t tuples = 0;
    for (const pugi::xml_node p : element.children("p")) {
        const int64_t read = reader.Read(context, p);
        if (read < 0) return 0;
        tuples += static_cast<size_t>(read);
    }
    uint64_t count = 0;
    const bool hasCount = element.attribute("count") && ReadCount(element.attribute("count"), 0, count);
    size_t faces = tuples / corners;
    if ((hasCount && count * corners != tuples) || tuples % corners != 0) {
        context.Report(element, std::string(element.name()) + " count " + std::to_string(hasCount ? count : faces) +
                                    " does not match " + std::to_string(tuples) + " indexed vertices");
        if (hasCount && count < faces) faces = static_cast<size_t>(count);
    }
    reader.Truncate(faces * corners);
    faceVertexCounts.assign(faces, corners);
    return faces * corners;
}

size_t PolylistFaces(LoadContext& context, pugi::xml_node element, IndexReader& reader,
                     std::vector<uint32_t>& faceVertexCounts) {
    const char* counts = element.child_value("vcount");
    uint64_t faces = 0;
    if (ReadCount(element.attribute("count"), 0, faces))
        large_buffers::ReserveFilled(faceVertexCounts,
                                     static_cast<size_t>(std::min<uint64_t>(faces, std::strlen(counts) / 2 + 1)));
    if (!ParseUIntList(counts, faceVertexCounts)) {
        context.Report(element.child("vcount"), "vcount holds a value that is not a count");
    }
    uint64_t declared = 0;
    if (ReadCount(element.attribute("count"), faceVertexCounts.size(), declared) &&
        declared != faceVertexCounts.size()) {
        context.Report(element, "polylist count " + std::to_string(declared) + " does not match " +
                                    std::to_string(faceVertexCounts.size()) + " vcount entries");
    }
    uint64_t expected = 0;
    for (const uint32_t corners : faceVertexCounts) expected += corners;
    reader.Reserve(element, expected);
    size_t tuples = 0;
    for (const pugi::xml_node p : element.children("p")) {
        const int64_t read = reader.Read(context, p);
        if (read < 0) return 0;
        tuples += static_cast<size_t>(read);
    }
    if (expected != tuples) {
        context.Report(element, "vcount adds up to " + std::to_string(expected) + " vertices, the indices hold " +
                                    std::to_string(tuples));
    }
    // Keep the faces whose corners are all there.
    size_t kept = 0, used = 0;
    while (kept < faceVertexCounts.size() && used + faceVertexCounts[kept] <= tuples) used += faceVertexCounts[kept++];
    faceVertexCounts.resize(kept);
    reader.Truncate(used);
    return used;
}

// One face (polygons) or one strip or fan per <p>; <ph> holes follow all faces, and each face
// records how many of them are its own.
size_t PerListFaces(LoadContext& context, pugi::xml_node element, IndexReader& reader,
                    std::vector<uint32_t>& faceVertexCounts, std::vector<uint32_t>& holeCounts,
                    std::vector<uint32_t>& faceHoleCounts) {
    size_t tuples = 0;
    std::vector<std::pair<pugi::xml_node, size_t>> facesWithHoles;  // <ph> and its face
    for (const pugi::xml_node child : element.children()) {
        pugi::xml_node p;
        if (std::strcmp(child.name(), "p") == 0) {
            p = child;
        } else if (std::strcmp(child.name(), "ph") == 0) {
            p = child.child("p");
        }
        if (!p) continue;
        const int64_t read = reader.Read(context, p);
        if (read < 0) return 0;
        if (read == 0) continue;  // an empty outer ring takes its holes with it
        if (p != child) facesWithHoles.emplace_back(child, faceVertexCounts.size());
        faceVertexCounts.push_back(static_cast<uint32_t>(read));
        tuples += static_cast<size_t>(read);
    }
    if (facesWithHoles.empty()) return tuples;
    faceHoleCounts.assign(faceVertexCounts.size(), 0);
    for (const auto& [ph, face] : facesWithHoles) {
        for (const pugi::xml_node h : ph.children("h")) {
            const int64_t read = reader.Read(context, h);
            if (read < 0) return 0;
            if (read == 0) continue;
            holeCounts.push_back(static_cast<uint32_t>(read));
            ++faceHoleCounts[face];
            tuples += static_cast<size_t>(read);
        }
    }
    if (holeCounts.empty()) faceHoleCounts.clear();
    return tuples;
}

// Removes the faces (with their holes) that hold a marked tuple from the index lists and the counts;
// returns how many went.
size_t DropFaces(FCDGeometryPolygons& polygons, std::vector<large_buffers::Vector<uint32_t>>& lists,
                 const std::vector<bool>& bad) {
    const std::vector<uint32_t>& counts = polygons.faceVertexCounts;
    const std::vector<uint32_t>& holeCounts = polygons.holeFaceVertexCounts;
    std::vector<bool> keep(bad.size(), true);
    std::vector<uint32_t> keptCounts, keptHoleCounts, keptFaceHoles;
    size_t outer = 0, hole = 0, holeIndex = 0, dropped = 0;
    for (uint32_t corners : counts) hole += corners;
    for (size_t f = 0; f < counts.size(); ++f) {
        const size_t holes = polygons.faceHoleCounts.empty() ? 0 : polygons.faceHoleCounts[f];
        std::vector<std::pair<size_t, size_t>> runs{{outer, outer + counts[f]}};
        outer += counts[f];
        for (size_t h = 0; h < holes && holeIndex + h < holeCounts.size(); ++h) {
            runs.emplace_back(hole, hole + holeCounts[holeIndex + h]);
            hole += holeCounts[holeIndex + h];
        }
        bool faceBad = false;
        for (const auto& [begin, end] : runs) {
            for (size_t t = begin; t < end && !faceBad; ++t) faceBad = t >= bad.size() || bad[t];
        }
        if (faceBad) {
            ++dropped;
            for (const auto& [begin, end] : runs) {
                for (size_t t = begin; t < end && t < keep.size(); ++t) keep[t] = false;
            }
        } else {
            keptCounts.push_back(counts[f]);
            if (!polygons.faceHoleCounts.empty()) keptFaceHoles.push_back(static_cast<uint32_t>(holes));
            for (size_t h = 0; h < holes && holeIndex + h < holeCounts.size(); ++h) {
                keptHoleCounts.push_back(holeCounts[holeIndex + h]);
            }
        }
        holeIndex += holes;
    }
    for (auto& list : lists) {
        if (list.size() != keep.size()) continue;  // an offset no input reads
        size_t write = 0;
        for (size_t t = 0; t < list.size(); ++t) {
            if (keep[t]) list[write++] = list[t];
        }
        list.resize(write);
    }
    polygons.faceVertexCount = static_cast<size_t>(std::count(keep.begin(), keep.end(), true));
    polygons.faceVertexCounts = std::move(keptCounts);
    polygons.holeFaceVertexCounts = std::move(keptHoleCounts);
    if (polygons.holeFaceVertexCounts.empty()) keptFaceHoles.clear();
    polygons.faceHoleCounts = std::move(keptFaceHoles);
    return dropped;
}

// Faces are made of positions: an index beyond the positions costs its face. A normal or texture
// coordinate beyond its source costs only that attribute of the corner (the importer leaves it out there:
// the corner takes its face's normal, or no texture coordinate). Other inputs (colours, tangents, custom
// data) only come along, so a damaged one is dropped and its faces kept.
bool CornersGoWithout(Semantic semantic) {
    return semantic == FUDaeGeometryInput::NORMAL || semantic == FUDaeGeometryInput::TEXCOORD;
}

// Drops the faces holding a bad position index and the damaged inputs that faces do not need; returns
// what went, for one report per group.
std::string DropDamaged(FCDGeometryPolygons& polygons, std::vector<large_buffers::Vector<uint32_t>>& lists,
                        const IndexReader& reader, const MeshSources& sources) {
    std::string faults;
    auto note = [&](const std::string& fault) { faults += (faults.empty() ? "" : "; ") + fault; };
    auto beyond = [](uint32_t index, const FCDGeometrySource* source) {
        return "index " + std::to_string(index) + " beyond source \"" + source->daeId + "\" of " +
               std::to_string(source->GetValueCount()) + " values";
    };
    std::vector<bool> badTuples;
    std::string firstBad;
    for (auto it = polygons.inputs.begin(); it != polygons.inputs.end();) {
        const FCDGeometryPolygonsInput& input = **it;
        const large_buffers::Vector<uint32_t>& indices = *reader.ListOf(input.offset);
        const size_t valueCount = input.source->GetValueCount();
        if (input.semantic == FUDaeGeometryInput::POSITION) {
            for (size_t t = 0; t < indices.size(); ++t) {
                if (indices[t] < valueCount) continue;
                if (badTuples.empty()) badTuples.assign(indices.size(), false);
                if (firstBad.empty()) firstBad = beyond(indices[t], input.source);
                badTuples[t] = true;
            }
            ++it;
            continue;
        }
        if (CornersGoWithout(input.semantic)) {
            size_t bad = 0;
            uint32_t first = 0;
            for (const uint32_t index : indices) {
                if (index < valueCount) continue;
                if (bad++ == 0) first = index;
            }
            if (bad > 0) {
                note("input " + std::string(fcd::SemanticName(input.semantic)) + ": " + std::to_string(bad) + " of " +
                     std::to_string(indices.size()) + " corners with " + beyond(first, input.source) +
                     (input.semantic == FUDaeGeometryInput::NORMAL ? ", which take their face's normal"
                                                                   : ", which have no texture coordinate"));
            }
            ++it;
            continue;
        }
        const bool numeric =
            std::find(sources.nonNumeric.begin(), sources.nonNumeric.end(), input.source) == sources.nonNumeric.end();
        const auto maximum = std::max_element(indices.begin(), indices.end());
        if (numeric && (maximum == indices.end() || *maximum < valueCount)) {
            ++it;
            continue;
        }
        note("input " + std::string(fcd::SemanticName(input.semantic)) + " dropped, " +
             (numeric ? beyond(*maximum, input.source)
                      : "source \"" + input.source->daeId + "\" holds values that are not numbers"));
        it = polygons.inputs.erase(it);
    }
    if (!badTuples.empty()) {
        const size_t faces = polygons.faceVertexCounts.size();
        const size_t dropped = DropFaces(polygons, lists, badTuples);
        note(std::to_string(dropped) + " of " + std::to_string(faces) + " faces dropped, " + firstBad);
    }
    return faults;
}

struct DeclaredInput {
    pugi::xml_node element;
    Semantic semantic;
    uint32_t offset;
    int32_t set;
};

std::unique_ptr<FCDGeometryPolygons> LoadPolygons(LoadContext& context, pugi::xml_node element,
                                                  FCDGeometryPolygons::PrimitiveType type, MeshSources& sources) {
    auto polygons = std::make_unique<FCDGeometryPolygons>();
    polygons->primitiveType = type;
    polygons->materialSemantic = element.attribute("material").value();

    std::vector<DeclaredInput> declared;
    uint32_t stride = 0;
    for (const pugi::xml_node input : element.children("input")) {
        DeclaredInput entry{input, SemanticOf(input.attribute("semantic").value()), 0, -1};
        uint64_t offset = 0;
        if (!ReadCount(input.attribute("offset"), 0, offset) || offset > kMaxInputOffset) {
            context.Report(input, "input offset is not a valid number");
            return polygons;
        }
        entry.offset = static_cast<uint32_t>(offset);
        if (input.attribute("set") && !ReadInt(input.attribute("set"), entry.set)) entry.set = -1;
        stride = std::max(stride, entry.offset + 1);
        declared.push_back(entry);
    }
    if (stride == 0) {
        context.Report(element, std::string(element.name()) + " without inputs");
        return polygons;
    }

    // The group's inputs, <vertices> inputs standing where the VERTEX input is.
    for (const DeclaredInput& entry : declared) {
        const std::string_view uri = entry.element.attribute("source").value();
        const std::string_view id = fcd::LocalId(uri);
        auto add = [&](Semantic semantic, int32_t set, FCDGeometrySource* source) {
            auto input = std::make_unique<FCDGeometryPolygonsInput>();
            input->semantic = semantic;
            input->set = set;
            input->offset = entry.offset;
            input->source = source;
            polygons->inputs.push_back(std::move(input));
        };
        if (entry.semantic == FUDaeGeometryInput::VERTEX) {
            if (!sources.hasVertices) {
                context.Report(entry.element, "vertices \"" + std::string(uri) + "\" not found");
                continue;
            }
            // A mesh has exactly one <vertices>: whatever the input names, it can only mean that one.
            if ((id.empty() || id != sources.verticesId) && !sources.misnamedVerticesReported) {
                sources.misnamedVerticesReported = true;
                context.Report(entry.element, "vertices \"" + std::string(uri) +
                                                  "\" not found; the mesh's <vertices> \"" +
                                                  std::string(sources.verticesId) + "\" read instead");
            }
            for (const VertexInput& vertexInput : sources.vertexInputs) {
                add(vertexInput.semantic, vertexInput.set, vertexInput.source);
            }
        } else {
            FCDGeometrySource* source = sources.Find(context, uri, entry.element);
            if (source == nullptr) {
                context.Report(entry.element, "source \"" + std::string(uri) + "\" not found");
                continue;
            }
            add(entry.semantic, entry.set, source);
        }
    }

    // Nothing to read when no input survived (the faults are reported above).
    if (polygons->inputs.empty()) return polygons;

    // One list per offset that some input reads; inputs sharing an offset read one of them (sharedIndices).
    std::vector<large_buffers::Vector<uint32_t>> lists(stride);
    IndexReader reader;
    reader.stride = stride;
    reader.targets.assign(stride, nullptr);
    for (const auto& input : polygons->inputs) reader.targets[input->offset] = &lists[input->offset];
    reader.Start();
    const std::string_view kind = element.name();
    if (kind == "triangles" || kind == "lines") {
        uint64_t count = 0;
        const uint32_t corners = kind == "triangles" ? 3 : 2;
        if (ReadCount(element.attribute("count"), 0, count)) reader.Reserve(element, count * corners);
        polygons->faceVertexCount = FixedFaces(context, element, reader, corners, polygons->faceVertexCounts);
    } else if (kind == "polylist") {
        polygons->faceVertexCount = PolylistFaces(context, element, reader, polygons->faceVertexCounts);
    } else {
        polygons->faceVertexCount = PerListFaces(context, element, reader, polygons->faceVertexCounts,
                                                 polygons->holeFaceVertexCounts, polygons->faceHoleCounts);
    }

    if (reader.failed) {
        EmptyGroup(*polygons);
        return polygons;
    }
    const std::string faults = DropDamaged(*polygons, lists, reader, sources);
    if (!faults.empty()) context.Report(element, std::string(element.name()) + ": " + faults);
    // Offsets whose lists hold the same indices as the first one read that list: a corner's inputs then
    // read one list, which the reader takes as one vertex per index. Most were never copied (`same`);
    // a list that differed only in faces dropped since is found by comparing (each list once at most).
    std::vector<uint32_t> listOf(stride);
    for (uint32_t offset = 0; offset < stride; ++offset) {
        listOf[offset] = offset;
        if (reader.targets[offset] == nullptr || offset == reader.first) continue;
        if (reader.same[offset] || lists[offset] == lists[reader.first]) {
            listOf[offset] = reader.first;
            lists[offset] = {};
        }
    }
    std::vector<bool> moved(stride, false);
    for (auto it = polygons->inputs.rbegin(); it != polygons->inputs.rend(); ++it) {
        // The last reader of a list takes it, earlier ones read it there: a copy per input would
        // multiply the largest arrays of a document.
        FCDGeometryPolygonsInput& input = **it;
        const uint32_t list = listOf[input.offset];
        if (!moved[list]) {
            moved[list] = true;
            input.indices = std::move(lists[list]);
        } else {
            const auto taken = std::find_if(polygons->inputs.rbegin(), it,
                                            [&](const auto& other) { return listOf[other->offset] == list; });
            input.sharedIndices = &(*taken)->indices;
        }
    }
    return polygons;
}

// Whether an element inside `source` other than the source and its array has an id: something could
// still find it by that id.
bool HoldsOtherIds(pugi::xml_node source, pugi::xml_node array) {
    std::vector<pugi::xml_node> stack;
    for (pugi::xml_node child = source.first_child(); child; child = child.next_sibling()) stack.push_back(child);
    while (!stack.empty()) {
        const pugi::xml_node node = stack.back();
        stack.pop_back();
        if (node.type() != pugi::node_element || node == array) continue;
        if (node.attribute("id")) return true;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) stack.push_back(child);
    }
    return false;
}

// Each array text read once went back as it was read, but only in whole pages: the pages where one
// text ends and the next begins stay. Once all of a mesh's sources are read, the text from the first to
// the last of a run of such arrays in neighbouring sources goes back too: what lies between them is only
// those sources' own markup (accessors, parameters, tags), which nothing reads once they are loaded.
// `sources` holds the mesh's source elements in document order, each with the text of its array that
// went back (empty: none). The mesh's other children must have been looked at before.
void GiveBackBetweenArrays(LoadContext& context,
                           const std::vector<std::pair<pugi::xml_node, std::string_view>>& sources) {
    const char* first = nullptr;
    const char* last = nullptr;
    size_t arrays = 0;
    auto endRun = [&] {
        if (arrays >= 2) context.DiscardReadText(first, static_cast<size_t>(last - first));
        first = last = nullptr;
        arrays = 0;
    };
    for (size_t k = 0; k < sources.size(); ++k) {
        const auto& [source, text] = sources[k];
        // Neighbours: nothing else (another element, text) between this source and the run's last one.
        if (arrays > 0 && source.previous_sibling() != sources[k - 1].first) endRun();
        if (text.empty() || text.data() < last || HoldsOtherIds(source, source.child("float_array"))) {
            endRun();
            continue;
        }
        if (first == nullptr) first = text.data();
        last = text.data() + text.size();
        ++arrays;
    }
    endRun();
}

std::unique_ptr<FCDGeometryMesh> LoadMesh(LoadContext& context, pugi::xml_node element) {
    static const struct {
        const char* name;
        FCDGeometryPolygons::PrimitiveType type;
    } kPrimitives[] = {
        {"triangles", FCDGeometryPolygons::POLYGONS},     {"polylist", FCDGeometryPolygons::POLYGONS},
        {"polygons", FCDGeometryPolygons::POLYGONS},      {"lines", FCDGeometryPolygons::LINES},
        {"linestrips", FCDGeometryPolygons::LINE_STRIPS}, {"tristrips", FCDGeometryPolygons::TRIANGLE_STRIPS},
        {"trifans", FCDGeometryPolygons::TRIANGLE_FANS},
    };
    auto mesh = std::make_unique<FCDGeometryMesh>();
    MeshSources sources;
    sources.mesh = mesh.get();
    std::vector<std::pair<pugi::xml_node, std::string_view>> givenBack;
    pugi::xml_node vertices;
    std::vector<std::pair<pugi::xml_node, FCDGeometryPolygons::PrimitiveType>> groups;
    // The children are told apart in one pass before any source text goes back: the tags of the
    // sources between large arrays are in that text.
    for (const pugi::xml_node child : element.children()) {
        const char* name = child.name();
        if (std::strcmp(name, "source") == 0) {
            bool numeric = true;
            std::string_view text;
            mesh->sources.push_back(LoadSource(context, child, numeric, text));
            if (!numeric) sources.nonNumeric.push_back(mesh->sources.back().get());
            // Keyed by the source's own copy of its id, which stays when the text goes back.
            const std::string& id = mesh->sources.back()->daeId;
            if (!id.empty()) sources.byId.emplace(id, mesh->sources.back().get());
            givenBack.emplace_back(child, text);
        } else if (std::strcmp(name, "vertices") == 0) {
            if (!vertices) vertices = child;
        } else {
            for (const auto& primitive : kPrimitives) {
                if (std::strcmp(name, primitive.name) == 0) groups.emplace_back(child, primitive.type);
            }
        }
    }
    GiveBackBetweenArrays(context, givenBack);
    if (vertices) {
        sources.hasVertices = true;
        sources.verticesId = vertices.attribute("id").value();
        for (const pugi::xml_node input : vertices.children("input")) {
            const std::string_view uri = input.attribute("source").value();
            FCDGeometrySource* source = sources.Find(context, uri, input);
            if (source == nullptr) {
                context.Report(input, "source \"" + std::string(uri) + "\" not found");
                continue;
            }
            int32_t set = -1;
            if (input.attribute("set") && !ReadInt(input.attribute("set"), set)) set = -1;
            sources.vertexInputs.push_back({SemanticOf(input.attribute("semantic").value()), set, source});
        }
    }
    mesh->vertexInputs = sources.vertexInputs;
    size_t faceVertexOffset = 0;
    for (const auto& [child, type] : groups) {
        auto polygons = LoadPolygons(context, child, type, sources);
        polygons->faceVertexOffset = faceVertexOffset;
        faceVertexOffset += polygons->faceVertexCount;
        mesh->polygons.push_back(std::move(polygons));
    }
    return mesh;
}

}  // namespace

namespace fcd {

const char* SemanticName(FUDaeGeometryInput::Semantic semantic) {
    for (const auto& entry : kSemantics) {
        if (semantic == entry.semantic) return entry.name;
    }
    return "of unknown semantic";
}

void LoadGeometryLibrary(LoadContext& context) {
    for (const pugi::xml_node library : context.root.children("library_geometries")) {
        for (const pugi::xml_node element : library.children("geometry")) {
            auto geometry = std::make_unique<FCDGeometry>();
            fcd::ReadIdAndName(element, *geometry);
            // Only meshes are read; convex meshes, splines and B-reps stay without one.
            if (const pugi::xml_node mesh = element.child("mesh")) geometry->mesh = LoadMesh(context, mesh);
            ParseExtra(element, geometry->extra);
            context.document->geometries.Add(std::move(geometry));
        }
    }
}

}  // namespace fcd
