// A small Ogawa writer for tests: archives built in memory from a tree of objects and
// properties, for the cases no fixture holds (all meshes hidden, chosen time samplings, sample
// counts declared far beyond what is stored).
#pragma once

#include "archive/Foundation.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace OrvaloAlembicTest {

struct TestTimeSampling {
    double timePerCycle = 1.0;
    std::vector<double> storedTimes { 0.0 }; // one: uniform; several: cyclic
    bool acyclic = false; // storedTimes then lists every sample time
};

struct TestProperty {
    enum Kind { kCompound, kScalar, kArray };
    Kind kind = kCompound;
    std::string name;
    std::string metadata;
    Alembic::Util::PlainOldDataType pod = Alembic::Util::kFloat32POD;
    uint8_t extent = 1;
    uint32_t timeSampling = 0;
    // Payloads of the stored samples (values only; the digest is added), every one stored.
    std::vector<std::vector<uint8_t>> samples;
    // Non-zero: the sample count the header declares, beyond the stored samples (the last
    // stored one repeats).
    uint64_t declaredSamples = 0;
    std::vector<TestProperty> properties; // of a compound
};

struct TestObject {
    std::string name;
    std::string metadata;
    std::vector<TestProperty> properties;
    std::vector<TestObject> children;
};

// A scalar, array or compound property without samples or sub-properties yet.
TestProperty MakeTestProperty(TestProperty::Kind kind, const std::string& name, const std::string& metadata = "",
    Alembic::Util::PlainOldDataType pod = Alembic::Util::kFloat32POD, uint8_t extent = 1, uint32_t timeSampling = 0);

// The archive of the top object's children (and its properties), with these time samplings
// after the default one at index 0.
std::vector<uint8_t> WriteTestArchive(const TestObject& top, const std::vector<TestTimeSampling>& samplings);

// Writes the bytes to a file of the test process's temporary folder (removed when the process
// ends) and returns its path.
std::string WriteTestFile(const std::string& name, const std::vector<uint8_t>& bytes);

// Payload helpers: values packed little-endian.
std::vector<uint8_t> FloatBytes(const std::vector<float>& values);
std::vector<uint8_t> Int32Bytes(const std::vector<int32_t>& values);
std::vector<uint8_t> Int8Bytes(const std::vector<int8_t>& values);
std::vector<uint8_t> DoubleBytes(const std::vector<double>& values);

// A polygon mesh of one triangle whose points move by one unit in x per sample, with
// `samples` samples of time sampling `timeSampling`.
TestObject TestPolyMesh(const std::string& name, uint32_t samples = 1, uint32_t timeSampling = 0);

// An Xform with a translate op moving one unit in y per sample.
TestObject TestXform(const std::string& name, uint32_t samples = 1, uint32_t timeSampling = 0);

// An Xform with a translate op by these offsets, one sample each.
TestObject TestTranslateXform(
    const std::string& name, const std::vector<std::array<double, 3>>& translations, uint32_t timeSampling = 0);

// A polygon mesh with one sample of positions (x, y, z per point) per entry of `positions`,
// one topology for all samples, and further properties of its ".geom" compound (params such as
// "N", ".velocities" or ".arbGeomParams"), in that order after the topology.
TestObject TestMesh(const std::string& name, const std::vector<std::vector<float>>& positions,
    const std::vector<int32_t>& counts, const std::vector<int32_t>& indices,
    const std::vector<TestProperty>& geomProperties = {}, uint32_t timeSampling = 0);

// An array property with these stored samples (payloads as FloatBytes or Int32Bytes make them).
TestProperty TestArray(const std::string& name, const std::string& metadata, Alembic::Util::PlainOldDataType pod,
    uint8_t extent, const std::vector<std::vector<uint8_t>>& samples, uint32_t timeSampling = 0);

// An Xform with one op (its stored code: the op type in the high four bits) and the op's
// channel values per sample.
TestObject TestOpXform(
    const std::string& name, uint8_t op, const std::vector<std::vector<double>>& channels, uint32_t timeSampling = 0);

// A face set object (a child of its mesh) listing these faces.
TestObject TestFaceSet(const std::string& name, const std::vector<int32_t>& faces);

// The object's "visible" property with these values (-1 deferred, 0 hidden, 1 visible).
TestProperty TestVisibility(const std::vector<int8_t>& values, uint32_t timeSampling = 0);

} // namespace OrvaloAlembicTest
