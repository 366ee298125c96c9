// A polygon group's faces as triangles (see polygon_triangulation.h): ear clipping with hole bridging
// for polygons, fans where that is all a face needs or all that can be done.

#include "reader/polygon_triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "platform/d3dx/d3dx9math.h"
#include "platform/fcollada/FCollada.h"
#include "reader/input_view.h"
#include "util/large_buffers.h"

namespace {

// Polygons above this many corners are fanned: ear clipping is quadratic and such faces are
// not real modelling data.
constexpr size_t kEarClippingCornerLimit = 4096;

// A run of corners in a group's index lists: a polygon's outer ring or one of its holes.
struct CornerRun {
    size_t first;
    size_t count;
};

struct Point2 {
    double x, y;
};

double Cross(const Point2& a, const Point2& b, const Point2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

void Fan(const std::vector<size_t>& ring, large_buffers::Vector<CornerTriple>& out) {
    for (size_t k = 1; k + 1 < ring.size(); ++k) out.push_back({{ring[0], ring[k], ring[k + 1]}});
}

// Whether q lies inside or on the triangle abc whose orientation sign is `sign`.
bool InTriangle(const Point2& a, const Point2& b, const Point2& c, const Point2& q, double sign) {
    return Cross(a, b, q) * sign >= 0.0 && Cross(b, c, q) * sign >= 0.0 && Cross(c, a, q) * sign >= 0.0;
}

bool SamePoint(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// Cuts ears off the ring (indices into `points`, whose index positions are `positions`); what cannot
// be cut (degenerate or self-crossing rings) is fanned. The ring turns counter-clockwise.
void ClipEars(std::vector<size_t> ring, const std::vector<Point2>& points, const std::vector<size_t>& positions,
              large_buffers::Vector<CornerTriple>& out) {
    size_t cursor = 0;
    size_t tried = 0;
    while (ring.size() > 3 && tried < ring.size()) {
        const size_t n = ring.size();
        const size_t ia = (cursor + n - 1) % n, ib = cursor % n, ic = (cursor + 1) % n;
        const Point2& a = points[ring[ia]];
        const Point2& b = points[ring[ib]];
        const Point2& c = points[ring[ic]];
        bool ear = Cross(a, b, c) > 0.0;
        for (size_t k = 0; ear && k < n; ++k) {
            if (k == ia || k == ib || k == ic) continue;
            const Point2& q = points[ring[k]];
            // Corners met twice (where a hole is bridged in) do not block their own ears.
            if (SamePoint(q, a) || SamePoint(q, b) || SamePoint(q, c)) continue;
            if (InTriangle(a, b, c, q, 1.0)) ear = false;
        }
        if (ear) {
            out.push_back({{positions[ring[ia]], positions[ring[ib]], positions[ring[ic]]}});
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(ib));
            cursor = ib == 0 ? 0 : ib - 1;
            tried = 0;
        } else {
            cursor = (cursor + 1) % n;
            ++tried;
        }
    }
    std::vector<size_t> rest(ring.size());
    for (size_t k = 0; k < ring.size(); ++k) rest[k] = positions[ring[k]];
    Fan(rest, out);
}

double RingArea(const std::vector<size_t>& ring, const std::vector<Point2>& points) {
    double area = 0.0;
    for (size_t k = 0; k < ring.size(); ++k) {
        const Point2& a = points[ring[k]];
        const Point2& b = points[ring[(k + 1) % ring.size()]];
        area += a.x * b.y - b.x * a.y;
    }
    return area / 2.0;
}

// Whether the segment from ring corner k towards q starts inside the (counter-clockwise) ring.
bool LocallyInside(const std::vector<size_t>& ring, size_t k, const std::vector<Point2>& points, const Point2& q) {
    const size_t n = ring.size();
    const Point2& prev = points[ring[(k + n - 1) % n]];
    const Point2& corner = points[ring[k]];
    const Point2& next = points[ring[(k + 1) % n]];
    if (Cross(prev, corner, next) >= 0.0) return Cross(corner, next, q) >= 0.0 && Cross(prev, corner, q) >= 0.0;
    return Cross(corner, next, q) >= 0.0 || Cross(prev, corner, q) >= 0.0;
}

// Joins a clockwise hole into the counter-clockwise ring by a pair of edges to a ring corner that its
// rightmost corner sees (the ray to +x finds the edge, corners inside the triangle so formed are tried
// for a clearer view). False, and the ring unchanged, when the hole lies outside it.
bool BridgeHole(std::vector<size_t>& ring, const std::vector<size_t>& hole, const std::vector<Point2>& points) {
    size_t m = 0;
    for (size_t k = 1; k < hole.size(); ++k) {
        if (points[hole[k]].x > points[hole[m]].x) m = k;
    }
    const Point2 from = points[hole[m]];

    // Edges facing the ray run upwards: the inside lies to their left.
    const size_t n = ring.size();
    double nearest = std::numeric_limits<double>::infinity();
    size_t edge = n;
    for (size_t k = 0; k < n; ++k) {
        const Point2& a = points[ring[k]];
        const Point2& b = points[ring[(k + 1) % n]];
        if (!(a.y < b.y && a.y <= from.y && from.y <= b.y)) continue;
        const double x = a.x + (from.y - a.y) * (b.x - a.x) / (b.y - a.y);
        if (x >= from.x && x < nearest) {
            nearest = x;
            edge = k;
        }
    }
    if (edge == n) return false;
    const Point2 hit{nearest, from.y};
    size_t target = points[ring[edge]].x > points[ring[(edge + 1) % n]].x ? edge : (edge + 1) % n;
    const Point2 end = points[ring[target]];
    const double turn = Cross(from, hit, end);
    if (turn != 0.0) {
        // Any corner inside from-hit-end may hide `end`: the one at the smallest angle to the ray is seen.
        double best = std::numeric_limits<double>::infinity();
        for (size_t k = 0; k < n; ++k) {
            const Point2& q = points[ring[k]];
            if (q.x <= from.x || SamePoint(q, end) || !InTriangle(from, hit, end, q, turn > 0.0 ? 1.0 : -1.0)) continue;
            const double slope = std::fabs(q.y - from.y) / (q.x - from.x);
            if (!LocallyInside(ring, k, points, from)) continue;
            if (slope < best || (slope == best && q.x < points[ring[target]].x)) {
                best = slope;
                target = k;
            }
        }
    }
    // A corner met twice (an earlier bridge) is joined where the hole lies inside its angle.
    for (size_t k = 0; k < n; ++k) {
        if (SamePoint(points[ring[k]], points[ring[target]]) && LocallyInside(ring, k, points, from)) {
            target = k;
            break;
        }
    }

    std::vector<size_t> joined;
    joined.reserve(n + hole.size() + 2);
    joined.insert(joined.end(), ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(target) + 1);
    for (size_t k = 0; k <= hole.size(); ++k) joined.push_back(hole[(m + k) % hole.size()]);
    joined.push_back(ring[target]);
    joined.insert(joined.end(), ring.begin() + static_cast<std::ptrdiff_t>(target) + 1, ring.end());
    ring = std::move(joined);
    return true;
}

// Triangles covering the polygon whose outer ring is at index positions outer.first ... and whose
// holes are the given runs: a fan when the polygon is convex and whole, ear clipping in its dominant
// plane otherwise, each hole first joined into the outer ring.
void TriangulatePolygon(const FCDGeometryPolygonsInput* positions, CornerRun outer, const std::vector<CornerRun>& holes,
                        large_buffers::Vector<CornerTriple>& out) {
    std::vector<size_t> outerRing(outer.count);
    for (size_t k = 0; k < outer.count; ++k) outerRing[k] = outer.first + k;
    size_t total = outer.count;
    for (const CornerRun& hole : holes) total += hole.count;
    if ((outer.count == 3 && holes.empty()) || total > kEarClippingCornerLimit) return Fan(outerRing, out);

    // Every corner once, outer ring first: `position` maps a corner to its index position.
    std::vector<size_t> position(outerRing);
    for (const CornerRun& hole : holes) {
        for (size_t k = 0; k < hole.count; ++k) position.push_back(hole.first + k);
    }
    std::vector<D3DXVECTOR3> corners(total);
    const InputView view(positions);
    for (size_t k = 0; k < total; ++k) {
        float value[3];
        // An unreadable corner drops its triangles later whatever their shape.
        if (!view.Read(position[k], 3, value)) return Fan(outerRing, out);
        corners[k] = {value[0], value[1], value[2]};
    }
    // Newell normal of the outer ring, then drop its largest axis to project.
    double nx = 0, ny = 0, nz = 0;
    for (size_t k = 0; k < outer.count; ++k) {
        const D3DXVECTOR3& a = corners[k];
        const D3DXVECTOR3& b = corners[(k + 1) % outer.count];
        nx += (double(a.y) - b.y) * (double(a.z) + b.z);
        ny += (double(a.z) - b.z) * (double(a.x) + b.x);
        nz += (double(a.x) - b.x) * (double(a.y) + b.y);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    if (ax + ay + az == 0.0 || !std::isfinite(ax + ay + az)) return Fan(outerRing, out);
    std::vector<Point2> points(total);
    for (size_t k = 0; k < total; ++k) {
        const D3DXVECTOR3& v = corners[k];
        if (az >= ax && az >= ay) points[k] = {v.x, v.y};
        else if (ay >= ax) points[k] = {v.z, v.x};
        else points[k] = {v.y, v.z};
    }
    std::vector<size_t> ring(outer.count);
    for (size_t k = 0; k < outer.count; ++k) ring[k] = k;
    const double area = RingArea(ring, points);
    if (area == 0.0 || !std::isfinite(area)) return Fan(outerRing, out);
    // Mirrored so that the outer ring turns counter-clockwise; the corners' order is not touched.
    if (area < 0.0) {
        for (Point2& point : points) point.x = -point.x;
    }

    if (holes.empty()) {
        // Convex: no corner turns clockwise and the turns add up to one round.
        bool convex = true;
        double turning = 0.0;
        for (size_t k = 0; k < outer.count && convex; ++k) {
            const Point2& a = points[(k + outer.count - 1) % outer.count];
            const Point2& b = points[k];
            const Point2& c = points[(k + 1) % outer.count];
            const double cross = Cross(a, b, c);
            if (cross < 0.0) convex = false;
            const double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
            turning += std::atan2(cross, dot);
        }
        if (convex && std::fabs(turning) < 3.0 * std::numbers::pi) return Fan(outerRing, out);
    } else {
        std::vector<std::vector<size_t>> holeRings;
        size_t next = outer.count;
        for (const CornerRun& hole : holes) {
            std::vector<size_t> holeRing(hole.count);
            for (size_t k = 0; k < hole.count; ++k) holeRing[k] = next++;
            const double holeArea = RingArea(holeRing, points);
            if (hole.count < 3 || holeArea == 0.0 || !std::isfinite(holeArea)) continue;
            if (holeArea > 0.0) std::reverse(holeRing.begin(), holeRing.end());
            holeRings.push_back(std::move(holeRing));
        }
        // Rightmost holes first, so that later bridges may run to the earlier holes' corners.
        auto rightmost = [&](const std::vector<size_t>& holeRing) {
            double x = -std::numeric_limits<double>::infinity();
            for (size_t k : holeRing) x = std::max(x, points[k].x);
            return x;
        };
        std::stable_sort(holeRings.begin(), holeRings.end(),
                         [&](const auto& a, const auto& b) { return rightmost(a) > rightmost(b); });
        for (const std::vector<size_t>& holeRing : holeRings) BridgeHole(ring, holeRing, points);
    }
    ClipEars(std::move(ring), points, position, out);
}

}  // namespace

GroupTriangleList GroupTriangles(const FCDGeometryPolygons* polygons) {
    GroupTriangleList list;
    large_buffers::Vector<CornerTriple>& triangles = list.listed;
    const FCDGeometryPolygonsInput* positions = polygons->FindInput(FUDaeGeometryInput::POSITION);
    if (positions == nullptr) return list;
    const size_t available = positions->GetIndexCount();
    const size_t faceCount = polygons->GetFaceVertexCountCount();
    const uint32_t* counts = polygons->GetFaceVertexCounts();
    const auto kind = polygons->GetPrimitiveType();

    if (faceCount == 0) {
        if (kind != FCDGeometryPolygons::POLYGONS) return list;
        // Without face counts the corners are plain triangles.
        list.plain = available / 3;
        return list;
    }
    // Holes are listed after every face's outer ring, face by face.
    const std::vector<uint32_t>& faceHoles = polygons->GetFaceHoleCounts();
    const std::vector<uint32_t>& holeCounts = polygons->GetHoleFaceVertexCounts();
    size_t holeFirst = 0;
    size_t expected = 0;  // triangles of the whole faces; each hole adds its corners and two more
    bool allTriangles = holeCounts.empty();
    for (size_t f = 0; f < faceCount; ++f) {
        holeFirst += counts[f];
        if (counts[f] >= 3) expected += counts[f] - 2;
        allTriangles = allTriangles && counts[f] == 3;
    }
    if (allTriangles) {
        // Faces that do not fit in the index lists end the group, as below.
        list.plain = std::min(faceCount, available / 3);
        return list;
    }
    for (const uint32_t corners : holeCounts) expected += corners + 2;
    large_buffers::ReserveFilled(triangles, std::min(expected, available));
    size_t holeIndex = 0;
    std::vector<CornerRun> holes;

    size_t first = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        const size_t count = counts[f];
        if (count > available - first) break;
        holes.clear();
        const size_t holeCount = f < faceHoles.size() ? faceHoles[f] : 0;
        for (size_t h = 0; h < holeCount && holeIndex < holeCounts.size(); ++h, ++holeIndex) {
            const size_t corners = holeCounts[holeIndex];
            if (holeFirst <= available && corners <= available - holeFirst) holes.push_back({holeFirst, corners});
            holeFirst += corners;
        }
        if (count >= 3) {
            if (count == 3 && holes.empty()) {
                // A plain triangle whatever the element: what the fan or the strip gives for it.
                triangles.push_back({{first, first + 1, first + 2}});
            } else if (kind == FCDGeometryPolygons::POLYGONS) {
                TriangulatePolygon(positions, {first, count}, holes, triangles);
            } else if (kind == FCDGeometryPolygons::TRIANGLE_FANS) {
                for (size_t t = 0; t + 2 < count; ++t) triangles.push_back({{first, first + t + 1, first + t + 2}});
            } else if (kind == FCDGeometryPolygons::TRIANGLE_STRIPS) {
                // Every second triangle of a strip is wound the other way round: swap two corners.
                for (size_t t = 0; t + 2 < count; ++t) {
                    const size_t p = first + t;
                    if (t % 2 == 0) triangles.push_back({{p, p + 1, p + 2}});
                    else triangles.push_back({{p + 1, p, p + 2}});
                }
            }
        }
        first += count;
    }
    return list;
}
