// Meshes whose triangles crowd around one vertex or one edge, exported with the SDK's compressor
// and read back: a polygon of many corners (a fan of triangles around its first corner once
// split) and many triangles on one edge in two perpendicular planes with normals smoothed by
// angle. Each took seconds before, in the vertex cache order and in comparing every two
// triangles around the edge.
#include "FakeCompressor.h"

#include "alembic/support/OgawaTestWriter.h"
#include "alembic/support/TrianglesOnOneEdge.h"

#include "OrvaloQRVAlembic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace OrvaloAlembicTest {
namespace {

    using namespace Orvalo::QRV;

    // The archive of `mesh` exported into a scratch file and opened; the reader is released and
    // the file removed with the object.
    struct ExportedMesh {
        std::string output;
        Decompression::SequenceReader* reader = nullptr;

        ExportedMesh(const std::string& name, const TestObject& mesh, const CompressionSettings& settings)
            : output((std::filesystem::temp_directory_path()
                / ("orvalo-qrv-crowded-" + std::to_string(static_cast<long>(getpid())) + "-" + name + ".qrvm"))
                         .string())
        {
            FakeCompressorScript script;
            script.useRealSdk = true;
            SetFakeCompressorScript(script);
            TestObject top;
            top.children = { mesh };
            const std::string archive = WriteTestFile(name + ".abc", WriteTestArchive(top, {}));
            Error* error = nullptr;
            const ResultCode code = Orvalo_QRV_Alembic_CompressAlembicToSequenceFile(
                archive.c_str(), output.c_str(), &settings, 0, nullptr, nullptr, &error);
            EXPECT_EQ(code, ResultCode::Success) << (error != nullptr ? error->GetMessage() : "");
            if (error != nullptr) {
                error->Release();
                error = nullptr;
            }
            if (code == ResultCode::Success) {
                EXPECT_EQ(Orvalo_QRV_Decompression_CreateSequenceReader(output.c_str(), &reader, &error),
                    ResultCode::Success);
            }
            if (error != nullptr) {
                error->Release();
            }
        }
        ~ExportedMesh()
        {
            if (reader != nullptr) {
                reader->Release();
            }
            std::filesystem::remove(output);
        }
        ExportedMesh(const ExportedMesh&) = delete;
        ExportedMesh& operator=(const ExportedMesh&) = delete;
    };

    // The values of the first attribute of this type, or none.
    const AttributeDesc* FindAttribute(const Decompression::DecodedFrame& frame, uint32_t type)
    {
        for (const AttributeDesc* attribute = frame.attributesBegin; attribute != frame.attributesEnd; ++attribute) {
            if (attribute->type == type) {
                return attribute;
            }
        }
        return nullptr;
    }

    TEST(CrowdedMeshExport, APolygonOfManyCornersBecomesItsFan)
    {
        constexpr uint32_t kCorners = 60000;
        std::vector<float> positions;
        std::vector<int32_t> indices;
        for (uint32_t i = 0; i < kCorners; ++i) {
            const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(kCorners);
            positions.insert(positions.end(), { std::cos(angle), std::sin(angle), 0.0f });
            indices.push_back(static_cast<int32_t>(i));
        }
        const ExportedMesh exported(
            "polygon", TestMesh("polygon", { positions }, { static_cast<int32_t>(kCorners) }, indices), {});
        ASSERT_NE(exported.reader, nullptr);
        Decompression::DecodedFrame* frame = nullptr;
        ASSERT_EQ(exported.reader->DecodeFrame(0, nullptr, &frame, nullptr), ResultCode::Success);
        const size_t triangleCount = static_cast<size_t>(frame->indicesEnd - frame->indicesBegin) / 3;
        EXPECT_EQ(triangleCount, kCorners - 2);
        // Every corner lies on the polygon's rim.
        const AttributeDesc* position = FindAttribute(*frame, ORVALO_QRV_ATTRIBUTE_POSITION);
        ASSERT_NE(position, nullptr);
        size_t offRim = 0;
        for (const uint32_t* corner = frame->indicesBegin; corner != frame->indicesEnd; ++corner) {
            const float* p = position->dataBegin + 3 * size_t { *corner };
            offRim += std::fabs(std::hypot(p[0], p[1]) - 1.0f) > 0.01f ? 1 : 0;
        }
        EXPECT_EQ(offRim, 0u);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
    }

    // Each corner of the triangles on one edge gets its own plane's normal; one group for all
    // would bend the normals of the edge's two vertices half way between the planes.
    TEST(CrowdedMeshExport, TrianglesOnOneEdgeSmoothWithTheirOwnPlane)
    {
        constexpr uint32_t kTriangles = 40000;
        CompressionSettings settings;
        settings.recomputeNormals = true;
        const ExportedMesh exported("edge", TrianglesOnOneEdge("edge", kTriangles), settings);
        ASSERT_NE(exported.reader, nullptr);
        Decompression::DecodedFrame* frame = nullptr;
        ASSERT_EQ(exported.reader->DecodeFrame(0, nullptr, &frame, nullptr), ResultCode::Success);
        const AttributeDesc* position = FindAttribute(*frame, ORVALO_QRV_ATTRIBUTE_POSITION);
        const AttributeDesc* normal = FindAttribute(*frame, ORVALO_QRV_ATTRIBUTE_NORMAL);
        ASSERT_NE(position, nullptr);
        ASSERT_NE(normal, nullptr);
        ASSERT_EQ(normal->components, 3u);
        const size_t triangleCount = static_cast<size_t>(frame->indicesEnd - frame->indicesBegin) / 3;
        EXPECT_EQ(triangleCount, kTriangles);
        size_t bent = 0;
        for (size_t t = 0; t < triangleCount; ++t) {
            const uint32_t* corners = frame->indicesBegin + 3 * t;
            // The corner off the edge tells the plane.
            uint32_t off = corners[0];
            for (int c = 0; c < 3; ++c) {
                const float* p = position->dataBegin + 3 * size_t { corners[c] };
                if (std::fabs(p[1]) + std::fabs(p[2]) > 0.5f) {
                    off = corners[c];
                }
            }
            const float* p = position->dataBegin + 3 * size_t { off };
            const int axis = std::fabs(p[1]) > std::fabs(p[2]) ? 2 : 1; // the plane's normal
            for (int c = 0; c < 3; ++c) {
                const float* n = normal->dataBegin + 3 * size_t { corners[c] };
                bent += std::fabs(std::fabs(n[axis]) - 1.0f) > 0.01f ? 1 : 0;
            }
        }
        EXPECT_EQ(bent, 0u);
        Orvalo_QRV_Decompression_ReleaseDecodedFrame(frame);
    }

} // namespace
} // namespace OrvaloAlembicTest
