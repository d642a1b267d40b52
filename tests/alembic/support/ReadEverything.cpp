// A reader that touches every part of an archive, for corrupted-input and threading tests.
#include "alembic/support/AlembicTestSupport.h"

#include "archive/AbcGeom.h"

#include <algorithm>
#include <functional>

namespace OrvaloAlembicTest {

namespace {

    using namespace Alembic::AbcGeom;

    // Damaged headers may claim billions of samples; reading past the stored ones stops here.
    constexpr size_t kMaxSamplesPerProperty = 1000;

    size_t SamplesToRead(size_t numSamples) { return std::min(numSamples + 1, kMaxSamplesPerProperty); }

    class Walker {
    public:
        Walker(double& values, size_t maxObjects)
            : m_values(values)
            , m_maxObjects(maxObjects)
        {
        }

        size_t failures = 0;

        template <class Body> void Try(Body&& body)
        {
            try {
                body();
            } catch (const std::exception& error) {
                ++failures;
                m_lastError = error.what();
            }
        }

        void Add(const Values& values)
        {
            for (long double number : values.numbers) {
                m_values += number == number ? static_cast<double>(number) * 1e-9 : 0.0;
            }
            m_values += static_cast<double>(values.strings.size());
        }

        void Compound(const ICompoundProperty& compound, int depth)
        {
            if (depth > 64) {
                return;
            }
            for (size_t i = 0; i < compound.getNumProperties(); ++i) {
                Try([&] {
                    const PropertyHeader& header = compound.getPropertyHeader(i);
                    if (header.isCompound()) {
                        Compound(ICompoundProperty(compound, header.getName()), depth + 1);
                    } else if (header.isScalar()) {
                        const IScalarProperty property(compound, header.getName());
                        for (size_t s = 0; s < SamplesToRead(property.getNumSamples()); ++s) {
                            Try([&] { Add(ReadScalarValues(property, static_cast<index_t>(s))); });
                        }
                    } else {
                        const IArrayProperty property(compound, header.getName());
                        for (size_t s = 0; s < SamplesToRead(property.getNumSamples()); ++s) {
                            const index_t index = static_cast<index_t>(s);
                            Try([&] {
                                ArraySampleKey key;
                                property.getKey(key, index);
                                m_values += static_cast<double>(key.numBytes);
                            });
                            Try([&] {
                                Dimensions dims;
                                property.getDimensions(dims, index);
                                m_values += static_cast<double>(dims.numPoints() % 1000);
                            });
                            Try([&] {
                                ArraySamplePtr sample;
                                property.get(sample, index);
                                Add(ValuesFromArraySample(*sample));
                            });
                        }
                    }
                });
            }
        }

        template <class TRAITS> void Param(const ICompoundProperty& parent, const std::string& name)
        {
            Try([&] {
                const ITypedGeomParam<TRAITS> param(parent, name);
                for (size_t s = 0; s < SamplesToRead(param.getNumSamples()); ++s) {
                    Try([&] {
                        Add(ValuesFromArraySample(*param.getValueProperty().getValue(static_cast<index_t>(s))));
                    });
                    if (param.isIndexed()) {
                        Try([&] {
                            Add(ValuesFromArraySample(*param.getIndexProperty().getValue(static_cast<index_t>(s))));
                        });
                    }
                }
            });
        }

        void Mesh(const IObject& object)
        {
            const IPolyMesh mesh(object, kWrapExisting);
            const IPolyMeshSchema& schema = mesh.getSchema();
            for (size_t s = 0; s < SamplesToRead(schema.getNumSamples()); ++s) {
                Try([&] {
                    const IPolyMeshSchema::Sample sample = schema.getValue(static_cast<index_t>(s));
                    Add(ValuesFromArraySample(*sample.getPositions()));
                    Add(ValuesFromArraySample(*sample.getFaceIndices()));
                    Add(ValuesFromArraySample(*sample.getFaceCounts()));
                });
            }
            if (schema.getUVsParam().valid()) {
                Param<V2fTPTraits>(schema, "uv");
            }
            if (schema.getNormalsParam().valid()) {
                Param<N3fTPTraits>(schema, "N");
            }
            const ICompoundProperty& arbitrary = schema.getArbGeomParams();
            for (size_t i = 0; i < arbitrary.getNumProperties(); ++i) {
                const PropertyHeader& header = arbitrary.getPropertyHeader(i);
                if (IC3fGeomParam::matches(header)) {
                    Param<C3fTPTraits>(arbitrary, header.getName());
                } else if (IC4fGeomParam::matches(header)) {
                    Param<C4fTPTraits>(arbitrary, header.getName());
                } else if (IV2fGeomParam::matches(header)) {
                    Param<V2fTPTraits>(arbitrary, header.getName());
                } else if (IStringGeomParam::matches(header)) {
                    Param<StringTPTraits>(arbitrary, header.getName());
                }
            }
            std::vector<std::string> names;
            schema.getFaceSetNames(names);
            for (const std::string& name : names) {
                Try([&] {
                    const IFaceSet faceSetObject = schema.getFaceSet(name);
                    const IFaceSetSchema& faceSet = faceSetObject.getSchema();
                    for (size_t s = 0; s < SamplesToRead(faceSet.getNumSamples()); ++s) {
                        Add(ValuesFromArraySample(*faceSet.getValue(static_cast<index_t>(s)).getFaces()));
                    }
                });
            }
        }

        void Xform(const IObject& object)
        {
            const IXform xform(object, kWrapExisting);
            const IXformSchema& schema = xform.getSchema();
            (void)schema.isConstant();
            for (size_t s = 0; s < SamplesToRead(schema.getNumSamples()); ++s) {
                Try([&] {
                    const XformSample sample = schema.getValue(static_cast<index_t>(s));
                    const double element = sample.getMatrix()[3][0];
                    m_values += (element == element ? element * 1e-9 : 0.0) + (sample.getInheritsXforms() ? 1 : 0);
                });
            }
        }

        void Object(const IObject& object, int depth)
        {
            if (++m_objects > m_maxObjects || depth > 256) {
                return;
            }
            Try([&] { Compound(object.getProperties(), 0); });
            if (IPolyMesh::matches(object.getHeader())) {
                Try([&] { Mesh(object); });
            }
            if (IXform::matches(object.getHeader())) {
                Try([&] { Xform(object); });
            }
            Try([&] {
                const ICharProperty visibility = GetVisibilityProperty(object);
                for (size_t s = 0; s < SamplesToRead(visibility.getNumSamples()); ++s) {
                    m_values += static_cast<int>(GetVisibility(object, static_cast<index_t>(s)));
                }
            });
            for (size_t i = 0; i < object.getNumChildren(); ++i) {
                Try([&] {
                    const IObject child = object.getChild(i);
                    m_values += child.getParent().getNumChildren();
                    Object(child, depth + 1);
                });
            }
        }

    private:
        double& m_values;
        size_t m_maxObjects;
        size_t m_objects = 0;
        std::string m_lastError;
    };

} // namespace

size_t ReadEverything(const std::string& path, double& values, size_t maxObjects)
{
    Walker walker(values, maxObjects);
    walker.Try([&] {
        const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), path);
        for (uint32_t i = 0; i < archive.getNumTimeSamplings(); ++i) {
            const TimeSamplingPtr sampling = archive.getTimeSampling(i);
            walker.Try([&] { values += sampling->getSampleTime(3) * 1e-9; });
            values += static_cast<double>(archive.getMaxNumSamplesForTimeSamplingIndex(i));
        }
        walker.Object(archive.getTop(), 0);
    });
    return walker.failures;
}

} // namespace OrvaloAlembicTest
