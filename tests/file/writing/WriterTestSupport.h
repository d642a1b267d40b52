// Meshes, frames and descriptions for the sequence file writer tests: grid
// meshes encoded by the mesh encoder, frames around them, and opening a
// written file with the container reader.
#pragma once

#include "../ContainerFixture.h"
#include "../TempDirectory.h"
#include "support/AttributeRecord.h"

#include "codec/meshlets/MeshEncoder.h"
#include "codec/meshlets/OrvaloMesh.h"
#include "file/format/EncodedFrame.h"
#include "file/format/SequenceDescription.h"
#include "file/reading/SequenceFileReader.h"
#include "file/writing/SequenceFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace OrvaloQRVFile {

// The writer's test hook: what it holds so far, for tests to read.
class SequenceFileWriterProbe {
public:
    static const std::vector<const EncodedFrame*>& Frames(const SequenceFileWriter& writer) { return writer.frames; }
    static const std::vector<FrameSectionRecord>& Records(const SequenceFileWriter& writer) { return writer.records; }
    static const MeshSectionStore& Store(const SequenceFileWriter& writer) { return writer.sectionStore; }
    static Orvalo::QRV::Encoding::SequenceEncoder& Encoder(SequenceFileWriter& writer) { return writer.encoder; }
};

} // namespace OrvaloQRVFile

namespace OrvaloQRVTest {

using Orvalo::QRV::EncodedFrame;
using Orvalo::QRV::ResultCode;
using Orvalo::QRV::SequenceDescription;

struct GridOptions {
    uint32_t size = 4; // quads per side
    float offset = 0.0f; // moves every position, so values differ while topology stays
    bool texcoords = true;
    bool normals = false;
    // Per quad row, the part id (rows cycle through the list); one part when empty.
    std::vector<uint32_t> rowParts;
    // Per part, the attribute types its meshlets carry (empty: all).
    std::vector<uint64_t> partTypeMasks;
    uint32_t maxMeshletSize = 0; // 0: the default

    GridOptions& Size(uint32_t v)
    {
        size = v;
        return *this;
    }
    GridOptions& Offset(float v)
    {
        offset = v;
        return *this;
    }
    GridOptions& Texcoords(bool v)
    {
        texcoords = v;
        return *this;
    }
    GridOptions& Normals(bool v)
    {
        normals = v;
        return *this;
    }
    GridOptions& RowParts(std::vector<uint32_t> v)
    {
        rowParts = std::move(v);
        return *this;
    }
    GridOptions& PartTypeMasks(std::vector<uint64_t> v)
    {
        partTypeMasks = std::move(v);
        return *this;
    }
    GridOptions& MaxMeshletSize(uint32_t v)
    {
        maxMeshletSize = v;
        return *this;
    }
};

// A size x size grid of quads, two triangles each, with positions, optional
// texture coordinates and normals.
inline std::shared_ptr<const OrvaloMesh> EncodeGrid(const GridOptions& options = {})
{
    const uint32_t n = options.size;
    const uint32_t side = n + 1;
    std::vector<float> positions;
    std::vector<float> texcoords;
    std::vector<float> normals;
    for (uint32_t y = 0; y < side; ++y) {
        for (uint32_t x = 0; x < side; ++x) {
            positions.insert(positions.end(),
                { float(x) + options.offset, float(y), 0.25f * float((x * 7 + y * 3) % 5) + options.offset });
            texcoords.insert(texcoords.end(), { float(x) / float(n), float(y) / float(n) });
            normals.insert(normals.end(), { 0.0f, 0.0f, 1.0f });
        }
    }
    std::vector<Orvalo::QRV::Triangle> triangles;
    std::vector<uint32_t> parts;
    for (uint32_t y = 0; y < n; ++y) {
        const uint32_t part = options.rowParts.empty() ? 0 : options.rowParts[y % options.rowParts.size()];
        for (uint32_t x = 0; x < n; ++x) {
            const uint32_t v = y * side + x;
            triangles.push_back({ v, v + 1, v + side });
            triangles.push_back({ v + 1, v + side + 1, v + side });
            parts.push_back(part);
            parts.push_back(part);
        }
    }
    std::vector<Orvalo::QRV::AttributeDesc> attributes;
    const auto add = [&](uint32_t type, uint32_t components, std::vector<float>& values) {
        attributes.push_back(Orvalo::TestSupport::AttributeRecord(type, components, values));
    };
    add(ORVALO_QRV_ATTRIBUTE_POSITION, 3, positions);
    if (options.normals)
        add(ORVALO_QRV_ATTRIBUTE_NORMAL, 3, normals);
    if (options.texcoords)
        add(ORVALO_QRV_ATTRIBUTE_TEXCOORD, 2, texcoords);

    Orvalo::QRV::CompressionSettings settings {};
    if (options.maxMeshletSize != 0) {
        settings.maxMeshletSize = options.maxMeshletSize;
        settings.targetMeshletSize = options.maxMeshletSize;
        settings.minMeshletSize = std::min(settings.minMeshletSize, options.maxMeshletSize);
    }
    auto mesh = std::make_shared<OrvaloMesh>();
    Orvalo::QRV::EncodeMesh(*mesh, triangles, attributes, parts, settings, {}, {}, options.partTypeMasks);
    EXPECT_EQ(mesh->error, "");
    return mesh;
}

inline std::shared_ptr<const OrvaloMesh> Edited(
    const std::shared_ptr<const OrvaloMesh>& mesh, const std::function<void(OrvaloMesh&)>& edit)
{
    auto copy = std::make_shared<OrvaloMesh>(*mesh);
    edit(*copy);
    return copy;
}

inline EncodedFrame MakeFrame(int32_t number, std::shared_ptr<const OrvaloMesh> mesh = nullptr)
{
    EncodedFrame frame;
    frame.frameNumber = number;
    frame.mesh = std::move(mesh);
    return frame;
}

// What a writer holds: its frames in file order, their section records, its
// section store and its payload.
inline const std::vector<const EncodedFrame*>& WriterFrames(const OrvaloQRVFile::SequenceFileWriterHandle& writer)
{
    return OrvaloQRVFile::SequenceFileWriterProbe::Frames(*writer);
}

inline const std::vector<OrvaloQRVFile::FrameSectionRecord>& WriterRecords(
    const OrvaloQRVFile::SequenceFileWriterHandle& writer)
{
    return OrvaloQRVFile::SequenceFileWriterProbe::Records(*writer);
}

inline const OrvaloQRVFile::MeshSectionStore& WriterStore(const OrvaloQRVFile::SequenceFileWriterHandle& writer)
{
    return OrvaloQRVFile::SequenceFileWriterProbe::Store(*writer);
}

inline uint64_t WriterPayloadSize(const OrvaloQRVFile::SequenceFileWriterHandle& writer)
{
    return OrvaloQRVFile::SequenceFileWriterProbe::Encoder(*writer).GetPayloadSize();
}

inline std::vector<uint8_t> WriterPayloadBytes(
    const OrvaloQRVFile::SequenceFileWriterHandle& writer, const Orvalo::QRV::Encoding::ByteRange& range)
{
    std::vector<uint8_t> bytes(range.Size());
    EXPECT_EQ(OrvaloQRVFile::SequenceFileWriterProbe::Encoder(*writer).ReadPayload(range, bytes), ResultCode::Success);
    return bytes;
}

// One geometry "body" with one part (geometry 0, material 0).
// A dynamic mesh made of some components of the base mesh, replacing every meshlet.
inline std::shared_ptr<const OrvaloMesh> DynamicFrom(const OrvaloMesh& base, const std::vector<uint32_t>& components)
{
    auto d = std::make_shared<OrvaloMesh>(base);
    d->componentStreams.clear();
    d->componentStartBits.clear();
    d->componentStats.clear();
    d->componentTypes.clear();
    d->componentDataTypes.clear();
    for (uint32_t c : components) {
        d->componentStreams.push_back(base.componentStreams[c]);
        d->componentStartBits.push_back(base.componentStartBits[c]);
        d->componentStats.push_back(base.componentStats[c]);
        d->componentTypes.push_back(base.componentTypes[c]);
        d->componentDataTypes.push_back(base.componentDataTypes[c]);
    }
    d->componentCount = static_cast<uint32_t>(components.size());
    return d;
}

inline SequenceDescription BasicDescription()
{
    SequenceDescription description;
    description.geometryNames = { "body" };
    description.parts = { { 0, 0 } };
    return description;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The written file, opened by the container reader.
inline ResultCode OpenWritten(const std::string& path, Orvalo::QRV::Encoding::SequenceDecoder& decoder)
{
    const std::vector<uint8_t> file = ReadBytes(path);
    if (file.size() < 64)
        return ResultCode::FileCorrupted;
    return ContainerFixture::OpenFile(file, decoder);
}

// Streams the frames through a writer with a payload temp file next to `path`.
inline ResultCode StreamFrames(const std::string& path, std::vector<EncodedFrame> frames,
    const SequenceDescription& description, std::string& error)
{
    OrvaloQRVFile::SequenceFileWriterHandle writer;
    OrvaloQRVFile::CreateSequenceFileWriter(writer);
    ResultCode result = writer->OpenPayloadFile(path + ".payload.tmp", error);
    for (EncodedFrame& frame : frames) {
        if (result == ResultCode::Success)
            result = writer->AddFrame(std::move(frame), OrvaloQRVFile::kNoRepeat, error);
    }
    if (result == ResultCode::Success)
        result = writer->Finish(path, description, error);
    return result;
}

// Opens the file with the sequence file reader and reads every frame; each
// read frame must match the written one in number, transforms, geometry values,
// metadata and, for frames with a mesh, the stored mesh content.
inline void ExpectReaderAccepts(const std::string& path, const std::vector<const EncodedFrame*>& written)
{
    OrvaloQRVFile::SequenceFileReaderHandle handle;
    std::string error;
    ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::Open(handle, path, error), ResultCode::Success) << error;
    ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::GetFrameCount(handle), written.size());
    for (uint32_t i = 0; i < written.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EncodedFrame frame;
        ASSERT_EQ(OrvaloQRVFile::SequenceFileReader::ReadFrame(handle, i, frame, error), ResultCode::Success) << error;
        const EncodedFrame& w = *written[i];
        EXPECT_EQ(frame.frameNumber, w.frameNumber);
        EXPECT_EQ(frame.metadata, w.metadata);
        EXPECT_EQ(frame.geometryAttributeValues, w.geometryAttributeValues);
        for (size_t g = 0; g < std::max(frame.geometryAttributeMasks.size(), w.geometryAttributeMasks.size()); ++g) {
            const auto mask = [&](const EncodedFrame& f) {
                return g < f.geometryAttributeMasks.size() ? f.geometryAttributeMasks[g] : 0;
            };
            EXPECT_EQ(mask(frame), mask(w)) << "geometry " << g;
        }
        const bool hasMesh = w.mesh != nullptr && w.mesh->meshletCount != 0;
        ASSERT_EQ(frame.mesh != nullptr && frame.mesh->meshletCount != 0, hasMesh);
        if (!hasMesh)
            continue;
        const OrvaloMesh& a = *frame.mesh;
        const OrvaloMesh& b = *w.mesh;
        EXPECT_EQ(a.meshletCount, b.meshletCount);
        EXPECT_EQ(a.triangleCount, b.triangleCount);
        EXPECT_EQ(a.vertexCount, b.vertexCount);
        EXPECT_EQ(a.meshletDescriptors, b.meshletDescriptors);
        EXPECT_EQ(a.meshletPartIds, b.meshletPartIds);
        EXPECT_EQ(a.topology.bitstream, b.topology.bitstream);
        EXPECT_EQ(a.topologyStartBits, b.topologyStartBits);
        ASSERT_EQ(a.componentCount, b.componentCount);
        for (uint32_t c = 0; c < a.componentCount; ++c) {
            EXPECT_EQ(a.componentStreams[c].bitstream, b.componentStreams[c].bitstream) << "component " << c;
            EXPECT_EQ(a.componentStartBits[c], b.componentStartBits[c]) << "component " << c;
            EXPECT_EQ(a.componentStats[c].bits, b.componentStats[c].bits) << "component " << c;
        }
        const bool dynamic = w.dynamicMesh != nullptr && w.dynamicMesh->meshletCount != 0;
        EXPECT_EQ(frame.dynamicMesh != nullptr, dynamic);
        if (dynamic && frame.dynamicMesh != nullptr) {
            EXPECT_EQ(frame.dynamicMeshletMask, w.dynamicMeshletMask);
            EXPECT_EQ(frame.dynamicMesh->meshletDescriptors, w.dynamicMesh->meshletDescriptors);
        }
    }
}

inline void ExpectReaderAccepts(const std::string& path, const std::vector<EncodedFrame>& written)
{
    std::vector<const EncodedFrame*> pointers;
    for (const EncodedFrame& frame : written)
        pointers.push_back(&frame);
    ExpectReaderAccepts(path, pointers);
}

} // namespace OrvaloQRVTest
