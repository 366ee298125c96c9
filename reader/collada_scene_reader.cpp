#include "reader/collada_scene_reader.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/fcollada/FCollada.h"

ColladaSceneReader::ColladaSceneReader() { FCollada::Initialize(); }

ColladaSceneReader::~ColladaSceneReader() {
    context_.document = nullptr;
    document_.reset();  // before the library shuts down
    FCollada::Release();
}

bool ColladaSceneReader::Load(const char* path) {
    context_.document = nullptr;
    document_.reset();
    unpackedFiles_.reset();
    document_.reset(FCollada::NewTopDocument());
    if (document_ == nullptr) return false;
    context_.document = document_.get();
    const ImportPaths& paths = context_.settings.paths;
    document_->parallelArraysFrom =
        paths.parallelArraysFrom == ImportPaths::kNever ? FCDocument::kNoParallelArrays : paths.parallelArraysFrom;
    std::error_code error;
    const uintmax_t bytes = path != nullptr ? std::filesystem::file_size(path, error) : 0;
    context_.budget.Restart(error ? 0 : static_cast<size_t>(bytes));
    context_.reports.Restart(path);
    context_.placements.Clear();
    context_.images.Restart();
    // A document that failed to load stays held until the next load or destruction.
    return FCollada::LoadDocumentFromFile(document_.get(), path);
}

void ColladaSceneReader::ReleaseDocument() {
    if (document_ != nullptr) unpackedFiles_ = document_->GetUnpackedFiles();
    context_.placements.Clear();
    context_.document = nullptr;
    document_.reset();
}

bool ColladaSceneReader::UnitScale(float& scale) const {
    const FCDAsset* asset = document_ != nullptr ? document_->GetAsset() : nullptr;
    if (asset == nullptr || !asset->GetHasUnitsFlag()) return false;
    scale = asset->GetUnitConversionFactor();
    return true;
}

bool ColladaSceneReader::DocumentUpAxis(D3DXVECTOR3& upAxis) const {
    const FCDAsset* asset = document_ != nullptr ? document_->GetAsset() : nullptr;
    if (asset == nullptr || !asset->GetHasUpAxisFlag()) return false;
    const FMVector3& up = asset->GetUpAxis();
    upAxis = D3DXVECTOR3{up.x, up.y, up.z};
    return true;
}

void ColladaSceneReader::SetImportType(int32_t type) { context_.settings.importType = type; }
void ColladaSceneReader::SetPaths(const ImportPaths& paths) { context_.settings.paths = paths; }
void ColladaSceneReader::SetScaleFactor(float scale) { context_.settings.scaleFactor = scale; }
void ColladaSceneReader::SetUpAxis(float x, float y, float z) { context_.settings.up = UpAxisOf(x, y, z); }

CollectStatus ColladaSceneReader::CollectObjects(std::vector<ImportedObject>& objects) {
    return ObjectsPass(context_, objects);
}

CollectStatus ColladaSceneReader::CollectLights(std::vector<ImportedLight>& lights) {
    LightsPass(context_, lights);
    return context_.budget.Exceeded() ? CollectStatus::PastWorkBudget : CollectStatus::Collected;
}

CollectStatus ColladaSceneReader::CollectCameras(std::vector<ImportedCamera>& cameras) {
    CamerasPass(context_, cameras);
    return context_.budget.Exceeded() ? CollectStatus::PastWorkBudget : CollectStatus::Collected;
}

void ColladaSceneReader::ReportFailure(CollectStatus status) const {
    context_.reports.Say(std::string("the scene could not be collected: ") + Describe(status));
}

void ColladaSceneReader::ReportProblem(const char* message) {
    // Nothing may leave the plug-in's call, not even when the memory for the message is missing.
    try {
        FUAssertion::OnAssertionFailed(message);
    } catch (...) {
    }
}

const char* Describe(CollectStatus status) {
    switch (status) {
        case CollectStatus::Collected: return "the scene was collected";
        case CollectStatus::RootIsJoint: return "the visual scene's root node is a joint";
        case CollectStatus::PastWorkBudget:
            return "the document asks for more objects, keys and bones than the import's work budget allows "
                   "(65,536 items and one more per byte of the file)";
    }
    return "unknown collect status";
}

D3DXMATRIX MatrixFromCollada(const FMMatrix44& matrix) {
    D3DXMATRIX out;
    static_assert(sizeof(out.m) == sizeof(matrix.m), "both are sixteen packed floats");
    std::memcpy(out.m, matrix.m, sizeof(out.m));
    return out;
}

void ImportReports::Say(const std::string& message) const {
    FUAssertion::OnAssertionFailed(documentPath_ + ": " + message);
}

void ImportReports::Once(const std::string& kind, const std::string& message) {
    if (!reportedKinds_.insert(kind).second) return;
    Say(message);
}

UpAxis UpAxisOf(float x, float y, float z) {
    if (y != 0.0f) return UpAxis::Y;
    return std::fabs(x) > std::fabs(z) ? UpAxis::X : UpAxis::Z;
}

AxisFrame FrameOf(const ReadingContext& context, const FCDEntity* entity) {
    const FCDAsset* asset = entity != nullptr ? entity->GetAsset() : nullptr;
    if (asset == nullptr) return context.settings.DocumentFrame();
    const FCDAsset* top = context.document != nullptr ? context.document->GetAsset() : nullptr;
    const float documentUnit = top != nullptr && top->GetHasUnitsFlag() ? top->GetUnitConversionFactor() : 1.0f;
    AxisFrame frame = context.settings.DocumentFrame();
    if (asset->GetHasUnitsFlag()) frame.unitRatio = asset->GetUnitConversionFactor() / documentUnit;
    // The Scale factor already holds the document's unit: only the ratio to it is applied.
    frame.scale = context.settings.scaleFactor * frame.unitRatio;
    if (asset->GetHasUpAxisFlag()) {
        const FMVector3& up = asset->GetUpAxis();
        frame.up = UpAxisOf(up.x, up.y, up.z);
    }
    return frame;
}

// The change of basis B^-1 M B, where B takes document points to host points (the frame's signed
// exchange of axes, times the scale): exact for any matrix, shear included. Negations are written as
// 0 - x so that zeros stay positive.
D3DXMATRIX ConvertMatrix(const D3DXMATRIX& m, const AxisFrame& frame) {
    const float s = frame.scale;
    // Host axis i reads document axis from[i], negated where negate[i] (ConvertVector's exchange).
    int from[3] = {0, 1, 2};
    bool negate[3] = {false, false, true};
    if (frame.up == UpAxis::Z) {
        from[1] = 2;
        from[2] = 1;
        negate[2] = false;
    } else if (frame.up == UpAxis::X) {
        from[0] = 1;
        from[1] = 0;
        negate[0] = true;
    }
    auto signed_ = [](float value, bool flip) { return flip ? 0.0f - value : value; };
    // Without a usable scale the projective column cannot be carried over; it is dropped.
    const bool invertible = s != 0.0f && std::isfinite(s);
    D3DXMATRIX out;
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            out.m[row][column] = signed_(m.m[from[row]][from[column]], negate[row] != negate[column]);
        }
        out.m[row][3] = invertible ? signed_(m.m[from[row]][3] / s, negate[row]) : 0.0f;
        out.m[3][row] = signed_(s * m.m[3][from[row]], negate[row]);
    }
    out.m[3][3] = m.m[3][3];
    return out;
}

D3DXMATRIX ConvertedLocal(const ReadingContext& context, const FCDSceneNode* node) {
    return ConvertMatrix(MatrixFromCollada(node->ToMatrix()), FrameOf(context, node));
}

D3DXMATRIX ConvertedWorld(const ReadingContext& context, const FCDSceneNode* node) {
    bool ownFrames = false;
    for (const FCDSceneNode* at = node; at != nullptr && !ownFrames; at = at->GetParent(0)) {
        ownFrames = at->GetAsset() != nullptr;
    }
    if (!ownFrames) {
        return ConvertMatrix(MatrixFromCollada(node->CalculateWorldTransform()), context.settings.DocumentFrame());
    }
    // Each node's transform is written in its own frame: convert each, then compose.
    D3DXMATRIX world = ConvertedLocal(context, node);
    for (const FCDSceneNode* parent = node->GetParent(0); parent != nullptr; parent = parent->GetParent(0)) {
        const D3DXMATRIX local = ConvertedLocal(context, parent);
        D3DXMATRIX product;
        D3DXMatrixMultiply(&product, &world, &local);
        world = product;
    }
    return world;
}

std::string AuthoringTool(const FCDocument* document) {
    const FCDAsset* asset = document != nullptr ? document->GetAsset() : nullptr;
    if (asset == nullptr || asset->GetContributorCount() == 0) return {};
    const FCDAssetContributor* contributor = asset->GetContributor(0);
    return contributor != nullptr ? contributor->GetAuthoringTool() : std::string{};
}
