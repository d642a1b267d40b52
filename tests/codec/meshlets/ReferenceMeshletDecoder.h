// The meshlet decoder as first written, one general symbol read at a time
// and one pass per step: the reference the fast decoder must match bit for
// bit, on sound and on damaged streams alike.
#pragma once

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/RunCodes.h"
#include "codec/entropy/StreamSymbolDecoder.h"
#include "codec/meshlets/MeshletDecoder.h"
#include "codec/meshlets/MeshletLayout.h"
#include "codec/values/Octahedral.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace Orvalo::QRV::Testing {

using Encoding::ComponentStreams;
using Encoding::TopologyStreams;

// Working buffers for one meshlet. ReferenceDecodeMeshlet creates a fresh set per call, so nothing
// carries over between meshlets, while values and decoded are reused from one component to the
// next.
struct ReferenceScratch {
    std::vector<uint32_t> flipBits;
    std::vector<uint32_t> restartBits;
    std::vector<uint32_t> newVertexBits;
    std::vector<uint32_t> stripRefs;
    std::vector<uint32_t> triangles;
    // For each local vertex, the triangle that introduced it; the prediction step uses this to
    // find the triangle before.
    std::vector<uint32_t> firstTriangle;
    std::vector<uint32_t> predictionRefs;
    std::vector<uint32_t> values;
    std::vector<uint32_t> decoded;
};

// The stride counts 32-bit words, not bytes: with stride 3, vertex 2 lands six words after the
// pointer. Copying the bits lets one function serve float and int outputs.
inline void WriteValue(const ComponentOutput& output, uint64_t vertex, uint32_t bits)
{
    uint32_t* target = static_cast<uint32_t*>(output.pointer) + vertex * output.stride;
    std::memcpy(target, &bits, sizeof(bits));
}

// Joins 12-bit symbols with the lowest part first: symbols 5 and 1 give 5 + 4096 = 4101. parts may
// be at most 3, since a fourth would shift by 36; of the third symbol only the low 8 bits fit.
inline uint32_t ReferenceValue(const ComponentStreams& streams, uint32_t& position, uint32_t parts)
{
    uint32_t length = 0;
    uint32_t value = 0;
    for (uint32_t i = 0; i < parts; ++i)
        value |= Encoding::ReadComponentSymbol(streams, position, ComponentStreams::kValueTable, length) << (12 * i);
    return value;
}

// Fills values from index 1 on, because the caller has already read the first value. The array
// needs room for three entries past vertexCount.
inline void ReferenceComponentValues(
    const ComponentStreams& streams, uint32_t& position, bool raw, bool wide, uint32_t vertexCount, uint32_t* values)
{
    // Raw components carry no run codes: each value is a plain pair of symbols, 24 bits in all.
    if (raw) {
        for (uint32_t i = 1; i < vertexCount; ++i)
            values[i] = ReferenceValue(streams, position, 2);
        return;
    }
    uint32_t length = 0;
    uint32_t i = 1;
    // Each branch advances i by at least one, so the loop ends whatever symbols a damaged stream
    // yields.
    while (i < vertexCount) {
        const uint32_t code = Encoding::ReadComponentSymbol(streams, position, ComponentStreams::kRunCodeTable, length);
        if ((code & 3u) == Encoding::kRunCodeQuadTag) {
            // Four values of two bits each, lowest first: a payload of 228 gives 0, 1, 2, 3. A
            // quad read at the last vertex writes three entries too many, which the slack in
            // values absorbs.
            for (uint32_t k = 0; k < 4; ++k)
                values[i + k] = (code >> (2 + 2 * k)) & 3u;
            i += 4;
        } else if ((code & 3u) == Encoding::kRunCodePairTag) {
            // Two values of five bits each, 0 to 31: a payload of 291 gives 3 and then 9.
            values[i] = (code >> 2) & 31u;
            values[i + 1] = (code >> 7) & 31u;
            i += 2;
        } else {
            uint32_t value = code >> 1;
            // The escape value means the number did not fit in the code and follows as full
            // symbols, three when wide and two otherwise.
            if (value == Encoding::kRunCodeEscapeValue)
                value = ReferenceValue(streams, position, wide ? 3 : 2);
            values[i++] = value;
        }
    }
}

// Borrowed pointers into a mesh and a dequantisation span; both must outlive the source.
struct ComponentSource {
    const ComponentStreams* streams = nullptr;
    uint32_t startBit = 0;
    const ComponentDequant* dequant = nullptr;
};

inline bool FindComponentSource(const OrvaloMesh& mesh, uint32_t component, uint32_t meshlet,
    std::span<const ComponentDequant> dequant, ComponentSource& source)
{
    // The size checks come before componentStartBits[component] is indexed. A negative mapping
    // cast to unsigned, such as -2 becoming 4294967294, is also refused here.
    if (component >= mesh.componentStreams.size() || component >= mesh.componentStartBits.size()
        || component >= dequant.size() || meshlet >= mesh.componentStartBits[component].size())
        return false;
    source.streams = &mesh.componentStreams[component];
    source.startBit = mesh.componentStartBits[component][meshlet];
    source.dequant = &dequant[component];
    // Symbol reads need every lookup table at full size, so a shorter set counts as no source. The
    // product is formed in 64 bits.
    return source.streams->lookupTables.size()
        >= uint64_t(ComponentStreams::kTableCount) * Encoding::kHuffmanLookupSize;
}

constexpr uint32_t kIntDataType = 1;

// Decodes one meshlet into the caller's triangle and component arrays. It returns false as soon as
// the input does not hold together; triangles and earlier components may already have been written
// by then, so outputs are meaningful only on true.
inline bool ReferenceDecodeMeshlet(const OrvaloMesh& base, uint32_t meshlet, uint32_t firstTriangle,
    uint32_t firstVertex, const DynamicMeshletSource* dynamic, std::span<const ComponentDequant> baseDequant,
    std::span<const ComponentDequant> dynamicDequant, uint32_t* triangles, std::span<const ComponentOutput> outputs,
    int32_t row)
{
    ReferenceScratch scratch;
    const TopologyStreams& topology = base.topology;
    if (meshlet >= base.topologyStartBits.size())
        return false;

    // Header.
    uint32_t position = base.topologyStartBits[meshlet];
    uint32_t length = 0;
    const uint32_t newVertexBitCount
        = Encoding::ReadTopologySymbol(topology, position, TopologyStreams::kHeaderTable, length);
    const uint32_t referenceCount
        = Encoding::ReadTopologySymbol(topology, position, TopologyStreams::kHeaderTable, length);
    const uint32_t triangleCount
        = Encoding::ReadTopologySymbol(topology, position, TopologyStreams::kHeaderTable, length);
    const uint32_t vertexCount
        = Encoding::ReadTopologySymbol(topology, position, TopologyStreams::kHeaderTable, length);
    const uint64_t componentMask = MeshletComponentMask(base, meshlet);
    // Header symbols are 12-bit, so T, V, E and R are below 4096 and every
    // scratch size below fits easily; the ranges are summed in 64 bits.
    if (triangleCount == 0 || vertexCount == 0 || uint64_t(firstTriangle) + triangleCount > base.triangleCount
        || uint64_t(firstVertex) + vertexCount > base.vertexCount)
        return false;

    // Strip bitsets: one flip and one restart bit per triangle after the
    // first, one new-vertex bit per slot after the first three.
    const uint64_t stripBytes = (uint64_t(triangleCount) + 6) / 8;
    if (!Encoding::ReadTopologyBytes(topology, position, TopologyStreams::kFlipTable, stripBytes, scratch.flipBits)
        || !Encoding::ReadTopologyBytes(
            topology, position, TopologyStreams::kRestartTable, stripBytes, scratch.restartBits)
        || !Encoding::ReadTopologyBytes(topology, position, TopologyStreams::kNewVertexTable,
            (uint64_t(newVertexBitCount) + 7) / 8, scratch.newVertexBits))
        return false;

    // Strip references, delta-coded.
    scratch.stripRefs.resize(referenceCount);
    // References accumulate from 0, so decoded deltas 5 and -2 give 5 and 3. A damaged sum may
    // wrap; it is range-checked only when the strip walk uses it.
    uint32_t reference = 0;
    for (uint32_t i = 0; i < referenceCount; ++i) {
        const uint32_t delta
            = Encoding::ReadTopologySymbol(topology, position, TopologyStreams::kStripReferenceTable, length);
        reference += uint32_t(ZigZagDecode(delta));
        scratch.stripRefs[i] = reference;
    }

    // Strip walk: every slot either introduces the next local vertex or
    // repeats one through the next strip reference.
    scratch.triangles.resize(size_t(triangleCount) * 3);
    scratch.firstTriangle.assign(vertexCount, 0);
    uint32_t slot = 0;
    uint32_t introduced = 0;
    // Shares slot and introduced with the walk. Slots that are not new are repeats, so slot -
    // introduced is the index of the next reference: at slot 5 with four vertices introduced it is
    // reference 1.
    auto resolveSlot = [&](uint32_t triangle, uint32_t& vertex) {
        bool isNew = slot < 3;
        if (!isNew) {
            const uint32_t bit = slot - 3;
            if (bit / 32 >= scratch.newVertexBits.size())
                return false;
            isNew = TestBit(scratch.newVertexBits, bit);
        }
        if (isNew) {
            if (introduced >= vertexCount)
                return false;
            scratch.firstTriangle[introduced] = triangle;
            vertex = introduced++;
        } else {
            const uint32_t referenceIndex = slot - introduced;
            // Only vertices already introduced may be repeated, which keeps each triangle corner
            // below vertexCount.
            if (referenceIndex >= referenceCount || scratch.stripRefs[referenceIndex] >= introduced)
                return false;
            vertex = scratch.stripRefs[referenceIndex];
        }
        ++slot;
        return true;
    };
    uint32_t a = 0, b = 0, c = 0;
    for (uint32_t k = 0; k < triangleCount; ++k) {
        // Bit k - 1 belongs to triangle k. The first triangle starts a strip without a bit, and
        // testing k == 0 first avoids index -1.
        if (k == 0 || TestBit(scratch.restartBits, k - 1)) {
            if (!resolveSlot(k, a) || !resolveSlot(k, b) || !resolveSlot(k, c))
                return false;
        } else {
            uint32_t n = 0;
            if (!resolveSlot(k, n))
                return false;
            // The new triangle keeps one edge of the previous one. After (0, 1, 2), a next vertex
            // 3 gives (0, 2, 3) without a flip and (2, 1, 3) with it. c is replaced last because
            // both cases still need its old value.
            if (TestBit(scratch.flipBits, k - 1)) {
                a = c; // (c, b, n)
            } else {
                b = c; // (a, c, n)
            }
            c = n;
        }
        scratch.triangles[size_t(k) * 3 + 0] = a;
        scratch.triangles[size_t(k) * 3 + 1] = b;
        scratch.triangles[size_t(k) * 3 + 2] = c;
    }

    // Prediction references (p, q, r): d[p] + d[q] - d[r], index V naming the
    // constant 0. A parallelogram completes the previous triangle across the
    // edge the introducing triangle shares with it.
    const bool previousVertex = base.predictFromPreviousVertex;
    if (!previousVertex) {
        scratch.predictionRefs.resize(size_t(vertexCount) * 3);
        for (uint32_t u = 0; u < vertexCount; ++u) {
            uint32_t* refs = &scratch.predictionRefs[size_t(u) * 3];
            const uint32_t t = scratch.firstTriangle[u];
            if (u == 0) {
                // The first vertex has nothing to predict from, so its prediction is 0 + 0 - 0 and
                // its residual is the value itself.
                refs[0] = refs[1] = refs[2] = vertexCount;
            } else if (t == 0 || TestBit(scratch.restartBits, t - 1)) {
                // At a strip start there is no previous triangle to extend, so the prediction is
                // simply the vertex before.
                refs[0] = u - 1;
                refs[1] = refs[2] = vertexCount;
            } else {
                const uint32_t* prev = &scratch.triangles[size_t(t - 1) * 3];
                // The first two references are the shared edge and the third is the corner
                // opposite. For a previous triangle (0, 1, 2) without a flip this is d[0] + d[2] -
                // d[1]; values 10, 14 and 16 there predict 12.
                if (TestBit(scratch.flipBits, t - 1)) {
                    refs[0] = prev[1], refs[1] = prev[2], refs[2] = prev[0];
                } else {
                    refs[0] = prev[0], refs[1] = prev[2], refs[2] = prev[1];
                }
                for (int i = 0; i < 3; ++i)
                    refs[i] = std::min(refs[i], vertexCount);
            }
        }
    }

    // Null skips the index output. Otherwise local ids are shifted by firstVertex to number
    // vertices across the whole mesh.
    if (triangles != nullptr) {
        uint32_t* target = triangles + uint64_t(firstTriangle) * 3;
        for (size_t i = 0; i < size_t(triangleCount) * 3; ++i)
            target[i] = firstVertex + scratch.triangles[i];
    }

    // Four spare entries take the overshoot of the last run code, and the extra entry of decoded
    // is the constant 0 at index V.
    scratch.values.resize(size_t(vertexCount) + 4);
    scratch.decoded.resize(size_t(vertexCount) + 1);
    for (uint32_t component = 0; component < base.componentCount; ++component) {
        // A component without an output is skipped entirely. That is possible because each one has
        // its own streams and start bit, so later components do not depend on it having been read.
        if (component >= outputs.size() || outputs[component].pointer == nullptr)
            continue;
        const ComponentOutput& output = outputs[component];
        // A clear bit means the meshlet has no data for this component, and its vertices get zero
        // bits. Mask bits repeat every 64 components, so component 65 uses bit 1.
        if (((componentMask >> (component % 64)) & 1u) == 0) {
            for (uint32_t u = 0; u < vertexCount; ++u)
                WriteValue(output, uint64_t(firstVertex) + u, 0u);
            continue;
        }
        if (component >= base.componentDataTypes.size())
            return false;

        ComponentSource source;
        int32_t mapped = -1;
        // A mapping other than -1 takes the component from the dynamic mesh, with that mesh's own
        // meshlet number and dequantisation. Unmapped components and those past the end of the
        // mapping use the base mesh.
        if (dynamic != nullptr && component < dynamic->mapping.size())
            mapped = dynamic->mapping[component];
        const bool found = mapped != -1
            ? FindComponentSource(*dynamic->mesh, uint32_t(mapped), dynamic->meshlet, dynamicDequant, source)
            : FindComponentSource(base, component, meshlet, baseDequant, source);
        if (!found)
            return false;
        const ComponentStreams& streams = *source.streams;
        const ComponentDequant& dequant = *source.dequant;

        // First value: three symbols when wide; otherwise two, with the raw
        // flag in bit 21 of the combined value.
        uint32_t valuePosition = source.startBit;
        uint32_t first = 0;
        bool raw = false;
        const uint32_t s0
            = Encoding::ReadComponentSymbol(streams, valuePosition, ComponentStreams::kValueTable, length);
        const uint32_t s1
            = Encoding::ReadComponentSymbol(streams, valuePosition, ComponentStreams::kValueTable, length);
        if (dequant.wide) {
            const uint32_t s2
                = Encoding::ReadComponentSymbol(streams, valuePosition, ComponentStreams::kValueTable, length);
            // The symbols supply 12, 12 and 8 bits; the upper four bits of the third are shifted
            // out.
            first = s0 | s1 << 12 | s2 << 24;
        } else {
            const uint32_t combined = s1 << 12 | s0;
            // Only the bits below the flag belong to the value: s0 = 5 and s1 = 512 give first = 5
            // with raw set.
            first = combined & ((1u << Encoding::kRawFlagBit) - 1);
            raw = ((combined >> Encoding::kRawFlagBit) & 1u) != 0;
        }
        uint32_t* values = scratch.values.data();
        // The first value is stored without zigzag coding. Encoding it here lets the loops below
        // decode it like all the others.
        values[0] = ZigZagEncode(int32_t(first));
        ReferenceComponentValues(streams, valuePosition, raw, dequant.wide, vertexCount, values);

        // Undo the prediction in increasing vertex order: every reference
        // names an earlier vertex or the constant 0 in slot V.
        uint32_t* decoded = scratch.decoded.data();
        if (previousVertex) {
            uint32_t last = 0;
            for (uint32_t u = 0; u < vertexCount; ++u) {
                // Each residual is a difference from the vertex before: 7, 2, -3 gives 7, 9, 6.
                last += uint32_t(ZigZagDecode(values[u]));
                decoded[u] = last;
            }
        } else {
            // Clearing includes slot V, which the loop does not write and which therefore stays 0
            // for the predictions.
            std::fill(decoded, decoded + vertexCount + 1, 0u);
            for (uint32_t u = 0; u < vertexCount; ++u) {
                const uint32_t* refs = &scratch.predictionRefs[size_t(u) * 3];
                // Unsigned arithmetic wraps modulo 2^32, so large intermediate sums are well
                // defined and the final value still comes out exact.
                decoded[u] = uint32_t(ZigZagDecode(values[u])) + decoded[refs[0]] + decoded[refs[1]] - decoded[refs[2]];
            }
        }

        if (base.componentDataTypes[component] == kIntDataType) {
            // The minimum is added with the same wrapping arithmetic: a minimum of -3 and a
            // decoded 5 give 2.
            const uint32_t minimum = uint32_t(dequant.intMin);
            for (uint32_t u = 0; u < vertexCount; ++u)
                WriteValue(output, uint64_t(firstVertex) + u, decoded[u] + minimum);
        } else {
            for (uint32_t u = 0; u < vertexCount; ++u) {
                // The order of operations fixes the rounding, so a decoder compared bit for bit
                // must keep it. With step 0.25, range 8 and minimum -1, a decoded 2 gives 0.5 * 8
                // - 1 = 3.
                const float value = (float(int32_t(decoded[u])) * dequant.step) * dequant.range + dequant.min;
                WriteValue(output, uint64_t(firstVertex) + u, std::bit_cast<uint32_t>(value));
            }
        }
    }

    // A normal stored as an octahedral pair comes back as x, y, z in place.
    if (row >= 0 && uint32_t(row) < outputs.size() && outputs[uint32_t(row)].pointer != nullptr) {
        const ComponentOutput& output = outputs[uint32_t(row)];
        for (uint32_t u = 0; u < vertexCount; ++u) {
            float* target = static_cast<float*>(output.pointer) + (uint64_t(firstVertex) + u) * output.stride;
            std::array<float, 2> pair;
            // The pair is copied out first, since the result overwrites it. Three floats are
            // written where two were read, so each vertex needs room for a third word after the
            // pair.
            std::memcpy(pair.data(), target, sizeof(pair));
            const std::array<float, 3> normal = OctahedralDecode(pair);
            std::memcpy(target, normal.data(), sizeof(normal));
        }
    }
    return true;
}

} // namespace Orvalo::QRV::Testing
