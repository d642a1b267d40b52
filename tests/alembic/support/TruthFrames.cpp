// Expected frames of a fixture from its truth file: the scene's meshes, sockets, visibility and
// transforms, and every mesh's values per triangle corner through the fan of its faces.
#include "TruthFrames.h"
#include "TruthFan.h"

#include <Imath/ImathMatrix.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

namespace OrvaloAlembicTest {

namespace {

    using Element = std::vector<double>;

    std::string ParentOf(const std::string& fullName)
    {
        const size_t slash = fullName.rfind('/');
        return slash == 0 || slash == std::string::npos ? "/" : fullName.substr(0, slash);
    }

    const JsonValue* FindNamed(const JsonValue& list, const char* key, const std::string& name)
    {
        for (const JsonValue& item : list.items) {
            if (item[key].AsString() == name) {
                return &item;
            }
        }
        return nullptr;
    }

    const JsonValue& SampleAt(const JsonValue& samples, uint32_t index)
    {
        return samples[std::min<size_t>(index, samples.size() - 1)];
    }

    std::vector<Element> Read(const std::vector<Element>& elements, const FanTopology& topology, int by)
    {
        std::vector<Element> corners;
        for (const FanCorner& corner : topology.corners) {
            const uint32_t at = by == 0 ? corner.vertex : by == 1 ? corner.face : corner.faceCorner;
            corners.push_back(elements.at(at));
        }
        return corners;
    }

    // A param's values per triangle corner: indices applied, then the scope, or the count's
    // reading when there is no usable scope. Null when the param is dropped (a constant scope
    // with several values, readings that disagree, a count that fits nothing).
    std::optional<std::vector<Element>> ExpectedCorners(const std::vector<double>& flat, size_t width,
        const JsonValue* indices, const std::string& geoScope, const FanTopology& topology)
    {
        std::vector<Element> elements = TruthElements(flat, width);
        if (indices != nullptr && indices->size() > 0) {
            std::vector<Element> indexed;
            for (const JsonValue& index : indices->items) {
                const auto at = static_cast<size_t>(index.AsInt());
                if (at >= elements.size()) {
                    return std::nullopt;
                }
                indexed.push_back(elements[at]);
            }
            elements = std::move(indexed);
        }
        const uint64_t n = elements.size();
        if (geoScope == "vtx" || geoScope == "var") {
            return n == topology.vertexCount ? std::optional(Read(elements, topology, 0)) : std::nullopt;
        }
        if (geoScope == "uni") {
            return n == topology.faceCounts.size() ? std::optional(Read(elements, topology, 1)) : std::nullopt;
        }
        if (geoScope == "fvr") {
            return n == topology.faceCorners ? std::optional(Read(elements, topology, 2)) : std::nullopt;
        }
        if (n == 1) {
            return std::vector<Element>(topology.corners.size(), elements[0]);
        }
        if (geoScope == "con" || n == 0) {
            return std::nullopt;
        }
        std::vector<std::vector<Element>> readings;
        if (n == topology.vertexCount) {
            readings.push_back(Read(elements, topology, 0));
        }
        if (n == topology.faceCounts.size()) {
            readings.push_back(Read(elements, topology, 1));
        }
        if (n == topology.faceCorners) {
            readings.push_back(Read(elements, topology, 2));
        }
        if (readings.empty()) {
            return std::nullopt;
        }
        for (const auto& reading : readings) {
            if (reading != readings[0]) {
                return std::nullopt;
            }
        }
        return readings[0];
    }

    // A flat float texture coordinate set: every layout its size fits; used (slot taken) unless
    // none fits; values only when the layouts agree.
    std::optional<std::vector<Element>> FlatCorners(
        const std::vector<double>& floats, const FanTopology& topology, bool& used)
    {
        used = false;
        if (floats.size() < 2) {
            return std::nullopt;
        }
        std::vector<std::vector<Element>> candidates;
        const struct {
            uint64_t count;
            int by;
        } layouts[] = { { topology.faceCorners, 2 }, { topology.vertexCount, 0 }, { topology.faceCounts.size(), 1 } };
        for (const auto& layout : layouts) {
            for (size_t width : { 3u, 2u }) {
                if (floats.size() == layout.count * width) {
                    std::vector<Element> pairs;
                    for (const Element& element : TruthElements(floats, width)) {
                        pairs.push_back({ element[0], element[1] });
                    }
                    candidates.push_back(Read(pairs, topology, layout.by));
                }
            }
        }
        if (candidates.empty() && topology.needsFan && floats.size() == topology.corners.size() * 2) {
            candidates.push_back(TruthElements(floats, 2));
        }
        if (candidates.empty()) {
            return std::nullopt;
        }
        used = true;
        for (const auto& candidate : candidates) {
            if (candidate != candidates[0]) {
                return std::nullopt;
            }
        }
        return candidates[0];
    }

    Imath::V3d Vector(const std::vector<double>& positions, uint32_t vertex)
    {
        return Imath::V3d(positions[3 * vertex], positions[3 * vertex + 1], positions[3 * vertex + 2]);
    }

    Element Unit(const Imath::V3d& v)
    {
        const double length = v.length();
        const Imath::V3d unit = length > 1e-8 ? v / length : v;
        return { unit.x, unit.y, unit.z };
    }

    // Smooth normals per corner from the positions: the unit face normals of the triangles
    // using a vertex, summed and normalised.
    std::vector<Element> VertexNormals(const std::vector<double>& positions, const FanTopology& topology)
    {
        std::vector<Imath::V3d> sums(topology.vertexCount, Imath::V3d(0.0));
        for (size_t t = 0; t + 2 < topology.corners.size(); t += 3) {
            const Imath::V3d a = Vector(positions, topology.corners[t].vertex);
            const Imath::V3d b = Vector(positions, topology.corners[t + 1].vertex);
            const Imath::V3d c = Vector(positions, topology.corners[t + 2].vertex);
            const Element n = Unit((c - b).cross(c - a));
            for (size_t k = t; k < t + 3; ++k) {
                sums[topology.corners[k].vertex] += Imath::V3d(n[0], n[1], n[2]);
            }
        }
        std::vector<Element> normals;
        for (const FanCorner& corner : topology.corners) {
            normals.push_back(Unit(sums[corner.vertex]));
        }
        return normals;
    }

    const char* const kMaterialParams[] = { "shop_materialpath", "material", "path_shader", "prim_material" };

    const JsonValue* MaterialParam(const JsonValue& mesh)
    {
        for (const char* name : kMaterialParams) {
            if (const JsonValue* param = FindNamed(mesh["arbGeomParams"], "name", name)) {
                return param;
            }
        }
        return nullptr;
    }

    Matrix16 Identity() { return { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }; }

    // As the importer hands a transform on: float values, the last row of the column-vector
    // form forced to (0, 0, 0, 1); false when a value is not finite as a float.
    bool ToFloatForm(Matrix16& m)
    {
        for (double& value : m) {
            if (!std::isfinite(static_cast<float>(value)) || std::fabs(value) > 3.4028234e38) {
                return false;
            }
            value = static_cast<float>(value);
        }
        m[3] = m[7] = m[11] = 0.0;
        m[15] = 1.0;
        return true;
    }

} // namespace

std::vector<CustomAttributeExpectation> ExpectedCustomAttributes(const std::string& fixture)
{
    if (fixture == "anim_deform_24fps.abc" || fixture == "corrupt_sample_offset.abc") {
        // The second colour param, of constant scope.
        return { { "/geo/grid", "Cd4", 4, false, true } };
    }
    if (fixture == "custom_params.abc") {
        // "quint5" has 5 int32 components, "dbl" is float64, "weird" fits no reading (the
        // archive is refused for it and compared as a copy without it); /paramsB's
        // "temperature" has another component count than /paramsA's and "position" is the name
        // of a built-in attribute.
        return { { "/paramsA", "Cd", 3, false, false }, { "/paramsA", "temperature", 1, false, false },
            { "/paramsA", "stress", 3, false, false }, { "/paramsA", "ids", 1, true, false },
            { "/paramsA", "quad4", 4, true, false }, { "/paramsA", "mass", 1, false, true },
            { "/paramsA", "scalarParam", 1, false, true }, { "/paramsA", "noscope", 1, false, false },
            { "/paramsA", "ext2", 2, false, false }, { "/paramsA", "idxFloat", 1, false, false },
            { "/paramsA", "longMeta", 1, false, false } };
    }
    // static_quads_ngons.abc: /flatuv's int32 "uv2" is a custom param whose 48 values fit no
    // reading; the archive is refused for it and compared as a copy without it.
    return {};
}

TruthScene::TruthScene(const JsonValue& truth, std::vector<CustomAttributeExpectation> customs, bool bake)
    : m_truth(truth)
    , m_customs(std::move(customs))
    , m_bake(bake)
{
    const auto chainOf = [&](const std::string& fullName) {
        Chain chain;
        for (std::string at = ParentOf(fullName); at != "/"; at = ParentOf(at)) {
            if (const JsonValue* xform = FindNamed(truth["xforms"], "fullName", at)) {
                chain.xforms.push_back(xform);
            }
        }
        return chain;
    };

    for (const JsonValue& mesh : truth["polyMeshes"].items) {
        const std::string& name = mesh["fullName"].AsString();
        m_chains[name] = chainOf(name);
        if (VisibleInSomeSample(name)) {
            m_meshes.push_back(&mesh);
            if (!bake) {
                m_geometryNames.push_back(name);
            }
        }
    }
    if (bake) {
        m_geometryNames = { "" };
    }

    std::set<std::string> socketNames;
    for (const JsonValue& object : truth["objects"].items) {
        const std::string name = object["name"].AsString();
        if (!object["isXform"].AsBool() || name.size() <= 7) {
            continue;
        }
        std::string prefix = name.substr(0, 7);
        for (char& c : prefix) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        if (prefix != "SOCKET_" || !socketNames.insert(name.substr(7)).second) {
            continue;
        }
        const std::string& fullName = object["fullName"].AsString();
        Chain chain = chainOf(fullName);
        chain.xforms.insert(chain.xforms.begin(), FindNamed(truth["xforms"], "fullName", fullName));
        m_sockets.emplace_back(name.substr(7), chain);
        m_socketNames.push_back(name.substr(7));
    }

    // The reference source: the first with the most samples, meshes before Xforms before
    // visibility properties.
    uint64_t most = 1;
    int64_t sampling = -1;
    for (const char* section : { "polyMeshes", "xforms", "visibility" }) {
        for (const JsonValue& source : truth[section].items) {
            const auto samples = static_cast<uint64_t>(source["numSamples"].AsInt());
            if (samples > most) {
                most = samples;
                sampling = source["timeSampling"].AsInt();
            }
        }
    }
    m_frameCount = static_cast<uint32_t>(most);
    if (sampling >= 0) {
        const JsonValue& timeSampling = truth["archive"]["timeSamplings"][static_cast<size_t>(sampling)];
        const double perCycle = std::strtod(timeSampling["timePerCycleExact"].AsString().c_str(), nullptr);
        const double first = std::strtod(timeSampling["storedTimesExact"][0].AsString().c_str(), nullptr);
        m_startFrame = static_cast<int32_t>(std::round(first / perCycle));
    }

    std::set<std::string> known;
    const auto add = [&](const std::string& name) {
        if (known.insert(name).second) {
            m_materialNames.push_back(name);
        }
    };
    for (const JsonValue* mesh : m_meshes) {
        if ((*mesh)["faceSetNames"].size() > 0) {
            for (const JsonValue& name : (*mesh)["faceSetNames"].items) {
                add(name.AsString());
            }
        } else if (const JsonValue* param = MaterialParam(*mesh);
                   param != nullptr && (*param)["geoScope"].AsString() == "uni") {
            const JsonValue& samples = (*param)["samples"];
            for (size_t s = 0; s < samples.size() && s < m_frameCount; ++s) {
                for (const JsonValue& name : samples[s]["values"].items) {
                    add(name.AsString());
                }
            }
        }
    }
}

Matrix16 TruthScene::WorldAt(const Chain& chain, uint32_t index) const
{
    Imath::M44d world;
    for (const JsonValue* xform : chain.xforms) {
        const JsonValue& samples = (*xform)["samples"];
        if (samples.size() == 0) {
            continue;
        }
        const JsonValue& sample = SampleAt(samples, index);
        const std::vector<double> m = TruthNumbers(sample["matrix"]);
        const Imath::M44d local(
            m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]);
        world = world * local;
        if (!sample["inherits"].AsBool()) {
            break;
        }
    }
    Matrix16 result;
    std::copy(world.getValue(), world.getValue() + 16, result.begin());
    return result;
}

bool TruthScene::VisibleAt(const std::string& fullName, uint32_t index) const
{
    for (std::string at = fullName;; at = ParentOf(at)) {
        if (const JsonValue* entry = FindNamed(m_truth["visibility"], "fullName", at)) {
            const JsonValue& values = (*entry)["values"];
            const long long value = values[std::min<size_t>(index, values.size() - 1)].AsInt();
            if (value != -1) {
                return value != 0;
            }
        }
        if (at == "/") {
            return true;
        }
    }
}

bool TruthScene::VisibleInSomeSample(const std::string& fullName) const
{
    size_t samples = 1;
    for (std::string at = fullName;; at = ParentOf(at)) {
        if (const JsonValue* entry = FindNamed(m_truth["visibility"], "fullName", at)) {
            samples = std::max(samples, (*entry)["values"].size());
        }
        if (at == "/") {
            break;
        }
    }
    for (uint32_t s = 0; s < samples; ++s) {
        if (VisibleAt(fullName, s)) {
            return true;
        }
    }
    return false;
}

FrameContent TruthScene::Frame(uint32_t index) const
{
    FrameContent frame;
    frame.frameNumber = m_startFrame + static_cast<int32_t>(index);
    if (m_bake) {
        frame.geometries.push_back({ "", Identity(), {}, false, {} });
    }
    for (const JsonValue* mesh : m_meshes) {
        AddMesh(*mesh, index, frame);
    }
    if (m_bake) {
        // One geometry has no masks per mesh: an attribute some mesh lacks is zeros there.
        std::map<std::string, size_t> widths;
        for (const FrameTriangle& triangle : frame.triangles) {
            for (const auto& [name, values] : triangle.corners[0]) {
                widths[name] = values.size();
            }
        }
        for (FrameTriangle& triangle : frame.triangles) {
            for (AttributeValues& corner : triangle.corners) {
                for (const auto& [name, width] : widths) {
                    corner.try_emplace(name, std::vector<double>(width, 0.0));
                }
            }
        }
    }
    for (const auto& [name, chain] : m_sockets) {
        Matrix16 transform = WorldAt(chain, index);
        if (!ToFloatForm(transform)) {
            transform = Identity();
        }
        frame.sockets.emplace_back(name, transform);
    }
    return frame;
}

void TruthScene::AddMesh(const JsonValue& mesh, uint32_t index, FrameContent& frame) const
{
    const std::string& path = mesh["fullName"].AsString();
    FrameGeometry geometry;
    geometry.name = m_bake ? "" : path;
    geometry.transform = Identity();
    // Baked meshes add triangles to the one geometry only.
    const auto finish = [&] {
        if (!m_bake) {
            frame.geometries.push_back(std::move(geometry));
        }
    };
    if (!VisibleAt(path, index)) {
        finish();
        return;
    }
    const Matrix16 exact = WorldAt(m_chains.at(path), index);
    Matrix16 world = exact;
    const bool finiteWorld = std::all_of(exact.begin(), exact.end(), [](double v) { return std::isfinite(v); });
    if (m_bake ? !finiteWorld : !ToFloatForm(world)) {
        finish();
        return;
    }
    if (!m_bake) {
        geometry.transform = world;
    }
    // Baking: the world transform in double precision (left out within 1e-6 of the identity).
    const Matrix16 identity = Identity();
    bool nearIdentity = true;
    for (size_t i = 0; i < 16; ++i) {
        nearIdentity = nearIdentity && std::fabs(exact[i] - identity[i]) <= 1e-6;
    }
    const bool transform = m_bake && !nearIdentity;
    const auto linear = [&](int r, int c) { return exact[static_cast<size_t>(4 * c + r)]; };
    double cofactors[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cofactors[r][c] = linear(r1, c1) * linear(r2, c2) - linear(r1, c2) * linear(r2, c1);
        }
    }
    const double determinant
        = linear(0, 0) * cofactors[0][0] + linear(0, 1) * cofactors[0][1] + linear(0, 2) * cofactors[0][2];
    const bool mirror = transform && determinant < 0.0;

    const JsonValue& sample = SampleAt(mesh["samples"], index);
    const JsonValue& params = mesh["arbGeomParams"];
    const auto paramSample
        = [&](const JsonValue& param) -> const JsonValue& { return SampleAt(param["samples"], index); };

    // The mesh's colour: its first colour param; of constant scope it is a per-geometry value.
    const JsonValue* color = nullptr;
    for (const JsonValue& param : params.items) {
        if (param["matchesC3f"].AsBool() || param["matchesC4f"].AsBool()) {
            color = &param;
            break;
        }
    }
    const size_t colorWidth = color != nullptr && (*color)["matchesC3f"].AsBool() ? 3 : 4;
    if (!m_bake && color != nullptr && (*color)["geoScope"].AsString() == "con") {
        const std::vector<double> values = TruthNumbers(paramSample(*color)["values"]);
        geometry.attributes["color"] = { values.at(0), values.at(1), values.at(2) };
    }

    if (sample["positions"].kind == JsonValue::Kind::Object) {
        // Only summaries: counts and ranges.
        geometry.summarised = true;
        GeometrySummary& summary = geometry.summary;
        const JsonValue& positions = sample["positions"];
        summary.triangles = static_cast<uint64_t>(sample["faceIndices"]["count"].AsInt()) / 3;
        summary.positionMin = TruthNumber(positions["min"]);
        summary.positionMax = TruthNumber(positions["max"]);
        summary.positionSum = TruthNumber(positions["sum"]);
        summary.firstPositions = TruthNumbers(positions["first"]);
        if (!mesh["uv"].IsNull()) {
            const JsonValue& values = SampleAt(mesh["uv"]["samples"], index)["values"];
            summary.hasTexcoords = true;
            summary.texcoordMin = TruthNumber(values["min"]);
            summary.texcoordMax = TruthNumber(values["max"]);
        }
        if (m_bake) {
            frame.geometries.front().summarised = true;
            frame.geometries.front().summary = geometry.summary;
        }
        finish();
        return;
    }

    std::vector<double> positions = TruthNumbers(sample["positions"]);
    FanTopology topology
        = FanOf(TruthNumbers(sample["faceCounts"]), TruthNumbers(sample["faceIndices"]), positions.size() / 3);
    if (transform) {
        for (size_t v = 0; v + 2 < positions.size(); v += 3) {
            const double x = positions[v], y = positions[v + 1], z = positions[v + 2];
            const double w = x * exact[3] + y * exact[7] + z * exact[11] + exact[15];
            for (int r = 0; r < 3; ++r) {
                positions[v + static_cast<size_t>(r)] = static_cast<float>(
                    (x * exact[static_cast<size_t>(r)] + y * exact[static_cast<size_t>(4 + r)]
                        + z * exact[static_cast<size_t>(8 + r)] + exact[static_cast<size_t>(12 + r)])
                    / w);
            }
        }
    }
    if (mirror) {
        // The faces keep facing outwards: every per-corner value follows the swapped corners.
        for (size_t t = 0; t + 2 < topology.corners.size(); t += 3) {
            std::swap(topology.corners[t + 1], topology.corners[t + 2]);
        }
    }
    const size_t cornerCount = topology.corners.size();
    std::map<std::string, std::vector<Element>> perCorner;
    const auto put = [&](const std::string& name, const std::optional<std::vector<Element>>& values) {
        if (values && values->size() == cornerCount) {
            perCorner[name] = *values;
        }
    };

    if (mesh["normals"].IsNull()) {
        perCorner["normal"] = VertexNormals(positions, topology);
    } else {
        const JsonValue& normals = SampleAt(mesh["normals"]["samples"], index);
        std::optional<std::vector<Element>> corners = ExpectedCorners(TruthNumbers(normals["values"]), 3,
            normals.Find("indices"), mesh["normals"]["geoScope"].AsString(), topology);
        if (corners) {
            for (Element& n : *corners) {
                n = Unit(Imath::V3d(n[0], n[1], n[2]));
                if (transform) {
                    // The direction of the inverse transpose: the cofactors, negated for a mirror.
                    Imath::V3d mapped;
                    for (int r = 0; r < 3; ++r) {
                        mapped[r] = (cofactors[r][0] * n[0] + cofactors[r][1] * n[1] + cofactors[r][2] * n[2])
                            * (mirror ? -1.0 : 1.0);
                    }
                    if (mapped.length() > 0.0) {
                        n = Unit(mapped);
                    }
                }
            }
        }
        put("normal", corners);
    }
    if (!mesh["uv"].IsNull()) {
        const JsonValue& uv = SampleAt(mesh["uv"]["samples"], index);
        put("texcoord",
            ExpectedCorners(
                TruthNumbers(uv["values"]), 2, uv.Find("indices"), mesh["uv"]["geoScope"].AsString(), topology));
    }
    int usedSets = 0;
    for (const JsonValue& param : params.items) {
        if (usedSets == 2) {
            break;
        }
        const std::string name = param["name"].AsString();
        const std::string slot = usedSets == 0 ? "texcoord1" : "texcoord2";
        if (param["matchesV2f"].AsBool()) {
            const JsonValue& values = paramSample(param);
            put(slot,
                ExpectedCorners(
                    TruthNumbers(values["values"]), 2, values.Find("indices"), param["geoScope"].AsString(), topology));
            ++usedSets;
        } else if ((name == "uv1" || name == "uv2") && param["propertyType"].AsString() == "array"
            && param["pod"].AsString() == "float32_t" && param["extent"].AsInt() == 1) {
            bool used = false;
            put(slot, FlatCorners(TruthNumbers(paramSample(param)["values"]), topology, used));
            usedSets += used ? 1 : 0;
        }
    }
    if (color != nullptr && (m_bake || (*color)["geoScope"].AsString() != "con")) {
        const JsonValue& values = paramSample(*color);
        std::optional<std::vector<Element>> corners = ExpectedCorners(TruthNumbers(values["values"]), colorWidth,
            values.Find("indices"), (*color)["geoScope"].AsString(), topology);
        if (corners) {
            for (Element& c : *corners) {
                c.resize(3);
            }
        }
        put("color", corners);
    }

    // Velocities per vertex: the schema's, else the first velocity param.
    std::vector<double> velocities;
    if (mesh["hasVelocities"].AsBool()) {
        if (!sample["velocities"].IsNull()) {
            velocities = TruthNumbers(sample["velocities"]);
        }
    } else {
        for (const char* compound : { "arbGeomParams", "userProperties" }) {
            for (const JsonValue& param : mesh[compound].items) {
                if (velocities.empty() && IsVelocityParamTruth(param)) {
                    velocities = TruthNumbers(paramSample(param)["values"]);
                    if (!m_bake && param["geoScope"].AsString() == "con" && velocities.size() >= 3
                        && std::string(compound) == "arbGeomParams") {
                        geometry.attributes["velocity"] = { velocities[0], velocities[1], velocities[2] };
                        velocities.clear();
                    }
                }
            }
        }
    }
    if (velocities.size() == 3) {
        std::vector<double> spread;
        for (uint64_t v = 0; v < topology.vertexCount; ++v) {
            spread.insert(spread.end(), velocities.begin(), velocities.end());
        }
        velocities = spread;
    }
    if (!velocities.empty()) {
        std::vector<Element> corners;
        for (const FanCorner& corner : topology.corners) {
            Element v = { velocities[3 * corner.vertex], velocities[3 * corner.vertex + 1],
                velocities[3 * corner.vertex + 2] };
            if (transform) {
                Element mapped(3);
                for (int r = 0; r < 3; ++r) {
                    mapped[static_cast<size_t>(r)]
                        = static_cast<float>(linear(r, 0) * v[0] + linear(r, 1) * v[1] + linear(r, 2) * v[2]);
                }
                v = mapped;
            }
            corners.push_back(v);
        }
        perCorner["velocity"] = corners;
    }

    for (const CustomAttributeExpectation& custom : m_customs) {
        if (custom.mesh != path) {
            continue;
        }
        const JsonValue& param = *FindNamed(params, "name", custom.name);
        const JsonValue& values = paramSample(param);
        std::optional<std::vector<Element>> corners = ExpectedCorners(TruthNumbers(values["values"]), custom.components,
            values.Find("indices"), param["geoScope"].AsString(), topology);
        if (custom.perGeometry && !m_bake) {
            if (corners && !corners->empty()) {
                geometry.attributes[custom.name] = corners->front();
            }
        } else {
            put(custom.name, corners);
        }
    }

    // Material names per face: face sets (the last set listing a face wins, 0 for none), or a
    // uniform string param; a mesh without names takes the scene's first name.
    std::vector<std::string> faceMaterial(
        topology.faceCounts.size(), m_materialNames.empty() ? std::string() : m_materialNames.front());
    if (mesh["faceSetNames"].size() > 0) {
        const JsonValue& names = mesh["faceSetNames"];
        std::fill(faceMaterial.begin(), faceMaterial.end(), names[0].AsString());
        for (size_t set = 0; set < names.size(); ++set) {
            const JsonValue& faceSet = *FindNamed(mesh["faceSets"], "name", names[set].AsString());
            for (const JsonValue& face : SampleAt(faceSet["samples"], index)["faces"].items) {
                const auto at = static_cast<size_t>(face.AsInt());
                if (at < faceMaterial.size()) {
                    faceMaterial[at] = names[set].AsString();
                }
            }
        }
    } else if (const JsonValue* param = MaterialParam(mesh);
               param != nullptr && (*param)["geoScope"].AsString() == "uni") {
        const JsonValue& values = paramSample(*param);
        const JsonValue* indices = values.Find("indices");
        if (indices != nullptr && indices->size() == faceMaterial.size()) {
            for (size_t face = 0; face < faceMaterial.size(); ++face) {
                const auto at = static_cast<size_t>((*indices)[face].AsInt());
                faceMaterial[face] = values["values"][at < values["values"].size() ? at : 0].AsString();
            }
        } else if (indices == nullptr && values["values"].size() == faceMaterial.size()) {
            for (size_t face = 0; face < faceMaterial.size(); ++face) {
                faceMaterial[face] = values["values"][face].AsString();
            }
        }
    }

    for (size_t t = 0; t + 2 < cornerCount; t += 3) {
        FrameTriangle triangle;
        triangle.geometry = geometry.name;
        triangle.material = faceMaterial[topology.corners[t].face];
        bool finite = true;
        for (size_t k = 0; k < 3; ++k) {
            const uint32_t vertex = topology.corners[t + k].vertex;
            Element position = { positions[3 * vertex], positions[3 * vertex + 1], positions[3 * vertex + 2] };
            for (double& value : position) {
                finite = finite && std::isfinite(static_cast<float>(value)) && std::fabs(value) <= 3.4028234e38;
            }
            triangle.corners[k]["position"] = position;
            for (const auto& [name, values] : perCorner) {
                triangle.corners[k][name] = values[t + k];
            }
        }
        if (finite) {
            frame.triangles.push_back(std::move(triangle));
        }
    }
    finish();
}

bool IsVelocityParamTruth(const JsonValue& param)
{
    const std::string name = param["name"].AsString();
    return (name == "v" || name == "vel" || name == "velocity" || name == "velocities")
        && param["propertyType"].AsString() == "array" && param["pod"].AsString() == "float32_t"
        && param["extent"].AsInt() == 3;
}

} // namespace OrvaloAlembicTest
