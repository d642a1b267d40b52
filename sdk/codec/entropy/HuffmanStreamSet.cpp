// Stream sets: symbol gathering on the encoder side and the coding of a set
// into its bitstream with per-table canonical Huffman codes.
#include "codec/entropy/HuffmanStreamSet.h"

#include "codec/entropy/BitPacking.h"
#include "codec/entropy/CanonicalDecodeTables.h"
#include "platform/Parallel.h"

#include <algorithm>
#include <cassert>

namespace Orvalo::QRV::Encoding {

// The four marker sets live in this one translation unit so that they are
// built in exactly this order at load and destroyed in reverse at unload.
const MarkerTables kTopologyMarkerTables = { TopologyStreams::kMarkerTable };
const MarkerTables kComponentMarkerTables = { ComponentStreams::kMarkerTable };
const MarkerTables kTopologyUncodedTables = [] {
    MarkerTables tables = kTopologyMarkerTables;
    tables.insert(TopologyStreams::kSpareTable);
    return tables;
}();
const MarkerTables kComponentMarkerTablesCopy = kComponentMarkerTables;

namespace {

    // A coded bitstream must stay addressable by u32 bit positions.
    constexpr uint64_t kMaxStreamBits = 0xFFFFFFFFull;

    // Writes `length` (at most 32) bits of `code`, most significant first, at
    // `position` of `words`, which are zero there and large enough.
    void WriteCode(uint32_t* words, uint32_t position, uint32_t code, uint32_t length, auto&& orWord)
    {
        if (length == 0)
            return;
        const uint64_t aligned = uint64_t(code) << (64 - length); // code at the top of 64 bits
        const uint32_t shift = position % 32;
        const uint64_t placed = aligned >> shift;
        const size_t word = position / 32;
        orWord(words, word, uint32_t(placed >> 32));
        if (shift + length > 32)
            orWord(words, word + 1, uint32_t(placed));
    }

    // The writes of a set coded from one symbol list.
    struct WholeWriter {
        std::vector<uint32_t>& words;

        void Write(uint32_t position, uint32_t code, uint32_t length)
        {
            WriteCode(words.data(), position, code, length,
                [](uint32_t* target, size_t word, uint32_t bits) { target[word] |= bits; });
        }
    };

    // One part's writes into the shared bitstream. Interior words are the
    // part's alone; its first and last word may hold bits of the parts beside
    // it, so those are kept apart and merged once every part has written.
    class PartWriter {
    public:
        PartWriter(std::vector<uint32_t>& words, uint64_t firstBit, uint64_t bitCount)
            : m_words(words.data())
            , m_wordCount(words.size())
            , m_firstWord(size_t(firstBit / 32))
            , m_lastWord(size_t((firstBit + (bitCount == 0 ? 0 : bitCount - 1)) / 32))
        {
        }

        void Write(uint32_t position, uint32_t code, uint32_t length)
        {
            WriteCode(
                m_words, position, code, length, [this](uint32_t*, size_t word, uint32_t bits) { Or(word, bits); });
        }

        // Adds the first and last word into the bitstream.
        void Merge()
        {
            if (m_firstWord < m_wordCount)
                m_words[m_firstWord] |= m_first;
            if (m_lastWord != m_firstWord && m_lastWord < m_wordCount)
                m_words[m_lastWord] |= m_last;
        }

    private:
        void Or(size_t word, uint32_t bits)
        {
            if (word == m_firstWord)
                m_first |= bits;
            else if (word == m_lastWord)
                m_last |= bits;
            else if (word < m_wordCount)
                m_words[word] |= bits;
        }

        uint32_t* const m_words;
        const size_t m_wordCount;
        const size_t m_firstWord;
        const size_t m_lastWord;
        uint32_t m_first = 0;
        uint32_t m_last = 0;
    };

    // Codes the symbols of `parts`, one part after the other, into `streams`:
    // the parts' counts are added to the set's, and the parts write their bits
    // side by side on the thread pool, each from the bit position the counts
    // before it give. The set is either the one part or holds no symbols of
    // its own: other bits would shift the parts' positions.
    bool EncodeStreamSet(HuffmanStreamSet& streams, std::span<HuffmanStreamSet* const> parts)
    {
        assert(parts.size() == 1
            || (std::find(parts.begin(), parts.end(), &streams) == parts.end() && streams.symbols.empty()
                && streams.symbolCounts.empty()));
        const uint32_t tableCount = streams.TableCount();
        for (HuffmanStreamSet* part : parts) {
            if (part == &streams || part->symbolCounts.empty())
                continue;
            if (streams.symbolCounts.empty())
                AllocateSymbolCounts(streams);
            for (size_t i = 0; i < streams.symbolCounts.size(); ++i)
                streams.symbolCounts[i] += part->symbolCounts[i];
        }
        const bool haveCounts = !streams.symbolCounts.empty();

        // Codes of every table, indexed by table * 4096 + symbol.
        std::vector<HuffmanCode> codes(size_t(tableCount) * kHuffmanSymbolCount, HuffmanCode { 0, 0 });
        streams.codeLengths.assign(tableCount, CodeLengthList {});
        std::vector<SymbolCount> pairs;
        std::vector<size_t> markerSymbols(tableCount, 0);
        uint64_t totalBits = 0;
        for (uint32_t t = 0; t < tableCount; ++t) {
            pairs.clear();
            if (haveCounts) {
                const uint32_t* counts = streams.symbolCounts.data() + size_t(t) * kHuffmanSymbolCount;
                for (uint32_t s = 0; s < kHuffmanSymbolCount; ++s) {
                    if (counts[s] > 0) {
                        pairs.push_back({ s, counts[s] });
                    }
                }
            }
            CodeLengthList& lengths = streams.codeLengths[t];
            lengths = HuffmanCodeLengths(pairs);
            const std::vector<HuffmanCode> canonical = CanonicalCodes(lengths);
            for (size_t i = 0; i < lengths.size(); ++i) {
                codes[size_t(t) * kHuffmanSymbolCount + lengths[i].symbol] = canonical[i];
            }
            if (!streams.IsMarkerTable(t)) {
                // Lists and pairs are both in ascending symbol order.
                for (size_t i = 0; i < lengths.size(); ++i) {
                    totalBits += uint64_t(pairs[i].count) * lengths[i].length;
                }
            } else {
                for (const SymbolCount& pair : pairs) {
                    markerSymbols[t] += pair.count;
                }
            }
        }
        streams.decodeTree = BuildDecodeTree(streams.codeLengths, streams.nodeCounts);

        const bool fits = totalBits <= kMaxStreamBits;
        if (fits) {
            // One spare word, so that a reader may always fetch a word pair.
            streams.bitstream.assign(size_t((totalBits + 31) / 32) + 1, 0);
            streams.markerPositions.clear();
            // Where each table's symbols go when it is a marker table.
            std::vector<std::vector<uint32_t>*> positionsOf(tableCount, nullptr);
            for (uint32_t table : streams.markerTables) {
                std::vector<uint32_t>& positions = streams.markerPositions[table];
                if (table < tableCount) {
                    positionsOf[table] = &positions;
                    positions.resize(markerSymbols[table]);
                }
            }
            // Per part its first bit, and per part and table its first marker.
            const size_t partCount = parts.size();
            std::vector<uint64_t> firstBit(partCount + 1, 0);
            std::vector<size_t> firstMarker((partCount + 1) * tableCount, 0);
            for (size_t p = 0; p < partCount; ++p) {
                uint64_t bits = partCount == 1 ? totalBits : 0;
                const std::vector<uint32_t>& counts = parts[p]->symbolCounts;
                for (uint32_t t = 0; t < tableCount; ++t) {
                    size_t markers = partCount == 1 ? markerSymbols[t] : 0;
                    if (partCount > 1 && !counts.empty()) {
                        const uint32_t* own = counts.data() + size_t(t) * kHuffmanSymbolCount;
                        const HuffmanCode* code = codes.data() + size_t(t) * kHuffmanSymbolCount;
                        for (uint32_t s = 0; s < kHuffmanSymbolCount; ++s) {
                            if (positionsOf[t] != nullptr)
                                markers += own[s];
                            else
                                bits += uint64_t(own[s]) * code[s].length;
                        }
                    }
                    firstMarker[(p + 1) * tableCount + t] = firstMarker[p * tableCount + t] + markers;
                }
                firstBit[p + 1] = firstBit[p] + bits;
            }
            // Writes part p's symbols through `writer`.
            auto writePart = [&](size_t p, auto& writer) {
                std::vector<size_t> nextMarker(firstMarker.begin() + ptrdiff_t(p * tableCount),
                    firstMarker.begin() + ptrdiff_t((p + 1) * tableCount));
                uint32_t position = uint32_t(firstBit[p]);
                for (uint32_t entry : parts[p]->symbols) {
                    const uint32_t table = entry >> kSymbolBits;
                    std::vector<uint32_t>* positions = positionsOf[table];
                    if (positions != nullptr) {
                        if (nextMarker[table] < positions->size())
                            (*positions)[nextMarker[table]++] = position;
                        continue;
                    }
                    // An entry, symbol | table << 12, is also its index in `codes`.
                    const HuffmanCode& code = codes[entry];
                    writer.Write(position, code.code, code.length);
                    position += code.length; // the total fits in 32 bits, so no step wraps
                }
            };
            if (partCount == 1) {
                WholeWriter writer { streams.bitstream };
                writePart(0, writer);
            } else {
                std::vector<PartWriter> writers;
                writers.reserve(partCount);
                for (size_t p = 0; p < partCount; ++p)
                    writers.emplace_back(streams.bitstream, firstBit[p], firstBit[p + 1] - firstBit[p]);
                Platform::ParallelFor(partCount, [&](size_t p) { writePart(p, writers[p]); });
                for (PartWriter& writer : writers)
                    writer.Merge();
            }
            streams.lookupTables = BuildLookupTables(streams.decodeTree, streams.nodeCounts, tableCount);
            streams.readerLookup = MakeSymbolLookup(streams);
        }

        for (HuffmanStreamSet* part : parts) {
            std::vector<uint32_t>().swap(part->symbols);
            std::vector<uint32_t>().swap(part->symbolCounts);
        }
        std::vector<uint32_t>().swap(streams.symbols);
        std::vector<uint32_t>().swap(streams.symbolCounts);
        return fits;
    }

    bool EncodeStreamSet(HuffmanStreamSet& streams)
    {
        HuffmanStreamSet* const self[] = { &streams };
        return EncodeStreamSet(streams, self);
    }

} // namespace

HuffmanStreamSet::HuffmanStreamSet(uint32_t tables, MarkerTables markers)
    : markerTables(std::move(markers))
    , tableCount(tables)
{
}

void AllocateSymbolCounts(HuffmanStreamSet& streams)
{
    streams.symbolCounts.assign(size_t(streams.TableCount()) * kHuffmanSymbolCount, 0);
}

uint32_t HuffmanStreamSet::SymbolCount(uint32_t table, uint32_t symbol) const
{
    if (symbolCounts.empty() || table >= tableCount || symbol >= kHuffmanSymbolCount) {
        return 0;
    }
    return symbolCounts[size_t(table) * kHuffmanSymbolCount + symbol];
}

void AddValue24(ComponentStreams& streams, uint32_t table, uint32_t value)
{
    if (HighestSetBit(value) >= 2 * kSymbolBits) {
        streams.overflow = 1;
        return;
    }
    AddSymbol(streams, table, value & kSymbolMask);
    AddSymbol(streams, table, (value >> kSymbolBits) & kSymbolMask);
}

void AddValue36(ComponentStreams& streams, uint32_t table, uint32_t value)
{
    AddSymbol(streams, table, value & kSymbolMask);
    AddSymbol(streams, table, (value >> kSymbolBits) & kSymbolMask);
    AddSymbol(streams, table, value >> (2 * kSymbolBits));
}

bool EncodeTopologyStreams(TopologyStreams& streams) { return EncodeStreamSet(streams); }

bool EncodeComponentStreams(ComponentStreams& streams) { return EncodeStreamSet(streams); }

bool EncodeStreamSetFromParts(HuffmanStreamSet& streams, std::span<HuffmanStreamSet* const> parts)
{
    return EncodeStreamSet(streams, parts);
}

SymbolLookup MakeSymbolLookup(const HuffmanStreamSet& streams)
{
    return SymbolLookup(streams.lookupTables, streams.decodeTree, streams.nodeCounts, streams.TableCount());
}

void InstallCodeTables(HuffmanStreamSet& streams, const CanonicalCodeTables& tables)
{
    assert(tables.tables.size() == streams.TableCount());
    BuildCanonicalDecodeTables(tables, streams.decodeTree, streams.nodeCounts, streams.lookupTables);
    streams.readerLookup = SymbolLookup(tables, streams.TableCount());
}

} // namespace Orvalo::QRV::Encoding
