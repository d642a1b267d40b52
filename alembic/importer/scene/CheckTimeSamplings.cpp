// Time sampling checks of a scene.
#include "importer/scene/CheckTimeSamplings.h"

#include "importer/scene/ObjectWalks.h"

#include "codec/values/NumberText.h"

namespace AlembicImporter {

using namespace Alembic::AbcGeom;
using Alembic::AbcCoreAbstract::TimeSampling;
using Orvalo::QRV::ResultCode;

namespace {

    // A source without a sampling of its own is read with Alembic's default one.
    const TimeSampling& SamplingOf(const TimeSampledSource& source)
    {
        // A function-local static outlives the call, so the returned reference stays usable for
        // sources without a sampling.
        static const TimeSampling kDefault;
        return source.timeSampling ? *source.timeSampling : kDefault;
    }

    // Same count, same values; a NaN equals nothing.
    bool SameStoredTimes(const TimeSampling& a, const TimeSampling& b)
    {
        const std::vector<chrono_t>& first = a.getStoredTimes();
        const std::vector<chrono_t>& second = b.getStoredTimes();
        if (first.size() != second.size()) {
            return false;
        }
        for (size_t i = 0; i < first.size(); ++i) {
            if (!(first[i] == second[i])) {
                return false;
            }
        }
        return true;
    }

    std::string SamplingPrefix(const TimeSampledSource& reference)
    {
        return "Alembic: the time sampling of " + reference.name;
    }

} // namespace

// The order of the list matters, because CheckTimeSampledSources breaks ties in favour of the
// earliest entry.
std::vector<TimeSampledSource> CollectTimeSamplingSources(
    const IArchive& archive, std::span<const IPolyMesh> meshes, std::span<const IXform> sockets)
{
    std::vector<TimeSampledSource> sources;
    for (const IPolyMesh& mesh : meshes) {
        const IP3fArrayProperty& positions = mesh.getSchema().getPositionsProperty();
        if (positions.valid()) {
            sources.push_back({ mesh.getFullName(), positions.getNumSamples(), positions.getTimeSampling() });
        } else {
            // A count of 0 keeps the mesh in the list without ever comparing it: the check skips
            // sources below 2 samples. It can still become the reference when no source has any
            // samples, which then carries the archive's sampling.
            sources.push_back({ mesh.getFullName(), 0, archive.getTimeSampling(0) });
        }
        CollectTimeSampledSources(mesh, sources);
    }
    for (const IXform& socket : sockets) {
        CollectTimeSampledSources(socket, sources);
    }
    return sources;
}

// The reference is written on every path, also before Unsupported is returned, while errorText is
// touched only on failure.
ResultCode CheckTimeSampledSources(
    std::span<const TimeSampledSource> sources, TimeSampledSource& reference, std::string& errorText)
{
    const TimeSampledSource* chosen = nullptr;
    for (const TimeSampledSource& source : sources) {
        // The strict comparison keeps the first of equals: counts 1, 24, 24 choose the second
        // entry.
        if (chosen == nullptr || source.sampleCount > chosen->sampleCount) {
            chosen = &source;
        }
    }
    if (chosen == nullptr) {
        reference = TimeSampledSource {};
        return ResultCode::Success;
    }
    reference = *chosen;
    if (reference.sampleCount < 2) {
        return ResultCode::Success; // nothing is animated
    }
    const TimeSampling& sampling = SamplingOf(reference);
    const TimeSamplingType& type = sampling.getTimeSamplingType();
    // Tested before uniformity because an acyclic type is not uniform either, and its samples per
    // cycle is a marker value that would make no sense in the next message.
    if (type.isAcyclic()) {
        errorText = SamplingPrefix(reference) + " is acyclic, only uniform time samplings are supported.";
        return ResultCode::Unsupported;
    }
    if (!type.isUniform()) {
        errorText = SamplingPrefix(reference) + " has " + std::to_string(type.getNumSamplesPerCycle())
            + " samples per cycle, only uniform time samplings are supported.";
        return ResultCode::Unsupported;
    }
    // The reference is in this list too and is compared with itself, which passes unless one of
    // its stored times is NaN.
    for (const TimeSampledSource& source : sources) {
        if (source.sampleCount < 2) {
            continue;
        }
        const TimeSampling& other = SamplingOf(source);
        // The type covers the samples per cycle and the cycle length, the stored times cover the
        // start. Two sources at 1/24 s per cycle that start at 0 s and at 1/24 s have equal types
        // and still fail here.
        if (other.getTimeSamplingType() != type || !SameStoredTimes(other, sampling)) {
            // The comparison is exact but the text is rounded to six decimals, so both
            // descriptions can read the same when the times differ by less than that.
            errorText = "Alembic: " + source.name + " (" + DescribeTimeSampling(other) + ") and " + reference.name
                + " (" + DescribeTimeSampling(sampling) + ") use different time samplings.";
            return ResultCode::Unsupported;
        }
    }
    return ResultCode::Success;
}

ResultCode CheckTimeSamplings(const IArchive& archive, std::span<const IPolyMesh> meshes,
    std::span<const IXform> sockets, TimeSampledSource& reference, std::string& errorText)
{
    // The reference receives a copy of the chosen entry, so it stays valid after this local list
    // is gone.
    const std::vector<TimeSampledSource> sources = CollectTimeSamplingSources(archive, meshes, sockets);
    return CheckTimeSampledSources(sources, reference, errorText);
}

std::string DescribeTimeSampling(const TimeSampling& timeSampling)
{
    const TimeSamplingType& type = timeSampling.getTimeSamplingType();
    // An acyclic sampling has no repeating cycle, so there is no cycle length or count to print.
    if (type.isAcyclic()) {
        return "acyclic";
    }
    return "first sample at " + Orvalo::QRV::FormatFixed6(timeSampling.getSampleTime(0)) + " s, "
        + std::to_string(type.getNumSamplesPerCycle()) + " samples per "
        + Orvalo::QRV::FormatFixed6(type.getTimePerCycle()) + " s cycle";
}

} // namespace AlembicImporter
