// Typed access to array and scalar properties: value traits, typed samples and the matching
// rules that decide whether a stored property can be read as a type.
#pragma once

#include "archive/ISimpleProperties.h"

#include <Imath/ImathColor.h>
#include <Imath/ImathVec.h>

#include <cstring>
#include <memory>
#include <string>

namespace Alembic::Abc {

// Value type, POD, extent and "interpretation" metadata of each readable type.
#define ORVALO_QRV_ALEMBIC_TRAITS(NAME, VALUE, POD, EXTENT, INTERPRETATION)                                            \
    struct NAME {                                                                                                      \
        using value_type = VALUE;                                                                                      \
        static constexpr PlainOldDataType pod = POD;                                                                   \
        static constexpr uint8_t extent = EXTENT;                                                                      \
        static const char* interpretation() { return INTERPRETATION; }                                                 \
        static const char* name() { return #NAME; }                                                                    \
        static DataType dataType() { return DataType(POD, EXTENT); }                                                   \
    }

ORVALO_QRV_ALEMBIC_TRAITS(Int8TPTraits, int8_t, kInt8POD, 1, "");
ORVALO_QRV_ALEMBIC_TRAITS(Int32TPTraits, int32_t, kInt32POD, 1, "");
ORVALO_QRV_ALEMBIC_TRAITS(Uint32TPTraits, uint32_t, kUint32POD, 1, "");
ORVALO_QRV_ALEMBIC_TRAITS(Float32TPTraits, float, kFloat32POD, 1, "");
ORVALO_QRV_ALEMBIC_TRAITS(StringTPTraits, std::string, kStringPOD, 1, "");
ORVALO_QRV_ALEMBIC_TRAITS(V2fTPTraits, Imath::V2f, kFloat32POD, 2, "vector");
ORVALO_QRV_ALEMBIC_TRAITS(V3fTPTraits, Imath::V3f, kFloat32POD, 3, "vector");
ORVALO_QRV_ALEMBIC_TRAITS(P3fTPTraits, Imath::V3f, kFloat32POD, 3, "point");
ORVALO_QRV_ALEMBIC_TRAITS(N3fTPTraits, Imath::V3f, kFloat32POD, 3, "normal");
ORVALO_QRV_ALEMBIC_TRAITS(C3fTPTraits, Imath::C3f, kFloat32POD, 3, "rgb");
ORVALO_QRV_ALEMBIC_TRAITS(C4fTPTraits, Imath::C4f, kFloat32POD, 4, "rgba");

#undef ORVALO_QRV_ALEMBIC_TRAITS

static_assert(sizeof(Imath::V2f) == 8 && sizeof(Imath::V3f) == 12 && sizeof(Imath::C4f) == 16,
    "typed samples view packed float elements");

// An array sample whose values are viewed as TRAITS::value_type.
template <class TRAITS> class TypedArraySample : public ArraySample {
public:
    using value_type = typename TRAITS::value_type;

    explicit TypedArraySample(ArraySample&& sample)
        : ArraySample(std::move(sample))
    {
    }

    const value_type* get() const { return static_cast<const value_type*>(getData()); }
    const value_type& operator[](size_t index) const { return get()[index]; }
};

// The typed matching rules: equal POD, equal extent unless the type has no interpretation,
// the right property kind and, under strict matching, equal "interpretation" metadata.
template <class TRAITS>
bool MatchesTyped(const PropertyHeader& header, PropertyType type, SchemaInterpMatching matching)
{
    const std::string interpretation = TRAITS::interpretation();
    return header.getPropertyType() == type && header.getDataType().getPod() == TRAITS::pod
        && (interpretation.empty() || header.getDataType().getExtent() == TRAITS::extent)
        && (matching == kNoMatching || header.getMetaData().get("interpretation") == interpretation);
}

template <class TRAITS> class ITypedArrayProperty : public IArrayProperty {
public:
    using traits_type = TRAITS;
    using value_type = typename TRAITS::value_type;
    using sample_type = TypedArraySample<TRAITS>;
    using sample_ptr_type = std::shared_ptr<sample_type>;

    ITypedArrayProperty() = default;
    // Opens `name` of `parent`; a missing property or one that does not match the type is an error.
    ITypedArrayProperty(
        const ICompoundProperty& parent, const std::string& name, SchemaInterpMatching matching = kStrictMatching)
        : IArrayProperty(parent, name)
    {
        GuardedVoid(m_errorHandler, [&] {
            if (m_reader && !matches(getHeader(), matching)) {
                const std::string pod = PODName(getDataType().getPod());
                const int extent = getDataType().getExtent();
                const std::string interpretation = getMetaData().get("interpretation");
                m_reader.reset();
                throw Util::Exception("The property \"" + name + "\" (" + pod + " x " + std::to_string(extent)
                    + ", interpretation \"" + interpretation + "\") cannot be read as " + TRAITS::name() + ".");
            }
        });
    }

    static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return MatchesTyped<TRAITS>(header, kArrayProperty, matching);
    }
    static std::string getInterpretation() { return TRAITS::interpretation(); }

    void get(sample_ptr_type& sample, const ISampleSelector& selector = ISampleSelector()) const
    {
        ArraySamplePtr raw;
        IArrayProperty::get(raw, selector);
        sample = raw ? std::make_shared<sample_type>(std::move(*raw)) : sample_ptr_type();
    }
    sample_ptr_type getValue(const ISampleSelector& selector = ISampleSelector()) const
    {
        sample_ptr_type sample;
        get(sample, selector);
        return sample;
    }
};

template <class TRAITS> class ITypedScalarProperty : public IScalarProperty {
public:
    using traits_type = TRAITS;
    using value_type = typename TRAITS::value_type;

    ITypedScalarProperty() = default;
    ITypedScalarProperty(
        const ICompoundProperty& parent, const std::string& name, SchemaInterpMatching matching = kStrictMatching)
        : IScalarProperty(parent, name)
    {
        GuardedVoid(m_errorHandler, [&] {
            if (m_reader && !matches(getHeader(), matching)) {
                const std::string pod = PODName(getDataType().getPod());
                const int extent = getDataType().getExtent();
                m_reader.reset();
                throw Util::Exception("The property \"" + name + "\" (" + pod + " x " + std::to_string(extent)
                    + ") cannot be read as " + TRAITS::name() + ".");
            }
        });
    }

    static bool matches(const PropertyHeader& header, SchemaInterpMatching matching = kStrictMatching)
    {
        return MatchesTyped<TRAITS>(header, kScalarProperty, matching)
            && header.getDataType().getExtent() == TRAITS::extent;
    }

    void get(value_type& value, const ISampleSelector& selector = ISampleSelector()) const
    {
        IScalarProperty::get(&value, selector);
    }
    value_type getValue(const ISampleSelector& selector = ISampleSelector()) const
    {
        value_type value {};
        get(value, selector);
        return value;
    }
};

using ICharProperty = ITypedScalarProperty<Int8TPTraits>;

using IInt32ArrayProperty = ITypedArrayProperty<Int32TPTraits>;
using IUInt32ArrayProperty = ITypedArrayProperty<Uint32TPTraits>;
using IFloatArrayProperty = ITypedArrayProperty<Float32TPTraits>;
using IStringArrayProperty = ITypedArrayProperty<StringTPTraits>;
using IV2fArrayProperty = ITypedArrayProperty<V2fTPTraits>;
using IV3fArrayProperty = ITypedArrayProperty<V3fTPTraits>;
using IP3fArrayProperty = ITypedArrayProperty<P3fTPTraits>;
using IN3fArrayProperty = ITypedArrayProperty<N3fTPTraits>;
using IC3fArrayProperty = ITypedArrayProperty<C3fTPTraits>;
using IC4fArrayProperty = ITypedArrayProperty<C4fTPTraits>;

using Int32ArraySample = TypedArraySample<Int32TPTraits>;
using UInt32ArraySample = TypedArraySample<Uint32TPTraits>;
using FloatArraySample = TypedArraySample<Float32TPTraits>;
using StringArraySample = TypedArraySample<StringTPTraits>;
using V2fArraySample = TypedArraySample<V2fTPTraits>;
using V3fArraySample = TypedArraySample<V3fTPTraits>;
using P3fArraySample = TypedArraySample<P3fTPTraits>;
using N3fArraySample = TypedArraySample<N3fTPTraits>;
using C3fArraySample = TypedArraySample<C3fTPTraits>;
using C4fArraySample = TypedArraySample<C4fTPTraits>;

using Int32ArraySamplePtr = std::shared_ptr<Int32ArraySample>;
using UInt32ArraySamplePtr = std::shared_ptr<UInt32ArraySample>;
using FloatArraySamplePtr = std::shared_ptr<FloatArraySample>;
using StringArraySamplePtr = std::shared_ptr<StringArraySample>;
using V2fArraySamplePtr = std::shared_ptr<V2fArraySample>;
using V3fArraySamplePtr = std::shared_ptr<V3fArraySample>;
using P3fArraySamplePtr = std::shared_ptr<P3fArraySample>;
using N3fArraySamplePtr = std::shared_ptr<N3fArraySample>;
using C3fArraySamplePtr = std::shared_ptr<C3fArraySample>;
using C4fArraySamplePtr = std::shared_ptr<C4fArraySample>;

} // namespace Alembic::Abc
