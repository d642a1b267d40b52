// Custom params: raw values of an array or scalar property, indices, scope, per-corner words.
#include "importer/params/ReadCustomParam.h"

#include "importer/params/ExpandByScope.h"
#include "importer/params/IndexExpansion.h"
#include "importer/params/ParamLabel.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace AlembicImporter {

using namespace Alembic::Abc;

namespace {

    // Only 32-bit PODs carry custom attribute values; anything else gives no words rather than
    // a misread.
    bool IsWordPod(PlainOldDataType pod) { return PODNumBytes(pod) == 4; }

    // A scalar holds extent values, while the param may declare more components (an
    // "arrayExtent" on a scalar): the words beyond what the scalar holds stay 0.
    std::vector<uint32_t> ReadScalarWords(
        const IScalarProperty& property, uint32_t components, const ISampleSelector& selector)
    {
        const DataType& dataType = property.getDataType();
        if (!IsWordPod(dataType.getPod())) {
            return {};
        }
        // The buffer takes the larger count because get writes all values of the scalar, whatever
        // components says. With extent 3 and components 2, three words are read and the resize
        // below drops the last.
        std::vector<uint32_t> words(std::max<size_t>(components, dataType.getExtent()), 0);
        property.get(words.data(), selector);
        words.resize(components);
        return words;
    }

    std::vector<uint32_t> ReadArrayWords(const IArrayProperty& property, const ISampleSelector& selector)
    {
        ArraySamplePtr sample;
        property.get(sample, selector);
        if (!sample || sample->size() == 0 || !IsWordPod(sample->getDataType().getPod())) {
            return {};
        }
        // size() counts elements, not words: 10 elements of extent 3 are 30 words.
        const uint64_t count = uint64_t { sample->size() } * sample->getDataType().getExtent();
        std::vector<uint32_t> words(count);
        std::memcpy(words.data(), sample->getData(), count * sizeof(uint32_t));
        return words;
    }

} // namespace

bool ReadCustomParam(const CustomParam& param, const ISampleSelector& selector,
    std::span<const uint32_t> triangleIndices, bool needsFan, std::span<const uint32_t> faceCounts,
    uint64_t vertexCount, CustomAttributeArray& target, ParamWarnings& warnings, std::string& errorText)
{
    // Cleared first, so that each early return leaves no values from an earlier read.
    target.values.clear();
    // Also keeps the division below from dividing by zero.
    if (param.components == 0) {
        return true;
    }
    const std::vector<uint32_t> words = param.scalarValues.valid()
        ? ReadScalarWords(param.scalarValues, param.components, selector)
        : param.arrayValues.valid() ? ReadArrayWords(param.arrayValues, selector)
                                    : std::vector<uint32_t>();
    // An incomplete last element is dropped: 10 words with 3 components give 3 elements, so the
    // highest valid index is 2.
    const uint64_t elementCount = words.size() / param.components;
    if (elementCount == 0) {
        return true;
    }
    const std::string label = ParamLabel(param.name);

    // Holds element numbers, not values. The scope expansion can then work on single integers
    // whatever the component count, and the words are copied once at the end.
    std::vector<uint32_t> elements;
    if (param.indices.valid()) {
        const auto indices = param.indices.GetSample(selector);
        if (!indices || indices->size() == 0) {
            return true;
        }
        elements.assign(indices->get(), indices->get() + indices->size());
        if (!CheckIndexRange(elements, elementCount, label, errorText)) {
            return false;
        }
    } else {
        elements.resize(elementCount);
        // Without indices each element stands for itself, so both cases enter the expansion in the
        // same form.
        std::iota(elements.begin(), elements.end(), 0u);
    }
    // Brings the list to one element number per triangle corner. A list left empty here ends as
    // empty target values.
    if (!ExpandByScope(
            triangleIndices, faceCounts, needsFan, vertexCount, elements, param.scope, label, warnings, errorText)) {
        return false;
    }

    const size_t components = param.components;
    target.values.resize(elements.size() * components);
    // With 3 components, corner 4 showing element 7 copies words 21 to 23 into target words 12 to
    // 14. The raw copy keeps the bits of floats and integers alike.
    for (size_t corner = 0; corner < elements.size(); ++corner) {
        std::memcpy(&target.values[corner * components], &words[size_t { elements[corner] } * components],
            components * sizeof(uint32_t));
    }
    return true;
}

} // namespace AlembicImporter
