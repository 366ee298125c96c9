#pragma once
// A mesh instance's polygon groups read into its node's object: vertices, triangles and skin weights.
// Corners are read one by one, or once per distinct index where a group's inputs share one index list
// (ImportPaths::readOncePerIndex); welding makes the two the same.

#include <cstdint>
#include <vector>

#include "reader/axis_frame.h"
#include "reader/polygon_triangulation.h"
#include "reader/scene_records.h"

class FCDGeometryPolygons;
class FCDMaterialInstance;
class FCDSkinController;
struct ImportedObject;

// What corners are read with: the frame the geometry's positions and normals are written in (its own
// asset's, else the document's), and the paths the import takes.
struct GeometryReading {
    AxisFrame frame;
    ImportPaths paths;
};

// A group of the instance that yields triangles.
struct UsedGroup {
    const FCDGeometryPolygons* polygons = nullptr;
    const FCDMaterialInstance* binding = nullptr;  // null when no binding names the group's material
    GroupTriangleList triangles;
    int32_t subset = 0;  // the object's subset its triangles wear
};

// Appends the groups' vertices and triangles, in group order, after whatever earlier instances of the
// node wrote; a triangle with a corner that cannot be read leaves nothing behind. Under a mirroring
// placement the triangles keep the document's corner order. `skin` (null for an unskinned instance)
// weights each vertex by its position index, its bones numbered from `boneOffset`.
void ReadGroupCorners(const GeometryReading& reading, const std::vector<UsedGroup>& groups, bool mirrored,
                      const FCDSkinController* skin, int32_t boneOffset, ImportedObject& object);
