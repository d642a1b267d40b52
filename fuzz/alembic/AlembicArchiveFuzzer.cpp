// The Alembic archive reader. It opens paths, so each input goes through a temporary
// file; the walk then reads what a conversion reads: every object, property and sample,
// the mesh schema and its params, face sets, Xforms and visibility. A refusal is an
// exception derived from std::exception; anything else escaping is a defect.
#include "../support/AlembicFixtureSeeds.h"
#include "../support/FuzzTarget.h"
#include "../support/ScratchFile.h"

#include "archive/AbcGeom.h"

using namespace Alembic::AbcGeom;
using namespace Orvalo::QRV::Fuzzing;

namespace {

// Damaged headers may claim billions of samples or objects; the walk stops well before.
constexpr size_t kMaxSamples = 8;
// Counted over the whole tree, not per parent. kMaxDepth bounds two separate recursions, nested
// compounds within one object and nested objects, and each starts from 0.
constexpr size_t kMaxObjects = 200;
constexpr int kMaxDepth = 32;

// Reads one index past the declared count where the cap allows, so the out-of-range path is tried
// as well: 3 samples give indices 0 to 3, none gives index 0, and 20 are cut to indices 0 to 7.
size_t SamplesToRead(size_t numSamples) { return std::min(numSamples + 1, kMaxSamples); }

// One walk over one archive. sum and objects build up across all the calls, so each input needs a
// new Walker; otherwise the object budget would already be partly spent.
class Walker {
public:
    // How much a refusal skips depends on where Try sits: the rest of that body is lost, while a
    // loop around it goes on with its next item. That is why the calls are nested down to single
    // samples.
    template <class Body> void Try(Body&& body)
    {
        try {
            body();
        } catch (const std::exception&) {
            // A refusal with a message is the expected outcome for damaged input.
        }
    }

    // Reads every value the sample claims to hold, as a consumer would: a sample whose
    // storage is shorter than its dimensions say is an ASan report.
    void Touch(const ArraySamplePtr& sample)
    {
        if (!sample)
            return;
        const DataType& type = sample->getDataType();
        // String samples hold std::string objects, so their bytes are not the text. Elsewhere
        // size() counts elements and getNumBytes() covers one whole element: 10 points of three
        // floats are 10 * 12 = 120 bytes.
        if (type.getPod() == kStringPOD) {
            const auto* strings = static_cast<const std::string*>(sample->getData());
            for (size_t i = 0; i < sample->size() * type.getExtent(); ++i)
                sum += strings[i].size();
            return;
        }
        const auto* bytes = static_cast<const uint8_t*>(sample->getData());
        for (size_t i = 0; i < sample->size() * type.getNumBytes(); ++i)
            sum += bytes[i];
    }

    // Recurses through nested compounds, with depths 0 to 32 read and deeper ones dropped. A
    // property that cannot be opened costs only itself, as each index has its own Try.
    void Compound(const ICompoundProperty& compound, int depth)
    {
        if (depth > kMaxDepth)
            return;
        for (size_t i = 0; i < compound.getNumProperties(); ++i) {
            Try([&] {
                const PropertyHeader& header = compound.getPropertyHeader(i);
                if (header.isCompound()) {
                    Compound(ICompoundProperty(compound, header.getName()), depth + 1);
                } else if (header.isScalar()) {
                    Scalar(IScalarProperty(compound, header.getName()));
                } else {
                    Array(IArrayProperty(compound, header.getName()));
                }
            });
        }
    }

    void Scalar(const IScalarProperty& property)
    {
        const DataType& type = property.getDataType();
        for (size_t s = 0; s < SamplesToRead(property.getNumSamples()); ++s) {
            Try([&] {
                // get() writes straight into the memory it is given, so strings need constructed
                // std::string objects, one per extent, while other types need raw room for one
                // whole element.
                if (type.getPod() == kStringPOD) {
                    std::vector<std::string> strings(type.getExtent());
                    // The cast selects by sample index; a sample selector can also be made from a
                    // time.
                    property.get(strings.data(), index_t(s));
                } else {
                    std::vector<uint8_t> buffer(type.getNumBytes());
                    property.get(buffer.data(), index_t(s));
                }
            });
        }
    }

    void Array(const IArrayProperty& property)
    {
        for (size_t s = 0; s < SamplesToRead(property.getNumSamples()); ++s) {
            // Key, dimensions and data are read under separate Trys, so a failure in one still
            // lets the other two run for the same sample.
            Try([&] {
                ArraySampleKey key;
                property.getKey(key, index_t(s));
            });
            Try([&] {
                Dimensions dimensions;
                property.getDimensions(dimensions, index_t(s));
            });
            Try([&] {
                ArraySamplePtr sample;
                property.get(sample, index_t(s));
                Touch(sample);
            });
        }
    }

    // Opens the param by name and reads its stored values and its indices as separate arrays,
    // without expanding one through the other. The index property is there only for an indexed
    // param, hence the check.
    template <class Traits> void Param(const ICompoundProperty& parent, const std::string& name)
    {
        Try([&] {
            const ITypedGeomParam<Traits> param(parent, name);
            for (size_t s = 0; s < SamplesToRead(param.getNumSamples()); ++s) {
                Try([&] { Touch(param.getValueProperty().getValue(index_t(s))); });
                if (param.isIndexed())
                    Try([&] { Touch(param.getIndexProperty().getValue(index_t(s))); });
            }
        });
    }

    void Mesh(const IObject& object)
    {
        // kWrapExisting treats the object itself as the mesh instead of looking for a child by
        // name.
        const IPolyMesh mesh(object, kWrapExisting);
        const IPolyMeshSchema& schema = mesh.getSchema();
        for (size_t s = 0; s < SamplesToRead(schema.getNumSamples()); ++s) {
            Try([&] {
                const IPolyMeshSchema::Sample sample = schema.getValue(index_t(s));
                Touch(sample.getPositions());
                Touch(sample.getFaceIndices());
                Touch(sample.getFaceCounts());
                // Velocities are optional; Touch returns at once on a null sample.
                Touch(sample.getVelocities());
            });
        }
        if (schema.getUVsParam().valid())
            Param<V2fTPTraits>(schema, "uv");
        if (schema.getNormalsParam().valid())
            Param<N3fTPTraits>(schema, "N");
        const ICompoundProperty& arbitrary = schema.getArbGeomParams();
        // The header lookups here are not under a Try of their own: a throw leaves Mesh, face sets
        // included, and is caught in Object. Params of other types are passed over, as Object's
        // Compound call walks properties whatever their type.
        for (size_t i = 0; i < arbitrary.getNumProperties(); ++i) {
            const PropertyHeader& header = arbitrary.getPropertyHeader(i);
            if (IC3fGeomParam::matches(header))
                Param<C3fTPTraits>(arbitrary, header.getName());
            else if (IC4fGeomParam::matches(header))
                Param<C4fTPTraits>(arbitrary, header.getName());
            else if (IV2fGeomParam::matches(header))
                Param<V2fTPTraits>(arbitrary, header.getName());
            else if (IStringGeomParam::matches(header))
                Param<StringTPTraits>(arbitrary, header.getName());
        }
        std::vector<std::string> names;
        schema.getFaceSetNames(names);
        for (const std::string& name : names) {
            // One Try per face set: a bad sample ends that set's remaining samples, and the next
            // set is still read.
            Try([&] {
                const IFaceSet faceSetObject = schema.getFaceSet(name);
                const IFaceSetSchema& faceSet = faceSetObject.getSchema();
                for (size_t s = 0; s < SamplesToRead(faceSet.getNumSamples()); ++s)
                    Touch(faceSet.getValue(index_t(s)).getFaces());
            });
        }
    }

    void Xform(const IObject& object)
    {
        const IXform xform(object, kWrapExisting);
        const IXformSchema& schema = xform.getSchema();
        for (size_t s = 0; s < SamplesToRead(schema.getNumSamples()); ++s) {
            Try([&] {
                // getValue reads the stored operations, and getMatrix then multiplies them
                // together, so both steps run on damaged data.
                const XformSample sample = schema.getValue(index_t(s));
                sum += sample.getInheritsXforms() ? 1 : 0;
                (void)sample.getMatrix();
            });
        }
    }

    void Object(const IObject& object, int depth)
    {
        // The count goes up before the test, so 200 objects are walked, the archive's top among
        // them. Past that the parents' loops still run, but each call returns here.
        if (++objects > kMaxObjects || depth > kMaxDepth)
            return;
        // The untyped walk comes first and for every object, so the properties are read even when
        // the mesh or Xform schema refuses to open.
        Try([&] { Compound(object.getProperties(), 0); });
        if (IPolyMesh::matches(object.getHeader()))
            Try([&] { Mesh(object); });
        if (IXform::matches(object.getHeader()))
            Try([&] { Xform(object); });
        Try([&] {
            const ICharProperty visibility = GetVisibilityProperty(object);
            // Deferred visibility is -1, which becomes the largest size_t; the unsigned addition
            // simply wraps.
            for (size_t s = 0; s < SamplesToRead(visibility.getNumSamples()); ++s)
                sum += size_t(GetVisibility(object, index_t(s)));
        });
        for (size_t i = 0; i < object.getNumChildren(); ++i) {
            Try([&] {
                const IObject child = object.getChild(i);
                Object(child, depth + 1);
            });
        }
    }

    size_t sum = 0; // keeps the reads from being optimised away

private:
    size_t objects = 0;
};

} // namespace

std::vector<FuzzSeed> Orvalo::QRV::Fuzzing::FuzzSeeds()
{
    // The smaller fixtures between them hold every feature the reader handles.
    return AlembicFixtureSeeds({ "empty.abc", "no_meshes.abc", "static_tri_cube.abc", "time_acyclic.abc",
        "time_cyclic_2spc.abc", "static_quads_ngons.abc", "anim_topology_30fps.abc", "visibility.abc" });
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so the inputs share one scratch file, which Write fills before the archive is
    // opened.
    static ScratchFile scratch("input.abc");
    const std::string& path = scratch.Write(data, size);
    Walker walker;
    // The outer Try also takes the refusal of an archive that does not open at all; nothing is
    // walked then.
    walker.Try([&] {
        const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        for (uint32_t i = 0; i < archive.getNumTimeSamplings(); ++i) {
            walker.Try([&] {
                const TimeSamplingPtr sampling = archive.getTimeSampling(i);
                // Index 3 makes each kind of sampling work: a cyclic one with 2 times per cycle
                // needs its second stored time plus one whole cycle, and an acyclic one with fewer
                // than 4 stored times has to refuse.
                if (sampling)
                    (void)sampling->getSampleTime(3);
                (void)archive.getMaxNumSamplesForTimeSamplingIndex(i);
            });
        }
        walker.Object(archive.getTop(), 0);
    });
    return walker.sum == size_t(-1) ? 1 : 0;
}
