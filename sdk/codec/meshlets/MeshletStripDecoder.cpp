// Strip bitsets, strip references and the strip walk of one meshlet.
#include "codec/meshlets/MeshletStripDecoder.h"

#include "codec/entropy/BitPacking.h"
#include "platform/CompilerHints.h"

#include <algorithm>

namespace Orvalo::QRV {

namespace {

    // Packs byteCount byte symbols into words [0, (byteCount + 3) / 4) of
    // `bitset`, byte j at bits 8 * (j mod 4) of word j / 4, the rest of the
    // last word zero. False when a symbol is above 255.
    bool PackStripBytes(const uint32_t* symbols, uint32_t byteCount, uint32_t* bitset)
    {
        uint32_t any = 0;
        uint32_t w = 0;
        for (; w < byteCount / 4; ++w, symbols += 4) {
            any |= symbols[0] | symbols[1] | symbols[2] | symbols[3];
            bitset[w] = symbols[0] | symbols[1] << 8 | symbols[2] << 16 | symbols[3] << 24;
        }
        if (byteCount % 4 != 0) {
            uint32_t word = 0;
            for (uint32_t j = 0; j < byteCount % 4; ++j) {
                any |= symbols[j];
                word |= symbols[j] << (8 * j);
            }
            bitset[w] = word;
        }
        return any <= 0xFFu;
    }

    // x where the mask is clear, y where it is set.
    ORVALO_QRV_ALWAYS_INLINE uint32_t Select(uint32_t mask, uint32_t x, uint32_t y) { return x ^ ((x ^ y) & mask); }

    ORVALO_QRV_ALWAYS_INLINE uint64_t PackRefs(uint32_t p, uint32_t q, uint32_t r)
    {
        return p | uint64_t(q) << 16 | uint64_t(r) << 32;
    }

    // The walk's running state. Every slot is resolved without a branch on
    // its content, since whether a slot is new follows the mesh, not a
    // pattern a branch predictor learns. The checks that only grow along the
    // walk (slots past the new-vertex bits, more new vertices than V, more
    // references than R) are made once at the end; a slot that names a
    // vertex not yet introduced clears `ok`. Until then a damaged walk goes
    // on with whatever it resolved, since every index it uses stays inside
    // the scratch, and the caller refuses the meshlet.
    template <bool kPredictionRefs> struct Walk {
        const uint32_t* newVertexBits;
        const uint32_t* stripRefs;
        uint64_t* predictionRefs;
        uint32_t slot = 3;
        uint32_t introduced = 3;
        uint32_t ok = 1;
        // The new-vertex bits of slots slot to bitsEnd - 1, lowest first.
        uint64_t pending = 0;
        uint32_t bitsEnd = 3;

        // Makes the bits of the next three slots pending.
        ORVALO_QRV_ALWAYS_INLINE void Refill()
        {
            if (slot + 3 > bitsEnd) {
                pending |= uint64_t(newVertexBits[(bitsEnd - 3) / 32]) << (bitsEnd - slot);
                bitsEnd += 32;
            }
        }

        // Slot 3 or later, its bit pending: a new vertex when its bit is
        // set, else the next strip reference. A new vertex gets the
        // prediction references p, q, r.
        ORVALO_QRV_ALWAYS_INLINE uint32_t Resolve(uint32_t p, uint32_t q, uint32_t r)
        {
            const uint32_t isNew = uint32_t(pending & 1u);
            pending >>= 1;
            const uint32_t referenced = stripRefs[slot - introduced];
            const uint32_t vertex = ORVALO_QRV_UNPREDICTABLE(isNew != 0) ? introduced : referenced;
            if constexpr (kPredictionRefs) {
                // Written whatever the slot holds: the vertex introduced next
                // overwrites it.
                predictionRefs[introduced] = PackRefs(p, q, r);
            }
            introduced += isNew;
            ok &= uint32_t(vertex < introduced);
            ++slot;
            return vertex;
        }
    };

    // Walks triangles 1 to T - 1 after triangle 0 introduced vertices 0, 1
    // and 2, writing triangle k at triangles[3k] as vertexBase + its local
    // ids. False when a slot is wrong.
    template <bool kPredictionRefs>
    bool WalkStrips(const MeshletHeader& header, uint32_t slotLimit, uint32_t* triangles, uint32_t vertexBase,
        MeshletDecodeScratch& scratch)
    {
        const uint32_t triangleCount = header.triangleCount;
        const uint32_t vertexCount = header.vertexCount;
        const uint32_t* flipBits = scratch.flipBits.data();
        const uint32_t* restartBits = scratch.restartBits.data();
        Walk<kPredictionRefs> walk { scratch.newVertexBits.data(), scratch.stripRefs.data(),
            scratch.predictionRefs.data() };
        uint32_t a = 0, b = 1, c = 2;
        // Bit j of the flip and restart bitsets belongs to triangle j + 1;
        // they are taken a word of each at a time, the restarts on top.
        uint32_t* triangle = triangles + 3;
        const uint32_t* const trianglesEnd = triangles + size_t(triangleCount) * 3;
        for (uint32_t word = 0; triangle != trianglesEnd; ++word) {
            uint64_t bits = flipBits[word] | uint64_t(restartBits[word]) << 32;
            const uint32_t* const blockEnd = std::min<const uint32_t*>(trianglesEnd, triangle + 32 * 3);
            for (; triangle != blockEnd; triangle += 3, bits >>= 1) {
                walk.Refill();
                if ((bits & (uint64_t(1) << 32)) != 0) {
                    a = walk.Resolve(walk.introduced - 1, vertexCount, vertexCount);
                    b = walk.Resolve(walk.introduced - 1, vertexCount, vertexCount);
                    c = walk.Resolve(walk.introduced - 1, vertexCount, vertexCount);
                } else {
                    // Without a flip the triangle is (a, c, n) and n completes
                    // the parallelogram opposite b; with one it is (c, b, n),
                    // opposite a.
                    // Masks rather than a branch: flips follow the mesh.
                    const uint32_t flip = 0u - uint32_t(bits & 1u);
                    const uint32_t n = kPredictionRefs ? walk.Resolve(Select(flip, a, b), c, Select(flip, b, a))
                                                       : walk.Resolve(0, 0, 0);
                    const uint32_t nextA = Select(flip, a, c);
                    const uint32_t nextB = Select(flip, c, b);
                    a = nextA;
                    b = nextB;
                    c = n;
                }
                triangle[0] = vertexBase + a;
                triangle[1] = vertexBase + b;
                triangle[2] = vertexBase + c;
            }
        }
        if (walk.ok == 0 || walk.slot > slotLimit || walk.introduced > vertexCount
            || walk.slot - walk.introduced > header.referenceCount)
            return false;
        if constexpr (kPredictionRefs) {
            // Vertices no slot introduced (a damaged header) count as
            // introduced by triangle 0: they follow the vertex before them.
            for (uint32_t u = walk.introduced; u < vertexCount; ++u)
                walk.predictionRefs[u] = PackRefs(u - 1, vertexCount, vertexCount);
        }
        return true;
    }

} // namespace

bool WalkMeshletStrips(const MeshletHeader& header, const uint32_t* symbols, const MeshletPlace& place,
    bool predictionRefsWanted, MeshletDecodeScratch& scratch)
{
    const uint32_t vertexCount = header.vertexCount;
    // Strip bitsets: one flip and one restart bit per triangle after the
    // first, one new-vertex bit per slot after the first three.
    const uint32_t stripBytes = header.StripBytes();
    const uint32_t newVertexBytes = header.NewVertexBytes();
    if (!PackStripBytes(symbols, stripBytes, scratch.flipBits.data())
        || !PackStripBytes(symbols + stripBytes, stripBytes, scratch.restartBits.data())
        || !PackStripBytes(symbols + 2 * stripBytes, newVertexBytes, scratch.newVertexBits.data()))
        return false;

    // Strip references, delta-coded.
    const uint32_t* deltas = symbols + 2 * stripBytes + newVertexBytes;
    uint32_t* stripRefs = scratch.stripRefs.data();
    uint32_t reference = 0;
    for (uint32_t i = 0; i < header.referenceCount; ++i) {
        reference += uint32_t(ZigZagDecode(deltas[i]));
        stripRefs[i] = reference;
    }

    // Strip walk: every slot either introduces the next local vertex or
    // repeats one through the next strip reference. A vertex's prediction
    // references (p, q, r) are set where it is introduced: d[p] + d[q] - d[r],
    // index V naming the constant 0; a parallelogram completes the previous
    // triangle across the edge the introducing triangle shares with it, a
    // vertex of a restarting triangle follows the vertex before it. Triangle
    // 0 introduces vertices 0, 1 and 2 in slots 0, 1 and 2.
    if (vertexCount < 3)
        return false;
    uint64_t* predictionRefs = scratch.predictionRefs.data();
    predictionRefs[0] = PackRefs(vertexCount, vertexCount, vertexCount);
    predictionRefs[1] = PackRefs(0, vertexCount, vertexCount);
    predictionRefs[2] = PackRefs(1, vertexCount, vertexCount);
    uint32_t* triangles
        = place.triangles != nullptr ? place.triangles + uint64_t(place.firstTriangle) * 3 : scratch.triangles.data();
    const uint32_t vertexBase = place.firstVertex;
    triangles[0] = vertexBase;
    triangles[1] = vertexBase + 1;
    triangles[2] = vertexBase + 2;
    // The new-vertex words hold (newVertexBytes + 3) / 4 * 32 bits.
    const uint32_t slotLimit = 3 + (newVertexBytes + 3) / 4 * 32;
    return predictionRefsWanted ? WalkStrips<true>(header, slotLimit, triangles, vertexBase, scratch)
                                : WalkStrips<false>(header, slotLimit, triangles, vertexBase, scratch);
}

} // namespace Orvalo::QRV
