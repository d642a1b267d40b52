// What an exported frame of a fixture must hold, worked out from the fixture's truth file (what
// the reference library read) alone: per geometry its transform and per-geometry values, per
// triangle its geometry, material name and the values of its three corners, per socket its
// transform. The importer's own code is not used, so the expectations check it.
#pragma once

#include "TruthJson.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace OrvaloAlembicTest {

// Attribute name ("position", "normal", "texcoord", "texcoord1", "texcoord2", "color",
// "velocity", or a custom attribute's name) to its values at one corner or for one geometry.
using AttributeValues = std::map<std::string, std::vector<double>>;

// 16 values in column-major, column-vector order (translation in elements 12 to 14).
using Matrix16 = std::array<double, 16>;

struct FrameTriangle {
    std::string geometry;
    std::string material; // empty when the sequence names no materials
    std::array<AttributeValues, 3> corners;
};

// For a mesh whose truth holds summaries instead of values: its triangle count, the smallest and
// largest position component, and (over the distinct vertices) their sum and first 12 values.
struct GeometrySummary {
    uint64_t triangles = 0;
    double positionMin = 0.0;
    double positionMax = 0.0;
    double positionSum = 0.0;
    std::vector<double> firstPositions;
    double texcoordMin = 0.0;
    double texcoordMax = 0.0;
    bool hasTexcoords = false;
};

struct FrameGeometry {
    std::string name;
    Matrix16 transform {};
    AttributeValues attributes; // per-geometry values
    bool summarised = false;
    GeometrySummary summary;
};

struct FrameContent {
    int32_t frameNumber = 0;
    std::vector<FrameTriangle> triangles; // meshes in scene order, each in fan order
    std::vector<FrameGeometry> geometries; // in geometry name order
    std::vector<std::pair<std::string, Matrix16>> sockets;
};

// A custom attribute the scene layout makes of a mesh's param, with its component count; a
// per-geometry one is delivered once per geometry. Params a fixture's table does not list must
// not reach the frames.
struct CustomAttributeExpectation {
    std::string mesh;
    std::string name;
    uint32_t components = 1;
    bool isInt = false;
    bool perGeometry = false;
};

// The custom attributes of each fixture, as the layout rules make them.
std::vector<CustomAttributeExpectation> ExpectedCustomAttributes(const std::string& fixture);

// Whether a truth file's param is one the importer reads as velocities: a 3-component float32
// array named v, vel, velocity or velocities.
bool IsVelocityParamTruth(const JsonValue& param);

class TruthScene {
public:
    // With `bake`, as an export with bakeGeometryTransforms makes the frames: one unnamed
    // geometry holding every mesh in world space (mirrored meshes with their triangles' second
    // and third corners swapped), nothing per geometry.
    TruthScene(const JsonValue& truth, std::vector<CustomAttributeExpectation> customs, bool bake = false);

    uint32_t FrameCount() const { return m_frameCount; }
    int32_t StartFrame() const { return m_startFrame; }
    const std::vector<std::string>& GeometryNames() const { return m_geometryNames; }
    const std::vector<std::string>& SocketNames() const { return m_socketNames; }
    const std::vector<std::string>& MaterialNames() const { return m_materialNames; }

    // The frame at this index with the importer's default settings.
    FrameContent Frame(uint32_t index) const;

private:
    struct Chain {
        std::vector<const JsonValue*> xforms; // nearest first
    };

    Matrix16 WorldAt(const Chain& chain, uint32_t index) const;
    bool VisibleAt(const std::string& fullName, uint32_t index) const;
    bool VisibleInSomeSample(const std::string& fullName) const;
    void AddMesh(const JsonValue& mesh, uint32_t index, FrameContent& frame) const;

    const JsonValue& m_truth;
    std::vector<CustomAttributeExpectation> m_customs;
    bool m_bake = false;
    std::vector<const JsonValue*> m_meshes; // the kept meshes, in scene order
    std::map<std::string, Chain> m_chains; // per mesh and socket: its parent Xforms
    std::vector<std::pair<std::string, Chain>> m_sockets; // name, chain (the socket Xform first)
    std::vector<std::string> m_geometryNames;
    std::vector<std::string> m_socketNames;
    std::vector<std::string> m_materialNames;
    uint32_t m_frameCount = 1;
    int32_t m_startFrame = 0;
};

} // namespace OrvaloAlembicTest
