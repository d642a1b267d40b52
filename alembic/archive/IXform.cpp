// Xform schema: op decoding, channel values and the local matrix.
#include "archive/IXform.h"

#include "archive/PropertyReaders.h"

#include <cmath>
#include <vector>

namespace Alembic::AbcGeom {

namespace {

    constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
    constexpr uint32_t kMaxOperationType = kRotateZOperation;

    uint32_t ChannelCount(uint32_t type)
    {
        switch (type) {
        case kScaleOperation:
        case kTranslateOperation:
            return 3;
        case kRotateOperation:
            return 4;
        case kMatrixOperation:
            return 16;
        default:
            return 1;
        }
    }

    // Channel values of an op that leave the transform unchanged, used when ".vals" is absent.
    void AppendIdentityChannels(uint32_t type, std::vector<double>& channels)
    {
        switch (type) {
        case kScaleOperation:
            channels.insert(channels.end(), { 1.0, 1.0, 1.0 });
            break;
        case kTranslateOperation:
            channels.insert(channels.end(), { 0.0, 0.0, 0.0 });
            break;
        case kRotateOperation:
            channels.insert(channels.end(), { 0.0, 0.0, 1.0, 0.0 });
            break;
        case kMatrixOperation:
            for (int i = 0; i < 16; ++i) {
                channels.push_back(i % 5 == 0 ? 1.0 : 0.0);
            }
            break;
        default:
            channels.push_back(0.0);
            break;
        }
    }

    Imath::M44d OperationMatrix(uint32_t type, const double* values)
    {
        Imath::M44d matrix;
        switch (type) {
        case kScaleOperation:
            matrix.setScale(Imath::V3d(values[0], values[1], values[2]));
            break;
        case kTranslateOperation:
            matrix.setTranslation(Imath::V3d(values[0], values[1], values[2]));
            break;
        case kRotateOperation:
            matrix.setAxisAngle(
                Imath::V3d(values[0], values[1], values[2]).normalized(), values[3] * kDegreesToRadians);
            break;
        case kMatrixOperation:
            for (int row = 0; row < 4; ++row) {
                for (int column = 0; column < 4; ++column) {
                    matrix[row][column] = values[row * 4 + column];
                }
            }
            break;
        case kRotateXOperation:
            matrix.setAxisAngle(Imath::V3d(1, 0, 0), values[0] * kDegreesToRadians);
            break;
        case kRotateYOperation:
            matrix.setAxisAngle(Imath::V3d(0, 1, 0), values[0] * kDegreesToRadians);
            break;
        default:
            matrix.setAxisAngle(Imath::V3d(0, 0, 1), values[0] * kDegreesToRadians);
            break;
        }
        return matrix;
    }

} // namespace

IXformSchema::IXformSchema(const ICompoundProperty& parent, const std::string& name)
    : ICompoundProperty(parent, name)
{
    if (!m_reader) {
        return;
    }
    GuardedVoid(m_errorHandler, [&] {
        const std::string& path = m_reader->Path();
        if (const PropertyHeader* header = getPropertyHeader(".inherits")) {
            if (!header->isScalar() || header->getDataType() != DataType(kBooleanPOD, 1)) {
                throw Util::Exception(path + "/.inherits is not a scalar bool.");
            }
            m_inherits = IScalarProperty(*this, ".inherits");
        }
        if (const PropertyHeader* header = getPropertyHeader(".ops")) {
            if (!header->isScalar() || header->getDataType().getPod() != kUint8POD) {
                throw Util::Exception(path + "/.ops is not a scalar of uint8 op codes.");
            }
            m_ops = IScalarProperty(*this, ".ops");
        }
        if (const PropertyHeader* header = getPropertyHeader(".vals")) {
            if (header->getDataType().getPod() != kFloat64POD || header->isCompound()
                || (header->isArray() && header->getDataType().getExtent() != 1)) {
                throw Util::Exception(path + "/.vals is not a float64 scalar or a float64 array.");
            }
            if (header->isScalar()) {
                m_scalarValues = IScalarProperty(*this, ".vals");
            } else {
                m_arrayValues = IArrayProperty(*this, ".vals");
            }
        }
        m_hasNotConstantIdentity = getPropertyHeader("isNotConstantIdentity") != nullptr;
        if (getPropertyHeader(".arbGeomParams") != nullptr) {
            m_arbGeomParams = ICompoundProperty(*this, ".arbGeomParams");
        }
        if (getPropertyHeader(".userProperties") != nullptr) {
            m_userProperties = ICompoundProperty(*this, ".userProperties");
        }
    });
}

size_t IXformSchema::getNumSamples() const { return m_inherits.valid() ? m_inherits.getNumSamples() : 0; }

TimeSamplingPtr IXformSchema::getTimeSampling() const
{
    return m_inherits.valid() ? m_inherits.getTimeSampling() : std::make_shared<TimeSampling>();
}

bool IXformSchema::isConstant() const
{
    const bool valuesConstant = m_scalarValues.valid() ? m_scalarValues.isConstant()
        : m_arrayValues.valid()                        ? m_arrayValues.isConstant()
                                                       : true;
    return valuesConstant && (!m_inherits.valid() || m_inherits.isConstant());
}

size_t IXformSchema::getNumOps() const { return m_ops.valid() ? m_ops.getDataType().getExtent() : 0; }

bool IXformSchema::ReadInherits(const ISampleSelector& selector) const
{
    if (!m_inherits.valid() || m_inherits.getNumSamples() == 0) {
        return true;
    }
    bool inherits = true;
    m_inherits.get(&inherits, selector);
    return inherits;
}

bool IXformSchema::getInheritsXforms(const ISampleSelector& selector) const
{
    return Guarded(
        m_errorHandler, [&] { return ReadInherits(selector); }, true);
}

void IXformSchema::get(XformSample& sample, const ISampleSelector& selector) const
{
    GuardedVoid(m_errorHandler, [&] {
        const std::string& path = m_reader ? m_reader->Path() : std::string();
        Util::ByteVector codes(getNumOps());
        if (!codes.empty()) {
            m_ops.get(codes.data(), selector);
        }
        size_t channelCount = 0;
        for (uint8_t code : codes) {
            const uint32_t type = code >> 4;
            if (type > kMaxOperationType) {
                throw Util::Exception(path + "/.ops holds the invalid op code " + std::to_string(code) + ".");
            }
            channelCount += ChannelCount(type);
        }
        std::vector<double> channels;
        if (m_scalarValues.valid()) {
            if (m_scalarValues.getDataType().getExtent() != channelCount) {
                throw Util::Exception(path + "/.vals holds " + std::to_string(m_scalarValues.getDataType().getExtent())
                    + " channels, the ops need " + std::to_string(channelCount) + ".");
            }
            channels.resize(channelCount);
            m_scalarValues.get(channels.data(), selector);
        } else if (m_arrayValues.valid()) {
            ArraySamplePtr values;
            m_arrayValues.get(values, selector);
            if (values->size() != channelCount) {
                throw Util::Exception(path + "/.vals holds " + std::to_string(values->size())
                    + " channels, the ops need " + std::to_string(channelCount) + ".");
            }
            const auto* data = static_cast<const double*>(values->getData());
            channels.assign(data, data + channelCount);
        } else {
            for (uint8_t code : codes) {
                AppendIdentityChannels(code >> 4, channels);
            }
        }
        XformSample result;
        size_t channel = 0;
        for (uint8_t code : codes) {
            const uint32_t type = code >> 4;
            result.m_matrix = OperationMatrix(type, channels.data() + channel) * result.m_matrix;
            channel += ChannelCount(type);
        }
        result.m_inherits = ReadInherits(selector);
        sample = result;
    });
}

XformSample IXformSchema::getValue(const ISampleSelector& selector) const
{
    XformSample sample;
    get(sample, selector);
    return sample;
}

IXform::IXform(const IObject& object, WrapExistingFlag)
    : IObject(object)
{
    GuardedVoid(m_errorHandler, [&] {
        if (!m_reader) {
            throw Util::Exception("Cannot wrap an invalid object as an Xform.");
        }
        if (!matches(getHeader())) {
            throw Util::Exception(getFullName() + " is not an Xform.");
        }
        m_schema = IXformSchema(getProperties(), ".xform");
    });
}

} // namespace Alembic::AbcGeom
