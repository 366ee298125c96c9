#pragma once
// A polygon group's faces as triangles: plain triangles as they are, fans and strips by their rules,
// polygons (holes included) by ear clipping in their plane. Corners are named by their position in the
// group's index lists, so that every input of a corner is read with the same number.

#include <cstddef>

#include "util/large_list.h"

class FCDGeometryPolygons;

// One triangle as three positions in its polygon group's index lists, in the group's winding.
struct CornerTriple {
    size_t p[3];
};

// A group's triangles in order: listed, or (the common case, where every face is a plain triangle)
// the first `plain` runs of three corners, triangle t being corners 3t, 3t + 1 and 3t + 2.
struct GroupTriangleList {
    large_buffers::Vector<CornerTriple> listed;
    size_t plain = 0;

    size_t size() const { return plain + listed.size(); }
    CornerTriple operator[](size_t t) const {
        if (t < plain) return {{3 * t, 3 * t + 1, 3 * t + 2}};
        return listed[t - plain];
    }
};

// The group's triangles as corner triples. Corners beyond the POSITION index list are not taken.
GroupTriangleList GroupTriangles(const FCDGeometryPolygons* polygons);
