// Smoothing groups by angle as a union-find forest over the triangles. The triangles around one
// edge are compared pair by pair when they are few. When many share an edge, their unit normals
// and the opposite of each (opposite faces agree too) become the points of a k-d tree, and pairs
// of its boxes settle whole blocks of comparisons at once: boxes too far apart for any two of
// their points to agree are passed over, boxes close enough for every two to agree are joined,
// and only boxes in between are split down to single comparisons. Every bound keeps a margin
// for the rounding of the float dot product, so the groups are exactly those of comparing every
// pair.
#include "importer/frames/AngleGroups.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <utility>

namespace AlembicImporter {

namespace {

    // A threshold and a cosine this close to 0 count as equal: faces at right angles still join
    // when the caller asks for a threshold of 0.
    constexpr float kZeroCosine = 1e-6f;

    // Up to this many triangles around an edge are compared pair by pair.
    constexpr size_t kPairwiseRun = 16;

    // Most points in a leaf of the k-d tree; a split leaves at least half as many on each side.
    constexpr uint32_t kLeafPoints = 16;

    // Squared lengths of the normals the tree takes: unit normals as Normalised leaves them,
    // within a few units of rounding of 1, with room to spare.
    constexpr double kLeastUnitLength2 = 0.98;
    constexpr double kMostUnitLength2 = 1.02;

    // At or below this squared length (length 1e-7) a normal, degenerate and left unnormalised,
    // agrees with no normal of length up to sqrt(12): their float dot product stays below
    // 4e-7, under any threshold from 1e-6 on.
    constexpr double kMostShortLength2 = 1e-14;

    // Largest component of a normal whose dot products cannot overflow.
    constexpr float kLargestComponent = 2.0f;

    // |fl(a . b) - a . b| for three float products and two float sums is at most
    // 3u / (1 - 3u) (|a0 b0| + |a1 b1| + |a2 b2|) with u = 2^-24, below 1.8e-7 |a| |b|; the
    // bound adds a margin, and an absolute term for products that underflow.
    constexpr double kDotErrorPerLength2 = 2e-7;
    constexpr double kDotErrorAbsolute = 1e-40;

    // Room for the double rounding of squared distances between points of length about 1.
    constexpr double kDistanceSlack = 1e-12;

    enum class JoinRule {
        kNone, // a threshold of 1 or more, or NaN: no two faces agree
        kAll, // a threshold below 1e-6: every two faces with finite normals agree
        kByAngle, // in between: the cosine decides
    };

    JoinRule RuleFor(float threshold)
    {
        if (!(threshold < 1.0f)) {
            return JoinRule::kNone;
        }
        return threshold < kZeroCosine ? JoinRule::kAll : JoinRule::kByAngle;
    }

    bool HasNaN(const Imath::V3f& normal)
    {
        return std::isnan(normal.x) || std::isnan(normal.y) || std::isnan(normal.z);
    }

    // Finite with components small enough that no dot product with another such normal
    // overflows.
    bool IsBounded(const Imath::V3f& normal)
    {
        return std::fabs(normal.x) <= kLargestComponent && std::fabs(normal.y) <= kLargestComponent
            && std::fabs(normal.z) <= kLargestComponent;
    }

    double Length2(const Imath::V3f& normal)
    {
        const double x = normal.x;
        const double y = normal.y;
        const double z = normal.z;
        return x * x + y * y + z * z;
    }

    // Union-find over the triangles, in the caller's array of group ids. A set's root is its
    // lowest triangle (a parent is never above its child), so the groups can be numbered in one
    // pass in place.
    class TriangleSets {
    public:
        TriangleSets(std::vector<uint32_t>& parent, size_t count)
            : m_parent(parent)
        {
            m_parent.resize(count);
            for (size_t t = 0; t < count; ++t) {
                m_parent[t] = static_cast<uint32_t>(t);
            }
        }

        uint32_t Find(uint32_t t)
        {
            while (m_parent[t] != t) {
                m_parent[t] = m_parent[m_parent[t]];
                t = m_parent[t];
            }
            return t;
        }

        bool Together(uint32_t a, uint32_t b) { return Find(a) == Find(b); }

        void Join(uint32_t a, uint32_t b)
        {
            a = Find(a);
            b = Find(b);
            if (a < b) {
                m_parent[b] = a;
            } else if (b < a) {
                m_parent[a] = b;
            }
        }

        // Replaces every parent by its group id, 0, 1, 2 ... in the order of each set's lowest
        // triangle. Walking upwards, t's parent is its root or a triangle of its set below it,
        // which already holds the group id.
        void NumberGroups()
        {
            uint32_t next = 0;
            for (size_t t = 0; t < m_parent.size(); ++t) {
                m_parent[t] = m_parent[t] == t ? next++ : m_parent[m_parent[t]];
            }
        }

    private:
        std::vector<uint32_t>& m_parent;
    };

    // The joins among the triangles around one edge.
    class EdgeJoiner {
    public:
        EdgeJoiner(const std::vector<Imath::V3f>& normals, float threshold, TriangleSets& sets, size_t longestRun)
            : m_normals(normals)
            , m_threshold(threshold)
            , m_rule(RuleFor(threshold))
            , m_sets(sets)
        {
            if (m_rule == JoinRule::kByAngle && longestRun > kPairwiseRun) {
                m_units.reserve(longestRun);
                m_points.reserve(2 * longestRun);
                // A leaf holds at least kLeafPoints / 2 points, or is the only node.
                m_nodes.reserve(2 * 2 * longestRun / (kLeafPoints / 2) + 1);
            }
        }

        // The triangles of one edge, as (edge key, triangle) entries.
        void Join(std::span<const std::pair<uint64_t, uint32_t>> run)
        {
            if (run.size() < 2 || m_rule == JoinRule::kNone) {
                return;
            }
            if (m_rule == JoinRule::kByAngle && run.size() <= kPairwiseRun) {
                for (size_t i = 0; i < run.size(); ++i) {
                    for (size_t j = i + 1; j < run.size(); ++j) {
                        Compare(run[i].second, run[j].second);
                    }
                }
                return;
            }
            m_units.clear();
            uint32_t anchor = 0;
            bool anchored = false;
            for (size_t i = 0; i < run.size(); ++i) {
                const uint32_t t = run[i].second;
                const Imath::V3f& normal = m_normals[t];
                // A NaN makes the cosine NaN, which agrees with nothing.
                if (HasNaN(normal)) {
                    continue;
                }
                if (!IsBounded(normal)) {
                    CompareWithAll(t, run);
                } else if (m_rule == JoinRule::kAll) {
                    // The cosine of two such normals is a number in [0, 1], which a threshold below
                    // 1e-6 always passes.
                    if (anchored) {
                        m_sets.Join(anchor, t);
                    } else {
                        anchor = t;
                        anchored = true;
                    }
                } else {
                    const double length2 = Length2(normal);
                    if (length2 >= kLeastUnitLength2 && length2 <= kMostUnitLength2) {
                        m_units.push_back(t);
                    } else if (length2 > kMostShortLength2) {
                        CompareWithAll(t, run);
                    }
                }
            }
            if (m_units.size() > 1) {
                JoinUnits();
            }
        }

    private:
        struct Node {
            float low[3];
            float high[3];
            uint32_t begin; // points [begin, end) of m_points
            uint32_t end;
            uint32_t children; // the first of two adjacent children; 0 for a leaf
            bool together; // all its triangles in one set; once true, stays true
        };

        void Compare(uint32_t a, uint32_t b)
        {
            if (a != b && !m_sets.Together(a, b) && FacesAgree(m_normals[a], m_normals[b], m_threshold)) {
                m_sets.Join(a, b);
            }
        }

        void CompareWithAll(uint32_t t, std::span<const std::pair<uint64_t, uint32_t>> run)
        {
            for (const auto& entry : run) {
                Compare(t, entry.second);
            }
        }

        // Point p is the normal of unit p / 2, negated when p is odd.
        uint32_t TriangleOf(uint32_t point) const { return m_units[point >> 1]; }
        float Coordinate(uint32_t point, int axis) const
        {
            const float value = m_normals[TriangleOf(point)][axis];
            return (point & 1) != 0 ? -value : value;
        }

        void JoinUnits()
        {
            double least = kMostUnitLength2;
            double most = kLeastUnitLength2;
            for (const uint32_t t : m_units) {
                const double length2 = Length2(m_normals[t]);
                least = std::min(least, length2);
                most = std::max(most, length2);
            }
            // For points a and b, a . b = (|a|^2 + |b|^2 - |a - b|^2) / 2. The float product of a
            // pair surely passes the threshold t when (least - |a - b|^2 / 2) - error > t, and
            // surely fails when (most - |a - b|^2 / 2) + error < t.
            const double error = kDotErrorPerLength2 * most + kDotErrorAbsolute;
            m_joinBelow2 = 2.0 * (least - double(m_threshold) - error) - kDistanceSlack;
            m_apartAbove2 = 2.0 * (most - double(m_threshold) + error) + kDistanceSlack;

            m_points.clear();
            for (uint32_t p = 0; p < 2 * m_units.size(); ++p) {
                m_points.push_back(p);
            }
            m_nodes.clear();
            m_nodes.push_back(Node {});
            Build(0, 0, static_cast<uint32_t>(m_points.size()));
            JoinWithin(0);
        }

        void Build(uint32_t index, uint32_t begin, uint32_t end)
        {
            Node node {};
            node.begin = begin;
            node.end = end;
            for (int axis = 0; axis < 3; ++axis) {
                node.low[axis] = Coordinate(m_points[begin], axis);
                node.high[axis] = node.low[axis];
            }
            for (uint32_t i = begin + 1; i < end; ++i) {
                for (int axis = 0; axis < 3; ++axis) {
                    const float value = Coordinate(m_points[i], axis);
                    node.low[axis] = std::min(node.low[axis], value);
                    node.high[axis] = std::max(node.high[axis], value);
                }
            }
            if (end - begin > kLeafPoints) {
                int axis = 0;
                for (int other = 1; other < 3; ++other) {
                    if (node.high[other] - node.low[other] > node.high[axis] - node.low[axis]) {
                        axis = other;
                    }
                }
                const uint32_t middle = begin + (end - begin) / 2;
                std::nth_element(m_points.begin() + begin, m_points.begin() + middle, m_points.begin() + end,
                    [&](uint32_t p, uint32_t q) { return Coordinate(p, axis) < Coordinate(q, axis); });
                node.children = static_cast<uint32_t>(m_nodes.size());
                m_nodes.push_back(Node {});
                m_nodes.push_back(Node {});
                Build(node.children, begin, middle);
                Build(node.children + 1, middle, end);
            }
            m_nodes[index] = node;
        }

        static double LeastDistance2(const Node& a, const Node& b)
        {
            double sum = 0.0;
            for (int axis = 0; axis < 3; ++axis) {
                const double gap = std::max(
                    { 0.0, double(a.low[axis]) - double(b.high[axis]), double(b.low[axis]) - double(a.high[axis]) });
                sum += gap * gap;
            }
            return sum;
        }

        static double MostDistance2(const Node& a, const Node& b)
        {
            double sum = 0.0;
            for (int axis = 0; axis < 3; ++axis) {
                const double span
                    = std::max(double(a.high[axis]) - double(b.low[axis]), double(b.high[axis]) - double(a.low[axis]));
                sum += span * span;
            }
            return sum;
        }

        // Every triangle of the node into one set: its pairs all agree.
        void JoinAllOf(uint32_t index, uint32_t into)
        {
            const Node& node = m_nodes[index];
            for (uint32_t i = node.begin; i < node.end; ++i) {
                m_sets.Join(into, TriangleOf(m_points[i]));
            }
        }

        // All joins among the points of one node.
        void JoinWithin(uint32_t index)
        {
            const Node node = m_nodes[index];
            if (MostDistance2(node, node) < m_joinBelow2) {
                JoinAllOf(index, TriangleOf(m_points[node.begin]));
                m_nodes[index].together = true;
                return;
            }
            if (node.children == 0) {
                for (uint32_t i = node.begin; i < node.end; ++i) {
                    for (uint32_t j = i + 1; j < node.end; ++j) {
                        Compare(TriangleOf(m_points[i]), TriangleOf(m_points[j]));
                    }
                }
                const uint32_t first = TriangleOf(m_points[node.begin]);
                bool together = true;
                for (uint32_t i = node.begin + 1; i < node.end && together; ++i) {
                    together = m_sets.Together(first, TriangleOf(m_points[i]));
                }
                m_nodes[index].together = together;
                return;
            }
            JoinWithin(node.children);
            JoinWithin(node.children + 1);
            JoinBetween(node.children, node.children + 1, false, false);
            const Node& low = m_nodes[node.children];
            const Node& high = m_nodes[node.children + 1];
            m_nodes[index].together = low.together && high.together
                && m_sets.Together(TriangleOf(m_points[low.begin]), TriangleOf(m_points[high.begin]));
        }

        // All joins between the points of two disjoint nodes; aTogether and bTogether say that an
        // enclosing node is known to be in one set.
        void JoinBetween(uint32_t a, uint32_t b, bool aTogether, bool bTogether)
        {
            const Node nodeA = m_nodes[a];
            const Node nodeB = m_nodes[b];
            if (LeastDistance2(nodeA, nodeB) > m_apartAbove2) {
                return;
            }
            aTogether = aTogether || nodeA.together;
            bTogether = bTogether || nodeB.together;
            const uint32_t firstA = TriangleOf(m_points[nodeA.begin]);
            const uint32_t firstB = TriangleOf(m_points[nodeB.begin]);
            if (aTogether && bTogether && m_sets.Together(firstA, firstB)) {
                return;
            }
            if (MostDistance2(nodeA, nodeB) < m_joinBelow2) {
                // Every point of each agrees with every point of the other.
                if (aTogether) {
                    m_sets.Join(firstA, firstB);
                } else {
                    JoinAllOf(a, firstB);
                }
                if (!bTogether) {
                    JoinAllOf(b, firstA);
                }
                m_nodes[a].together = true;
                m_nodes[b].together = true;
                return;
            }
            if (nodeA.children == 0 && nodeB.children == 0) {
                for (uint32_t i = nodeA.begin; i < nodeA.end; ++i) {
                    for (uint32_t j = nodeB.begin; j < nodeB.end; ++j) {
                        Compare(TriangleOf(m_points[i]), TriangleOf(m_points[j]));
                    }
                }
                return;
            }
            // Split the node with more points (one that is not a leaf).
            const bool splitA
                = nodeB.children == 0 || (nodeA.children != 0 && nodeA.end - nodeA.begin >= nodeB.end - nodeB.begin);
            if (splitA) {
                JoinBetween(nodeA.children, b, aTogether, bTogether);
                JoinBetween(nodeA.children + 1, b, aTogether, bTogether);
            } else {
                JoinBetween(a, nodeB.children, aTogether, bTogether);
                JoinBetween(a, nodeB.children + 1, aTogether, bTogether);
            }
        }

        const std::vector<Imath::V3f>& m_normals;
        const float m_threshold;
        const JoinRule m_rule;
        TriangleSets& m_sets;
        // The tree of the edge at hand: its unit triangles, its points and its nodes (node 0 the
        // root); scratch kept from edge to edge.
        std::vector<uint32_t> m_units;
        std::vector<uint32_t> m_points;
        std::vector<Node> m_nodes;
        // Squared distances below which two points surely agree and above which they surely
        // do not.
        double m_joinBelow2 = 0.0;
        double m_apartAbove2 = 0.0;
    };

} // namespace

bool FacesAgree(const Imath::V3f& first, const Imath::V3f& second, float threshold)
{
    // Opposite faces agree too: the absolute value of the cosine.
    const float cosine = std::clamp(std::fabs(first.dot(second)), 0.0f, 1.0f);
    return cosine > threshold || (std::fabs(threshold) < kZeroCosine && cosine < kZeroCosine);
}

void GroupFacesByAngle(const std::vector<uint32_t>& indices, const std::vector<Imath::V3f>& normals, float threshold,
    std::vector<uint32_t>& groups)
{
    const size_t triangles = indices.size() / 3;
    const size_t edges = triangles * 3;
    // Every edge keyed by its unordered vertex pair, sorted so that the triangles sharing an
    // edge form one run.
    std::vector<std::pair<uint64_t, uint32_t>> sorted(edges);
    for (size_t e = 0; e < edges; ++e) {
        const uint32_t a = indices[e];
        const uint32_t b = indices[e - e % 3 + (e % 3 + 1) % 3];
        const uint64_t key = (uint64_t { std::min(a, b) } << 32) | std::max(a, b);
        sorted[e] = { key, static_cast<uint32_t>(e / 3) };
    }
    std::sort(sorted.begin(), sorted.end());
    size_t longestRun = 0;
    for (size_t begin = 0; begin < edges;) {
        size_t end = begin + 1;
        while (end < edges && sorted[end].first == sorted[begin].first) {
            ++end;
        }
        longestRun = std::max(longestRun, end - begin);
        begin = end;
    }

    TriangleSets sets(groups, triangles);
    EdgeJoiner joiner(normals, threshold, sets, longestRun);
    for (size_t begin = 0; begin < edges;) {
        size_t end = begin + 1;
        while (end < edges && sorted[end].first == sorted[begin].first) {
            ++end;
        }
        joiner.Join(std::span(sorted).subspan(begin, end - begin));
        begin = end;
    }
    sets.NumberGroups();
}

} // namespace AlembicImporter
