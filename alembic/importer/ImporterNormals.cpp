// Face normals, smooth vertex normals and normals smoothed by angle within groups.
#include "importer/ImporterNormals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace AlembicImporter {

namespace {

    // Below this length a normal stays as computed rather than being divided by almost nothing.
    constexpr float kMinNormalLength = 1e-8f;
    // A threshold and a cosine this close to 0 count as equal: faces at right angles still join
    // when the caller asks for a threshold of 0.
    constexpr float kZeroCosine = 1e-6f;

    Imath::V3f Normalised(const Imath::V3f& sum)
    {
        // Imath's length rescales tiny vectors, so it does not underflow to 0.
        const float length = sum.length();
        return length > kMinNormalLength ? sum / length : sum;
    }

    // The face normal of triangle t, or zero when an index lies past the positions (which the
    // readers rule out; the test keeps a broken invariant from reading out of bounds).
    Imath::V3f FaceNormal(const std::vector<Imath::V3f>& positions, const std::vector<uint32_t>& indices, size_t t)
    {
        const uint32_t a = indices[3 * t];
        const uint32_t b = indices[3 * t + 1];
        const uint32_t c = indices[3 * t + 2];
        if (a >= positions.size() || b >= positions.size() || c >= positions.size()) {
            return Imath::V3f(0.0f, 0.0f, 0.0f);
        }
        return TriangleNormal(positions[c], positions[b], positions[a]);
    }

    std::vector<Imath::V3f> FaceNormals(const MeshSample& sample)
    {
        const size_t triangles = sample.indices.size() / 3;
        std::vector<Imath::V3f> normals(triangles);
        for (size_t t = 0; t < triangles; ++t) {
            normals[t] = FaceNormal(sample.positions, sample.indices, t);
        }
        return normals;
    }

    bool FacesAgree(const Imath::V3f& first, const Imath::V3f& second, float threshold)
    {
        // Opposite faces agree too: the absolute value of the cosine.
        const float cosine = std::clamp(std::fabs(first.dot(second)), 0.0f, 1.0f);
        return cosine > threshold || (std::fabs(threshold) < kZeroCosine && cosine < kZeroCosine);
    }

    // The triangles that share each edge: edges sorted by their unordered vertex pair into runs
    // of one key, so that the neighbours over edge e of triangle t are the other triangles of
    // the run holding e.
    class EdgeNeighbours {
    public:
        explicit EdgeNeighbours(const std::vector<uint32_t>& indices)
        {
            const size_t edges = indices.size() / 3 * 3;
            std::vector<std::pair<uint64_t, uint32_t>> sorted(edges); // (edge key, edge number 3t + e)
            for (size_t e = 0; e < edges; ++e) {
                const size_t first = e - e % 3;
                const uint32_t a = indices[e];
                const uint32_t b = indices[first + (e % 3 + 1) % 3];
                const uint64_t key = (uint64_t { std::min(a, b) } << 32) | std::max(a, b);
                sorted[e] = { key, static_cast<uint32_t>(e) };
            }
            std::sort(sorted.begin(), sorted.end());
            m_triangles.resize(edges);
            m_runOfEdge.resize(edges);
            m_liveEnd.resize(edges);
            for (size_t begin = 0; begin < edges;) {
                size_t end = begin + 1;
                while (end < edges && sorted[end].first == sorted[begin].first) {
                    ++end;
                }
                for (size_t i = begin; i < end; ++i) {
                    m_triangles[i] = sorted[i].second / 3;
                    m_runOfEdge[sorted[i].second] = static_cast<uint32_t>(begin);
                }
                m_liveEnd[begin] = static_cast<uint32_t>(end);
                begin = end;
            }
        }

        // Calls visit(w) for every triangle w not yet reached that shares an edge with t, which
        // must be reached itself; visit may mark w reached. Reached triangles leave the runs as
        // they are met, so an edge that k triangles share costs k steps in all, not k per triangle.
        template <class Visit> void ForEachUnreached(size_t t, const std::vector<uint8_t>& reached, Visit&& visit)
        {
            for (size_t e = 3 * t; e < 3 * t + 3; ++e) {
                const uint32_t begin = m_runOfEdge[e];
                uint32_t kept = begin;
                for (uint32_t i = begin; i < m_liveEnd[begin]; ++i) {
                    const uint32_t w = m_triangles[i];
                    if (reached[w]) {
                        continue;
                    }
                    visit(w);
                    if (!reached[w]) {
                        m_triangles[kept++] = w;
                    }
                }
                m_liveEnd[begin] = kept;
            }
        }

    private:
        std::vector<uint32_t> m_triangles; // per sorted edge, its triangle; runs of one key
        std::vector<uint32_t> m_runOfEdge; // per edge 3t + e, where its run begins
        std::vector<uint32_t> m_liveEnd; // per run, at its first entry: the end of its unreached triangles
    };

} // namespace

Imath::V3f TriangleNormal(const Imath::V3f& p, const Imath::V3f& q, const Imath::V3f& r)
{
    return Normalised((p - q).cross(p - r));
}

void ComputeFlatNormals(MeshSample& sample)
{
    const size_t triangles = sample.indices.size() / 3;
    sample.normals.assign(sample.indices.size(), Imath::V3f(0.0f, 0.0f, 0.0f));
    for (size_t t = 0; t < triangles; ++t) {
        const uint32_t a = sample.indices[3 * t];
        const uint32_t b = sample.indices[3 * t + 1];
        const uint32_t c = sample.indices[3 * t + 2];
        if (a >= sample.positions.size() || b >= sample.positions.size() || c >= sample.positions.size()) {
            continue;
        }
        const Imath::V3f& pa = sample.positions[a];
        const Imath::V3f normal = Normalised((sample.positions[c] - pa).cross(sample.positions[b] - pa));
        sample.normals[3 * t] = normal;
        sample.normals[3 * t + 1] = normal;
        sample.normals[3 * t + 2] = normal;
    }
}

void ComputeVertexNormals(MeshSample& sample)
{
    std::vector<Imath::V3f> sums(sample.positions.size(), Imath::V3f(0.0f, 0.0f, 0.0f));
    const size_t triangles = sample.indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const Imath::V3f normal = FaceNormal(sample.positions, sample.indices, t);
        for (size_t k = 3 * t; k < 3 * t + 3; ++k) {
            if (sample.indices[k] < sums.size()) {
                sums[sample.indices[k]] += normal;
            }
        }
    }
    for (Imath::V3f& sum : sums) {
        sum = Normalised(sum);
    }
    sample.normals.resize(sample.indices.size());
    for (size_t k = 0; k < sample.indices.size(); ++k) {
        const uint32_t vertex = sample.indices[k];
        sample.normals[k] = vertex < sums.size() ? sums[vertex] : Imath::V3f(0.0f, 0.0f, 0.0f);
    }
}

void SmoothNormalsByAngle(FrameAssembly& assembly, float threshold)
{
    const size_t triangles = assembly.indices.size() / 3;
    const std::vector<Imath::V3f> normals = FaceNormals(assembly);
    EdgeNeighbours neighbours(assembly.indices);
    assembly.smoothingGroups.assign(triangles, 0);
    // A triangle is marked when it is pushed, so it is pushed once: marking it only when it is
    // popped would let each of k triangles sharing one edge push all the others, k^2 entries.
    // A group is the set its start reaches, whatever the order, so the groups are the same.
    std::vector<uint8_t> reached(triangles, 0);
    std::vector<uint32_t> stack;
    uint32_t group = 0;
    for (size_t start = 0; start < triangles; ++start) {
        if (reached[start]) {
            continue;
        }
        reached[start] = 1;
        stack.push_back(static_cast<uint32_t>(start));
        while (!stack.empty()) {
            const uint32_t u = stack.back();
            stack.pop_back();
            assembly.smoothingGroups[u] = group;
            neighbours.ForEachUnreached(u, reached, [&](uint32_t w) {
                if (FacesAgree(normals[u], normals[w], threshold)) {
                    reached[w] = 1;
                    stack.push_back(w);
                }
            });
        }
        ++group;
    }
}

void SmoothNormalsPerGroup(FrameAssembly& assembly)
{
    const size_t corners = assembly.indices.size() / 3 * 3;
    const std::vector<Imath::V3f> normals = FaceNormals(assembly);
    // Corners sorted by (group, vertex), each key's corners in corner order, so every sum adds
    // its face normals in triangle order.
    std::vector<std::pair<uint64_t, uint32_t>> keyed(corners);
    for (size_t c = 0; c < corners; ++c) {
        const uint32_t group = c / 3 < assembly.smoothingGroups.size() ? assembly.smoothingGroups[c / 3] : 0;
        keyed[c] = { (uint64_t { group } << 32) | assembly.indices[c], static_cast<uint32_t>(c) };
    }
    std::sort(keyed.begin(), keyed.end());
    assembly.normals.resize(assembly.indices.size());
    for (size_t begin = 0; begin < corners;) {
        size_t end = begin;
        Imath::V3f sum(0.0f, 0.0f, 0.0f);
        while (end < corners && keyed[end].first == keyed[begin].first) {
            sum += normals[keyed[end].second / 3];
            ++end;
        }
        const Imath::V3f normal = Normalised(sum);
        for (size_t i = begin; i < end; ++i) {
            assembly.normals[keyed[i].second] = normal;
        }
        begin = end;
    }
}

} // namespace AlembicImporter
