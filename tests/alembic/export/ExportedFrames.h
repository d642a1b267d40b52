// The frames an export produced, in the form of the truth's expected frames: what the importer
// handed the compressor (FrameData), or what the SDK's sequence reader decoded from the written
// file; and their comparison with the expectations.
#pragma once

#include "alembic/support/TruthFrames.h"

#include "OrvaloQRVSDK.h"

#include <functional>
#include <set>
#include <string>

namespace OrvaloAlembicTest {

// A frame as the importer handed it over. Each triangle corner carries the attributes its
// geometry's mask selects. The geometries named in `summarised` keep no triangles but their
// counts and ranges (with the sums over their distinct source vertices).
FrameContent ContentOfFrameData(const Orvalo::QRV::FrameData& frame, const std::set<std::string>& summarised);

// A decoded frame with the description of its sequence; summarised geometries as above, without
// source vertices.
FrameContent ContentOfDecodedFrame(const Orvalo::QRV::Decompression::DecodedFrame& frame,
    const Orvalo::QRV::Decompression::SequenceInfo& info, const std::set<std::string>& summarised);

// The geometries of a frame that its truth gives only in summaries.
std::set<std::string> SummarisedGeometries(const FrameContent& expected);

// The largest difference allowed for a value of an attribute.
using ToleranceOf = std::function<double(const std::string& attribute, double expected)>;

// Tolerance of values the importer handed over: the truth's rounding to six digits.
double HandedOverTolerance(const std::string& attribute, double expected);

// One quantisation step of each attribute at the settings' qualities, over the ranges of the
// expected frame (positions over the frame's extent in sequence space and in geometry space).
ToleranceOf QuantisationTolerance(const FrameContent& expected, const Orvalo::QRV::CompressionSettings& settings);

// Adds test failures (at most a few per frame) where the frames differ: the geometries with their
// transforms and per-geometry values, the sockets, and the triangles with their geometry,
// material and corner values. `ordered`: triangle for triangle in order (what the importer
// hands over); otherwise every actual triangle must match an expected one of its geometry (up
// to a rotation of its corners) and every expected triangle with three distinct corners must be
// matched (the compressor welds, reorders and drops degenerate triangles).
void ExpectSameFrame(
    const FrameContent& expected, const FrameContent& actual, const ToleranceOf& tolerance, bool ordered);

} // namespace OrvaloAlembicTest
