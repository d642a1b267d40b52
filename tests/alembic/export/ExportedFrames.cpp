// Exported frames read back as frame contents, and compared with the truth's expectations.
#include "ExportedFrames.h"

#include "codec/values/AttributeVocabulary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

namespace OrvaloAlembicTest {

using namespace Orvalo::QRV;

namespace {

    // Shared by all checks of one frame in ExpectSameFrame. Once eight failures are printed the
    // rest are only counted, so one badly wrong frame cannot flood the log, and the test has
    // failed by then anyway.
    constexpr int kMaxReportsPerFrame = 8;

    // These names are the keys under which both readers store values, so expected and actual
    // content meet in the same map entries. A type outside the list yields an empty name.
    const char* BuiltInName(uint32_t type)
    {
        switch (type) {
        case ORVALO_QRV_ATTRIBUTE_POSITION:
            return "position";
        case ORVALO_QRV_ATTRIBUTE_NORMAL:
            return "normal";
        case ORVALO_QRV_ATTRIBUTE_TANGENT:
            return "tangent";
        case ORVALO_QRV_ATTRIBUTE_TEXCOORD:
            return "texcoord";
        case ORVALO_QRV_ATTRIBUTE_TEXCOORD_W:
            return "texcoord_w";
        case ORVALO_QRV_ATTRIBUTE_COLOR:
            return "color";
        case ORVALO_QRV_ATTRIBUTE_VELOCITY:
            return "velocity";
        case ORVALO_QRV_ATTRIBUTE_TEXCOORD1:
            return "texcoord1";
        case ORVALO_QRV_ATTRIBUTE_TEXCOORD2:
            return "texcoord2";
        default:
            return "";
        }
    }

    // A vertex or geometry attribute's name: a custom one's own, else the built-in one.
    template <class Attribute> std::string NameOf(const Attribute& attribute)
    {
        // A custom attribute with a null name falls through to BuiltInName, which keeps
        // std::string from being built from a null pointer.
        return attribute.type == ORVALO_QRV_ATTRIBUTE_CUSTOM && attribute.name != nullptr ? attribute.name
                                                                                          : BuiltInName(attribute.type);
    }

    // A null or reversed range counts as empty, so callers can loop over or bounds-check optional
    // arrays without testing the pointers themselves.
    template <class T> size_t Count(const T* begin, const T* end)
    {
        return begin != nullptr && end > begin ? static_cast<size_t>(end - begin) : 0;
    }

    // The values of vertex v of an attribute, as doubles.
    std::vector<double> VertexValues(const AttributeDesc& attribute, uint64_t vertex)
    {
        std::vector<double> values(attribute.components);
        for (uint32_t k = 0; k < attribute.components; ++k) {
            // Values are interleaved by vertex: with 3 components, vertex 2 reads elements 6, 7
            // and 8.
            const uint64_t at = vertex * attribute.components + k;
            // An element past the end of its array becomes NaN instead of being read. Near accepts
            // a NaN only where one is expected too, so a short array shows up as a difference.
            values[k] = attribute.dataType == ORVALO_QRV_DATA_INT32
                ? (at < Count(attribute.intDataBegin, attribute.intDataEnd) ? attribute.intDataBegin[at] : std::nan(""))
                : (at < Count(attribute.dataBegin, attribute.dataEnd) ? attribute.dataBegin[at] : std::nan(""));
        }
        return values;
    }

    // Reads exactly 16 consecutive floats and widens them to the matrix's element type. The order
    // is kept, and QuantisationTolerance relies on it when it takes elements 12 to 14 as the
    // translation.
    Matrix16 MatrixOf(const float* values)
    {
        Matrix16 matrix;
        std::copy(values, values + 16, matrix.begin());
        return matrix;
    }

    // Counts and ranges of a summarised geometry, folded in corner by corner without keeping its
    // triangles (the large fixtures' frames would cost a map per corner).
    class SummaryBuilder {
    public:
        // Folds one triangle corner into the ranges. The source id is the vertex's identity before
        // any splitting; a negative one means it is unknown, and such a corner adds to the ranges
        // but not to the sum or the first positions.
        void Corner(const AttributeDesc& positions, const AttributeDesc* texcoords, uint32_t vertex, int64_t source)
        {
            const std::vector<double> position = VertexValues(positions, vertex);
            for (double value : position) {
                // With the running bound as first argument, a NaN value compares false and leaves
                // the bound as it was, so missing values do not spoil the range.
                m_summary.positionMin = std::min(m_summary.positionMin, value);
                m_summary.positionMax = std::max(m_summary.positionMax, value);
            }
            if (texcoords != nullptr) {
                m_summary.hasTexcoords = true;
                for (double value : VertexValues(*texcoords, vertex)) {
                    m_summary.texcoordMin = std::min(m_summary.texcoordMin, value);
                    m_summary.texcoordMax = std::max(m_summary.texcoordMax, value);
                }
            }
            if (source >= 0) {
                // A vertex shared by several triangles overwrites its own entry, so it enters the
                // sum once however many corners use it.
                m_bySource[source] = position;
            }
        }
        void Triangle() { ++m_summary.triangles; }

        // The sum and the first values over the distinct source vertices, in their order.
        GeometrySummary Finish()
        {
            // The map iterates by ascending source id, which makes the sum and the first positions
            // independent of the order in which the triangles came.
            for (const auto& [source, position] : m_bySource) {
                for (double value : position) {
                    m_summary.positionSum += value;
                }
                // The size is tested before a whole position is appended. With three components
                // this keeps the first four vertices, 12 values.
                if (m_summary.firstPositions.size() < 12) {
                    m_summary.firstPositions.insert(m_summary.firstPositions.end(), position.begin(), position.end());
                }
            }
            return m_summary;
        }

    private:
        // The ranges start inverted, at plus and minus infinity, so the first real value replaces
        // both bounds. A geometry without texture coordinates keeps that inverted range, and
        // hasTexcoords says whether it means anything.
        GeometrySummary m_summary { 0, HUGE_VAL, -HUGE_VAL, 0.0, {}, HUGE_VAL, -HUGE_VAL, false };
        std::map<int64_t, std::vector<double>> m_bySource;
    };

    // The attribute of this name among those the mask selects, or null.
    const AttributeDesc* Selected(const AttributeDesc* attributes, size_t count, uint64_t mask, const char* name)
    {
        // The mask has 64 bits, and shifting by 64 or more is undefined, so later attributes are
        // never selected.
        for (size_t i = 0; i < count && i < 64; ++i) {
            // Attribute 0 counts as selected whatever its mask bit says. AddCorners follows the
            // same rule, and the summaries read their positions from that slot.
            if ((i == 0 || ((mask >> i) & 1) != 0) && NameOf(attributes[i]) == name) {
                return &attributes[i];
            }
        }
        return nullptr;
    }

    // The values of the triangle's corners, whose vertices are corners[0..2], in the position
    // and every other attribute the mask selects.
    void AddCorners(
        FrameTriangle& triangle, const AttributeDesc* attributes, size_t count, uint64_t mask, const uint32_t* corners)
    {
        // Corners keep the order of the index buffer, so the winding survives for
        // TriangleDifference. Unselected attributes get no key at all, which lets the comparison
        // tell an absent attribute from one with wrong values.
        for (size_t k = 0; k < 3; ++k) {
            for (size_t i = 0; i < count; ++i) {
                if (i == 0 || (i < 64 && ((mask >> i) & 1) != 0)) {
                    triangle.corners[k][NameOf(attributes[i])] = VertexValues(attributes[i], corners[k]);
                }
            }
        }
    }

    // The map keys are indices into content.geometries, so this runs after the geometries are
    // filled in. Only a geometry that received at least one summarised triangle has a builder and
    // gets marked.
    void FinishSummaries(FrameContent& content, std::map<size_t, SummaryBuilder>& builders)
    {
        for (auto& [g, builder] : builders) {
            content.geometries[g].summarised = true;
            content.geometries[g].summary = builder.Finish();
        }
    }

    double Tolerance(const ToleranceOf& tolerance, const std::string& attribute, double expected)
    {
        return tolerance(attribute, expected);
    }

    // Compares component by component, with the allowance computed from each expected value.
    // Differing lengths never match, so a two-component value cannot pass for a three-component
    // one.
    bool Near(const std::vector<double>& expected, const std::vector<double>& actual, const std::string& attribute,
        const ToleranceOf& tolerance)
    {
        if (expected.size() != actual.size()) {
            return false;
        }
        for (size_t i = 0; i < expected.size(); ++i) {
            const double allowed = Tolerance(tolerance, attribute, expected[i]);
            // The negated comparison matters: if only the actual value is NaN, the difference is
            // NaN, "<= allowed" is false, and the pair is rejected. Writing it as "> allowed"
            // would let that NaN through.
            if (std::isnan(expected[i]) ? !std::isnan(actual[i]) : !(std::fabs(expected[i] - actual[i]) <= allowed)) {
                return false;
            }
        }
        return true;
    }

    std::string Text(const std::vector<double>& values)
    {
        std::ostringstream out;
        // Nine significant digits are enough to tell any two distinct floats apart, so two printed
        // values that differ as floats never look the same in a message.
        out.precision(9);
        out << "(";
        for (size_t i = 0; i < values.size(); ++i) {
            out << (i ? ", " : "") << values[i];
        }
        return out.str() + ")";
    }

    // Joins the names with commas, for example "normal,position". CornerDifference uses the result
    // both to compare the attribute sets and to print them.
    std::string Keys(const AttributeValues& values)
    {
        std::string keys;
        for (const auto& [name, value] : values) {
            keys += (keys.empty() ? "" : ",") + name;
        }
        return keys;
    }

    // Empty when the corners agree, else what differs first.
    std::string CornerDifference(
        const AttributeValues& expected, const AttributeValues& actual, const ToleranceOf& tolerance)
    {
        // The sets of names must agree before the values are looked at; otherwise actual.at below
        // would throw for a missing attribute, and an extra one would go unnoticed.
        if (Keys(expected) != Keys(actual)) {
            return "attributes " + Keys(actual) + ", expected " + Keys(expected);
        }
        for (const auto& [name, values] : expected) {
            if (!Near(values, actual.at(name), name, tolerance)) {
                return name + " " + Text(actual.at(name)) + ", expected " + Text(values);
            }
        }
        return "";
    }

    // Returns an empty string when the triangles agree. Geometry and material names must be equal
    // exactly; only corner values get a tolerance.
    std::string TriangleDifference(
        const FrameTriangle& expected, const FrameTriangle& actual, const ToleranceOf& tolerance, size_t rotation)
    {
        if (expected.geometry != actual.geometry) {
            return "geometry " + actual.geometry + ", expected " + expected.geometry;
        }
        if (expected.material != actual.material) {
            return "material \"" + actual.material + "\", expected \"" + expected.material + "\"";
        }
        for (size_t k = 0; k < 3; ++k) {
            const std::string difference
                = CornerDifference(expected.corners[(k + rotation) % 3], actual.corners[k], tolerance);
            if (!difference.empty()) {
                return "corner " + std::to_string(k) + ": " + difference;
            }
        }
        return "";
    }

    // Compares positions exactly, without tolerance. The unordered comparison uses it to accept
    // that a triangle with two coinciding corners, which covers no area, is absent from the
    // decoded frame.
    bool HasDistinctCorners(const FrameTriangle& triangle)
    {
        const auto& a = triangle.corners[0].at("position");
        const auto& b = triangle.corners[1].at("position");
        const auto& c = triangle.corners[2].at("position");
        return a != b && b != c && a != c;
    }

    double Centroid(const FrameTriangle& triangle, size_t axis)
    {
        double sum = 0.0;
        for (const AttributeValues& corner : triangle.corners) {
            sum += corner.at("position")[axis];
        }
        return sum / 3.0;
    }

    // Pairs triangles regardless of order. Each decoded triangle claims the first unclaimed
    // expected one that fits under some rotation; leftovers on either side are reported. The
    // reports counter belongs to the caller, so both kinds share the frame's limit.
    void ExpectMatchedTriangles(
        const FrameContent& expected, const FrameContent& actual, const ToleranceOf& tolerance, int& reports)
    {
        // Candidates by centroid x: a matching triangle's centroid lies within the position
        // tolerance of the expected one's.
        std::map<std::string, std::vector<std::pair<double, size_t>>> byGeometry;
        for (size_t e = 0; e < expected.triangles.size(); ++e) {
            byGeometry[expected.triangles[e].geometry].emplace_back(Centroid(expected.triangles[e], 0), e);
        }
        for (auto& [name, list] : byGeometry) {
            // Sorting by centroid, then by index, is what makes the binary search below valid, and
            // it spares comparing every decoded triangle with every expected one.
            std::sort(list.begin(), list.end());
        }
        std::vector<uint8_t> matched(expected.triangles.size(), 0);
        for (size_t a = 0; a < actual.triangles.size(); ++a) {
            const FrameTriangle& triangle = actual.triangles[a];
            const auto list = byGeometry.find(triangle.geometry);
            bool found = false;
            if (list != byGeometry.end()) {
                const double x = Centroid(triangle, 0);
                // Twice the position tolerance leaves slack for corners whose own tolerance
                // exceeds that at the centroid. With x = 1.0 and a tolerance of 0.01, candidates
                // run from 0.98 to 1.02.
                const double window = tolerance("position", x) * 2.0;
                // Index 0 is the smallest second element, so entries whose centroid lies exactly
                // on the lower edge are still included.
                auto at = std::lower_bound(
                    list->second.begin(), list->second.end(), std::make_pair(x - window, size_t { 0 }));
                for (; at != list->second.end() && at->first <= x + window && !found; ++at) {
                    // An expected triangle can be claimed once, so a triangle decoded twice needs
                    // two equal expected ones, or the second copy is reported.
                    if (matched[at->second]) {
                        continue;
                    }
                    // A decoder may start a triangle at another corner without changing the
                    // surface, so all three cyclic starts are tried.
                    for (size_t rotation = 0; rotation < 3 && !found; ++rotation) {
                        if (TriangleDifference(expected.triangles[at->second], triangle, tolerance, rotation).empty()) {
                            matched[at->second] = 1;
                            found = true;
                        }
                    }
                }
            }
            if (!found && reports++ < kMaxReportsPerFrame) {
                ADD_FAILURE() << "frame " << actual.frameNumber << ": decoded triangle " << a << " of "
                              << triangle.geometry << " matches no expected triangle; first corner "
                              << Text(triangle.corners[0].at("position"));
            }
        }
        for (size_t e = 0; e < expected.triangles.size(); ++e) {
            // The counter comes last in the condition, so matched and degenerate triangles do not
            // use up the report limit.
            if (!matched[e] && HasDistinctCorners(expected.triangles[e]) && reports++ < kMaxReportsPerFrame) {
                ADD_FAILURE() << "frame " << expected.frameNumber << ": expected triangle " << e << " of "
                              << expected.triangles[e].geometry << " is missing; first corner "
                              << Text(expected.triangles[e].corners[0].at("position"));
            }
        }
    }

} // namespace

// Turns the compressor's input layout into named values. Geometries come first, because the
// triangle loop looks up their names and masks by index; geometries named in the set get a summary
// in place of stored triangles.
FrameContent ContentOfFrameData(const FrameData& frame, const std::set<std::string>& summarised)
{
    FrameContent content;
    content.frameNumber = frame.frameNumber;
    const size_t geometryCount = Count(frame.geometriesBegin, frame.geometriesEnd);
    for (size_t g = 0; g < geometryCount; ++g) {
        const GeometryData& record = frame.geometriesBegin[g];
        FrameGeometry geometry;
        geometry.name = record.name != nullptr ? record.name : "";
        geometry.transform = MatrixOf(record.transform);
        // Float and integer values lie in two separate packed arrays, so each needs its own
        // cursor. For a float triple, one integer and a float pair, the floats are read at 0 to 2
        // and 3 to 4, and the integer at 0.
        size_t floatAt = 0;
        size_t intAt = 0;
        for (size_t j = 0; j < Count(record.attributesBegin, record.attributesEnd); ++j) {
            const GeometryAttribute& attribute = record.attributesBegin[j];
            std::vector<double>& values = geometry.attributes[NameOf(attribute)];
            for (uint32_t k = 0; k < attribute.components; ++k) {
                values.push_back(attribute.dataType == ORVALO_QRV_DATA_INT32 ? record.intAttributeValues[intAt++]
                                                                             : record.attributeValues[floatAt++]);
            }
        }
        content.geometries.push_back(std::move(geometry));
    }
    for (size_t s = 0; s < Count(frame.socketsBegin, frame.socketsEnd); ++s) {
        content.sockets.emplace_back(frame.socketsBegin[s].name, MatrixOf(frame.socketsBegin[s].transform));
    }

    const size_t attributeCount = Count(frame.attributesBegin, frame.attributesEnd);
    // Integer division drops an incomplete group of indices at the end.
    const size_t triangles = Count(frame.indicesBegin, frame.indicesEnd) / 3;
    const size_t names = Count(frame.materialNamesBegin, frame.materialNamesEnd);
    std::map<size_t, SummaryBuilder> builders;
    for (size_t t = 0; t < triangles; ++t) {
        FrameTriangle triangle;
        // Without per-triangle geometry ids, every triangle belongs to geometry 0; the material
        // ids below are treated the same way.
        const uint32_t geometry = frame.geometryIdsBegin != nullptr ? frame.geometryIdsBegin[t] : 0;
        // An id beyond the geometry list selects all attributes and leaves the name empty, so the
        // triangle is kept and shows up in the comparison.
        const uint64_t mask = geometry < geometryCount ? frame.geometriesBegin[geometry].vertexAttributeMask : ~0ull;
        triangle.geometry = geometry < geometryCount ? content.geometries[geometry].name : "";
        if (summarised.count(triangle.geometry) != 0) {
            SummaryBuilder& builder = builders[geometry];
            builder.Triangle();
            const AttributeDesc* texcoords = Selected(frame.attributesBegin, attributeCount, mask, "texcoord");
            for (size_t k = 0; k < 3; ++k) {
                const uint32_t vertex = frame.indicesBegin[3 * t + k];
                const bool known = vertex < Count(frame.sourceVertexIdsBegin, frame.sourceVertexIdsEnd);
                builder.Corner(
                    frame.attributesBegin[0], texcoords, vertex, known ? frame.sourceVertexIdsBegin[vertex] : -1);
            }
            continue;
        }
        const uint32_t material = frame.materialIdsBegin != nullptr ? frame.materialIdsBegin[t] : 0;
        // An index outside the name table, or an empty table, gives an empty material name.
        // ContentOfDecodedFrame does the same, so the two sides stay comparable.
        triangle.material = names != 0 && material < names ? frame.materialNamesBegin[material] : "";
        AddCorners(triangle, frame.attributesBegin, attributeCount, mask, frame.indicesBegin + 3 * t);
        content.triangles.push_back(std::move(triangle));
    }
    FinishSummaries(content, builders);
    return content;
}

// Builds the same content from the decoder's output. Names and the per-geometry attribute layout
// come from the sequence info, and triangles come in parts that share one geometry and material.
// The frame number is not filled in here, though ExpectSameFrame compares it.
FrameContent ContentOfDecodedFrame(const Decompression::DecodedFrame& frame, const Decompression::SequenceInfo& info,
    const std::set<std::string>& summarised)
{
    FrameContent content;
    const size_t geometryCount = Count(frame.geometriesBegin, frame.geometriesEnd);
    const size_t geometryAttributes = Count(info.geometryAttributesBegin, info.geometryAttributesEnd);
    for (size_t g = 0; g < geometryCount; ++g) {
        const Decompression::DecodedGeometry& decoded = frame.geometriesBegin[g];
        FrameGeometry geometry;
        geometry.name = g < Count(info.geometryNamesBegin, info.geometryNamesEnd) ? info.geometryNamesBegin[g] : "";
        geometry.transform = MatrixOf(decoded.transform);
        size_t floatAt = 0;
        size_t intAt = 0;
        for (size_t j = 0; j < geometryAttributes; ++j) {
            const GeometryAttribute& attribute = info.geometryAttributesBegin[j];
            const bool isInt = attribute.dataType == ORVALO_QRV_DATA_INT32;
            // The mask is per geometry and per frame, while the attribute list is shared by the
            // whole sequence.
            const bool present = j < 64 && ((decoded.geometryAttributeMask >> j) & 1) != 0;
            const std::string name = NameOf(attribute);
            for (uint32_t k = 0; k < attribute.components; ++k) {
                // The value is read even when the attribute is absent, because its slot exists all
                // the same and the cursor must pass it. With a float triple absent and a single
                // float present, the float is found at index 3.
                const double value = isInt ? decoded.intAttributeValues[intAt++] : decoded.attributeValues[floatAt++];
                if (present) {
                    geometry.attributes[name].push_back(value);
                }
            }
        }
        content.geometries.push_back(std::move(geometry));
    }
    for (size_t s = 0; s < Count(frame.socketTransformsBegin, frame.socketTransformsEnd); ++s) {
        // Socket names are stored once for the sequence, in the same order as each frame's
        // transforms.
        content.sockets.emplace_back(info.socketNamesBegin[s], MatrixOf(frame.socketTransformsBegin[s]));
    }

    const size_t attributeCount = Count(frame.attributesBegin, frame.attributesEnd);
    const size_t names = Count(info.materialNamesBegin, info.materialNamesEnd);
    std::map<size_t, SummaryBuilder> builders;
    for (size_t p = 0; p < Count(frame.partsBegin, frame.partsEnd); ++p) {
        const Decompression::DecodedPart& part = frame.partsBegin[p];
        const uint64_t mask
            = part.geometry < geometryCount ? frame.geometriesBegin[part.geometry].vertexAttributeMask : 0;
        const std::string geometryName
            = part.geometry < content.geometries.size() ? content.geometries[part.geometry].name : "";
        if (summarised.count(geometryName) != 0) {
            // The builder is looked up by geometry, so several parts of one geometry, for instance
            // one per material, add up to a single summary.
            SummaryBuilder& builder = builders[part.geometry];
            const AttributeDesc* texcoords = Selected(frame.attributesBegin, attributeCount, mask, "texcoord");
            for (uint32_t t = part.firstTriangle; t < part.firstTriangle + part.triangleCount; ++t) {
                builder.Triangle();
                for (size_t k = 0; k < 3; ++k) {
                    // No source ids are used for decoded vertices, so -1 keeps them out of the sum
                    // and the first positions. Those two stay at their initial values, and
                    // ExpectSameFrame compares them only for ordered frames.
                    builder.Corner(frame.attributesBegin[0], texcoords, frame.indicesBegin[3 * size_t { t } + k], -1);
                }
            }
            continue;
        }
        for (uint32_t t = part.firstTriangle; t < part.firstTriangle + part.triangleCount; ++t) {
            FrameTriangle triangle;
            triangle.geometry = geometryName;
            triangle.material = names != 0 && part.material < names ? info.materialNamesBegin[part.material] : "";
            // Widening the triangle number first makes the multiplication by 3 happen in size_t,
            // so on a 64-bit platform a large index does not wrap at 32 bits.
            AddCorners(triangle, frame.attributesBegin, attributeCount, mask, frame.indicesBegin + 3 * size_t { t });
            content.triangles.push_back(std::move(triangle));
        }
    }
    FinishSummaries(content, builders);
    return content;
}

// The result can be passed to either reader, so that it summarises the same geometries as the
// expected content and the two sides have the same form.
std::set<std::string> SummarisedGeometries(const FrameContent& expected)
{
    std::set<std::string> names;
    for (const FrameGeometry& geometry : expected.geometries) {
        if (geometry.summarised) {
            names.insert(geometry.name);
        }
    }
    return names;
}

double HandedOverTolerance(const std::string& attribute, double expected)
{
    // Six significant digits in the truth; normals made here from rounded positions more.
    const double relative = attribute == "normal" ? 1e-4 : 2e-5;
    // The allowance is relative for large values but never falls below that for magnitude 1, so
    // values near zero are not held to an impossible precision. A position of 300 may differ by
    // 0.006, one of 0.5 by 0.00002.
    return relative * std::max(1.0, std::fabs(expected));
}

// Derives, for each attribute, the size of one quantisation step from the range its values span in
// the expected triangles and the bits in the settings. The returned function owns its table of
// steps, so it stays valid after the expected content is gone.
ToleranceOf QuantisationTolerance(const FrameContent& expected, const CompressionSettings& settings)
{
    std::map<std::string, std::pair<double, double>> ranges; // attribute: largest component range, 0
    std::map<std::string, bool> isIntByName;
    double localExtent = 0.0;
    std::array<double, 3> worldMin { HUGE_VAL, HUGE_VAL, HUGE_VAL };
    std::array<double, 3> worldMax { -HUGE_VAL, -HUGE_VAL, -HUGE_VAL };
    double columnScale = 0.0;
    std::map<std::string, const FrameGeometry*> geometries;
    for (const FrameGeometry& geometry : expected.geometries) {
        geometries[geometry.name] = &geometry;
    }
    std::map<std::string, std::vector<std::pair<double, double>>> componentRanges;
    for (const FrameTriangle& triangle : expected.triangles) {
        // Throws if a triangle names a geometry that is not in the frame's list.
        const Matrix16& m = geometries.at(triangle.geometry)->transform;
        for (int c = 0; c < 3; ++c) {
            // The length of a column of the upper 3x3 part is the scale along that axis; the
            // largest over all geometries used by triangles is kept.
            columnScale = std::max(columnScale,
                std::sqrt(m[4 * c] * m[4 * c] + m[4 * c + 1] * m[4 * c + 1] + m[4 * c + 2] * m[4 * c + 2]));
        }
        for (const AttributeValues& corner : triangle.corners) {
            for (const auto& [name, values] : corner) {
                std::vector<std::pair<double, double>>& range = componentRanges[name];
                // Existing entries keep their bounds; only new components start with an inverted
                // range, so this is harmless to repeat for each corner.
                range.resize(values.size(), { HUGE_VAL, -HUGE_VAL });
                for (size_t k = 0; k < values.size(); ++k) {
                    range[k] = { std::min(range[k].first, values[k]), std::max(range[k].second, values[k]) };
                }
            }
            const std::vector<double>& p = corner.at("position");
            for (int r = 0; r < 3; ++r) {
                // The matrix is stored column by column, so element 4 * c + r is row r of column
                // c, and 12 to 14 hold the translation.
                const double world = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
                worldMin[r] = std::min(worldMin[r], world);
                worldMax[r] = std::max(worldMax[r], world);
            }
        }
    }
    for (const auto& [name, range] : componentRanges) {
        double largest = 0.0;
        for (const auto& [low, high] : range) {
            largest = std::max(largest, high - low);
        }
        ranges[name] = { largest, 0.0 };
        if (name == "position") {
            // The widest single component in local coordinates, taken over all geometries
            // together, not the length of a diagonal.
            localExtent = largest;
        }
    }
    double worldExtent = 0.0;
    for (int r = 0; r < 3; ++r) {
        // Without triangles the bounds are still inverted and their difference is minus infinity,
        // so the extent stays 0.
        worldExtent = std::max(worldExtent, worldMax[r] - worldMin[r]);
    }
    // With b bits there are 2^b codes and 2^b - 1 steps between them: 8 bits give 255.
    const auto levels = [&](uint32_t type) { return std::ldexp(1.0, QuantizationBitsForType(type, settings)) - 1.0; };
    std::map<std::string, double> steps;
    for (const auto& [name, range] : ranges) {
        // A name that matches no built-in one is treated as custom and gets the bit count for
        // custom attributes.
        uint32_t type = ORVALO_QRV_ATTRIBUTE_CUSTOM;
        for (uint32_t t = 0; t < 10; ++t) {
            if (name == BuiltInName(t)) {
                type = t;
            }
        }
        if (type == ORVALO_QRV_ATTRIBUTE_POSITION) {
            // Corner positions are compared in local units, so the world extent is divided by the
            // scale, and the larger of that and the local extent is used. A world extent of 200 at
            // scale 2 gives 100; with a local extent of 40, the step is 100 / levels.
            const double scaled = columnScale > 0.0 ? worldExtent / columnScale : worldExtent;
            steps[name] = std::max(scaled, localExtent) / levels(type);
        } else if (type == ORVALO_QRV_ATTRIBUTE_NORMAL) {
            // An octahedral pair of one more bit over [-1, 1]; its error on the unit vector stays
            // within about twice its step.
            steps[name] = 3.0 * 2.0 / (std::ldexp(1.0, QuantizationBitsForType(type, settings) + 1) - 1.0);
        } else {
            // A component range of 2.0 at 8 bits gives a step of 2 / 255, about 0.0078. All
            // components share the widest one's step.
            steps[name] = range.first / levels(type);
        }
    }
    return [steps](const std::string& attribute, double value) {
        const auto step = steps.find(attribute);
        // One full step plus one percent, with the export's rounding on top. For a step of 0.01
        // and a value of 2 this allows 0.0101 + 0.00004. An attribute without a step gets the
        // rounding part alone.
        return 1.01 * (step != steps.end() ? step->second : 0.0) + HandedOverTolerance(attribute, value);
    };
}

// Compares from the coarse to the fine: frame number, geometries, sockets, then triangles. Pass
// ordered when both sides list triangles and corners in the same order; otherwise they are paired
// by content and summaries are held to their counts and ranges.
void ExpectSameFrame(
    const FrameContent& expected, const FrameContent& actual, const ToleranceOf& tolerance, bool ordered)
{
    int reports = 0;
    const auto report = [&](const std::string& text) {
        if (reports++ < kMaxReportsPerFrame) {
            ADD_FAILURE() << "frame " << expected.frameNumber << ": " << text;
        }
    };
    if (expected.frameNumber != actual.frameNumber) {
        report("frame number " + std::to_string(actual.frameNumber));
    }
    if (expected.geometries.size() != actual.geometries.size()) {
        report("geometries " + std::to_string(actual.geometries.size()) + ", expected "
            + std::to_string(expected.geometries.size()));
        // The loop below indexes both lists by the same number, so it cannot go on with different
        // sizes.
        return;
    }
    for (size_t g = 0; g < expected.geometries.size(); ++g) {
        const FrameGeometry& want = expected.geometries[g];
        const FrameGeometry& have = actual.geometries[g];
        if (want.name != have.name) {
            report("geometry " + std::to_string(g) + " is " + have.name + ", expected " + want.name);
            // Geometries are matched by position in the list; with different names, comparing
            // their contents would only add misleading reports.
            continue;
        }
        const std::vector<double> wantMatrix(want.transform.begin(), want.transform.end());
        const std::vector<double> haveMatrix(have.transform.begin(), have.transform.end());
        // Transforms are not given the quantisation allowance of the passed tolerance, only the
        // rounding of the export.
        if (!Near(wantMatrix, haveMatrix, "transform", HandedOverTolerance)) {
            report(want.name + " transform " + Text(haveMatrix) + ", expected " + Text(wantMatrix));
        }
        // Per-geometry attributes have the same name-to-values form as a corner, so the same check
        // serves both.
        const std::string difference = CornerDifference(want.attributes, have.attributes, tolerance);
        if (!difference.empty()) {
            report(want.name + " per-geometry " + difference);
        }
        if (want.summarised) {
            const GeometrySummary& w = want.summary;
            const GeometrySummary& h = have.summary;
            // Taken at the bound of larger magnitude, so one allowance covers both ends of the
            // range.
            const double step = tolerance("position", std::max(std::fabs(w.positionMin), std::fabs(w.positionMax)));
            if (w.triangles != h.triangles) {
                report(want.name + " has " + std::to_string(h.triangles) + " triangles, expected "
                    + std::to_string(w.triangles));
            }
            // As in Near, the negated form makes a NaN bound fail.
            if (!(std::fabs(w.positionMin - h.positionMin) <= step
                    && std::fabs(w.positionMax - h.positionMax) <= step)) {
                report(want.name + " positions span " + Text({ h.positionMin, h.positionMax }) + ", expected "
                    + Text({ w.positionMin, w.positionMax }));
            }
            // The sum and first positions depend on source vertex ids, which ContentOfDecodedFrame
            // does not supply, so they are checked for ordered frames only. The sum has a fixed
            // allowance of 0.001, independent of the vertex count.
            if (ordered) {
                if (!(std::fabs(w.positionSum - h.positionSum) <= 1e-3)
                    || !Near(w.firstPositions, h.firstPositions, "position", tolerance)) {
                    report(want.name + " vertex sum " + std::to_string(h.positionSum) + " first "
                        + Text(h.firstPositions) + ", expected " + std::to_string(w.positionSum) + " "
                        + Text(w.firstPositions));
                }
            }
            const double uvStep = tolerance("texcoord", 1.0);
            // The ranges are compared only if both sides have texture coordinates; without them
            // they are still infinite, and their difference would be NaN.
            if (w.hasTexcoords != h.hasTexcoords
                || (w.hasTexcoords
                    && !(std::fabs(w.texcoordMin - h.texcoordMin) <= uvStep
                        && std::fabs(w.texcoordMax - h.texcoordMax) <= uvStep))) {
                report(want.name + " texture coordinates span " + Text({ h.texcoordMin, h.texcoordMax }));
            }
        }
    }
    if (expected.sockets.size() != actual.sockets.size()) {
        report("sockets " + std::to_string(actual.sockets.size()) + ", expected "
            + std::to_string(expected.sockets.size()));
    } else {
        for (size_t s = 0; s < expected.sockets.size(); ++s) {
            const std::vector<double> want(expected.sockets[s].second.begin(), expected.sockets[s].second.end());
            const std::vector<double> have(actual.sockets[s].second.begin(), actual.sockets[s].second.end());
            // Sockets must come in the same order, with equal names.
            if (expected.sockets[s].first != actual.sockets[s].first
                || !Near(want, have, "transform", HandedOverTolerance)) {
                report("socket " + actual.sockets[s].first + " " + Text(have) + ", expected "
                    + expected.sockets[s].first + " " + Text(want));
            }
        }
    }

    // Summarised geometries were compared above by their counts and ranges, and hold no
    // triangles on either side.
    const FrameContent& detailed = expected;
    const FrameContent& detailedActual = actual;
    // Triangle counts are not compared here, because the matching reports surplus and missing
    // triangles itself and tolerates missing degenerate ones.
    if (!ordered) {
        ExpectMatchedTriangles(detailed, detailedActual, tolerance, reports);
        return;
    }
    if (detailed.triangles.size() != detailedActual.triangles.size()) {
        report("triangles " + std::to_string(detailedActual.triangles.size()) + ", expected "
            + std::to_string(detailed.triangles.size()));
        return;
    }
    for (size_t t = 0; t < detailed.triangles.size(); ++t) {
        // Rotation 0 demands the same starting corner as well as the same triangle order.
        const std::string difference
            = TriangleDifference(detailed.triangles[t], detailedActual.triangles[t], tolerance, 0);
        if (!difference.empty()) {
            report("triangle " + std::to_string(t) + " of " + detailed.triangles[t].geometry + ": " + difference);
        }
    }
}

} // namespace OrvaloAlembicTest
