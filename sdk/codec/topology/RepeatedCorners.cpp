// Repeated corners: counting them per meshlet, the rule that picks the ones
// that get a vertex of their own, making those copies, and cutting computed
// meshlets that no rule could fit into the meshlet limit.
#include "codec/topology/RepeatedCorners.h"

#include "codec/values/AttributeVocabulary.h"

#include <algorithm>
#include <utility>

namespace Orvalo::QRV {

namespace {

    constexpr uint32_t kNoTriangle = 0xFFFFFFFFu;

    uint32_t RepeatedCornerCount(const Triangle& t)
    {
        return uint32_t(CornerRepeats(t, 1)) + uint32_t(CornerRepeats(t, 2));
    }

    template <typename TriangleAt> CornerCopies CountCopies(size_t count, TriangleAt triangleAt)
    {
        CornerCopies copies;
        bool everyTriangleRepeats = count > 0;
        uint32_t firstSingle = kNoTriangle;
        uint32_t firstDouble = kNoTriangle;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t repeated = RepeatedCornerCount(triangleAt(i));
            copies.everyCorner += repeated;
            if (repeated == 0)
                everyTriangleRepeats = false;
            else if (repeated == 1 && firstSingle == kNoTriangle)
                firstSingle = uint32_t(i);
            else if (repeated == 2 && firstDouble == kNoTriangle)
                firstDouble = uint32_t(i);
        }
        if (everyTriangleRepeats) {
            // One repeated corner costs one copy, two cost two.
            copies.leadTriangle = firstSingle != kNoTriangle ? firstSingle : firstDouble;
            copies.leadCorners = firstSingle != kNoTriangle ? 1 : 2;
        }
        return copies;
    }

    // Calls copy(position, k) for every corner the rule copies, in copy order.
    template <typename TriangleAt, typename Copy>
    void ForEachCopiedCorner(
        size_t count, TriangleAt triangleAt, const CornerCopies& copies, CornerCopyRule rule, Copy copy)
    {
        if (rule == CornerCopyRule::None || (rule == CornerCopyRule::LeadTriangle && copies.leadCorners == 0))
            return;
        const size_t first = rule == CornerCopyRule::LeadTriangle ? copies.leadTriangle : 0;
        const size_t end = rule == CornerCopyRule::LeadTriangle ? std::min(count, first + 1) : count;
        for (size_t i = first; i < end; ++i) {
            const Triangle t = triangleAt(i);
            for (int k = 1; k < 3; ++k) {
                if (CornerRepeats(t, k))
                    copy(i, k);
            }
        }
    }

    // Each run holds at most this many distinct vertices, so that even two
    // copies keep it within the limit.
    constexpr uint32_t kRunVertexLimit = kMeshletSizeLimit - 2;

    // The triangle list in runs of at most kRunVertexLimit distinct vertices.
    void AppendRuns(const std::vector<uint32_t>& triangleList, std::span<const Triangle> triangles,
        std::vector<std::vector<uint32_t>>& out)
    {
        std::vector<uint32_t> vertices;
        std::vector<uint32_t> run;
        for (uint32_t index : triangleList) {
            const Triangle& t = triangles[index];
            uint32_t added = 0;
            Triangle fresh {};
            for (uint32_t v : t) {
                if (std::find(vertices.begin(), vertices.end(), v) == vertices.end()
                    && std::find(fresh.begin(), fresh.begin() + added, v) == fresh.begin() + added)
                    fresh[added++] = v;
            }
            if (vertices.size() + added > kRunVertexLimit) {
                out.push_back(std::move(run));
                run.clear();
                vertices.clear();
            }
            vertices.insert(vertices.end(), fresh.begin(), fresh.begin() + added);
            run.push_back(index);
        }
        out.push_back(std::move(run));
    }

    // Whether the meshlet's triangles all repeat a vertex and even the lead
    // triangle's copies would take it past the meshlet limit.
    bool NeedsCut(const std::vector<uint32_t>& triangleList, std::span<const Triangle> triangles)
    {
        // Almost every meshlet has a triangle of three distinct vertices first.
        for (uint32_t index : triangleList) {
            if (!RepeatsVertex(triangles[index]))
                return false;
        }
        const CornerCopies copies = CountCornerCopies(triangles, triangleList);
        std::vector<uint32_t> vertices;
        vertices.reserve(triangleList.size() * 3);
        for (uint32_t index : triangleList)
            vertices.insert(vertices.end(), triangles[index].begin(), triangles[index].end());
        std::sort(vertices.begin(), vertices.end());
        const size_t distinct = size_t(std::unique(vertices.begin(), vertices.end()) - vertices.begin());
        return distinct + copies.leadCorners > kMeshletSizeLimit;
    }

} // namespace

CornerCopies CountCornerCopies(std::span<const Triangle> triangles)
{
    return CountCopies(triangles.size(), [&](size_t i) -> const Triangle& { return triangles[i]; });
}

CornerCopies CountCornerCopies(std::span<const Triangle> meshTriangles, std::span<const uint32_t> triangleList)
{
    return CountCopies(
        triangleList.size(), [&](size_t i) -> const Triangle& { return meshTriangles[triangleList[i]]; });
}

uint32_t CopyCount(const CornerCopies& copies, CornerCopyRule rule)
{
    switch (rule) {
    case CornerCopyRule::EveryCorner:
        return copies.everyCorner;
    case CornerCopyRule::LeadTriangle:
        return copies.leadCorners;
    default:
        return 0;
    }
}

CornerCopyRule RuleForNewMeshlet(const CornerCopies& copies, uint32_t vertexCount)
{
    if (copies.leadCorners == 0 || uint64_t(vertexCount) + copies.everyCorner <= kMeshletSizeLimit)
        return CornerCopyRule::EveryCorner;
    return CornerCopyRule::LeadTriangle;
}

bool RuleForRecord(const CornerCopies& copies, uint32_t vertexCount, uint32_t recordVertexCount, CornerCopyRule& rule)
{
    // No count is taken by two rules with different copies: every corner
    // copies more than the lead triangle's whenever another triangle repeats
    // a vertex too.
    for (CornerCopyRule candidate :
        { CornerCopyRule::None, CornerCopyRule::EveryCorner, CornerCopyRule::LeadTriangle }) {
        if (candidate == CornerCopyRule::LeadTriangle && copies.leadCorners == 0)
            continue;
        if (uint64_t(vertexCount) + CopyCount(copies, candidate) == recordVertexCount) {
            rule = candidate;
            return true;
        }
    }
    return false;
}

void CopyCorners(AdjacencyMesh& local, const CornerCopies& copies, CornerCopyRule rule)
{
    std::vector<Triangle>& triangles = local.triangles;
    ForEachCopiedCorner(
        triangles.size(), [&](size_t i) { return triangles[i]; }, copies, rule,
        [&](size_t i, int k) {
            const uint32_t original = triangles[i][size_t(k)];
            const uint32_t copy = uint32_t(local.vertexCount++);
            for (std::vector<uint32_t>& component : local.values)
                component.push_back(component[original]);
            triangles[i][size_t(k)] = copy;
        });
}

void AppendCopiedCorners(std::span<const Triangle> meshTriangles, std::span<const uint32_t> triangleList,
    const CornerCopies& copies, CornerCopyRule rule, std::vector<uint32_t>& vertices)
{
    ForEachCopiedCorner(
        triangleList.size(), [&](size_t i) { return meshTriangles[triangleList[i]]; }, copies, rule,
        [&](size_t i, int k) { vertices.push_back(meshTriangles[triangleList[i]][size_t(k)]); });
}

void CutMeshletsOfRepeatedVertices(std::vector<std::vector<uint32_t>>& partition, std::span<const Triangle> triangles)
{
    std::vector<uint8_t> cut(partition.size(), 0);
    bool any = false;
    for (size_t i = 0; i < partition.size(); ++i) {
        cut[i] = NeedsCut(partition[i], triangles) ? 1 : 0;
        any = any || cut[i] != 0;
    }
    if (!any)
        return;
    std::vector<std::vector<uint32_t>> result;
    result.reserve(partition.size() + 1);
    for (size_t i = 0; i < partition.size(); ++i) {
        if (cut[i] != 0)
            AppendRuns(partition[i], triangles, result);
        else
            result.push_back(std::move(partition[i]));
    }
    partition = std::move(result);
}

} // namespace Orvalo::QRV
