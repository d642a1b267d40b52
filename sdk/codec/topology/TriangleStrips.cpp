// Strip walk and vertex numbering: follows the selected links of a meshlet as
// chains, cuts them into strips where a continuation cannot share prev's edge,
// and numbers the vertices in the order the strips' slots introduce them.
#include "codec/topology/TriangleStrips.h"

#include "codec/entropy/BitPacking.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Orvalo::QRV {

namespace {

    constexpr uint32_t kNoTriangle = 0xFFFFFFFFu;

    // Position (0 to 2) of the first corner that is not on the edge {lo, hi}, or
    // `none` when every corner is (a degenerate triangle).
    uint32_t FirstCornerOffEdge(const Triangle& t, uint32_t lo, uint32_t hi, uint32_t none)
    {
        for (uint32_t k = 0; k < 3; ++k) {
            if (t[k] != lo && t[k] != hi)
                return k;
        }
        return none;
    }

    Triangle RotateToFront(const Triangle& t, uint32_t k) { return { t[k], t[(k + 1) % 3], t[(k + 2) % 3] }; }

    bool HasThreeVertices(const Triangle& t) { return t[0] != t[1] && t[1] != t[2] && t[2] != t[0]; }

    // The strips of a meshlet, one after the other: strip s is triangles[s == 0
    // ? 0 : ends[s - 1]] up to triangles[ends[s]]. Both arrays have room for
    // every triangle of the meshlet.
    struct Strips {
        Triangle* triangles;
        uint32_t* ends;
        uint32_t triangleCount = 0;
        uint32_t stripCount = 0;

        void Append(const Triangle& t) { triangles[triangleCount++] = t; }
        void Close() { ends[stripCount++] = triangleCount; }
        uint32_t Begin(uint32_t s) const { return s == 0 ? 0 : ends[s - 1]; }
    };

    // The stream takes the first three slots of a meshlet as three new
    // vertices, so the first strip must begin with a triangle of three distinct
    // vertices. When it does not, the strip part from the first such triangle
    // on is moved to the front (as a strip of its own), into `into`. False when
    // every triangle repeats a vertex: such a meshlet cannot be stored.
    bool LeadWithThreeVertices(Strips& strips, Strips& into)
    {
        if (HasThreeVertices(strips.triangles[0]))
            return true;
        const uint32_t found
            = uint32_t(std::find_if(strips.triangles, strips.triangles + strips.triangleCount, HasThreeVertices)
                - strips.triangles);
        if (found == strips.triangleCount)
            return false;
        // The strip holding it.
        const uint32_t s
            = uint32_t(std::upper_bound(strips.ends, strips.ends + strips.stripCount, found) - strips.ends);
        const uint32_t begin = strips.Begin(s);
        auto append = [&](uint32_t first, uint32_t last) {
            for (uint32_t i = first; i < last; ++i)
                into.Append(strips.triangles[i]);
            into.Close();
        };
        append(found, strips.ends[s]);
        for (uint32_t r = 0; r < s; ++r)
            append(strips.Begin(r), strips.ends[r]);
        if (found > begin)
            append(begin, found);
        for (uint32_t r = s + 1; r < strips.stripCount; ++r)
            append(strips.Begin(r), strips.ends[r]);
        std::swap(strips, into);
        return true;
    }

    class StripWalk {
    public:
        StripWalk(const AdjacencyMesh& adjacency, StripScratch& scratch)
            : m_adjacency(adjacency)
            , m_scratch(scratch)
            , m_triangleCount(uint32_t(adjacency.triangles.size()))
        {
            // Whether each neighbour entry is a selected link, looked up once:
            // both walk phases ask for every entry of a triangle.
            const size_t entries = adjacency.neighbourLinks.size();
            scratch.selected.resize(entries);
            for (size_t k = 0; k < entries; ++k)
                scratch.selected[k] = adjacency.links[adjacency.neighbourLinks[k]].flag != 0 ? 1 : 0;
        }

        // False when the selected links are not chains and loops
        // (PairOddVertices never leaves them so).
        bool Run(Strips& strips)
        {
            uint8_t* visited = m_scratch.visited.data();
            std::fill_n(visited, m_triangleCount, uint8_t(0));
            // chain[2k] is a triangle, chain[2k + 1] the link it was reached over.
            uint32_t* chain = m_scratch.chain.data();
            const uint32_t* neighbourList = m_adjacency.neighbourList.data();
            const uint32_t* neighbourLinks = m_adjacency.neighbourLinks.data();
            uint32_t collected = 0;
            for (uint32_t a = 0; a < m_triangleCount; ++a) {
                if (visited[a] != 0)
                    continue;
                // Phase one: walk to an end of the chain, or once round a loop.
                uint32_t current = a;
                uint32_t previous = kNoTriangle;
                // Selected links of degree at most 2 reach an end or `a` within
                // T steps; more means the flags do not form chains and loops.
                uint32_t stepsLeft = m_triangleCount;
                for (;;) {
                    const uint32_t entry = Next(current, previous);
                    const uint32_t next = entry == kNoTriangle ? kNoTriangle : neighbourList[entry];
                    if (next == kNoTriangle || next == a)
                        break;
                    if (stepsLeft-- == 0)
                        return false;
                    previous = current;
                    current = next;
                }
                // Phase two: collect from there; a loop is cut open where it ended.
                uint32_t length = 0;
                previous = kNoTriangle;
                uint32_t arrivedOver = kNoTriangle;
                while (current != kNoTriangle && visited[current] == 0) {
                    visited[current] = 1;
                    chain[2 * length] = current;
                    chain[2 * length + 1] = arrivedOver;
                    ++length;
                    const uint32_t entry = Next(current, previous);
                    previous = current;
                    current = entry == kNoTriangle ? kNoTriangle : neighbourList[entry];
                    arrivedOver = entry == kNoTriangle ? kNoTriangle : neighbourLinks[entry];
                }
                // An end already collected means the links branch (degree above 2).
                if (length == 0)
                    return false;
                CutIntoStrips(chain, length, strips);
                collected += length;
            }
            return collected == m_triangleCount;
        }

    private:
        // The neighbour entry of the first neighbour over a selected link other
        // than the one we came from.
        uint32_t Next(uint32_t current, uint32_t previous) const
        {
            const uint8_t* selected = m_scratch.selected.data();
            const uint32_t end = m_adjacency.neighbourStart[current + 1];
            for (uint32_t k = m_adjacency.neighbourStart[current]; k < end; ++k) {
                if (selected[k] != 0 && m_adjacency.neighbourList[k] != previous)
                    return k;
            }
            return kNoTriangle;
        }

        void CutIntoStrips(const uint32_t* chain, uint32_t length, Strips& strips) const
        {
            const Triangle* triangles = m_adjacency.triangles.data();
            if (length == 1) {
                strips.Append(triangles[chain[0]]);
                strips.Close();
                return;
            }
            for (uint32_t i = 1; i < length; ++i) {
                const DualEdge& link = m_adjacency.links[chain[2 * i + 1]];
                const uint32_t lo = link.lowVertex;
                const uint32_t hi = link.highVertex;
                if (i == 1) {
                    // The shared edge becomes the first triangle's (b, c).
                    const Triangle& first = triangles[chain[0]];
                    strips.Append(RotateToFront(first, FirstCornerOffEdge(first, lo, hi, 0)));
                }
                // The corner off the shared edge becomes c. A degenerate triangle
                // keeps its stored rotation; the test below then decides.
                const Triangle& t = triangles[chain[2 * i]];
                const Triangle placed = RotateToFront(t, (FirstCornerOffEdge(t, lo, hi, 2) + 1) % 3);
                const Triangle& prev = strips.triangles[strips.triangleCount - 1];
                const bool continues
                    = (placed[0] == prev[2] && placed[1] == prev[1]) || (placed[0] == prev[0] && placed[1] == prev[2]);
                // Only where three or more triangles meet at prev's (a, b).
                if (!continues)
                    strips.Close();
                strips.Append(placed);
            }
            strips.Close();
        }

        const AdjacencyMesh& m_adjacency;
        StripScratch& m_scratch;
        const uint32_t m_triangleCount;
    };

} // namespace

MeshletRecord BuildMeshletTopology(
    const AdjacencyMesh& adjacency, bool predictFromPreviousVertex, StripScratch& scratch)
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
    if (!fits) {
        record.stripFailed = true;
        return record;
    }
    scratch.visited.resize(triangleCount);
    scratch.chain.resize(2 * size_t(triangleCount));
    scratch.stripTriangles.resize(triangleCount);
    scratch.stripEnds.resize(triangleCount);
    scratch.reordered.resize(triangleCount);
    scratch.reorderedEnds.resize(triangleCount);
    Strips strips { scratch.stripTriangles.data(), scratch.stripEnds.data() };
    Strips spare { scratch.reordered.data(), scratch.reorderedEnds.data() };
    if (!StripWalk(adjacency, scratch).Run(strips) || !LeadWithThreeVertices(strips, spare)) {
        record.stripFailed = true;
        return record;
    }

    const uint32_t stripCount = strips.stripCount;
    record.triangleCount = triangleCount;
    record.vertexCount = vertexCount;
    record.componentCount = componentCount;
    // Every triangle after the first of a strip takes one slot, every later
    // strip's first triangle three: T + 2S - 3, at least 0 since S >= 1.
    record.slotBitCount = triangleCount + 2 * stripCount - 3;
    record.firstTriangle.assign(vertexCount, 0);
    record.newVertexBits.assign(WordsForBits(record.slotBitCount), 0);
    record.restartBits.assign((triangleCount + 30) / 32, 0);
    record.flipBits.assign((triangleCount + 30) / 32, 0);
    record.triangles.resize(triangleCount);
    record.localIndex.assign(vertexCount, -1);
    const size_t slots = size_t(triangleCount) + 2 * size_t(stripCount);
    record.stripRefs.reserve(slots > vertexCount ? slots - vertexCount : 0);

    uint32_t i = 0;
    uint32_t stripEnd = 0;
    size_t nextStrip = 0;
    for (uint32_t position = 0; position < triangleCount; ++position) {
        const Triangle& t = strips.triangles[position];
        bool restart = position == stripEnd;
        if (restart)
            stripEnd = strips.ends[nextStrip++];
        bool flip = false;
        if (!restart) {
            const Triangle& prev = strips.triangles[position - 1];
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
    record.part = adjacency.triangleParts[0];
    // Vertices no triangle uses would keep no record-local id.
    if (record.vertexCounter != vertexCount)
        record.stripFailed = true;
    return record;
}

MeshletRecord BuildMeshletRecord(const AdjacencyMesh& adjacency, bool predictFromPreviousVertex)
{
    StripScratch scratch;
    MeshletRecord record = BuildMeshletTopology(adjacency, predictFromPreviousVertex, scratch);
    if (record.stripFailed)
        return record;
    record.values = adjacency.values;
    FinishMeshletRecord(record);
    return record;
}

} // namespace Orvalo::QRV
