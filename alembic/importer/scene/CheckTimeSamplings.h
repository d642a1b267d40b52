// The time samplings of a scene: every animated source must be sampled uniformly and exactly
// like the source with the most samples, which becomes the reference.
#pragma once

#include "importer/scene/TimeSampledSource.h"

#include "archive/AbcGeom.h"

#include "OrvaloQRVSDK.h"

#include <span>
#include <string>
#include <vector>

namespace AlembicImporter {

// For every mesh its positions (named by the mesh's full name; the archive's time sampling 0
// stands in when the positions are not valid) and then the time-sampled sources above it;
// then those of every socket.
std::vector<TimeSampledSource> CollectTimeSamplingSources(const Alembic::Abc::IArchive& archive,
    std::span<const Alembic::AbcGeom::IPolyMesh> meshes, std::span<const Alembic::AbcGeom::IXform> sockets);

// Chooses the reference (the first source with the most samples) and, when it has 2 samples
// or more, requires it to be uniform and every other source of more than one sample to have
// the same sampling type and exactly the same stored times. Unsupported with a message
// naming the sources otherwise.
Orvalo::QRV::ResultCode CheckTimeSampledSources(
    std::span<const TimeSampledSource> sources, TimeSampledSource& reference, std::string& errorText);

// Both steps for a scene.
Orvalo::QRV::ResultCode CheckTimeSamplings(const Alembic::Abc::IArchive& archive,
    std::span<const Alembic::AbcGeom::IPolyMesh> meshes, std::span<const Alembic::AbcGeom::IXform> sockets,
    TimeSampledSource& reference, std::string& errorText);

// "acyclic", or "first sample at <t> s, <n> samples per <c> s cycle" with both times as the C
// format "%f" prints them.
std::string DescribeTimeSampling(const Alembic::AbcCoreAbstract::TimeSampling& timeSampling);

} // namespace AlembicImporter
