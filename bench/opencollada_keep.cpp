// opencollada_keep FILE: loads a COLLADA document with OpenCOLLADA's SAX loader and keeps every mesh's
// positions, normals and texture coordinates and every primitive's index lists in its own vectors, so that
// the comparison times parse-and-keep, as an importer must, and not parse-and-drop: the loader frees each
// geometry right after handing it over. Prints "meshes M, floats F, indices I" and exits 0, or a message
// and 1 when the document cannot be loaded.

#include <cstdio>
#include <string>
#include <vector>

#include "COLLADAFWGeometry.h"
#include "COLLADAFWIWriter.h"
#include "COLLADAFWMesh.h"
#include "COLLADAFWMeshPrimitive.h"
#include "COLLADASaxFWLIError.h"
#include "COLLADASaxFWLIErrorHandler.h"
#include "COLLADASaxFWLLoader.h"

namespace {

struct KeptMesh {
    // A document stores values as float or as double; each is kept as read.
    std::vector<float> floats;
    std::vector<double> doubles;
    std::vector<std::vector<unsigned>> indexLists;
};

void KeepValues(const COLLADAFW::FloatOrDoubleArray& values, KeptMesh& mesh) {
    if (const COLLADAFW::FloatArray* f = values.getFloatValues(); f != nullptr && f->getCount() > 0) {
        mesh.floats.insert(mesh.floats.end(), f->getData(), f->getData() + f->getCount());
    }
    if (const COLLADAFW::DoubleArray* d = values.getDoubleValues(); d != nullptr && d->getCount() > 0) {
        mesh.doubles.insert(mesh.doubles.end(), d->getData(), d->getData() + d->getCount());
    }
}

void KeepIndices(const COLLADAFW::UIntValuesArray& indices, KeptMesh& mesh) {
    if (indices.getCount() > 0) mesh.indexLists.emplace_back(indices.getData(), indices.getData() + indices.getCount());
}

class KeepingWriter : public COLLADAFW::IWriter {
public:
    std::vector<KeptMesh> meshes;
    std::string failure;

    void cancel(const COLLADAFW::String& message) override { failure = message; }
    void start() override {}
    void finish() override {}

    bool writeGeometry(const COLLADAFW::Geometry* geometry) override {
        if (geometry->getType() != COLLADAFW::Geometry::GEO_TYPE_MESH) return true;
        const auto* source = static_cast<const COLLADAFW::Mesh*>(geometry);
        KeptMesh& mesh = meshes.emplace_back();
        KeepValues(source->getPositions(), mesh);
        KeepValues(source->getNormals(), mesh);
        KeepValues(source->getUVCoords(), mesh);
        const COLLADAFW::MeshPrimitiveArray& primitives = source->getMeshPrimitives();
        for (size_t p = 0; p < primitives.getCount(); ++p) {
            const COLLADAFW::MeshPrimitive* primitive = primitives[p];
            KeepIndices(primitive->getPositionIndices(), mesh);
            KeepIndices(primitive->getNormalIndices(), mesh);
            const COLLADAFW::IndexListArray& uvSets = primitive->getUVCoordIndicesArray();
            for (size_t s = 0; s < uvSets.getCount(); ++s) KeepIndices(uvSets[s]->getIndices(), mesh);
        }
        return true;
    }

    // The rest of the document is parsed all the same; nothing else is measured here.
    bool writeGlobalAsset(const COLLADAFW::FileInfo*) override { return true; }
    bool writeScene(const COLLADAFW::Scene*) override { return true; }
    bool writeVisualScene(const COLLADAFW::VisualScene*) override { return true; }
    bool writeLibraryNodes(const COLLADAFW::LibraryNodes*) override { return true; }
    bool writeMaterial(const COLLADAFW::Material*) override { return true; }
    bool writeEffect(const COLLADAFW::Effect*) override { return true; }
    bool writeCamera(const COLLADAFW::Camera*) override { return true; }
    bool writeImage(const COLLADAFW::Image*) override { return true; }
    bool writeLight(const COLLADAFW::Light*) override { return true; }
    bool writeAnimation(const COLLADAFW::Animation*) override { return true; }
    bool writeAnimationList(const COLLADAFW::AnimationList*) override { return true; }
    bool writeSkinControllerData(const COLLADAFW::SkinControllerData*) override { return true; }
    bool writeController(const COLLADAFW::Controller*) override { return true; }
    bool writeFormulas(const COLLADAFW::Formulas*) override { return true; }
    bool writeKinematicsScene(const COLLADAFW::KinematicsScene*) override { return true; }
};

// Keeps the first critical error's text for the message; non-critical ones let the load go on.
class FirstCriticalError : public COLLADASaxFWL::IErrorHandler {
public:
    std::string message;

    bool handleError(const COLLADASaxFWL::IError* error) override {
        if (error->getSeverity() != COLLADASaxFWL::IError::SEVERITY_CRITICAL) return false;
        if (message.empty()) message = error->getFullErrorMessage();
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: opencollada_keep FILE.dae\n");
        return 64;
    }
    KeepingWriter writer;
    FirstCriticalError errors;
    COLLADASaxFWL::Loader loader(&errors);
    const bool loaded = loader.loadDocument(argv[1], &writer);
    if (!loaded || !errors.message.empty() || !writer.failure.empty()) {
        const std::string& why = !errors.message.empty() ? errors.message : writer.failure;
        std::fprintf(stderr, "opencollada_keep: cannot load %s: %s\n", argv[1],
                     why.empty() ? "load failed" : why.c_str());
        return 1;
    }
    size_t floats = 0, indices = 0;
    for (const KeptMesh& mesh : writer.meshes) {
        floats += mesh.floats.size() + mesh.doubles.size();
        for (const std::vector<unsigned>& list : mesh.indexLists) indices += list.size();
    }
    std::printf("meshes %zu, floats %zu, indices %zu\n", writer.meshes.size(), floats, indices);
    return 0;
}
