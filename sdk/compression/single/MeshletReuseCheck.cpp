// Checks of a reused meshlet partition and meshlet topology against the mesh.
#include "compression/single/MeshletReuseCheck.h"

#include "codec/topology/RepeatedCorners.h"

#include <algorithm>
#include <vector>

namespace Orvalo::QRV::Compression {
namespace {

    // Sets the message and returns the code together, so that a check can refuse in a single
    // return statement.
    ResultCode Refuse(std::string& message, std::string text)
    {
        message = std::move(text);
        return ResultCode::InvalidArguments;
    }

    const char* BoolText(bool value) { return value ? "true" : "false"; }

    // Rotated so that the smallest index comes first: the same triangle in the same winding.
    Triangle Canonical(Triangle t)
    {
        // Rotation keeps the winding, so (7, 2, 5) becomes (2, 5, 7) while its mirror image (7, 5,
        // 2) becomes (2, 7, 5), and the two still compare as different.
        std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        return t;
    }

    // Whether corner k of t repeats an earlier corner of t.
    bool CornerRepeats(const Triangle& t, int k) { return (k >= 1 && t[k] == t[0]) || (k == 2 && t[2] == t[1]); }

} // namespace

ResultCode CheckMeshletPartition(const MeshletTriangleLists& partition, uint64_t triangleCount, std::string& message)
{
    constexpr uint32_t kUnlisted = 0xFFFFFFFFu;
    // For each triangle the meshlet that listed it, which finds repeats and lets the message name
    // both places.
    std::vector<uint32_t> meshletOf(size_t(triangleCount), kUnlisted);
    uint64_t listed = 0;
    for (size_t m = 0; m < partition.size(); ++m) {
        if (partition[m].empty())
            return Refuse(message, "partition meshlet " + std::to_string(m) + " has no triangles.");
        for (const uint32_t t : partition[m]) {
            // Has to come before meshletOf[t] is read, which would otherwise go past the end.
            if (t >= triangleCount)
                return Refuse(message,
                    "partition meshlet " + std::to_string(m) + " lists triangle " + std::to_string(t)
                        + ", but the mesh has " + std::to_string(triangleCount) + " triangles.");
            if (meshletOf[t] != kUnlisted)
                return Refuse(message,
                    "partition lists triangle " + std::to_string(t) + " in meshlet " + std::to_string(meshletOf[t])
                        + " and again in meshlet " + std::to_string(m) + ".");
            meshletOf[t] = uint32_t(m);
            ++listed;
        }
    }
    // Repeats and out-of-range indices have been refused by now, so listed counts distinct
    // triangles and equality means full coverage. When it is smaller, an unlisted triangle exists
    // and the search below ends inside the array. For 4 triangles and the lists { 0, 1 } and { 3
    // }, listed is 3 and missing ends at 2.
    if (listed != triangleCount) {
        uint64_t missing = 0;
        while (meshletOf[size_t(missing)] != kUnlisted)
            ++missing;
        return Refuse(message,
            "partition lists " + std::to_string(listed) + " triangles, but the mesh has "
                + std::to_string(triangleCount) + "; triangle " + std::to_string(missing) + " is in no meshlet.");
    }
    return ResultCode::Success;
}

ResultCode CheckTopologyPredictionMode(
    std::span<const MeshletRecord> records, bool predictFromPreviousVertex, std::string& message)
{
    // An empty list passes; EncodeSingleMesh refuses one before it calls this.
    for (const MeshletRecord& record : records) {
        if (record.predictFromPreviousVertex != predictFromPreviousVertex)
            return Refuse(message,
                std::string("reuseMeshletTopology was compressed with predictFromPreviousVertex ")
                    + BoolText(record.predictFromPreviousVertex) + ", but compressionParams has it "
                    + BoolText(predictFromPreviousVertex) + ".");
    }
    return ResultCode::Success;
}

ResultCode CheckMeshletsFitRecords(std::span<const Triangle> triangles, const MeshletTriangleLists& meshlets,
    std::span<const MeshletRecord> records, uint64_t vertexCount, bool computed, std::string& message)
{
    // Surplus records are accepted: 3 meshlets against 5 records are compared with the first 3.
    if (records.size() < meshlets.size()) {
        const std::string count = std::to_string(meshlets.size());
        return Refuse(message,
            (computed ? "this mesh is cut into " + count + " meshlets" : "partition has " + count + " meshlets")
                + ", but reuseMeshletTopology has only " + std::to_string(records.size()) + ".");
    }
    // Vertex v has meshlet-local id localId[v] while stamp[v] == m + 1.
    std::vector<uint32_t> stamp(size_t(vertexCount), 0);
    std::vector<uint32_t> localId(size_t(vertexCount), 0);
    std::vector<Triangle> given;
    std::vector<Triangle> taken;
    for (size_t m = 0; m < meshlets.size(); ++m) {
        // Starts at 1 because 0 means never seen. A new stamp for each meshlet makes the older ids
        // invalid without clearing an array as long as the vertex list.
        const uint32_t meshletStamp = uint32_t(m + 1);
        const std::vector<uint32_t>& list = meshlets[m];
        const MeshletRecord& record = records[m];
        uint32_t distinct = 0;
        for (const uint32_t t : list) {
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = triangles[t][size_t(k)];
                if (stamp[v] != meshletStamp) {
                    stamp[v] = meshletStamp;
                    // Ids follow first appearance: triangles (9, 4, 7) and (4, 9, 2) number vertex
                    // 9 as 0, 4 as 1, 7 as 2 and 2 as 3, and leave distinct at 4.
                    localId[v] = distinct++;
                }
            }
        }
        // Repeated corners that got vertices of their own, under the rule that gives the
        // record's count.
        const CornerCopies copies = CountCornerCopies(triangles, list);
        CornerCopyRule rule = CornerCopyRule::None;
        // Sets rule as well, which decides below which repeated corners get a number of their own.
        const bool countsFit = RuleForRecord(copies, distinct, record.vertexCount, rule);
        const std::string index = std::to_string(m);
        const std::string name = computed ? "meshlet " + index + " as cut for this mesh" : "partition meshlet " + index;
        // A caller who gave a partition cannot be told to pass one, so the advice is given for
        // computed meshlets alone.
        const char* const advice = computed ? "; pass the partition of reuseMeshletTopology as well." : ".";
        if (list.size() != record.triangleCount || !countsFit)
            return Refuse(message,
                name + " has " + std::to_string(list.size()) + " triangles and " + std::to_string(distinct)
                    + " vertices, but meshlet " + index + " of reuseMeshletTopology has "
                    + std::to_string(record.triangleCount) + " and " + std::to_string(record.vertexCount) + advice);

        // The meshlet is coded with the record's triangles over its own vertices: they must
        // be its triangles, each in its winding, numbered as the encoder numbers the
        // meshlet's vertices (copied corners after its distinct vertices, in copy order).
        given.clear();
        // Copies are numbered after the distinct vertices: with 4 distinct ones the first copy is
        // 4, the next 5. The triangles must be visited in list order for these numbers to come out
        // right.
        uint32_t nextCopy = distinct;
        // localIndex is read with local ids, so it needs one entry for each of the record's
        // vertices; otherwise it is not read at all.
        bool numbered = record.localIndex.size() == record.vertexCount;
        for (size_t i = 0; i < list.size(); ++i) {
            const uint32_t t = list[i];
            const bool copiesHere = rule == CornerCopyRule::EveryCorner
                || (rule == CornerCopyRule::LeadTriangle && i == copies.leadTriangle);
            Triangle corners;
            for (int k = 0; k < 3; ++k) {
                // The first use of a vertex in a triangle keeps its shared id and a later one
                // takes a new number: where copies apply, (9, 9, 4) gets a new id for its second
                // corner, while the first and third use localId.
                const uint32_t local
                    = copiesHere && CornerRepeats(triangles[t], k) ? nextCopy++ : localId[triangles[t][size_t(k)]];
                // Once an id is missing, numbered stays false and every later id is -1. The
                // wrapped value this puts into given does no harm, because the meshlet is refused
                // below whatever the comparison says.
                const int32_t id = numbered ? record.localIndex[local] : -1;
                numbered = numbered && id >= 0;
                corners[size_t(k)] = uint32_t(id);
            }
            given.push_back(Canonical(corners));
        }
        taken.clear();
        for (const Triangle& corners : record.triangles)
            taken.push_back(Canonical(corners));
        // Sorting both lists makes the order of the triangles irrelevant, as the record may hold
        // them in another order than the meshlet lists them. Repeated triangles still have to
        // occur equally often on both sides.
        std::sort(given.begin(), given.end());
        std::sort(taken.begin(), taken.end());
        if (!numbered || given != taken)
            return Refuse(message,
                name + " does not hold the triangles of meshlet " + index + " of reuseMeshletTopology" + advice);
    }
    return ResultCode::Success;
}

} // namespace Orvalo::QRV::Compression
