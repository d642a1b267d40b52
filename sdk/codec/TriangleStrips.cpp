// Strip walk and vertex numbering: follows the selected links of a meshlet as
// chains, cuts them into strips where a continuation cannot share prev's edge,
// and numbers the vertices in the order the strips' slots introduce them.
#include "codec/TriangleStrips.h"

#include "codec/BitPacking.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace Orvalo::QRV {

namespace {

    constexpr uint32_t kNoTriangle = 0xFFFFFFFFu;

    using Strip = std::vector<Triangle>;

    // Position (0 to 2) of the first corner that is not on the edge {lo, hi}, or
    // none when every corner is (a degenerate triangle).
    std::optional<uint32_t> FirstCornerOffEdge(const Triangle& t, uint32_t lo, uint32_t hi)
    {
        for (uint32_t k = 0; k < 3; ++k) {
            if (t[k] != lo && t[k] != hi)
                return k;
        }
        return std::nullopt;
    }

    Triangle RotateToFront(const Triangle& t, uint32_t k) { return { t[k], t[(k + 1) % 3], t[(k + 2) % 3] }; }

    bool HasThreeVertices(const Triangle& t) { return t[0] != t[1] && t[1] != t[2] && t[2] != t[0]; }

    // The stream takes the first three slots of a meshlet as three new
    // vertices, so the first strip must begin with a triangle of three distinct
    // vertices. When it does not, the strip part from the first such triangle
    // on is moved to the front (as a strip of its own). False when every
    // triangle repeats a vertex: such a meshlet cannot be stored.
    bool LeadWithThreeVertices(std::vector<Strip>& strips)
    {
        if (HasThreeVertices(strips[0][0]))
            return true;
        for (size_t s = 0; s < strips.size(); ++s) {
            Strip& strip = strips[s];
            auto found = std::find_if(strip.begin(), strip.end(), HasThreeVertices);
            if (found == strip.end())
                continue;
            Strip lead(found, strip.end());
            strip.erase(found, strip.end());
            if (strip.empty())
                strips.erase(strips.begin() + std::ptrdiff_t(s));
            strips.insert(strips.begin(), std::move(lead));
            return true;
        }
        return false;
    }

    class StripWalk {
    public:
        explicit StripWalk(const AdjacencyMesh& adjacency)
            : m_adjacency(adjacency)
            , m_triangleCount(uint32_t(adjacency.triangles.size()))
        {
            // Whether each neighbour entry is a selected link, looked up once:
            // both walk phases ask for every entry of a triangle.
            m_selected.reserve(adjacency.neighbourList.size());
            for (uint32_t link : adjacency.neighbourLinks)
                m_selected.push_back(adjacency.links[link].flag != 0 ? 1 : 0);
        }

        // False when a path step has no DualEdge or the selected links are not
        // chains and loops (PairOddVertices never leaves them so).
        bool Run(std::vector<Strip>& strips)
        {
            std::vector<bool> visited(m_triangleCount, false);
            std::vector<uint32_t> path;
            size_t collected = 0;
            for (uint32_t a = 0; a < m_triangleCount; ++a) {
                if (visited[a])
                    continue;
                // Phase one: walk to an end of the chain, or once round a loop.
                uint32_t current = a;
                uint32_t previous = kNoTriangle;
                // Selected links of degree at most 2 reach an end or `a` within
                // T steps; more means the flags do not form chains and loops.
                uint32_t stepsLeft = m_triangleCount;
                for (;;) {
                    const uint32_t next = Next(current, previous);
                    if (next == kNoTriangle || next == a)
                        break;
                    if (stepsLeft-- == 0)
                        return false;
                    previous = current;
                    current = next;
                }
                // Phase two: collect from there; a loop is cut open where it ended.
                path.clear();
                previous = kNoTriangle;
                while (current != kNoTriangle && !visited[current]) {
                    visited[current] = true;
                    path.push_back(current);
                    const uint32_t next = Next(current, previous);
                    previous = current;
                    current = next;
                }
                // An end already collected means the links branch (degree above 2).
                if (path.empty() || !CutIntoStrips(path, strips))
                    return false;
                collected += path.size();
            }
            return collected == m_triangleCount;
        }

    private:
        // First neighbour over a selected link other than the one we came from.
        uint32_t Next(uint32_t current, uint32_t previous) const
        {
            for (uint32_t k = m_adjacency.neighbourStart[current]; k < m_adjacency.neighbourStart[current + 1]; ++k) {
                const uint32_t e = m_adjacency.neighbourList[k];
                if (e != previous && m_selected[k] != 0)
                    return e;
            }
            return kNoTriangle;
        }

        const DualEdge* FindLink(uint32_t x, uint32_t y) const { return FindDualEdge(m_adjacency, x, y); }

        bool CutIntoStrips(const std::vector<uint32_t>& path, std::vector<Strip>& strips) const
        {
            const std::vector<Triangle>& triangles = m_adjacency.triangles;
            if (path.size() == 1) {
                strips.push_back({ triangles[path[0]] });
                return true;
            }
            Strip strip;
            for (size_t i = 1; i < path.size(); ++i) {
                const DualEdge* link = FindLink(path[i - 1], path[i]);
                if (link == nullptr)
                    return false;
                const uint32_t lo = link->lowVertex;
                const uint32_t hi = link->highVertex;
                if (i == 1) {
                    // The shared edge becomes the first triangle's (b, c).
                    const Triangle& first = triangles[path[0]];
                    strip.push_back(RotateToFront(first, FirstCornerOffEdge(first, lo, hi).value_or(0)));
                }
                // The corner off the shared edge becomes c. A degenerate triangle
                // keeps its stored rotation; the test below then decides.
                const Triangle& t = triangles[path[i]];
                const Triangle placed = RotateToFront(t, (FirstCornerOffEdge(t, lo, hi).value_or(2) + 1) % 3);
                const Triangle& prev = strip.back();
                const bool continues
                    = (placed[0] == prev[2] && placed[1] == prev[1]) || (placed[0] == prev[0] && placed[1] == prev[2]);
                if (!continues) {
                    // Only where three or more triangles meet at prev's (a, b).
                    strips.push_back(std::move(strip));
                    strip.clear();
                }
                strip.push_back(placed);
            }
            strips.push_back(std::move(strip));
            return true;
        }

        const AdjacencyMesh& m_adjacency;
        const uint32_t m_triangleCount;
        // Per neighbour entry, as neighbourList.
        std::vector<uint8_t> m_selected;
    };

} // namespace

MeshletRecord BuildMeshletRecord(const AdjacencyMesh& adjacency, bool predictFromPreviousVertex)
{
    MeshletRecord record;
    record.predictFromPreviousVertex = predictFromPreviousVertex;

    const uint32_t triangleCount = uint32_t(adjacency.triangles.size());
    const uint32_t componentCount = uint32_t(adjacency.values.size());
    const uint32_t vertexCount = adjacency.values.empty() ? 0 : uint32_t(adjacency.values[0].size());
    // An empty meshlet has no first three slots; ids beyond the value arrays
    // or missing neighbour lists, links and parts would be read out of bounds.
    bool fits = triangleCount > 0 && adjacency.neighbourStart.size() == size_t(triangleCount) + 1
        && adjacency.neighbourLinks.size() == adjacency.neighbourList.size() && !adjacency.triangleParts.empty();
    for (const Triangle& t : adjacency.triangles)
        fits = fits && t[0] < vertexCount && t[1] < vertexCount && t[2] < vertexCount;
    for (const std::vector<uint32_t>& component : adjacency.values)
        fits = fits && component.size() == vertexCount;
    std::vector<Strip> strips;
    if (!fits || !StripWalk(adjacency).Run(strips) || !LeadWithThreeVertices(strips)) {
        record.stripFailed = true;
        return record;
    }

    const uint32_t stripCount = uint32_t(strips.size());
    record.triangleCount = triangleCount;
    record.vertexCount = vertexCount;
    record.componentCount = componentCount;
    // Every triangle after the first of a strip takes one slot, every later
    // strip's first triangle three: T + 2S - 3, at least 0 since S >= 1.
    record.slotBitCount = triangleCount + 2 * stripCount - 3;
    record.firstTriangle.assign(vertexCount, 0);
    record.values = adjacency.values;
    record.newVertexBits.assign(WordsForBits(record.slotBitCount), 0);
    record.restartBits.assign((triangleCount + 30) / 32, 0);
    record.flipBits.assign((triangleCount + 30) / 32, 0);
    record.triangles.resize(triangleCount);
    record.localIndex.assign(vertexCount, -1);

    uint32_t i = 0;
    for (const Strip& strip : strips) {
        for (size_t j = 0; j < strip.size(); ++j) {
            const Triangle& t = strip[j];
            bool restart = true;
            bool flip = false;
            if (j > 0) {
                const Triangle& prev = strip[j - 1];
                restart = false;
                if (t[0] == prev[2] && t[1] == prev[1]) {
                    flip = true;
                } else if (!(t[0] == prev[0] && t[1] == prev[2])) {
                    record.stripFailed = true;
                    return record;
                }
            }
            const uint32_t firstSlot = restart ? 0 : 2;
            for (uint32_t slot = firstSlot; slot < 3; ++slot) {
                const uint32_t v = t[slot];
                const int32_t r = record.localIndex[v];
                if (record.vertexCounter >= 3) {
                    SetBitInWords(record.newVertexBits, record.newVertexBitCount, r == -1);
                    ++record.newVertexBitCount;
                }
                if (r == -1) {
                    record.firstTriangle[record.vertexCounter] = i;
                    record.localIndex[v] = int32_t(record.vertexCounter);
                    ++record.vertexCounter;
                } else {
                    record.stripRefs.push_back(uint32_t(r));
                }
            }
            if (i > 0) {
                SetBitInWords(record.flipBits, i - 1, flip);
                SetBitInWords(record.restartBits, i - 1, restart);
            }
            record.triangles[i] = { uint32_t(record.localIndex[t[0]]), uint32_t(record.localIndex[t[1]]),
                uint32_t(record.localIndex[t[2]]) };
            ++i;
        }
    }
    record.part = adjacency.triangleParts[0];
    // Vertices no triangle uses would keep no record-local id.
    if (record.vertexCounter != vertexCount) {
        record.stripFailed = true;
        return record;
    }
    FinishMeshletRecord(record);
    return record;
}

} // namespace Orvalo::QRV
