#include "plugin/scene_importer.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "builder/host_scene_builder.h"
#include "reader/collada_scene_reader.h"
#include "util/bounded_text.h"

namespace {

struct ChildDeclaration {
    const char* name;
    bool isText;
};

constexpr ChildDeclaration kChildren[SceneImporter::ChildCount] = {
    {"File path", true},
    {"Pool name", true},
    {"Index in pool", false},
    {"Import type", false},
    {"Scale factor", false},
    {"OUT: Imported 3D objects", true},
    {"OUT: Imported lights", true},
    {"OUT: Imported cameras", true},
    {"OUT: Result value", false},
};

const char* const kDependencyFiles[] = {
    "MSVCR80.DLL", "MSVCP80.DLL", "MSVCM80.DLL", "Microsoft.VC80.CRT.manifest", "FCollada.dll", "d3dx9_31.dll",
};

const GUID kDependencyTypes[] = {
    ChannelGuids::Light,        ChannelGuids::HierarchyObject, ChannelGuids::SkinnedMesh, ChannelGuids::Object,
    ChannelGuids::Surface,      ChannelGuids::Texture,         ChannelGuids::Material,    ChannelGuids::VertexData,
    ChannelGuids::VectorMotion, ChannelGuids::Animation,       ChannelGuids::Vector,      ChannelGuids::Value,
    ChannelGuids::Camera,       ChannelGuids::Projection,
};

ValueChannel* AsValue(Orb_Channel* channel) { return dynamic_cast<ValueChannel*>(channel); }
TextChannel* AsText(Orb_Channel* channel) { return dynamic_cast<TextChannel*>(channel); }

// Truncation toward zero of a value already clamped to a range that fits an int.
int TruncateClamped(float value, float low, float high) {
    if (std::isnan(value)) return static_cast<int>(low);
    if (value < low) value = low;
    if (value > high) value = high;
    return static_cast<int>(value);
}

template <class Record, class BuildFunction>
std::string BuildAll(std::vector<Record>& records, BuildFunction build) {
    std::string names;
    for (Record& record : records) {
        if (build(record)) {
            names += record.name;
            names += "\r\n";
        }
    }
    return names;
}

}  // namespace

SceneImporter::SceneImporter() {
    SetChannelName("SceneImporter");
    CreateChannelChildren();
}

SceneImporter::SceneImporter(const SceneImporter& other) = default;
SceneImporter& SceneImporter::operator=(const SceneImporter& other) = default;
SceneImporter::~SceneImporter() = default;

void SceneImporter::CreateChannelChildren() {
    SetChildCreationCount(0);
    SetChildCreationCount(1);
    for (int i = 0; i < ChildCount; ++i) {
        ChildCreation creation;
        const ChildDeclaration& child = kChildren[i];
        CopyBounded(creation.type.name, sizeof(creation.type.name), child.isText ? "Text" : "Value");
        creation.type.guid = child.isText ? ChannelGuids::Text : ChannelGuids::Value;
        creation.childIndex = i;
        creation.flag1 = 0;
        CopyBounded(creation.childName, sizeof(creation.childName), child.name);
        SetChildCreateType(creation, i);
    }
}

int SceneImporter::ClampPoolIndex(float value) {
    // Any index beyond 2^30 names no pool anyway; the bound keeps the conversion defined.
    return TruncateClamped(value, -1.0f, 1073741824.0f);
}

int SceneImporter::ClampImportType(float value) { return TruncateClamped(value, 0.0f, 3.0f); }

void SceneImporter::CallChannel() {
    // Nothing may leave the call: an allocation failure while reading or building ends the
    // import as a failed collection, with what was created so far left in the pool.
    try {
        RunImport();
    } catch (const std::bad_alloc&) {
        SetResult(CollectFailed);
        ColladaSceneReader::ReportProblem("the import ran out of memory");
    } catch (...) {
        SetResult(CollectFailed);
        ColladaSceneReader::ReportProblem("the import stopped on an unexpected error");
    }
}

void SceneImporter::RunImport() {
    ColladaSceneReader reader;
    HostSceneBuilder builder;  // destroyed before the reader

    if (!GetChild(FilePathChild)) {
        SetResult(NoSceneFile);
        return;
    }
    if (!GetChild(PoolNameChild)) {
        SetResult(NoTargetPool);
        return;
    }

    int poolIndex = -1;
    if (ValueChannel* index = AsValue(GetChild(IndexInPoolChild))) poolIndex = ClampPoolIndex(index->GetValue());

    int importType = 0;
    if (ValueChannel* type = AsValue(GetChild(ImportTypeChild))) importType = ClampImportType(type->GetValue());

    TextChannel* file = AsText(GetChild(FilePathChild));
    const char* path = file ? file->GetText() : nullptr;
    reader.SetPaths(paths_);
    if (!path || !reader.Load(path)) {
        SetResult(NoSceneFile);
        return;
    }

    float scale = 1.0f;
    reader.UnitScale(scale);
    if (ValueChannel* factor = AsValue(GetChild(ScaleFactorChild))) scale *= factor->GetValue();

    D3DXVECTOR3 up{0, 1, 0};
    reader.DocumentUpAxis(up);

    reader.SetImportType(importType);
    reader.SetScaleFactor(scale);
    reader.SetUpAxis(up.x, up.y, up.z);

    // A pool-name child that yields no text names no pool.
    TextChannel* poolChild = AsText(GetChild(PoolNameChild));
    const char* poolName = poolChild ? poolChild->GetText() : nullptr;
    if (!poolName || !builder.Bind(GetHostEngine(), poolName, poolIndex, importType)) {
        SetResult(NoTargetPool);
        return;
    }

    builder.SetWeldMethod(paths_.weldDistinctVertices ? WeldMethod::DistinctVertices : WeldMethod::EveryCorner);

    // Everything is collected before anything is built, so that the document (as large as the file's
    // arrays) is gone while the objects are welded and built. Cameras are not collected after lights
    // failed, and what fails is reported after the passes before it are built, as if run in turn.
    std::vector<ImportedObject> objects;
    if (const CollectStatus status = reader.CollectObjects(objects); status != CollectStatus::Collected) {
        reader.ReportFailure(status);
        SetResult(CollectFailed);
        SetImportedObjects("");
        return;
    }
    std::vector<ImportedLight> lights;
    std::vector<ImportedCamera> cameras;
    const CollectStatus lightsStatus = reader.CollectLights(lights);
    const CollectStatus camerasStatus =
        lightsStatus == CollectStatus::Collected ? reader.CollectCameras(cameras) : lightsStatus;
    if (camerasStatus != CollectStatus::Collected) reader.ReportFailure(camerasStatus);
    reader.ReleaseDocument();

    SetImportedObjects(BuildAll(objects, [&](ImportedObject& object) { return builder.BuildObject(object); }));
    objects = {};
    if (lightsStatus != CollectStatus::Collected) {
        SetResult(CollectFailed);
        return;
    }
    SetImportedLights(BuildAll(lights, [&](const ImportedLight& light) { return builder.BuildLight(light); }));
    if (camerasStatus != CollectStatus::Collected) {
        SetResult(CollectFailed);
        return;
    }
    SetImportedCameras(BuildAll(cameras, [&](const ImportedCamera& camera) { return builder.BuildCamera(camera); }));

    SetResult(Success);
}

void SceneImporter::SetResult(float code) {
    if (ValueChannel* result = AsValue(GetChild(ResultOutputChild))) result->SetValue(code);
}

void SceneImporter::SetImportedObjects(std::string text) {
    if (TextChannel* output = AsText(GetChild(ObjectsOutputChild))) output->SetText(text.c_str());
}

void SceneImporter::SetImportedLights(std::string text) {
    if (TextChannel* output = AsText(GetChild(LightsOutputChild))) output->SetText(text.c_str());
}

void SceneImporter::SetImportedCameras(std::string text) {
    if (TextChannel* output = AsText(GetChild(CamerasOutputChild))) output->SetText(text.c_str());
}

bool SceneImporter::SaveChannel(OrbFileSaver& saver) { return Orb_Channel::SaveChannel(saver); }

bool SceneImporter::LoadChannel(OrbFileLoader& loader, Orb_ChannelGroup* group) {
    return Orb_Channel::LoadChannel(loader, group);
}

void SceneImporter::DoDependencyInit(Orb_List* list) {
    for (const char* file : kDependencyFiles) AddDLLDepend(file, list);
    for (const GUID& type : kDependencyTypes) AddChannelGuidDepend(type, list);
}

extern "C" ChannelType* GetType() {
    static ChannelType record;
    std::memset(record.name, 0, sizeof(record.name));
    CopyBounded(record.name, sizeof(record.name), "SceneImporter");
    record.guid = kSceneImporterGuid;
    record.secondGuid = kSceneImporterGuid;
    record.kindFlag = 1;
    record.version = 0;
    return &record;
}

extern "C" Orb_Channel* InitDLL() { return new (std::nothrow) SceneImporter(); }
