// Mikkelsen's tangent-space generation ("Simulation of Wrinkled Surfaces
// Revisited", 2008): per-triangle texture derivatives, grouped at every vertex
// by shared edges and texture winding, averaged with corner-angle weights.
#include "compression/preparation/TangentSpace.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <numbers>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Orvalo::QRV {
namespace {

    struct Vec3 {
        float x;
        float y;
        float z;
    };

    Vec3 operator+(Vec3 a, Vec3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
    Vec3 operator-(Vec3 a, Vec3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
    Vec3 operator*(float s, Vec3 v) { return { s * v.x, s * v.y, s * v.z }; }
    float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
    bool Equal(Vec3 a, Vec3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    bool Finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

    // Values at or below the smallest normal float count as zero: dividing by them
    // would overflow.
    bool NotZero(float value) { return std::fabs(value) > FLT_MIN; }
    bool NotZero(Vec3 v) { return NotZero(v.x) || NotZero(v.y) || NotZero(v.z); }
    float Length(Vec3 v) { return std::sqrt(Dot(v, v)); }

    // Near-zero vectors stay as they are rather than turning into NaN.
    Vec3 NormalizedIfNotZero(Vec3 v) { return NotZero(v) ? (1.0f / Length(v)) * v : v; }

    // The part of v in the plane orthogonal to n, for a unit n; n is used as
    // given, so a normal that is not unit length skews the projection.
    Vec3 InPlane(Vec3 v, Vec3 n) { return v - Dot(n, v) * n; }

    // What the getters give for one corner.
    struct CornerValue {
        Vec3 position;
        Vec3 normal;
        float s;
        float t;
    };

    // Corners are one vertex when all eight values compare equal as floats, so
    // 0.0 and -0.0 join and a NaN joins nothing.
    bool SameValue(const CornerValue& a, const CornerValue& b)
    {
        return Equal(a.position, b.position) && Equal(a.normal, b.normal) && a.s == b.s && a.t == b.t;
    }

    bool HasNaN(const CornerValue& value)
    {
        const float values[8] = { value.position.x, value.position.y, value.position.z, value.normal.x, value.normal.y,
            value.normal.z, value.s, value.t };
        return std::any_of(std::begin(values), std::end(values), [](float v) { return std::isnan(v); });
    }

    uint64_t HashValue(const CornerValue& value)
    {
        const float values[8] = { value.position.x, value.position.y, value.position.z, value.normal.x, value.normal.y,
            value.normal.z, value.s, value.t };
        uint64_t hash = 0;
        for (float v : values) {
            // -0.0 hashes as 0.0, since the two compare equal.
            const float canonical = v == 0.0f ? 0.0f : v;
            uint32_t bits;
            std::memcpy(&bits, &canonical, 4);
            hash = (hash ^ bits) * 0x9E3779B97F4A7C15ull;
            hash ^= hash >> 32;
        }
        return hash;
    }

    // Triangle flags.
    constexpr uint8_t kDegenerate = 1; // two corners share a position
    constexpr uint8_t kQuadHalfDegenerate = 2; // of a quad's two triangles exactly one is degenerate
    constexpr uint8_t kJoinsAnyGroup = 4; // no usable texture derivative: joins the first group that reaches it
    constexpr uint8_t kOrientationPreserving = 8; // the texture mapping keeps the triangle's winding

    struct Triangle {
        std::array<int64_t, 3> vertices; // welded vertex of each corner
        int64_t face;
        std::array<uint8_t, 3> faceCorners; // the face corner each corner is
        uint8_t flags;
    };

    // A triangle's first-order texture derivatives: the directions of dP/ds and
    // dP/dt (pointing towards growing s and t) and their magnitudes.
    struct Derivatives {
        Vec3 alongS;
        Vec3 alongT;
        float magnitudeS;
        float magnitudeT;
    };

    // The result of one corner.
    struct CornerFrame {
        Vec3 tangent;
        Vec3 bitangent;
        float magnitudeS;
        float magnitudeT;
        bool orientationPreserving;
    };

    // The largest group that is split member by member when the quick tests
    // cannot show that all its tangents lie within the threshold. That split
    // compares every pair of members, so a fan of M triangles around one vertex
    // whose tangents turn all the way round costs M squared; past this size the
    // group is averaged as a whole. Fans of ordinary meshes stay far below it:
    // valences rarely pass a few dozen, and only poles and apexes, where the
    // tangents have no sensible common direction anyway, come near it.
    constexpr size_t kLargestPairwiseGroup = 256;

    // What a corner that no group reached keeps.
    constexpr CornerFrame kFallbackFrame { { 1.0f, 0.0f, 0.0f }, { 0.0f, 1.0f, 0.0f }, 1.0f, 1.0f, false };

    // The corners around one vertex that are joined through shared edges and have
    // one texture winding. Its triangles are groupMembers[firstMember, + memberCount).
    struct Group {
        int64_t vertex;
        bool orientationPreserving;
        int64_t firstMember;
        int64_t memberCount;
    };

    // One directed edge of a triangle, for pairing triangles across shared edges.
    struct Edge {
        int64_t high; // the larger vertex; the smaller one is the bucket
        int64_t triangle;
        uint8_t side; // edge `side` runs from corner side to corner side + 1
        bool ascending; // runs from the smaller vertex to the larger
    };

    int CornerAfter(int corner) { return corner == 2 ? 0 : corner + 1; }
    int CornerBefore(int corner) { return corner == 0 ? 2 : corner - 1; }

    float TextureAreaTwice(const CornerValue& a, const CornerValue& b, const CornerValue& c)
    {
        const float s1 = b.s - a.s;
        const float t1 = b.t - a.t;
        const float s2 = c.s - a.s;
        const float t2 = c.t - a.t;
        return s1 * t2 - t1 * s2;
    }

    class TangentSpaceBuilder {
    public:
        TangentSpaceBuilder(const SMikkTSpaceContext& context, float thresholdCos)
            : context_(context)
            , api_(*context.m_pInterface)
            , thresholdCos_(thresholdCos)
        {
        }

        bool Run()
        {
            if (!ReadMesh()) {
                return false;
            }
            MarkDegenerateTriangles();
            ComputeDerivatives();
            MatchQuadOrientations();
            FindNeighbours();
            BuildGroups();
            slotFrames_.assign(size_t(faceFirstSlot_.back()), -1);
            for (size_t group = 0; group < groups_.size(); ++group) {
                EvaluateGroup(groups_[group]);
            }
            FillDegenerateCorners();
            WriteResults();
            return true;
        }

    private:
        const CornerValue& Value(int64_t vertex) const { return vertexValues_[size_t(vertex)]; }
        Vec3 Position(int64_t vertex) const { return vertexValues_[size_t(vertex)].position; }
        int64_t Slot(const Triangle& triangle, int corner) const
        {
            return faceFirstSlot_[size_t(triangle.face)] + triangle.faceCorners[size_t(corner)];
        }

        CornerValue ReadCorner(int face, int vertex) const
        {
            float position[3] = {};
            float normal[3] = {};
            float texCoord[2] = {};
            api_.m_getPosition(&context_, position, face, vertex);
            api_.m_getNormal(&context_, normal, face, vertex);
            api_.m_getTexCoord(&context_, texCoord, face, vertex);
            return { { position[0], position[1], position[2] }, { normal[0], normal[1], normal[2] }, texCoord[0],
                texCoord[1] };
        }

        // The vertex of a corner value: an earlier equal one, or a new vertex.
        int64_t WeldCorner(const CornerValue& value)
        {
            const int64_t newVertex = int64_t(vertexValues_.size());
            if (HasNaN(value)) {
                vertexValues_.push_back(value);
                return newVertex;
            }
            const uint64_t hash = HashValue(value);
            // Nearby faces mostly repeat recent vertices: a small cache of
            // them answers without a miss in the large table.
            WeldEntry& recent = recentWelds_[size_t(hash >> 48) & (recentWelds_.size() - 1)];
            if (recent.vertex >= 0 && recent.hash == hash && SameValue(Value(recent.vertex), value)) {
                return recent.vertex;
            }
            if ((weldedCount_ + 1) * 2 > weldTable_.size()) {
                GrowWeldTable();
            }
            const size_t mask = weldTable_.size() - 1;
            size_t bucket = size_t(hash) & mask;
            for (size_t probe = 1;; ++probe) {
                WeldEntry& entry = weldTable_[bucket];
                if (entry.vertex < 0) {
                    entry = WeldEntry { hash, newVertex };
                    recent = entry;
                    vertexValues_.push_back(value);
                    ++weldedCount_;
                    return newVertex;
                }
                if (entry.hash == hash && SameValue(Value(entry.vertex), value)) {
                    recent = entry;
                    return entry.vertex;
                }
                bucket = (bucket + probe) & mask;
            }
        }

        // The stored hashes move entries without touching the values.
        void GrowWeldTable()
        {
            std::vector<WeldEntry> old = std::move(weldTable_);
            weldTable_.assign(std::max<size_t>(1024, old.size() * 2), WeldEntry { 0, -1 });
            const size_t mask = weldTable_.size() - 1;
            for (const WeldEntry& entry : old) {
                if (entry.vertex < 0) {
                    continue;
                }
                size_t bucket = size_t(entry.hash) & mask;
                for (size_t probe = 1; weldTable_[bucket].vertex >= 0; ++probe) {
                    bucket = (bucket + probe) & mask;
                }
                weldTable_[bucket] = entry;
            }
        }

        // Reads every corner of the triangles and quads, welds equal corners into
        // vertices and splits quads into two triangles.
        bool ReadMesh()
        {
            const int faceCount = api_.m_getNumFaces(&context_);
            if (faceCount <= 0) {
                return false;
            }
            faceFirstSlot_.resize(size_t(faceCount) + 1);
            int64_t slotCount = 0;
            int64_t triangleCount = 0;
            for (int face = 0; face < faceCount; ++face) {
                faceFirstSlot_[size_t(face)] = slotCount;
                const int corners = api_.m_getNumVerticesOfFace(&context_, face);
                if (corners == 3 || corners == 4) {
                    slotCount += corners;
                    triangleCount += corners - 2;
                }
            }
            faceFirstSlot_[size_t(faceCount)] = slotCount;
            if (triangleCount == 0) {
                return false;
            }
            size_t recentCount = 16;
            while (recentCount < kMaxRecentWelds && int64_t(recentCount) < slotCount) {
                recentCount *= 2;
            }
            recentWelds_.assign(recentCount, WeldEntry { 0, -1 });
            triangles_.reserve(size_t(triangleCount));

            for (int face = 0; face < faceCount; ++face) {
                const int corners = int(faceFirstSlot_[size_t(face) + 1] - faceFirstSlot_[size_t(face)]);
                if (corners == 0) {
                    continue;
                }
                CornerValue values[4];
                int64_t vertices[4];
                for (int corner = 0; corner < corners; ++corner) {
                    values[corner] = ReadCorner(face, corner);
                    vertices[corner] = WeldCorner(values[corner]);
                }
                auto addTriangle = [&](int a, int b, int c) {
                    triangles_.push_back(Triangle {
                        { vertices[a], vertices[b], vertices[c] }, face, { uint8_t(a), uint8_t(b), uint8_t(c) }, 0 });
                };
                if (corners == 3) {
                    addTriangle(0, 1, 2);
                } else if (SplitQuadAlong02(values)) {
                    addTriangle(0, 1, 2);
                    addTriangle(0, 2, 3);
                } else {
                    addTriangle(0, 1, 3);
                    addTriangle(1, 2, 3);
                }
            }
            weldTable_ = {};
            recentWelds_ = {};
            return true;
        }

        // A quad is cut along its shorter diagonal in texture space; on a tie,
        // along the shorter one in space, and on a tie there too, along 0-2.
        static bool SplitQuadAlong02(const CornerValue (&values)[4])
        {
            auto textureDistance = [&](int a, int b) {
                const float ds = values[b].s - values[a].s;
                const float dt = values[b].t - values[a].t;
                return ds * ds + dt * dt;
            };
            auto spaceDistance = [&](int a, int b) {
                const Vec3 d = values[b].position - values[a].position;
                return Dot(d, d);
            };
            const float texture02 = textureDistance(0, 2);
            const float texture13 = textureDistance(1, 3);
            if (texture02 < texture13) {
                return true;
            }
            if (texture13 < texture02) {
                return false;
            }
            return !(spaceDistance(1, 3) < spaceDistance(0, 2));
        }

        // Degenerate triangles (two corners at one position) take no part in the
        // groups and move behind the others, whose order is kept; their corners
        // later borrow results from good triangles.
        void MarkDegenerateTriangles()
        {
            for (Triangle& triangle : triangles_) {
                const Vec3 p0 = Position(triangle.vertices[0]);
                const Vec3 p1 = Position(triangle.vertices[1]);
                const Vec3 p2 = Position(triangle.vertices[2]);
                if (Equal(p0, p1) || Equal(p0, p2) || Equal(p1, p2)) {
                    triangle.flags |= kDegenerate;
                }
            }
            // A quad with one good half: the good half later hands its result to
            // the corner that only the degenerate half has.
            for (size_t t = 0; t + 1 < triangles_.size();) {
                Triangle& first = triangles_[t];
                Triangle& second = triangles_[t + 1];
                if (first.face != second.face) {
                    ++t;
                    continue;
                }
                if (((first.flags ^ second.flags) & kDegenerate) != 0) {
                    first.flags |= kQuadHalfDegenerate;
                    second.flags |= kQuadHalfDegenerate;
                }
                t += 2;
            }
            std::stable_partition(triangles_.begin(), triangles_.end(),
                [](const Triangle& triangle) { return (triangle.flags & kDegenerate) == 0; });
            goodCount_ = size_t(std::find_if(triangles_.begin(), triangles_.end(), [](const Triangle& triangle) {
                return (triangle.flags & kDegenerate) != 0;
            }) - triangles_.begin());
        }

        void ComputeDerivatives()
        {
            derivatives_.resize(goodCount_);
            for (size_t t = 0; t < goodCount_; ++t) {
                Triangle& triangle = triangles_[t];
                const CornerValue& a = Value(triangle.vertices[0]);
                const CornerValue& b = Value(triangle.vertices[1]);
                const CornerValue& c = Value(triangle.vertices[2]);
                const float s1 = b.s - a.s;
                const float t1 = b.t - a.t;
                const float s2 = c.s - a.s;
                const float t2 = c.t - a.t;
                const Vec3 e1 = b.position - a.position;
                const Vec3 e2 = c.position - a.position;
                const float areaTwice = s1 * t2 - t1 * s2;
                // Solving e1 = s1 dP/ds + t1 dP/dt and e2 = s2 dP/ds + t2 dP/dt,
                // each times the texture area.
                Vec3 alongS = t2 * e1 - t1 * e2;
                Vec3 alongT = (-s2) * e1 + s1 * e2;
                float magnitudeS = 0.0f;
                float magnitudeT = 0.0f;
                triangle.flags |= kJoinsAnyGroup;
                if (areaTwice > 0.0f) {
                    triangle.flags |= kOrientationPreserving;
                }
                if (NotZero(areaTwice)) {
                    const float area = std::fabs(areaTwice);
                    const float lengthS = Length(alongS);
                    const float lengthT = Length(alongT);
                    const float sign = (triangle.flags & kOrientationPreserving) != 0 ? 1.0f : -1.0f;
                    if (NotZero(lengthS)) {
                        alongS = (sign / lengthS) * alongS;
                    }
                    if (NotZero(lengthT)) {
                        alongT = (sign / lengthT) * alongT;
                    }
                    magnitudeS = lengthS / area;
                    magnitudeT = lengthT / area;
                    if (NotZero(magnitudeS) && NotZero(magnitudeT)) {
                        triangle.flags &= uint8_t(~kJoinsAnyGroup);
                    }
                }
                derivatives_[t] = { alongS, alongT, magnitudeS, magnitudeT };
            }
        }

        // Both halves of a quad get one texture winding: that of the half with
        // the larger texture area, or of the first half when the second has no
        // usable derivative.
        void MatchQuadOrientations()
        {
            for (size_t t = 0; t + 1 < goodCount_;) {
                Triangle& first = triangles_[t];
                Triangle& second = triangles_[t + 1];
                if (first.face != second.face) {
                    ++t;
                    continue;
                }
                if (((first.flags ^ second.flags) & kOrientationPreserving) != 0) {
                    auto area = [&](const Triangle& triangle) {
                        return std::fabs(TextureAreaTwice(
                            Value(triangle.vertices[0]), Value(triangle.vertices[1]), Value(triangle.vertices[2])));
                    };
                    const bool keepFirst = (second.flags & kJoinsAnyGroup) != 0 || area(first) >= area(second);
                    const Triangle& source = keepFirst ? first : second;
                    Triangle& target = keepFirst ? second : first;
                    target.flags
                        = uint8_t((target.flags & ~kOrientationPreserving) | (source.flags & kOrientationPreserving));
                }
                t += 2;
            }
        }

        // Two good triangles are neighbours across an edge they share with
        // opposite directions. Where more than two share an edge, the edges are
        // taken in triangle order and each unpaired one pairs with the first later
        // unpaired edge running the other way.
        void FindNeighbours()
        {
            neighbours_.assign(goodCount_, { -1, -1, -1 });
            const size_t vertexCount = vertexValues_.size();
            std::vector<int64_t> bucketStart(vertexCount + 1, 0);
            for (size_t t = 0; t < goodCount_; ++t) {
                for (int side = 0; side < 3; ++side) {
                    const Triangle& triangle = triangles_[t];
                    const int64_t low
                        = std::min(triangle.vertices[size_t(side)], triangle.vertices[size_t(CornerAfter(side))]);
                    ++bucketStart[size_t(low) + 1];
                }
            }
            for (size_t v = 0; v < vertexCount; ++v) {
                bucketStart[v + 1] += bucketStart[v];
            }
            std::vector<Edge> edges(goodCount_ * 3);
            {
                std::vector<int64_t> fill(bucketStart.begin(), bucketStart.end() - 1);
                for (size_t t = 0; t < goodCount_; ++t) {
                    const Triangle& triangle = triangles_[t];
                    for (int side = 0; side < 3; ++side) {
                        const int64_t from = triangle.vertices[size_t(side)];
                        const int64_t to = triangle.vertices[size_t(CornerAfter(side))];
                        const int64_t low = std::min(from, to);
                        edges[size_t(fill[size_t(low)]++)]
                            = Edge { std::max(from, to), int64_t(t), uint8_t(side), from < to };
                    }
                }
            }
            for (size_t v = 0; v < vertexCount; ++v) {
                const auto begin = edges.begin() + bucketStart[v];
                const auto end = edges.begin() + bucketStart[v + 1];
                // Filled in triangle order, so equal edges stay in triangle order.
                std::stable_sort(begin, end, [](const Edge& a, const Edge& b) { return a.high < b.high; });
                for (auto run = begin; run != end;) {
                    auto runEnd = run;
                    while (runEnd != end && runEnd->high == run->high) {
                        ++runEnd;
                    }
                    PairEdges(std::span<const Edge>(&*run, size_t(runEnd - run)));
                    run = runEnd;
                }
            }
        }

        // Edges with one pair of vertices, in triangle order. An edge left
        // unpaired when its turn comes takes the first later unpaired edge of the
        // other direction; no earlier one can be unpaired, so one cursor per
        // direction suffices.
        void PairEdges(std::span<const Edge> edges)
        {
            auto paired = [&](const Edge& edge) { return neighbours_[size_t(edge.triangle)][edge.side] >= 0; };
            size_t cursor[2] = { 0, 0 };
            for (size_t i = 0; i < edges.size(); ++i) {
                const Edge& edge = edges[i];
                if (paired(edge)) {
                    continue;
                }
                const bool wanted = !edge.ascending;
                size_t& j = cursor[wanted ? 1 : 0];
                j = std::max(j, i + 1);
                while (j < edges.size() && (edges[j].ascending != wanted || paired(edges[j]))) {
                    ++j;
                }
                if (j < edges.size()) {
                    neighbours_[size_t(edge.triangle)][edge.side] = edges[j].triangle;
                    neighbours_[size_t(edges[j].triangle)][edges[j].side] = edge.triangle;
                }
            }
        }

        // Every corner of a triangle with usable derivatives that no group holds
        // yet starts a group, which spreads around its vertex across shared edges
        // to triangles of the same winding. A triangle without usable derivatives
        // takes the winding of the first group that reaches it.
        void BuildGroups()
        {
            groupOf_.assign(goodCount_, { -1, -1, -1 });
            std::vector<int64_t> pending;
            for (size_t t = 0; t < goodCount_; ++t) {
                for (int corner = 0; corner < 3; ++corner) {
                    const Triangle& triangle = triangles_[t];
                    if ((triangle.flags & kJoinsAnyGroup) != 0 || groupOf_[t][size_t(corner)] >= 0) {
                        continue;
                    }
                    const int64_t group = int64_t(groups_.size());
                    const bool orientation = (triangle.flags & kOrientationPreserving) != 0;
                    const int64_t vertex = triangle.vertices[size_t(corner)];
                    groups_.push_back(Group { vertex, orientation, int64_t(groupMembers_.size()), 0 });
                    groupOf_[t][size_t(corner)] = group;
                    groupMembers_.push_back(int64_t(t));
                    pending.push_back(neighbours_[t][size_t(CornerBefore(corner))]);
                    pending.push_back(neighbours_[t][size_t(corner)]);
                    while (!pending.empty()) {
                        const int64_t next = pending.back();
                        pending.pop_back();
                        if (next >= 0) {
                            JoinGroup(size_t(next), group, vertex, orientation, pending);
                        }
                    }
                    groups_.back().memberCount = int64_t(groupMembers_.size()) - groups_.back().firstMember;
                }
            }
        }

        void JoinGroup(size_t t, int64_t group, int64_t vertex, bool orientation, std::vector<int64_t>& pending)
        {
            Triangle& triangle = triangles_[t];
            const int corner = CornerOf(triangle, vertex);
            std::array<int64_t, 3>& groups = groupOf_[t];
            if (groups[size_t(corner)] >= 0) {
                return;
            }
            if ((triangle.flags & kJoinsAnyGroup) != 0 && groups[0] < 0 && groups[1] < 0 && groups[2] < 0) {
                triangle.flags
                    = uint8_t((triangle.flags & ~kOrientationPreserving) | (orientation ? kOrientationPreserving : 0));
            }
            if (((triangle.flags & kOrientationPreserving) != 0) != orientation) {
                return;
            }
            groups[size_t(corner)] = group;
            groupMembers_.push_back(int64_t(t));
            pending.push_back(neighbours_[t][size_t(CornerBefore(corner))]);
            pending.push_back(neighbours_[t][size_t(corner)]);
        }

        // Neighbours across the two edges at a vertex hold that vertex too.
        static int CornerOf(const Triangle& triangle, int64_t vertex)
        {
            return triangle.vertices[0] == vertex ? 0 : (triangle.vertices[1] == vertex ? 1 : 2);
        }

        // Within a group, each corner averages the triangles whose derivatives lie
        // within the threshold of its own (triangles without usable derivatives
        // and the halves of one quad always count). Equal member sets share one
        // average. A group of more than kLargestPairwiseGroup members is one set.
        void EvaluateGroup(const Group& group)
        {
            const auto first = groupMembers_.begin() + group.firstMember;
            std::sort(first, first + group.memberCount);
            const std::span<const int64_t> members(&*first, size_t(group.memberCount));
            const Vec3 normal = Value(group.vertex).normal;
            memberAlongS_.clear();
            memberAlongT_.clear();
            memberAngles_.clear();
            for (const int64_t t : members) {
                const Triangle& triangle = triangles_[size_t(t)];
                memberAlongS_.push_back(NormalizedIfNotZero(InPlane(derivatives_[size_t(t)].alongS, normal)));
                memberAlongT_.push_back(NormalizedIfNotZero(InPlane(derivatives_[size_t(t)].alongT, normal)));
                memberAngles_.push_back(CornerAngle(triangle, CornerOf(triangle, group.vertex), normal));
            }

            if (members.size() > kLargestPairwiseGroup || AllMembersWithinThreshold(members, normal)) {
                subgroup_.resize(members.size());
                for (size_t k = 0; k < members.size(); ++k) {
                    subgroup_[k] = k;
                }
                const int64_t frame = AddSubgroupFrame(group, members);
                for (const int64_t t : members) {
                    StoreCornerFrame(size_t(t), group, frame);
                }
                return;
            }

            // Distinct member sets found so far, by the hash of their members:
            // each keeps the member whose set it is and its frame. A set is
            // rebuilt to confirm a match rather than stored, since a fan whose
            // tangents turn all the way round has nearly as many sets as
            // members.
            subgroupsByHash_.clear();
            for (size_t k = 0; k < members.size(); ++k) {
                const uint64_t hash = CollectSubgroup(members, k, subgroup_);
                int64_t frame = -1;
                const auto [begin, end] = subgroupsByHash_.equal_range(hash);
                for (auto known = begin; known != end && frame < 0; ++known) {
                    CollectSubgroup(members, known->second.member, otherSubgroup_);
                    if (otherSubgroup_ == subgroup_) {
                        frame = known->second.frame;
                    }
                }
                if (frame < 0) {
                    frame = AddSubgroupFrame(group, members);
                    subgroupsByHash_.emplace(hash, KnownSubgroup { k, frame });
                }
                StoreCornerFrame(size_t(members[k]), group, frame);
            }
        }

        // The members (positions in `members`, ascending) that member k
        // averages with: those without usable derivatives, the other half of
        // its quad, and those whose derivatives both lie within the threshold
        // of its own. Returns a hash of the set.
        uint64_t CollectSubgroup(std::span<const int64_t> members, size_t k, std::vector<size_t>& subgroup) const
        {
            const Triangle& own = triangles_[size_t(members[k])];
            const bool ownAny = (own.flags & kJoinsAnyGroup) != 0;
            subgroup.clear();
            uint64_t hash = 0;
            for (size_t j = 0; j < members.size(); ++j) {
                const Triangle& other = triangles_[size_t(members[j])];
                const bool any = ownAny || (other.flags & kJoinsAnyGroup) != 0;
                if (any || own.face == other.face
                    || (Dot(memberAlongS_[k], memberAlongS_[j]) > thresholdCos_
                        && Dot(memberAlongT_[k], memberAlongT_[j]) > thresholdCos_)) {
                    subgroup.push_back(j);
                    hash = (hash ^ j) * 0x9E3779B97F4A7C15ull;
                }
            }
            return hash;
        }

        // The angle of a triangle's corner, between its two edges projected
        // into the plane of the normal; the weight of the corner's derivatives.
        float CornerAngle(const Triangle& triangle, int corner, Vec3 normal) const
        {
            const Vec3 previous = Position(triangle.vertices[size_t(CornerBefore(corner))]);
            const Vec3 here = Position(triangle.vertices[size_t(corner)]);
            const Vec3 next = Position(triangle.vertices[size_t(CornerAfter(corner))]);
            const Vec3 edgeIn = NormalizedIfNotZero(InPlane(previous - here, normal));
            const Vec3 edgeOut = NormalizedIfNotZero(InPlane(next - here, normal));
            const float cosine = std::clamp(Dot(edgeIn, edgeOut), -1.0f, 1.0f);
            return float(std::acos(double(cosine)));
        }

        // Whether every pair of members passes the threshold, decided without
        // comparing all pairs, so that a fan of very many triangles around one
        // vertex stays cheap. When the tests below cannot tell, the caller
        // compares all pairs.
        bool AllMembersWithinThreshold(std::span<const int64_t> members, Vec3 normal)
        {
            return DirectionsWithinThreshold(memberAlongS_, members, normal)
                && DirectionsWithinThreshold(memberAlongT_, members, normal);
        }

        // Two sufficient tests, each with a margin far above rounding: every
        // direction lies within angle a of the first one (any two then lie
        // within 2a), or the directions lie in the plane of the normal and no
        // two of their angles there are further apart than the threshold.
        // Members without usable derivatives pass with every member anyway.
        bool DirectionsWithinThreshold(
            const std::vector<Vec3>& directions, std::span<const int64_t> members, Vec3 normal)
        {
            usableDirections_.clear();
            for (size_t k = 0; k < members.size(); ++k) {
                if ((triangles_[size_t(members[k])].flags & kJoinsAnyGroup) != 0) {
                    continue;
                }
                const Vec3 direction = directions[k];
                // Only normalised directions have the length the bounds need.
                if (!Finite(direction) || std::fabs(Dot(direction, direction) - 1.0f) > 1e-4f) {
                    return false;
                }
                usableDirections_.push_back(direction);
            }
            if (usableDirections_.size() < 2) {
                return true;
            }
            const Vec3 axis = usableDirections_[0];
            float smallestCos = 1.0f;
            for (const Vec3& direction : usableDirections_) {
                smallestCos = std::min(smallestCos, Dot(axis, direction));
            }
            // cos 2a = 2 cos² a − 1.
            if (smallestCos > 0.0f && 2.0f * smallestCos * smallestCos - 1.0f > thresholdCos_ + 1e-3f) {
                return true;
            }
            return PlanarSpreadWithinThreshold(normal);
        }

        // Directions around a pole or a disc centre turn all the way round: in
        // the plane of the normal, the widest pair is found from the sorted
        // angles, as the angle nearest to the opposite of another.
        bool PlanarSpreadWithinThreshold(Vec3 normal)
        {
            constexpr double kPi = std::numbers::pi;
            constexpr double kMargin = 0.01;
            const double length
                = std::sqrt(double(normal.x) * normal.x + double(normal.y) * normal.y + double(normal.z) * normal.z);
            if (!(length > 0.0) || !std::isfinite(length)) {
                return false;
            }
            const double n[3] = { normal.x / length, normal.y / length, normal.z / length };
            // A unit vector orthogonal to n, from the axis n is least aligned with.
            const int least = std::fabs(n[0]) <= std::fabs(n[1]) ? (std::fabs(n[0]) <= std::fabs(n[2]) ? 0 : 2)
                                                                 : (std::fabs(n[1]) <= std::fabs(n[2]) ? 1 : 2);
            double e1[3] = { 0.0, 0.0, 0.0 };
            e1[least] = 1.0;
            const double along = n[least];
            for (int i = 0; i < 3; ++i) {
                e1[i] -= along * n[i];
            }
            const double e1Length = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
            for (double& value : e1) {
                value /= e1Length;
            }
            const double e2[3]
                = { n[1] * e1[2] - n[2] * e1[1], n[2] * e1[0] - n[0] * e1[2], n[0] * e1[1] - n[1] * e1[0] };

            angles_.clear();
            for (const Vec3& direction : usableDirections_) {
                const double d[3] = { direction.x, direction.y, direction.z };
                if (std::fabs(d[0] * n[0] + d[1] * n[1] + d[2] * n[2]) > 1e-5) {
                    return false;
                }
                angles_.push_back(
                    std::atan2(d[0] * e2[0] + d[1] * e2[1] + d[2] * e2[2], d[0] * e1[0] + d[1] * e1[1] + d[2] * e1[2]));
            }
            const double widest = std::acos(std::clamp(double(thresholdCos_), -1.0, 1.0)) - kMargin;
            if (widest <= 0.0) {
                return false;
            }
            std::sort(angles_.begin(), angles_.end());
            auto circularDistance = [&](double a, double b) {
                const double d = std::fabs(a - b);
                return std::min(d, 2.0 * kPi - d);
            };
            double nearestToOpposite = kPi;
            for (const double angle : angles_) {
                const double opposite = angle > 0.0 ? angle - kPi : angle + kPi;
                const auto after = std::lower_bound(angles_.begin(), angles_.end(), opposite);
                const double next = after == angles_.end() ? angles_.front() : *after;
                const double previous = after == angles_.begin() ? angles_.back() : *(after - 1);
                nearestToOpposite = std::min(
                    { nearestToOpposite, circularDistance(next, opposite), circularDistance(previous, opposite) });
            }
            return kPi - nearestToOpposite <= widest;
        }

        // The corner-angle-weighted average over subgroup_ (positions in
        // `members`) of the members with usable derivatives.
        int64_t AddSubgroupFrame(const Group& group, std::span<const int64_t> members)
        {
            Vec3 sumS { 0.0f, 0.0f, 0.0f };
            Vec3 sumT { 0.0f, 0.0f, 0.0f };
            float sumMagnitudeS = 0.0f;
            float sumMagnitudeT = 0.0f;
            float sumAngle = 0.0f;
            for (const size_t k : subgroup_) {
                const size_t t = size_t(members[k]);
                if ((triangles_[t].flags & kJoinsAnyGroup) != 0) {
                    continue;
                }
                const float angle = memberAngles_[k];
                sumS = sumS + angle * memberAlongS_[k];
                sumT = sumT + angle * memberAlongT_[k];
                sumMagnitudeS = sumMagnitudeS + angle * derivatives_[t].magnitudeS;
                sumMagnitudeT = sumMagnitudeT + angle * derivatives_[t].magnitudeT;
                sumAngle = sumAngle + angle;
            }
            CornerFrame frame { NormalizedIfNotZero(sumS), NormalizedIfNotZero(sumT), sumMagnitudeS, sumMagnitudeT,
                group.orientationPreserving };
            if (sumAngle > 0.0f) {
                frame.magnitudeS /= sumAngle;
                frame.magnitudeT /= sumAngle;
            }
            frames_.push_back(frame);
            return int64_t(frames_.size()) - 1;
        }

        // A quad corner that both halves hold is reached twice and gets the
        // average of the two.
        void StoreCornerFrame(size_t t, const Group& group, int64_t frame)
        {
            const Triangle& triangle = triangles_[t];
            const int corner = CornerOf(triangle, group.vertex);
            int64_t& slot = slotFrames_[size_t(Slot(triangle, corner))];
            if (slot < 0) {
                slot = frame;
                return;
            }
            const CornerFrame a = frames_[size_t(slot)];
            const CornerFrame b = frames_[size_t(frame)];
            CornerFrame average = a;
            // Equal frames stay bit for bit, so that averaging does not split them.
            if (!(a.magnitudeS == b.magnitudeS && a.magnitudeT == b.magnitudeT && Equal(a.tangent, b.tangent)
                    && Equal(a.bitangent, b.bitangent))) {
                average.magnitudeS = 0.5f * (a.magnitudeS + b.magnitudeS);
                average.magnitudeT = 0.5f * (a.magnitudeT + b.magnitudeT);
                average.tangent = NormalizedIfNotZero(a.tangent + b.tangent);
                average.bitangent = NormalizedIfNotZero(a.bitangent + b.bitangent);
            }
            average.orientationPreserving = group.orientationPreserving;
            frames_.push_back(average);
            slot = int64_t(frames_.size()) - 1;
        }

        // A degenerate triangle's corner takes the result of the first good
        // corner with the same vertex (in triangle order), or keeps the fallback.
        // A quad's good half hands its result to the corner only the degenerate
        // half has, from its own corner at the same position.
        void FillDegenerateCorners()
        {
            if (goodCount_ == triangles_.size()) {
                return;
            }
            std::vector<int64_t> firstGoodCorner(vertexValues_.size(), -1);
            for (size_t t = goodCount_; t-- > 0;) {
                for (int corner = 2; corner >= 0; --corner) {
                    firstGoodCorner[size_t(triangles_[t].vertices[size_t(corner)])] = int64_t(t) * 3 + corner;
                }
            }
            for (size_t t = goodCount_; t < triangles_.size(); ++t) {
                const Triangle& triangle = triangles_[t];
                if ((triangle.flags & kQuadHalfDegenerate) != 0) {
                    continue;
                }
                for (int corner = 0; corner < 3; ++corner) {
                    const int64_t source = firstGoodCorner[size_t(triangle.vertices[size_t(corner)])];
                    if (source >= 0) {
                        const Triangle& good = triangles_[size_t(source / 3)];
                        slotFrames_[size_t(Slot(triangle, corner))] = slotFrames_[size_t(Slot(good, int(source % 3)))];
                    }
                }
            }
            for (size_t t = 0; t < goodCount_; ++t) {
                const Triangle& triangle = triangles_[t];
                if ((triangle.flags & kQuadHalfDegenerate) == 0) {
                    continue;
                }
                int missing = 0;
                while (missing == triangle.faceCorners[0] || missing == triangle.faceCorners[1]
                    || missing == triangle.faceCorners[2]) {
                    ++missing;
                }
                const int64_t firstSlot = faceFirstSlot_[size_t(triangle.face)];
                const Vec3 target = Position(MissingQuadVertex(triangle, missing));
                for (int corner = 0; corner < 3; ++corner) {
                    if (Equal(Position(triangle.vertices[size_t(corner)]), target)) {
                        slotFrames_[size_t(firstSlot + missing)] = slotFrames_[size_t(Slot(triangle, corner))];
                        break;
                    }
                }
            }
        }

        // The vertex of a quad's corner that only its degenerate half holds.
        int64_t MissingQuadVertex(const Triangle& goodHalf, int missing) const
        {
            // Degenerate triangles keep their face order.
            const auto degenerate = std::lower_bound(triangles_.begin() + std::ptrdiff_t(goodCount_), triangles_.end(),
                goodHalf.face, [](const Triangle& triangle, int64_t face) { return triangle.face < face; });
            for (int corner = 0; corner < 3; ++corner) {
                if (degenerate->faceCorners[size_t(corner)] == missing) {
                    return degenerate->vertices[size_t(corner)];
                }
            }
            return goodHalf.vertices[0];
        }

        void WriteResults() const
        {
            const size_t faceCount = faceFirstSlot_.size() - 1;
            for (size_t face = 0; face < faceCount; ++face) {
                const int64_t first = faceFirstSlot_[face];
                const int corners = int(faceFirstSlot_[face + 1] - first);
                for (int corner = 0; corner < corners; ++corner) {
                    const int64_t index = slotFrames_[size_t(first + corner)];
                    const CornerFrame& frame = index >= 0 ? frames_[size_t(index)] : kFallbackFrame;
                    const float tangent[3] = { frame.tangent.x, frame.tangent.y, frame.tangent.z };
                    const float bitangent[3] = { frame.bitangent.x, frame.bitangent.y, frame.bitangent.z };
                    if (api_.m_setTSpace != nullptr) {
                        api_.m_setTSpace(&context_, tangent, bitangent, frame.magnitudeS, frame.magnitudeT,
                            frame.orientationPreserving ? 1 : 0, int(face), corner);
                    }
                    if (api_.m_setTSpaceBasic != nullptr) {
                        api_.m_setTSpaceBasic(
                            &context_, tangent, frame.orientationPreserving ? 1.0f : -1.0f, int(face), corner);
                    }
                }
            }
        }

        const SMikkTSpaceContext& context_;
        const SMikkTSpaceInterface& api_;
        const float thresholdCos_;

        // faceFirstSlot_[f] is the result slot of corner 0 of face f; faces that
        // are neither triangles nor quads have no slots.
        std::vector<int64_t> faceFirstSlot_;
        std::vector<CornerValue> vertexValues_;
        struct WeldEntry {
            uint64_t hash;
            int64_t vertex; // -1: empty
        };
        std::vector<WeldEntry> weldTable_;
        // A power of two, at most kMaxRecentWelds.
        static constexpr size_t kMaxRecentWelds = size_t(1) << 14;
        std::vector<WeldEntry> recentWelds_;
        size_t weldedCount_ = 0;
        // Good triangles first (goodCount_ of them), degenerate ones after.
        std::vector<Triangle> triangles_;
        size_t goodCount_ = 0;
        std::vector<Derivatives> derivatives_;
        std::vector<std::array<int64_t, 3>> neighbours_; // across edge c (corner c to c + 1), or -1
        std::vector<std::array<int64_t, 3>> groupOf_; // group of each corner, or -1
        std::vector<Group> groups_;
        std::vector<int64_t> groupMembers_;
        std::vector<CornerFrame> frames_;
        std::vector<int64_t> slotFrames_; // index into frames_, or -1 for the fallback
        // Scratch of EvaluateGroup, per member of the group at hand.
        std::vector<Vec3> memberAlongS_;
        std::vector<Vec3> memberAlongT_;
        std::vector<float> memberAngles_;
        std::vector<Vec3> usableDirections_;
        std::vector<double> angles_;
        std::vector<size_t> subgroup_;
        std::vector<size_t> otherSubgroup_;
        struct KnownSubgroup {
            size_t member;
            int64_t frame;
        };
        std::unordered_multimap<uint64_t, KnownSubgroup> subgroupsByHash_;
    };

} // namespace

tbool genTangSpaceDefault(const SMikkTSpaceContext* context) { return genTangSpace(context, 180.0f); }

tbool genTangSpace(const SMikkTSpaceContext* context, const float angularThreshold)
{
    if (context == nullptr || context->m_pInterface == nullptr) {
        return 0;
    }
    const SMikkTSpaceInterface& api = *context->m_pInterface;
    if (api.m_getNumFaces == nullptr || api.m_getNumVerticesOfFace == nullptr || api.m_getPosition == nullptr
        || api.m_getNormal == nullptr || api.m_getTexCoord == nullptr) {
        return 0;
    }
    const float thresholdCos = float(std::cos(double((angularThreshold * std::numbers::pi_v<float>) / 180.0f)));
    try {
        TangentSpaceBuilder builder(*context, thresholdCos);
        return builder.Run() ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    } catch (const std::length_error&) {
        return 0;
    }
}

} // namespace Orvalo::QRV
