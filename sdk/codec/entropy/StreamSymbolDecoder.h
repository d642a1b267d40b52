// Reading symbols back from a coded stream set: one symbol, strip bitsets
// carried as byte symbols, and a meshlet's run-coded component values.
//
// Every reader takes a bit position into the set's bitstream and advances it.
// Bits past the last word read as zero, so no reader ever touches memory
// outside the bitstream whatever the bits hold; a damaged stream instead runs
// past the end, which StreamReadPastEnd reports once the caller is done.
// Readers only read the set, so any number of threads may share one set.
#pragma once

#include "codec/entropy/HuffmanStreamSet.h"
#include "codec/entropy/SymbolReader.h"

#include <cstdint>
#include <vector>

namespace Orvalo::QRV::Encoding {

// ReadStreamSymbol on a topology or a component set.
uint32_t ReadTopologySymbol(const TopologyStreams& streams, uint32_t& position, uint32_t table, uint32_t& length);
uint32_t ReadComponentSymbol(const ComponentStreams& streams, uint32_t& position, uint32_t table, uint32_t& length);

// Replaces `bitset` by (byteCount + 3) / 4 words filled from byteCount byte
// symbols, byte j at bits 8 * (j mod 4) of word j / 4. False at the first
// symbol above 255.
bool ReadTopologyBytes(const TopologyStreams& streams, uint32_t& position, uint32_t table, uint64_t byteCount,
    std::vector<uint32_t>& bitset);

// s0 | s1 << 12 | s2 << 24 of three symbols of `table`, read in that order.
uint32_t ReadValue36(const ComponentStreams& streams, uint32_t& position, uint32_t table);

// Fills values[1] to values[vertexCount - 1] (values[0] is the caller's):
// raw mode reads two value-table symbols per value; otherwise run codes,
// with escaped values taken from the value table (three symbols when wide,
// else two). A run code may write up to three entries past the last value,
// so `values` must hold at least vertexCount + 3 entries.
void ReadComponentValues(
    const ComponentStreams& streams, uint32_t& position, bool raw, bool wide, uint32_t vertexCount, uint32_t* values);

// True when reads ending at `position` went past the bitstream's last word,
// that is, some of the bits they used were padding.
bool StreamReadPastEnd(const HuffmanStreamSet& streams, uint32_t position);

} // namespace Orvalo::QRV::Encoding
