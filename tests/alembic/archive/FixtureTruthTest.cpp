// Reads every fixture through the reader interface and compares everything its truth file
// records: tree, metadata, time samplings, property headers, samples, keys, meshes, Xforms,
// visibility and face sets.
#include "alembic/support/AlembicTestSupport.h"
#include "alembic/support/TruthJson.h"

#include "archive/AbcGeom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace OrvaloAlembicTest {
namespace {

    using namespace Alembic::AbcGeom;

    std::string Exact(double value)
    {
        char text[40];
        std::snprintf(text, sizeof(text), "%.17g", value);
        return text;
    }

    // Float values compare after the truth files' rounding to six significant digits.
    void ExpectNumber(const JsonValue& expected, long double actual, bool isFloat, const std::string& where)
    {
        if (isFloat && !std::isfinite(static_cast<double>(actual))) {
            const char* text = std::isnan(static_cast<double>(actual)) ? "nan" : (actual > 0 ? "inf" : "-inf");
            EXPECT_EQ(expected.kind, JsonValue::Kind::String) << where;
            if (expected.kind == JsonValue::Kind::String) {
                EXPECT_EQ(expected.text, text) << where;
            }
            return;
        }
        ASSERT_EQ(expected.kind, JsonValue::Kind::Number) << where;
        if (isFloat) {
            char text[40];
            std::snprintf(text, sizeof(text), "%.6g", static_cast<double>(actual));
            EXPECT_EQ(std::strtod(text, nullptr), expected.AsDouble())
                << where << ": read " << text << ", truth " << expected.text;
        } else {
            EXPECT_EQ(actual, expected.AsLongDouble()) << where << ": truth " << expected.text;
        }
    }

    bool IsFloatPod(PlainOldDataType pod) { return pod == kFloat32POD || pod == kFloat64POD || pod == kFloat16POD; }

    void ExpectValueList(const JsonValue& expected, const Values& actual, size_t count, const std::string& where)
    {
        ASSERT_EQ(expected.kind, JsonValue::Kind::Array) << where;
        ASSERT_EQ(expected.size(), count) << where;
        for (size_t i = 0; i < count; ++i) {
            const std::string at = where + "[" + std::to_string(i) + "]";
            if (actual.pod == kStringPOD) {
                EXPECT_EQ(expected[i].AsString(), actual.strings[i]) << at;
            } else {
                ExpectNumber(expected[i], actual.numbers[i], IsFloatPod(actual.pod), at);
            }
        }
    }

    // A plain list, or the summary {count, min, max, first, ...} of a large array. The summary's
    // hash is not compared: the bytes behind it are already checked against the stored digest.
    void ExpectValues(const JsonValue& expected, const Values& actual, const std::string& where)
    {
        if (expected.kind == JsonValue::Kind::Object) {
            ASSERT_EQ(static_cast<size_t>(expected["count"].AsInt()), actual.size()) << where;
            if (!actual.numbers.empty()) {
                const bool isFloat = IsFloatPod(actual.pod);
                ExpectNumber(expected["min"], *std::min_element(actual.numbers.begin(), actual.numbers.end()), isFloat,
                    where + ".min");
                ExpectNumber(expected["max"], *std::max_element(actual.numbers.begin(), actual.numbers.end()), isFloat,
                    where + ".max");
            }
            ExpectValueList(expected["first"], actual, expected["first"].size(), where + ".first");
            return;
        }
        ExpectValueList(expected, actual, actual.size(), where);
    }

    class TruthChecker {
    public:
        TruthChecker(const IArchive& archive, const JsonValue& truth)
            : m_archive(archive)
            , m_truth(truth)
        {
        }

        void CheckArchive()
        {
            const JsonValue& archive = m_truth["archive"];
            EXPECT_EQ(m_archive.getArchiveVersion(), archive["archiveVersion"].AsInt());
            const IObject top = m_archive.getTop();
            ExpectMetaData(archive["metadata"], top.getMetaData(), "archive metadata");
            EXPECT_EQ(top.getMetaData().serialize(), archive["metadataText"].AsString());
            const JsonValue& samplings = archive["timeSamplings"];
            ASSERT_EQ(m_archive.getNumTimeSamplings(), samplings.size());
            for (uint32_t i = 0; i < samplings.size(); ++i) {
                const JsonValue& expected = samplings[i];
                const TimeSamplingPtr sampling = m_archive.getTimeSampling(i);
                const TimeSamplingType& type = sampling->getTimeSamplingType();
                const std::string kind = type.isAcyclic() ? "acyclic" : type.isUniform() ? "uniform" : "cyclic";
                EXPECT_EQ(kind, expected["type"].AsString()) << "time sampling " << i;
                EXPECT_EQ(type.getNumSamplesPerCycle(), static_cast<uint32_t>(expected["samplesPerCycle"].AsInt()));
                EXPECT_EQ(Exact(type.getTimePerCycle()), expected["timePerCycleExact"].AsString());
                const auto& times = sampling->getStoredTimes();
                ASSERT_EQ(times.size(), expected["storedTimesExact"].size());
                for (size_t t = 0; t < times.size(); ++t) {
                    EXPECT_EQ(Exact(times[t]), expected["storedTimesExact"][t].AsString());
                }
                EXPECT_EQ(m_archive.getMaxNumSamplesForTimeSamplingIndex(i), expected["maxSamples"].AsInt());
            }
        }

        void CheckObjects()
        {
            std::vector<IObject> objects;
            std::function<void(const IObject&)> walk = [&](const IObject& object) {
                objects.push_back(object);
                for (size_t i = 0; i < object.getNumChildren(); ++i) {
                    walk(object.getChild(i));
                }
            };
            walk(m_archive.getTop());
            const JsonValue& expectedObjects = m_truth["objects"];
            ASSERT_EQ(objects.size(), expectedObjects.size());
            for (size_t i = 0; i < objects.size(); ++i) {
                const IObject& object = objects[i];
                const JsonValue& expected = expectedObjects[i];
                const std::string where = expected["fullName"].AsString();
                ASSERT_EQ(object.getFullName(), where);
                EXPECT_TRUE(object.valid()) << where;
                EXPECT_EQ(object.getName(), expected["name"].AsString());
                ExpectMetaData(expected["metadata"], object.getMetaData(), where);
                EXPECT_EQ(IPolyMesh::matches(object.getHeader()), expected["isPolyMesh"].AsBool()) << where;
                EXPECT_EQ(IXform::matches(object.getHeader()), expected["isXform"].AsBool()) << where;
                EXPECT_EQ(IFaceSet::matches(object.getHeader()), expected["isFaceSet"].AsBool()) << where;
                ASSERT_EQ(object.getNumChildren(), expected["children"].size()) << where;
                for (size_t c = 0; c < object.getNumChildren(); ++c) {
                    EXPECT_EQ(object.getChildHeader(c).getName(), expected["children"][c].AsString()) << where;
                    EXPECT_EQ(object.getChild(c).getParent().getFullName(), object.getFullName());
                }
                CheckCompound(object.getProperties(), expected["properties"], where);
                m_objects[where] = object;
            }
            EXPECT_FALSE(m_archive.getTop().getParent().valid());
        }

        void CheckPolyMeshes()
        {
            const JsonValue& meshes = m_truth["polyMeshes"];
            for (size_t m = 0; m < meshes.size(); ++m) {
                const JsonValue& expected = meshes[m];
                const std::string where = expected["fullName"].AsString();
                SCOPED_TRACE(where);
                const IPolyMesh mesh(m_objects.at(where), kWrapExisting);
                ASSERT_TRUE(mesh.valid());
                const IPolyMeshSchema& schema = mesh.getSchema();
                EXPECT_EQ(schema.getNumSamples(), static_cast<size_t>(expected["numSamples"].AsInt()));
                EXPECT_EQ(TimeSamplingIndex(schema.getTimeSampling()), expected["timeSampling"].AsInt());
                EXPECT_EQ(schema.getPositionsProperty().isConstant(), expected["positionsConstant"].AsBool());
                EXPECT_EQ(schema.getFaceIndicesProperty().isConstant(), expected["faceIndicesConstant"].AsBool());
                EXPECT_EQ(schema.getFaceCountsProperty().isConstant(), expected["faceCountsConstant"].AsBool());
                EXPECT_EQ(schema.getVelocitiesProperty().valid(), expected["hasVelocities"].AsBool());
                std::vector<std::string> names;
                schema.getFaceSetNames(names);
                ASSERT_EQ(names.size(), expected["faceSetNames"].size());
                for (size_t i = 0; i < names.size(); ++i) {
                    EXPECT_EQ(names[i], expected["faceSetNames"][i].AsString());
                }
                CheckMeshSamples(schema, expected["samples"]);
                CheckParam(schema.getUVsParam(), expected["uv"], "uv");
                CheckParam(schema.getNormalsParam(), expected["normals"], "N");
                CheckParamCompound(schema.getArbGeomParams(), expected["arbGeomParams"], ".arbGeomParams");
                CheckParamCompound(schema.getUserProperties(), expected["userProperties"], ".userProperties");
                const JsonValue& faceSets = expected["faceSets"];
                ASSERT_EQ(faceSets.size(), names.size());
                for (size_t f = 0; f < faceSets.size(); ++f) {
                    const IFaceSet faceSet = schema.getFaceSet(faceSets[f]["name"].AsString());
                    const IFaceSetSchema& faceSchema = faceSet.getSchema();
                    EXPECT_EQ(faceSet.getFullName(), faceSets[f]["fullName"].AsString());
                    EXPECT_EQ(faceSchema.getNumSamples(), static_cast<size_t>(faceSets[f]["numSamples"].AsInt()));
                    EXPECT_EQ(TimeSamplingIndex(faceSchema.getTimeSampling()), faceSets[f]["timeSampling"].AsInt());
                    EXPECT_EQ(faceSchema.isConstant(), faceSets[f]["isConstant"].AsBool());
                    const JsonValue& samples = faceSets[f]["samples"];
                    ASSERT_EQ(samples.size(), faceSchema.getNumSamples());
                    for (size_t s = 0; s < samples.size(); ++s) {
                        const IFaceSetSchema::Sample sample = faceSchema.getValue(static_cast<index_t>(s));
                        ExpectValues(samples[s]["faces"], ValuesFromArraySample(*sample.getFaces()), "faces");
                    }
                }
            }
        }

        void CheckXforms()
        {
            const JsonValue& xforms = m_truth["xforms"];
            for (size_t x = 0; x < xforms.size(); ++x) {
                const JsonValue& expected = xforms[x];
                const std::string where = expected["fullName"].AsString();
                SCOPED_TRACE(where);
                const IXform xform(m_objects.at(where), kWrapExisting);
                ASSERT_TRUE(xform.valid());
                const IXformSchema& schema = xform.getSchema();
                EXPECT_EQ(schema.getNumSamples(), static_cast<size_t>(expected["numSamples"].AsInt()));
                EXPECT_EQ(TimeSamplingIndex(schema.getTimeSampling()), expected["timeSampling"].AsInt());
                EXPECT_EQ(schema.isConstant(), expected["isConstant"].AsBool());
                EXPECT_EQ(schema.isConstantIdentity(), expected["isConstantIdentity"].AsBool());
                const JsonValue& ops = expected["ops"];
                ASSERT_EQ(schema.getNumOps(), ops.size());
                CheckOps(schema, ops);
                const JsonValue& samples = expected["samples"];
                ASSERT_EQ(samples.size(), schema.getNumSamples());
                for (size_t s = 0; s < samples.size(); ++s) {
                    const XformSample sample = schema.getValue(static_cast<index_t>(s));
                    EXPECT_EQ(sample.getInheritsXforms(), samples[s]["inherits"].AsBool()) << "sample " << s;
                    EXPECT_EQ(schema.getInheritsXforms(static_cast<index_t>(s)), samples[s]["inherits"].AsBool());
                    ExpectNumber(samples[s]["time"], schema.getTimeSampling()->getSampleTime(static_cast<index_t>(s)),
                        true, "time");
                    if (ops.size() > 0) {
                        const IScalarProperty vals(schema, ".vals");
                        ExpectValues(
                            samples[s]["channels"], ReadScalarValues(vals, static_cast<index_t>(s)), "channels");
                    }
                    const Imath::M44d& matrix = sample.getMatrix();
                    for (int e = 0; e < 16; ++e) {
                        const double truth = samples[s]["matrix"][static_cast<size_t>(e)].AsDouble();
                        EXPECT_NEAR(matrix[e / 4][e % 4], truth, 1e-5 * std::max(1.0, std::fabs(truth)))
                            << "sample " << s << " element " << e;
                    }
                }
            }
        }

        void CheckVisibility()
        {
            const JsonValue& entries = m_truth["visibility"];
            size_t withProperty = 0;
            for (const auto& [name, object] : m_objects) {
                withProperty += GetVisibilityProperty(object).valid() ? 1 : 0;
            }
            EXPECT_EQ(withProperty, entries.size());
            for (size_t v = 0; v < entries.size(); ++v) {
                const JsonValue& expected = entries[v];
                const std::string where = expected["fullName"].AsString();
                SCOPED_TRACE(where);
                const IObject& object = m_objects.at(where);
                const ICharProperty property = GetVisibilityProperty(object);
                ASSERT_TRUE(property.valid());
                EXPECT_EQ(property.getNumSamples(), static_cast<size_t>(expected["numSamples"].AsInt()));
                EXPECT_EQ(TimeSamplingIndex(property.getTimeSampling()), expected["timeSampling"].AsInt());
                EXPECT_EQ(property.isConstant(), expected["isConstant"].AsBool());
                ASSERT_EQ(expected["values"].size(), property.getNumSamples());
                for (size_t s = 0; s < property.getNumSamples(); ++s) {
                    EXPECT_EQ(property.getValue(static_cast<index_t>(s)), expected["values"][s].AsInt());
                    EXPECT_EQ(static_cast<int>(GetVisibility(object, static_cast<index_t>(s))),
                        expected["values"][s].AsInt());
                }
            }
        }

    private:
        int64_t TimeSamplingIndex(const TimeSamplingPtr& sampling) const
        {
            for (uint32_t i = 0; i < m_archive.getNumTimeSamplings(); ++i) {
                if (m_archive.getTimeSampling(i) == sampling) {
                    return i;
                }
            }
            return -1;
        }

        void ExpectMetaData(const JsonValue& expected, const MetaData& actual, const std::string& where)
        {
            EXPECT_EQ(actual.size(), expected.size()) << where;
            for (const auto& [key, value] : expected.members) {
                EXPECT_EQ(actual.get(key), value.AsString()) << where << " key " << key;
            }
        }

        void CheckCompound(const ICompoundProperty& compound, const JsonValue& expected, const std::string& where)
        {
            ASSERT_TRUE(compound.valid()) << where;
            ASSERT_EQ(compound.getNumProperties(), expected.size()) << where;
            for (size_t i = 0; i < expected.size(); ++i) {
                const JsonValue& node = expected[i];
                const PropertyHeader& header = compound.getPropertyHeader(i);
                const std::string path = where + "/" + node["name"].AsString();
                ASSERT_EQ(header.getName(), node["name"].AsString()) << path;
                ExpectMetaData(node["metadata"], header.getMetaData(), path);
                const std::string type = node["type"].AsString();
                if (type == "compound") {
                    ASSERT_TRUE(header.isCompound()) << path;
                    CheckCompound(ICompoundProperty(compound, header.getName()), node["properties"], path);
                    continue;
                }
                EXPECT_EQ(PODName(header.getDataType().getPod()), node["pod"].AsString()) << path;
                EXPECT_EQ(header.getDataType().getExtent(), node["extent"].AsInt()) << path;
                EXPECT_EQ(TimeSamplingIndex(header.getTimeSampling()), node["timeSampling"].AsInt()) << path;
                if (type == "scalar") {
                    ASSERT_TRUE(header.isScalar()) << path;
                    CheckScalar(IScalarProperty(compound, header.getName()), node, path);
                } else {
                    ASSERT_TRUE(header.isArray()) << path;
                    CheckArray(IArrayProperty(compound, header.getName()), node, path);
                }
            }
        }

        void CheckScalar(const IScalarProperty& property, const JsonValue& node, const std::string& path)
        {
            EXPECT_EQ(property.getNumSamples(), static_cast<size_t>(node["numSamples"].AsInt())) << path;
            EXPECT_EQ(property.isConstant(), node["isConstant"].AsBool()) << path;
            const JsonValue& samples = node["samples"];
            ASSERT_EQ(samples.size(), property.getNumSamples()) << path;
            for (size_t s = 0; s < samples.size(); ++s) {
                ExpectValues(samples[s]["values"], ReadScalarValues(property, static_cast<index_t>(s)),
                    path + " sample " + std::to_string(s));
            }
        }

        void CheckArray(const IArrayProperty& property, const JsonValue& node, const std::string& path)
        {
            EXPECT_EQ(property.getNumSamples(), static_cast<size_t>(node["numSamples"].AsInt())) << path;
            EXPECT_EQ(property.isConstant(), node["isConstant"].AsBool()) << path;
            EXPECT_EQ(property.isScalarLike(), node["isScalarLike"].AsBool()) << path;
            const JsonValue& samples = node["samples"];
            ASSERT_EQ(samples.size(), property.getNumSamples()) << path;
            for (size_t s = 0; s < samples.size(); ++s) {
                const JsonValue& sample = samples[s];
                const std::string where = path + " sample " + std::to_string(s);
                const index_t index = static_cast<index_t>(s);
                if (sample.Find("error") != nullptr) {
                    Dimensions dims;
                    ArraySampleKey key;
                    ArraySamplePtr values;
                    EXPECT_THROW(property.getDimensions(dims, index), std::exception) << where;
                    EXPECT_THROW(property.getKey(key, index), std::exception) << where;
                    EXPECT_THROW(property.get(values, index), std::exception) << where;
                    continue;
                }
                Dimensions dims;
                property.getDimensions(dims, index);
                ASSERT_EQ(dims.rank(), sample["dims"].size()) << where;
                for (size_t d = 0; d < dims.rank(); ++d) {
                    EXPECT_EQ(static_cast<long long>(dims[d]), sample["dims"][d].AsInt()) << where;
                }
                ArraySampleKey key;
                ASSERT_TRUE(property.getKey(key, index));
                EXPECT_EQ(static_cast<long long>(key.numBytes), sample["key"]["numBytes"].AsInt()) << where;
                EXPECT_EQ(PODName(key.origPOD), sample["key"]["origPOD"].AsString()) << where;
                EXPECT_EQ(PODName(key.readPOD), sample["key"]["readPOD"].AsString()) << where;
                EXPECT_EQ(DigestHex(key.digest), sample["key"]["digest"].AsString()) << where;
                ArraySamplePtr values;
                property.get(values, index);
                ASSERT_TRUE(values) << where;
                EXPECT_EQ(values->getDimensions(), dims) << where;
                const Values actual = ValuesFromArraySample(*values);
                EXPECT_EQ(actual.bytes.size(), key.numBytes) << where;
                if (key.numBytes > 0) {
                    EXPECT_EQ(DigestHex(Murmur3Digest(actual.bytes.data(), actual.bytes.size())), DigestHex(key.digest))
                        << where << ": the values read do not hash to the stored digest";
                }
                if (const JsonValue* list = sample.Find("values")) {
                    ExpectValues(*list, actual, where);
                } else {
                    EXPECT_EQ(static_cast<long long>(actual.size()), sample["valueCount"].AsInt()) << where;
                }
            }
        }

        void CheckMeshSamples(const IPolyMeshSchema& schema, const JsonValue& samples)
        {
            ASSERT_EQ(samples.size(), schema.getNumSamples());
            for (size_t s = 0; s < samples.size(); ++s) {
                const JsonValue& expected = samples[s];
                const index_t index = static_cast<index_t>(s);
                const std::string where = "mesh sample " + std::to_string(s);
                if (expected.Find("error") != nullptr) {
                    IPolyMeshSchema::Sample sample;
                    EXPECT_THROW(schema.get(sample, index), std::exception) << where;
                    continue;
                }
                const IPolyMeshSchema::Sample sample = schema.getValue(index);
                ASSERT_TRUE(sample.valid()) << where;
                ExpectNumber(expected["time"], schema.getTimeSampling()->getSampleTime(index), true, where + " time");
                ExpectValues(expected["positions"], ValuesFromArraySample(*sample.getPositions()), where + " P");
                ExpectValues(expected["faceCounts"], ValuesFromArraySample(*sample.getFaceCounts()), where + " counts");
                ExpectValues(
                    expected["faceIndices"], ValuesFromArraySample(*sample.getFaceIndices()), where + " indices");
                if (expected["velocities"].IsNull()) {
                    EXPECT_FALSE(sample.getVelocities()) << where;
                } else {
                    ASSERT_TRUE(sample.getVelocities()) << where;
                    ExpectValues(expected["velocities"], ValuesFromArraySample(*sample.getVelocities()), where + " v");
                }
                const Imath::Box3d& bounds = sample.getSelfBounds();
                const double box[6]
                    = { bounds.min.x, bounds.min.y, bounds.min.z, bounds.max.x, bounds.max.y, bounds.max.z };
                ExpectValues(expected["selfBounds"], ValuesFromRaw(kFloat64POD, box, 6), where + " bounds");
            }
        }

        template <class TRAITS>
        void CheckParam(const ITypedGeomParam<TRAITS>& param, const JsonValue& expected, const std::string& name)
        {
            SCOPED_TRACE(name);
            if (expected.IsNull()) {
                EXPECT_FALSE(param.valid());
                return;
            }
            ASSERT_TRUE(param.valid());
            EXPECT_EQ(param.getName(), expected["name"].AsString());
            EXPECT_EQ(static_cast<int>(param.getScope()), expected["scope"].AsInt());
            EXPECT_EQ(param.getMetaData().get("geoScope"), expected["geoScope"].AsString());
            EXPECT_EQ(param.isIndexed(), expected["indexed"].AsBool());
            EXPECT_EQ(param.getNumSamples(), static_cast<size_t>(expected["numSamples"].AsInt()));
            EXPECT_EQ(param.isConstant(), expected["isConstant"].AsBool());
            EXPECT_EQ(TimeSamplingIndex(param.getTimeSampling()), expected["timeSampling"].AsInt());
            const JsonValue& samples = expected["samples"];
            ASSERT_EQ(samples.size(), param.getNumSamples());
            for (size_t s = 0; s < samples.size(); ++s) {
                const auto values = param.getValueProperty().getValue(static_cast<index_t>(s));
                ExpectValues(samples[s]["values"], ValuesFromArraySample(*values), "values");
                if (param.isIndexed()) {
                    const auto indices = param.getIndexProperty().getValue(static_cast<index_t>(s));
                    ExpectValues(samples[s]["indices"], ValuesFromArraySample(*indices), "indices");
                }
            }
        }

        void CheckParamCompound(const ICompoundProperty& compound, const JsonValue& expected, const std::string& where)
        {
            SCOPED_TRACE(where);
            ASSERT_EQ(compound.getNumProperties(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                const JsonValue& node = expected[i];
                const PropertyHeader& header = compound.getPropertyHeader(i);
                const std::string name = node["name"].AsString();
                SCOPED_TRACE(name);
                ASSERT_EQ(header.getName(), name);
                const std::string kind = header.isCompound() ? "compound" : header.isScalar() ? "scalar" : "array";
                EXPECT_EQ(kind, node["propertyType"].AsString());
                EXPECT_EQ(header.getMetaData().get("geoScope"), node["geoScope"].AsString());
                const std::string scope
                    = header.isScalar() ? "n/a" : std::to_string(GetGeometryScope(header.getMetaData()));
                EXPECT_EQ(scope, node["scope"].AsString());
                EXPECT_EQ(IV2fGeomParam::matches(header), node["matchesV2f"].AsBool());
                EXPECT_EQ(IC3fGeomParam::matches(header), node["matchesC3f"].AsBool());
                EXPECT_EQ(IC4fGeomParam::matches(header), node["matchesC4f"].AsBool());
                EXPECT_EQ(IN3fGeomParam::matches(header), node["matchesN3f"].AsBool());
                EXPECT_EQ(header.isCompound(), node["indexed"].AsBool());
                const JsonValue& samples = node["samples"];
                if (header.isScalar()) {
                    const IScalarProperty property(compound, name);
                    EXPECT_EQ(PODName(property.getDataType().getPod()), node["pod"].AsString());
                    EXPECT_EQ(property.getNumSamples(), static_cast<size_t>(node["numSamples"].AsInt()));
                    ASSERT_EQ(samples.size(), property.getNumSamples());
                    for (size_t s = 0; s < samples.size(); ++s) {
                        ExpectValues(
                            samples[s]["values"], ReadScalarValues(property, static_cast<index_t>(s)), "values");
                    }
                    continue;
                }
                IArrayProperty values;
                IArrayProperty indices;
                if (header.isCompound()) {
                    const ICompoundProperty indexed(compound, name);
                    values = IArrayProperty(indexed, ".vals");
                    indices = IArrayProperty(indexed, ".indices");
                } else {
                    values = IArrayProperty(compound, name);
                }
                EXPECT_EQ(PODName(values.getDataType().getPod()), node["pod"].AsString());
                EXPECT_EQ(values.getDataType().getExtent(), node["extent"].AsInt());
                EXPECT_EQ(values.getNumSamples(), static_cast<size_t>(node["numSamples"].AsInt()));
                EXPECT_EQ(TimeSamplingIndex(values.getTimeSampling()), node["timeSampling"].AsInt());
                ASSERT_EQ(samples.size(), values.getNumSamples());
                for (size_t s = 0; s < samples.size(); ++s) {
                    ArraySamplePtr sample;
                    values.get(sample, static_cast<index_t>(s));
                    ExpectValues(samples[s]["values"], ValuesFromArraySample(*sample), "values");
                    if (indices.valid()) {
                        indices.get(sample, static_cast<index_t>(s));
                        ExpectValues(samples[s]["indices"], ValuesFromArraySample(*sample), "indices");
                    }
                }
            }
        }

        void CheckOps(const IXformSchema& schema, const JsonValue& ops)
        {
            if (ops.size() == 0) {
                return;
            }
            static const char* const kNames[]
                = { "scale", "translate", "rotate", "matrix", "rotateX", "rotateY", "rotateZ" };
            const IScalarProperty opsProperty(schema, ".ops");
            const Values codes = ReadScalarValues(opsProperty, 0);
            std::vector<uint32_t> animated;
            if (schema.getPropertyHeader(".animChans") != nullptr) {
                const IUInt32ArrayProperty channels(schema, ".animChans");
                const auto sample = channels.getValue();
                animated.assign(sample->get(), sample->get() + sample->size());
            }
            size_t firstChannel = 0;
            for (size_t i = 0; i < ops.size(); ++i) {
                const uint32_t code = static_cast<uint32_t>(codes.numbers[i]);
                EXPECT_EQ(kNames[std::min<uint32_t>(code >> 4, 6)], ops[i]["type"].AsString());
                EXPECT_EQ(code & 0xF, ops[i]["hint"].AsInt());
                EXPECT_EQ(code, ops[i]["encoding"].AsInt());
                const size_t channelCount = static_cast<size_t>(ops[i]["numChannels"].AsInt());
                std::vector<long long> local;
                for (uint32_t channel : animated) {
                    if (channel >= firstChannel && channel < firstChannel + channelCount) {
                        local.push_back(channel - static_cast<long long>(firstChannel));
                    }
                }
                ASSERT_EQ(local.size(), ops[i]["animatedChannels"].size());
                for (size_t c = 0; c < local.size(); ++c) {
                    EXPECT_EQ(local[c], ops[i]["animatedChannels"][c].AsInt());
                }
                firstChannel += channelCount;
            }
        }

        const IArchive& m_archive;
        const JsonValue& m_truth;
        std::map<std::string, IObject> m_objects;
    };

    class FixtureTruth : public ::testing::TestWithParam<std::string> { };

    TEST_P(FixtureTruth, ReadsWhatTheTruthFileRecords)
    {
        const std::string name = GetParam();
        const JsonValue truth = LoadJsonFile(TruthPath(name));
        const std::string path = FixturePath(name);
        IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path, ErrorHandler::kQuietNoopPolicy);
        if (!truth["open"]["ok"].AsBool()) {
            EXPECT_FALSE(archive.valid());
            EXPECT_FALSE(archive.getErrorHandler().getErrorLog().empty());
            EXPECT_THROW(IArchive(Alembic::AbcCoreOgawa::ReadArchive(), path), std::exception);
            return;
        }
        ASSERT_TRUE(archive.valid()) << archive.getErrorHandler().getErrorLog();
        archive.getErrorHandler().setPolicy(ErrorHandler::kThrowPolicy);
        TruthChecker checker(archive, truth);
        checker.CheckArchive();
        checker.CheckObjects();
        checker.CheckPolyMeshes();
        checker.CheckXforms();
        checker.CheckVisibility();
    }

    // Only changed samples are stored: repeats share a slot, and the header records the first and
    // last change.
    TEST(AlembicChangedSamples, RepeatsShareTheirStoredSlot)
    {
        const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), FixturePath("velocity_params.abc"));
        const IPolyMesh oneVel(archive.getTop().getChild("oneVel"), kWrapExisting);
        const IV3fArrayProperty& velocities = oneVel.getSchema().getVelocitiesProperty();
        EXPECT_EQ(velocities.getFirstChangedIndex(), 2u);
        EXPECT_EQ(velocities.getLastChangedIndex(), 3u);
        EXPECT_FALSE(velocities.isConstant());
        EXPECT_EQ(velocities.getValue(2)->size(), 0u);
        EXPECT_EQ(velocities.getValue(3)->size(), 1u);

        const IArchive deform(Alembic::AbcCoreOgawa::ReadArchive(), FixturePath("anim_deform_24fps.abc"));
        const IPolyMesh grid(deform.getTop().getChild("geo").getChild("grid"), kWrapExisting);
        const IP3fArrayProperty& positions = grid.getSchema().getPositionsProperty();
        ArraySampleKey keys[10];
        for (index_t i = 0; i < 10; ++i) {
            ASSERT_TRUE(positions.getKey(keys[i], i));
        }
        EXPECT_EQ(keys[5], keys[6]);
        EXPECT_EQ(keys[5], keys[7]);
        EXPECT_EQ(keys[0], keys[9]);
        EXPECT_NE(keys[0], keys[1]);

        // Consecutive samples of one stored sample are read from the file once: they share
        // their values.
        const P3fArraySamplePtr five = positions.getValue(5);
        const P3fArraySamplePtr six = positions.getValue(6);
        EXPECT_EQ(five->get(), six->get());
        EXPECT_EQ(positions.getValue(7)->get(), five->get());
        const P3fArraySamplePtr one = positions.getValue(1);
        EXPECT_NE(one->get(), five->get());
        EXPECT_EQ(ValuesFromArraySample(*one).bytes, ValuesFromArraySample(*positions.getValue(1)).bytes);
    }

    INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTruth, ::testing::ValuesIn(FixtureNames()), FixtureParamName());

} // namespace
} // namespace OrvaloAlembicTest
