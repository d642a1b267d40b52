// The geometry work on a raw frame once it has its triangles, attributes, parts and
// geometry transforms: composing and baking transforms, baking geometry attribute values,
// the frame's boxes and its position step, and the quantisation grids that step implies.
#pragma once

#include "OrvaloQRVSDK.h"
#include "codec/values/Quantization.h"
#include "compression/engine/GeometryBounds.h"
#include "compression/engine/RawFrame.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Orvalo::QRV::Compression {

// GeometryData records of the frame's span; 0 when absent.
uint64_t GeometryCount(const FrameData& frame);

// Per vertex, the value of the last triangle (in triangle order) that uses it; all ones for
// a vertex no triangle uses. One value per triangle.
std::vector<uint32_t> VertexGeometryMap(const RawFrame& frame, std::span<const uint32_t> triangleValues);

// Applies transform g to every attribute value of the vertices of geometry g (by
// triangleGeometries) and swaps the second and third index of triangles whose transform
// mirrors. Identity transforms are skipped.
void BakeGeometryTransforms(
    RawFrame& frame, std::span<const uint32_t> triangleGeometries, std::span<const TransformMatrix> transforms);

// Turns the geometry attribute values into vertex values (into the vertex attribute of the
// same type for vertices that do not carry it, else into a new attribute), then clears the
// geometry attribute members and the part masks.
void BakeGeometryAttributes(RawFrame& frame, std::span<const uint32_t> triangleGeometries);

// Per geometry of frame.geometryTransforms its local box and whether it owns a triangle; the
// box of every vertex.
GeometryBounds ComputeGeometryBounds(const RawFrame& frame, std::span<const uint32_t> triangleGeometries);

// The box, in sequence space, of the corners of every non-empty geometry box under its
// geometry's transform.
Box TransformGeometryBounds(const RawFrame& frame, const GeometryBounds& bounds);

// Whether every corner of every box that is finite and not empty maps to finite values under
// the transform of its index (boxes past the transforms are not mapped). A NaN corner,
// which no box takes in, counts as not finite. Boxes that hold an infinity came from the
// host's own positions and are not judged.
bool BoxesMapFinitely(std::span<const Box> boxes, std::span<const TransformMatrix> transforms);

// A position step common to every geometry of the frame, or 0 when none fits.
float ChoosePositionStep(const RawFrame& frame, const GeometryBounds& bounds, const CompressionSettings& settings);

// Sizes and composes the transforms, bakes them with bakeGeometryTransforms, and fills the
// bounds, position step and highest geometry index. partGeometries: the geometry of every
// part id. Nothing happens for a frame without triangles or attributes.
void UpdateFrameGeometry(
    RawFrame& frame, std::span<const uint32_t> partGeometries, const CompressionSettings& settings);

// The same for a frame that repeats an earlier frame's mesh: the frame carries only its own
// geometry transforms; the boxes are the repeated frame's.
void UpdateRepeatedFrameGeometry(
    RawFrame& frame, GeometryBounds bounds, uint32_t highestGeometryIndex, const CompressionSettings& settings);

// One grid per component in attribute order: fixed grids on the position step for the
// position's first three components, unfixed ones elsewhere; empty without a step.
std::vector<ComponentGrid> FrameComponentGrids(const RawFrame& frame, const CompressionSettings& settings);

} // namespace Orvalo::QRV::Compression
