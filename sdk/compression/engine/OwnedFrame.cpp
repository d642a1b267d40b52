// The deep copy of a frame a frame source delivered.
#include "compression/engine/OwnedFrame.h"

#include "codec/values/AttributeVocabulary.h"
#include "compression/engine/HostSpans.h"

#include <cstring>

namespace Orvalo::QRV::Compression {
namespace {

    // Where a given but empty copy begins and ends: any non-null address, never read.
    template <typename T> const T* EmptyArrayAnchor()
    {
        // One constant per element type that lives until the program ends, so a view holding its
        // address stays valid whatever happens to the frame. Both ends of an empty array get the
        // same address, which HostSpanCount turns into 0 elements.
        static const T anchor {};
        return &anchor;
    }

    // Absent stays absent (both pointers null); given stays given, also when empty.
    template <typename T> void PointAt(const std::vector<T>& copy, const T* givenBegin, const T*& begin, const T*& end)
    {
        // Only the begin pointer decides presence, so a given begin with a null end comes out as
        // two equal non-null pointers: still given, still 0 elements. `givenBegin` is taken by
        // value because a caller may pass the very field that `begin` then overwrites.
        if (givenBegin == nullptr) {
            begin = nullptr;
            end = nullptr;
        } else if (copy.empty()) {
            begin = EmptyArrayAnchor<T>();
            end = begin;
        } else {
            begin = copy.data();
            end = copy.data() + copy.size();
        }
    }

    // An attribute's value span keeps which of its pointers were null, since the data check
    // refuses a span of the wrong data type as soon as either pointer is set.
    template <typename T>
    void PointValuesAt(
        const std::vector<T>& copy, const T* givenBegin, const T* givenEnd, const T*& begin, const T*& end)
    {
        // Begin and end are decided separately. A source with a begin but no end yields anchor and
        // null, and one with only an end yields null and anchor; both count as 0 elements. With
        // both set, the end is begin plus the copied count, which for an empty copy is the anchor
        // itself.
        if (givenBegin == nullptr)
            begin = nullptr;
        else
            begin = copy.empty() ? EmptyArrayAnchor<T>() : copy.data();
        if (givenEnd == nullptr)
            end = nullptr;
        else
            end = begin == nullptr ? EmptyArrayAnchor<T>() : begin + copy.size();
    }

    // Returns a pointer into the stored string, which works because adding at the back of a deque
    // never moves the elements already there. In a vector, growth would move short strings and
    // leave earlier pointers dangling. Null stays null, so an absent name remains distinct from an
    // empty one.
    const char* KeepString(std::deque<std::string>& strings, const char* text)
    {
        if (text == nullptr)
            return nullptr;
        return strings.emplace_back(text).c_str();
    }

    // How many values of each data type a geometry's list asks for, or false when the list
    // cannot be trusted to say: more than 64 entries, an unknown data type, or a component
    // count out of range. Such a list is refused by validation before any value is read.
    bool GeometryValueCounts(std::span<const GeometryAttribute> list, uint64_t& floatCount, uint64_t& intCount)
    {
        floatCount = 0;
        intCount = 0;
        // Together with the component limits below, this bounds the sums at 64 x 64 = 4096 values,
        // so a malformed list cannot cause a huge read.
        if (list.size() > 64)
            return false;
        for (const GeometryAttribute& attribute : list) {
            const bool isInt = attribute.dataType == ORVALO_QRV_DATA_INT32;
            if (!isInt && attribute.dataType != ORVALO_QRV_DATA_FLOAT32)
                return false;
            // A list of float 3, int 2 and float 1 ends with floatCount 4 and intCount 2. On a
            // false return the counts may hold a partial sum and must not be used.
            if (attribute.components == 0 || attribute.components > (isInt ? 4u : 64u))
                return false;
            (isInt ? intCount : floatCount) += attribute.components;
        }
        return true;
    }

} // namespace

// Copies each array first and then redirects the matching pointer in the view, so the source may
// release its frame afterwards. A pointer is set only once its container has its final size, since
// later growth could move the buffer.
std::unique_ptr<OwnedFrame> CopySourceFrame(const FrameData& loaded)
{
    auto owned = std::make_unique<OwnedFrame>();
    OwnedFrame& copy = *owned;
    // Carries over the plain fields, but for now also the source's pointers. Each array pointer
    // has to be redirected below; one added to FrameData without such a step would still point
    // into the source's memory.
    copy.view = loaded;
    FrameData& view = copy.view;

    const std::span<const uint32_t> indices = HostSpan(loaded.indicesBegin, loaded.indicesEnd);
    // Whole triangles go into triangle elements: 12 indices become 4 elements, and the view still
    // shows 12 indices. Any other count, such as 7, is kept as it is in looseIndices, so later
    // checks see the count the source gave.
    if (!indices.empty() && indices.size() % 3 == 0) {
        copy.triangles.resize(indices.size() / 3);
        // Relies on a triangle element being exactly three packed 32-bit indices.
        std::memcpy(copy.triangles.data(), indices.data(), indices.size_bytes());
        view.indicesBegin = copy.triangles.front().data();
        view.indicesEnd = view.indicesBegin + indices.size();
    } else {
        copy.looseIndices.assign(indices.begin(), indices.end());
        PointAt(copy.looseIndices, loaded.indicesBegin, view.indicesBegin, view.indicesEnd);
    }

    copy.attributes = CopyHostArray(loaded.attributesBegin, loaded.attributesEnd);
    copy.vertexValues.resize(copy.attributes.size());
    copy.vertexIntValues.resize(copy.attributes.size());
    for (size_t i = 0; i < copy.attributes.size(); ++i) {
        // The copied record still points at the source's values, so they must be read before
        // PointValuesAt overwrites those pointers.
        AttributeDesc& attribute = copy.attributes[i];
        copy.vertexValues[i] = CopyHostArray(attribute.dataBegin, attribute.dataEnd);
        copy.vertexIntValues[i] = CopyHostArray(attribute.intDataBegin, attribute.intDataEnd);
        // The same fields serve as input and output. This works because the given pointers are
        // passed by value, so the end's null test still sees the original.
        PointValuesAt(
            copy.vertexValues[i], attribute.dataBegin, attribute.dataEnd, attribute.dataBegin, attribute.dataEnd);
        PointValuesAt(copy.vertexIntValues[i], attribute.intDataBegin, attribute.intDataEnd, attribute.intDataBegin,
            attribute.intDataEnd);
        attribute.name = KeepString(copy.strings, attribute.name);
    }
    PointAt(copy.attributes, loaded.attributesBegin, view.attributesBegin, view.attributesEnd);

    // Nothing inside the elements of the next five arrays is redirected. An element type that
    // gains a pointer would need a loop like the one for the attributes.
    copy.materialIds = CopyHostArray(loaded.materialIdsBegin, loaded.materialIdsEnd);
    PointAt(copy.materialIds, loaded.materialIdsBegin, view.materialIdsBegin, view.materialIdsEnd);
    copy.sourceVertexIds = CopyHostArray(loaded.sourceVertexIdsBegin, loaded.sourceVertexIdsEnd);
    PointAt(copy.sourceVertexIds, loaded.sourceVertexIdsBegin, view.sourceVertexIdsBegin, view.sourceVertexIdsEnd);
    copy.pieceIds = CopyHostArray(loaded.pieceIdsBegin, loaded.pieceIdsEnd);
    PointAt(copy.pieceIds, loaded.pieceIdsBegin, view.pieceIdsBegin, view.pieceIdsEnd);
    copy.pieceChanges = CopyHostArray(loaded.pieceChangesBegin, loaded.pieceChangesEnd);
    PointAt(copy.pieceChanges, loaded.pieceChangesBegin, view.pieceChangesBegin, view.pieceChangesEnd);
    copy.geometryIds = CopyHostArray(loaded.geometryIdsBegin, loaded.geometryIdsEnd);
    PointAt(copy.geometryIds, loaded.geometryIdsBegin, view.geometryIdsBegin, view.geometryIdsEnd);
    copy.materialNames = CopyHostArray(loaded.materialNamesBegin, loaded.materialNamesEnd);
    for (const char*& name : copy.materialNames)
        name = KeepString(copy.strings, name);
    PointAt<const char*>(copy.materialNames, loaded.materialNamesBegin, view.materialNamesBegin, view.materialNamesEnd);

    copy.geometries = CopyHostArray(loaded.geometriesBegin, loaded.geometriesEnd);
    const size_t geometryCount = copy.geometries.size();
    copy.geometryAttributes.resize(geometryCount);
    copy.geometryValues.resize(geometryCount);
    copy.geometryIntValues.resize(geometryCount);
    for (size_t g = 0; g < geometryCount; ++g) {
        GeometryData& geometry = copy.geometries[g];
        geometry.name = KeepString(copy.strings, geometry.name);
        std::vector<GeometryAttribute>& list = copy.geometryAttributes[g];
        list = CopyHostArray(geometry.attributesBegin, geometry.attributesEnd);
        for (GeometryAttribute& attribute : list)
            attribute.name = KeepString(copy.strings, attribute.name);
        uint64_t floatCount = 0;
        uint64_t intCount = 0;
        // The values come with no end pointer, so the copied list alone tells how many to read. If
        // it gives no usable count, neither value pointer is read.
        if (GeometryValueCounts(list, floatCount, intCount)) {
            if (geometry.attributeValues != nullptr)
                copy.geometryValues[g].assign(geometry.attributeValues, geometry.attributeValues + floatCount);
            if (geometry.intAttributeValues != nullptr)
                copy.geometryIntValues[g].assign(geometry.intAttributeValues, geometry.intAttributeValues + intCount);
        }
        PointAt<GeometryAttribute>(list, geometry.attributesBegin, geometry.attributesBegin, geometry.attributesEnd);
        // Unlike the arrays above, a given pointer with no values to copy becomes null here, as
        // does one whose list was not usable.
        geometry.attributeValues = copy.geometryValues[g].empty() ? nullptr : copy.geometryValues[g].data();
        geometry.intAttributeValues = copy.geometryIntValues[g].empty() ? nullptr : copy.geometryIntValues[g].data();
    }
    PointAt(copy.geometries, loaded.geometriesBegin, view.geometriesBegin, view.geometriesEnd);

    copy.sockets = CopyHostArray(loaded.socketsBegin, loaded.socketsEnd);
    for (SocketData& socket : copy.sockets)
        socket.name = KeepString(copy.strings, socket.name);
    PointAt(copy.sockets, loaded.socketsBegin, view.socketsBegin, view.socketsEnd);
    // The view points into the containers of this same object, so it is valid only while the
    // object lives and those containers are not resized.
    return owned;
}

} // namespace Orvalo::QRV::Compression
