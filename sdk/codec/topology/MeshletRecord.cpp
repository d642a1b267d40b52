// Meshlet records: reordering values into strip order, parallelogram and
// previous-vertex prediction, and records that reuse another's topology.
#include "codec/topology/MeshletRecord.h"

#include "codec/entropy/BitPacking.h"

#include <cassert>
#include <utility>

namespace Orvalo::QRV {

namespace {

    // Whether values, numbering and triangles cover exactly the record's
    // vertices, so that reordering and prediction stay inside every array.
    bool NumberingFitsValues(const MeshletRecord& record)
    {
        const uint32_t vertexCount = record.vertexCount;
        // Sizes are compared first because FinishMeshletRecord and ComputePredictionTerms index
        // these arrays by vertex with no further bounds checks.
        if (record.localIndex.size() != vertexCount || record.firstTriangle.size() != vertexCount)
            return false;
        for (const std::vector<uint32_t>& component : record.values) {
            if (component.size() != vertexCount)
                return false;
        }
        // Prediction reads the triangle before each vertex's first triangle and
        // that triangle's bits.
        const uint32_t triangleCount = record.triangleCount;
        // Triangle 0 has no restart or flip bit, so n triangles need n - 1 bits, rounded up to
        // whole words: 33 triangles give 63 / 32 = 1 word, 34 give 2, and 0 give 0.
        const size_t bitWords = (size_t(triangleCount) + 30) / 32;
        if (record.triangles.size() != triangleCount || record.restartBits.size() < bitWords
            || record.flipBits.size() < bitWords)
            return false;
        for (uint32_t t : record.firstTriangle) {
            if (t >= triangleCount)
                return false;
        }
        for (const Triangle& triangle : record.triangles) {
            if (triangle[0] >= vertexCount || triangle[1] >= vertexCount || triangle[2] >= vertexCount)
                return false;
        }
        // localIndex must be a permutation, or a reordered value would be lost.
        std::vector<bool> seen(vertexCount, false);
        // With exactly vertexCount entries, being in range and free of repeats is enough to prove
        // that each id occurs once. An unnumbered vertex (-1) fails here too.
        for (int32_t id : record.localIndex) {
            if (id < 0 || uint32_t(id) >= vertexCount || seen[size_t(id)])
                return false;
            seen[size_t(id)] = true;
        }
        return true;
    }

} // namespace

// Applies the same rule as ComputePredictionTerms, one vertex at a time; the two must change
// together or residuals no longer match the predictions.
uint32_t PredictVertexValue(const MeshletRecord& record, std::span<const uint32_t> values, uint32_t index)
{
    if (index == 0)
        return 0;
    if (record.predictFromPreviousVertex)
        return values[index - 1];
    const uint32_t t = record.firstTriangle[index];
    // Triangle 0 is tested first, since t - 1 would wrap. A triangle that begins a strip shares no
    // strip edge, so its new vertices fall back to the previous vertex.
    if (t == 0 || TestBit(record.restartBits, t - 1))
        return values[index - 1];
    // Vertex `index` is the c of continuing triangle t: complete the
    // parallelogram over the edge t shares with the triangle before it.
    const Triangle& p = record.triangles[t - 1];
    assert(p[0] < index && p[1] < index && p[2] < index);
    // The shared edge is (b, c) with the flip bit and (a, c) without it; the corner left over is
    // subtracted. For values a = 10, b = 14, c = 13 the prediction is 17 with the bit and 9
    // without.
    if (TestBit(record.flipBits, t - 1))
        return values[p[1]] + values[p[2]] - values[p[0]];
    return values[p[0]] + values[p[2]] - values[p[1]];
}

void ComputePredictionTerms(const MeshletRecord& record, std::vector<PredictionTerms>& terms)
{
    const uint32_t vertexCount = record.vertexCount;
    terms.resize(vertexCount);
    for (uint32_t j = 1; j < vertexCount; ++j) {
        PredictionTerms& term = terms[j];
        // This default stays in place for previous-vertex mode and strip starts; x[0] cancels out,
        // so ComputeResiduals needs no branch.
        term = { j - 1, 0, 0 };
        if (record.predictFromPreviousVertex)
            continue;
        const uint32_t t = record.firstTriangle[j];
        if (t == 0 || TestBit(record.restartBits, t - 1))
            continue;
        // Vertex j is the c of continuing triangle t, as in PredictVertexValue.
        const Triangle& p = record.triangles[t - 1];
        assert(p[0] < j && p[1] < j && p[2] < j);
        if (TestBit(record.flipBits, t - 1))
            term = { p[1], p[2], p[0] };
        else
            term = { p[0], p[2], p[1] };
    }
}

void ComputeResiduals(
    std::span<const PredictionTerms> terms, std::span<const uint32_t> values, std::span<uint32_t> residuals)
{
    if (values.empty())
        return;
    residuals[0] = ZigZagEncode(int32_t(values[0]));
    for (size_t j = 1; j < values.size(); ++j) {
        const PredictionTerms& term = terms[j];
        const uint32_t prediction = values[term.a] + values[term.b] - values[term.c];
        // The unsigned difference wraps and is then read as signed: value 5 with prediction 7
        // gives -2, coded as 3.
        residuals[j] = ZigZagEncode(int32_t(values[j] - prediction));
    }
}

// Call this once per set of values, as a second call would permute them again. On failure it
// returns before touching values or residuals.
void FinishMeshletRecord(MeshletRecord& record)
{
    if (!NumberingFitsValues(record)) {
        record.stripFailed = true;
        return;
    }
    const uint32_t vertexCount = record.vertexCount;
    std::vector<PredictionTerms> terms;
    // The terms depend only on topology, so one pass serves all components.
    ComputePredictionTerms(record, terms);
    record.residuals.assign(record.values.size(), std::vector<uint32_t>(vertexCount, 0));
    std::vector<uint32_t> reordered(vertexCount);
    for (size_t c = 0; c < record.values.size(); ++c) {
        std::vector<uint32_t>& component = record.values[c];
        // With localIndex {2, 0, 1}, the values {10, 20, 30} become {20, 30, 10}.
        for (uint32_t j = 0; j < vertexCount; ++j)
            reordered[size_t(record.localIndex[j])] = component[j];
        // The swap leaves the old array as scratch for the next component; it has the same length,
        // and the permutation overwrites every entry.
        component.swap(reordered);
        // Must follow the swap, because the terms hold record-local ids.
        ComputeResiduals(terms, component, record.residuals[c]);
    }
}

MeshletRecord CopyMeshletRecord(const MeshletRecord& base, std::vector<std::vector<uint32_t>>&& values)
{
    MeshletRecord record;
    record.predictFromPreviousVertex = base.predictFromPreviousVertex;
    record.newVertexBits = base.newVertexBits;
    record.restartBits = base.restartBits;
    record.flipBits = base.flipBits;
    record.stripRefs = base.stripRefs;
    record.localIndex = base.localIndex;
    record.firstTriangle = base.firstTriangle;
    record.triangles = base.triangles;
    record.triangleCount = base.triangleCount;
    record.vertexCount = base.vertexCount;
    record.slotBitCount = base.slotBitCount;
    record.newVertexBitCount = base.newVertexBitCount;
    record.vertexCounter = base.vertexCounter;
    record.part = base.part;
    record.positionComponentCount = base.positionComponentCount;
    // Read before the move below, which empties the source.
    record.componentCount = uint32_t(values.size());
    record.values = std::move(values);
    FinishMeshletRecord(record);
    return record;
}

} // namespace Orvalo::QRV
