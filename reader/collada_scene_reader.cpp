#include "reader/collada_scene_reader.h"

#include <cstring>

#include "platform/fcollada/FCollada.h"

D3DXMATRIX MatrixFromCollada(const FMMatrix44& matrix) {
    D3DXMATRIX out;
    static_assert(sizeof(out.m) == sizeof(matrix.m), "both are sixteen packed floats");
    std::memcpy(out.m, matrix.m, sizeof(out.m));
    return out;
}

ColladaSceneReader::ColladaSceneReader() { FCollada::Initialize(); }

ColladaSceneReader::~ColladaSceneReader() {
    delete document_;
    document_ = nullptr;
    FCollada::Release();
    nameRegistry_.clear();
}

bool ColladaSceneReader::Load(const char* path) {
    delete document_;
    document_ = FCollada::NewTopDocument();
    if (document_ == nullptr) return false;
    // A document that failed to load stays held until the next load or destruction.
    return FCollada::LoadDocumentFromFile(document_, path);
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

void ColladaSceneReader::SetImportType(int32_t type) { importType_ = type; }

void ColladaSceneReader::SetScaleFactor(float scale) { scaleFactor_ = scale; }

void ColladaSceneReader::SetUpAxis(float x, float y, float z) {
    upAxis_ = D3DXVECTOR3{x, y, z};
    // Any axis without a Y component (X up too) is handled as Z up.
    zUp_ = (y == 0.0f);
}

// Mirrors Z (Y-up documents) or swaps Y and Z (Z-up documents), scales lengths; shear is lost.
D3DXMATRIX ColladaSceneReader::ConvertMatrix(const D3DXMATRIX& colladaMatrix) const {
    D3DXVECTOR3 scale{1, 1, 1};
    D3DXQUATERNION rotation{0, 0, 0, 0};
    D3DXVECTOR3 translation{0, 0, 0};
    // A matrix with a zero scale axis keeps whatever the decomposition left.
    (void)D3DXMatrixDecompose(&scale, &rotation, &translation, &colladaMatrix);

    const float s = scaleFactor_;
    D3DXVECTOR3 hostScale;
    D3DXQUATERNION hostRotation;
    D3DXVECTOR3 hostTranslation;
    if (zUp_) {
        hostTranslation = {s * translation.x, s * translation.z, s * translation.y};
        hostRotation = {-rotation.x, -rotation.z, -rotation.y, rotation.w};
        hostScale = {scale.x, scale.z, scale.y};
    } else {
        hostTranslation = {s * translation.x, s * translation.y, -s * translation.z};
        hostRotation = {-rotation.x, -rotation.y, rotation.z, rotation.w};
        hostScale = scale;
    }
    D3DXMATRIX out;
    D3DXMatrixTransformation(&out, nullptr, nullptr, &hostScale, nullptr, &hostRotation, &hostTranslation);
    return out;
}

D3DXVECTOR3 ColladaSceneReader::ConvertVector(const D3DXVECTOR3& v) const {
    const float s = scaleFactor_;
    if (zUp_) return D3DXVECTOR3{s * v.x, s * v.z, s * v.y};
    return D3DXVECTOR3{s * v.x, s * v.y, -s * v.z};
}

std::string ColladaSceneReader::AuthoringTool() const {
    const FCDAsset* asset = document_ != nullptr ? document_->GetAsset() : nullptr;
    if (asset == nullptr || asset->GetContributorCount() == 0) return {};
    const FCDAssetContributor* contributor = asset->GetContributor(0);
    return contributor != nullptr ? contributor->GetAuthoringTool() : std::string{};
}
