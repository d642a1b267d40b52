// A 64-bit digest (FNV-1a) of every member of an encoded mesh that a file or
// a decoder sees, kept topology included, so tests can pin encoder output.
#pragma once

#include "codec/meshlets/OrvaloMesh.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace Orvalo::QRV::Testing {

// Each call feeds the one running value, so the digest depends on the order of calls and members.
// Moving, adding or dropping a member changes the result and with it the digests that tests have
// pinned.
class EncodingDigest {
public:
    // The xor has to come before the multiplication, as FNV-1a defines it. Reading as unsigned
    // char keeps bytes above 127 from being sign-extended, and a size of zero leaves the value as
    // it was.
    void Bytes(const void* data, size_t size)
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) {
            m_value ^= bytes[i];
            m_value *= 0x100000001b3ull;
        }
    }

    // Hashes the object's bytes in memory, so the width of T counts: a 32-bit 5 and a 64-bit 5
    // give different digests.
    template <typename T> void Value(const T& value) { Bytes(&value, sizeof(T)); }

    // The length first, so that neighbouring lists cannot trade elements.
    template <typename T> void List(const std::vector<T>& list)
    {
        // With the lengths in front, { 1 }, { 2, 3 } differs from { 1, 2 }, { 3 }. The 64-bit cast
        // keeps the digest free of the platform's size_t.
        Value(uint64_t(list.size()));
        if (!list.empty())
            Bytes(list.data(), list.size() * sizeof(T));
    }

    void Streams(const Encoding::HuffmanStreamSet& set)
    {
        List(set.bitstream);
        List(set.decodeTree);
        List(set.lookupTables);
        List(set.nodeCounts);
        Value(uint64_t(set.codeLengths.size()));
        for (const Encoding::CodeLengthList& lengths : set.codeLengths)
            List(lengths);
    }

    void Record(const MeshletRecord& record)
    {
        List(record.newVertexBits);
        List(record.restartBits);
        List(record.flipBits);
        List(record.stripRefs);
        List(record.firstTriangle);
        List(record.triangles);
        List(record.localIndex);
        for (uint32_t value : { record.vertexCounter, record.newVertexBitCount, record.triangleCount,
                 record.vertexCount, record.slotBitCount, record.part, record.positionComponentCount })
            Value(value);
        // The flag goes in as one byte, 0 or 1, whatever a bool looks like in memory.
        Value(uint8_t(record.predictFromPreviousVertex));
    }

    void Mesh(const OrvaloMesh& mesh)
    {
        Bytes(mesh.error.data(), mesh.error.size());
        Streams(mesh.topology);
        List(mesh.topologyStartBits);
        for (const Encoding::ComponentStreams& streams : mesh.componentStreams)
            Streams(streams);
        for (const std::vector<uint32_t>& bits : mesh.componentStartBits)
            List(bits);
        List(mesh.meshletFirstValue);
        List(mesh.meshletFirstTriangle);
        List(mesh.componentStats);
        List(mesh.componentTypes);
        List(mesh.componentDataTypes);
        for (uint32_t value : { mesh.meshletCount, mesh.triangleCount, mesh.vertexCount, mesh.stripReferenceWords,
                 mesh.componentCount, mesh.valueCount })
            Value(value);
        Value(uint8_t(mesh.predictFromPreviousVertex));
        Value(mesh.bounds);
        List(mesh.meshletDescriptors);
        List(mesh.meshletPartIds);
        List(mesh.meshletComponentMasks);
        // A list of lists needs its outer count as well as the inner lengths, so that the end of
        // one group cannot pass for the start of the next.
        Value(uint64_t(mesh.keptTriangleLists.size()));
        for (const std::vector<uint32_t>& list : mesh.keptTriangleLists)
            List(list);
        Value(uint64_t(mesh.keptMeshletRecords.size()));
        for (const MeshletRecord& record : mesh.keptMeshletRecords)
            Record(record);
    }

    uint64_t Result() const { return m_value; }

private:
    // The standard 64-bit FNV-1a starting value.
    uint64_t m_value = 0xcbf29ce484222325ull;
};

inline uint64_t DigestOf(const OrvaloMesh& mesh)
{
    EncodingDigest digest;
    digest.Mesh(mesh);
    return digest.Result();
}

} // namespace Orvalo::QRV::Testing
