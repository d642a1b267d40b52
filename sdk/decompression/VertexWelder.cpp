// Parallel vertex welder: compaction by first use, hashing into buckets,
// matching within each bucket, numbering and the index remap, each stage a
// parallel loop over chunks whose result does not depend on the thread count.
#include "decompression/VertexWelder.h"

#include "platform/Parallel.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace Orvalo::QRV::Decompression {

namespace {

    // From this many indices on, compaction and numbering run in parallel;
    // below it their set-up costs more than it saves.
    constexpr size_t kParallelIndexCount = 0x80000;
    // Items (indices, vertices, compact vertices) per parallel chunk.
    constexpr size_t kChunkSize = 16384;
    // At most 16 hash chunks keep the per-chunk histograms at 16 x B entries.
    constexpr size_t kMaxHashChunks = 16;
    // Buckets are 2^b for b in [4, 20], chosen so that the average bucket holds
    // at most 64 records until the cap.
    constexpr uint32_t kMinBucketBits = 4;
    constexpr uint32_t kMaxBucketBits = 20;
    constexpr uint64_t kRecordsPerBucket = 64;
    // Buckets matched by one task, so that tasks stay coarse.
    constexpr size_t kBucketsPerGroup = 64;
    // A thread's scratch is dropped after a call that left it reserving more,
    // so that one huge mesh does not pin memory for the thread's lifetime.
    constexpr uint64_t kScratchLimitBytes = 0x4000000;
    constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
    constexpr size_t kMaxWeldAttributes = 64;
    constexpr uint64_t kHashMultiplier = 0x9e3779b97f4a7c15ull;
    constexpr uint64_t kHashMultiplierStep = 0x3c6ef372fe94f82aull;
    // Distinct keys one hash may carry before its records are sorted by key
    // instead of scanned against every candidate. Real meshes essentially never
    // reach it; input built to collide would otherwise make the scan quadratic.
    constexpr size_t kMaxScanCandidates = 16;

    // The vertex rides in what would be padding, so that matching does not
    // look it up in the compact list: one cache miss less per comparison.
    struct WeldRecord {
        uint64_t hash;
        uint32_t compact;
        uint32_t vertex;
    };

    // Raw u32 storage that only grows; new storage is zero-filled. Moving it
    // leaves the source empty, capacity included.
    struct FirstUseArray {
        std::unique_ptr<uint32_t[]> data;
        uint64_t capacity = 0;

        FirstUseArray() = default;
        FirstUseArray(FirstUseArray&& other) noexcept
            : data(std::move(other.data))
            , capacity(std::exchange(other.capacity, 0))
        {
        }
        FirstUseArray& operator=(FirstUseArray&& other) noexcept
        {
            data = std::move(other.data);
            capacity = std::exchange(other.capacity, 0);
            return *this;
        }

        void Reserve(size_t count)
        {
            if (count <= capacity)
                return;
            data = std::make_unique<uint32_t[]>(count);
            capacity = count;
        }
    };

    struct WeldScratch {
        std::vector<uint32_t> oldToCompact;
        // The vertices the index list uses, in order of first use.
        std::vector<uint32_t> compact;
        std::vector<uint64_t> hashes;
        // Per hash chunk, its record count per bucket, then the position its
        // records of each bucket start at.
        std::vector<uint32_t> histograms;
        std::vector<uint32_t> bucketStarts;
        std::vector<uint32_t> bucketCursors;
        std::vector<WeldRecord> records;
        std::vector<uint32_t> representatives;
        std::vector<uint32_t> weldedNumbers;
        std::vector<uint32_t> chunkPrefix;
        // Per vertex the first index position that uses it (parallel compaction).
        FirstUseArray firstUse;
    };

    WeldScratch& ThreadWeldScratch()
    {
        thread_local WeldScratch scratch;
        return scratch;
    }

    template <class T> uint64_t CapacityBytes(const std::vector<T>& list)
    {
        return uint64_t(list.capacity()) * sizeof(T);
    }

    uint64_t ReservedBytes(const WeldScratch& scratch)
    {
        return CapacityBytes(scratch.oldToCompact) + CapacityBytes(scratch.compact) + CapacityBytes(scratch.hashes)
            + CapacityBytes(scratch.histograms) + CapacityBytes(scratch.bucketStarts)
            + CapacityBytes(scratch.bucketCursors) + CapacityBytes(scratch.records)
            + CapacityBytes(scratch.representatives) + CapacityBytes(scratch.weldedNumbers)
            + CapacityBytes(scratch.chunkPrefix) + 4 * scratch.firstUse.capacity;
    }

    struct AttributeView {
        const float* data = nullptr;
        uint32_t components = 0;
    };

    // The inputs, checked: every index names a vertex, every selected
    // attribute holds its values for every vertex.
    struct WeldInput {
        std::span<const uint32_t> indices;
        std::span<const uint32_t> geometries;
        std::span<const uint64_t> masks;
        std::array<AttributeView, kMaxWeldAttributes> attributes {};
        // Bit j set for every attribute j of the list below 64.
        uint64_t presentAttributes = 0;
        // The present attributes some mask selects.
        uint64_t comparedAttributes = 0;
    };

    size_t SpanCount(const float* begin, const float* end)
    {
        return begin != nullptr && end != nullptr && end > begin ? size_t(end - begin) : 0;
    }

    // Views of the first 64 attributes; the rest never take part.
    void ViewAttributes(std::span<const AttributeDesc> attributes, WeldInput& input)
    {
        const size_t attributeCount = std::min(attributes.size(), kMaxWeldAttributes);
        input.presentAttributes
            = attributeCount == kMaxWeldAttributes ? ~uint64_t(0) : (uint64_t(1) << attributeCount) - 1;
        for (size_t j = 0; j < attributeCount; ++j)
            input.attributes[j] = { attributes[j].dataBegin, attributes[j].components };
    }

    WeldInput MakeWeldInput(std::span<const uint32_t> indices, std::span<const AttributeDesc> attributes,
        std::span<const uint32_t> vertexGeometries, std::span<const uint64_t> weldMasks)
    {
        if (indices.size() >= kNoEntry)
            throw std::length_error("cannot weld " + std::to_string(indices.size()) + " indices");
        WeldInput input;
        input.indices = indices;
        input.geometries = vertexGeometries;
        input.masks = weldMasks;
        ViewAttributes(attributes, input);
        uint64_t selected = 0;
        for (uint64_t mask : weldMasks)
            selected |= mask;
        input.comparedAttributes = selected & input.presentAttributes;
        const size_t vertexCount = vertexGeometries.size();
        for (uint64_t bits = selected & input.presentAttributes; bits != 0; bits &= bits - 1) {
            const size_t j = size_t(std::countr_zero(bits));
            const AttributeDesc& attribute = attributes[j];
            if (attribute.components == 0)
                continue;
            // count / components >= V, written so that V x components cannot overflow.
            if (SpanCount(attribute.dataBegin, attribute.dataEnd) / attribute.components < vertexCount)
                throw std::invalid_argument("weld attribute " + std::to_string(j) + " holds fewer than "
                    + std::to_string(vertexCount) + " vertices of " + std::to_string(attribute.components)
                    + " components");
        }
        return input;
    }

    [[noreturn]] void ThrowBadIndex(size_t position, uint32_t vertex, size_t vertexCount)
    {
        throw std::invalid_argument("weld index " + std::to_string(position) + " names vertex " + std::to_string(vertex)
            + " of " + std::to_string(vertexCount));
    }

    uint32_t LoadBits(const float* value)
    {
        uint32_t bits;
        std::memcpy(&bits, value, sizeof(bits));
        return bits;
    }

    uint64_t WeldMaskOf(const WeldInput& input, uint32_t geometry)
    {
        return input.masks[geometry] & input.presentAttributes;
    }

    // Order on the weld keys (geometry, then the masked values as unsigned
    // bit patterns): 0 exactly when the two vertices weld.
    int CompareWeldKeys(const WeldInput& input, uint32_t a, uint32_t b)
    {
        const uint32_t geometry = input.geometries[a];
        if (geometry != input.geometries[b])
            return geometry < input.geometries[b] ? -1 : 1;
        for (uint64_t bits = WeldMaskOf(input, geometry); bits != 0; bits &= bits - 1) {
            const AttributeView& view = input.attributes[size_t(std::countr_zero(bits))];
            const float* rowA = view.data + uint64_t(a) * view.components;
            const float* rowB = view.data + uint64_t(b) * view.components;
            for (uint32_t k = 0; k < view.components; ++k) {
                const uint32_t x = LoadBits(rowA + k), y = LoadBits(rowB + k);
                if (x != y)
                    return x < y ? -1 : 1;
            }
        }
        return 0;
    }

    // The multiplier runs on across attributes and restarts for every vertex.
    uint64_t AccumulateWeldHash(const WeldInput& input, uint32_t vertex, uint32_t geometry, uint64_t mask)
    {
        uint64_t acc = geometry;
        uint64_t multiplier = kHashMultiplier;
        for (uint64_t bits = mask & input.presentAttributes; bits != 0; bits &= bits - 1) {
            const AttributeView& view = input.attributes[size_t(std::countr_zero(bits))];
            const float* values = view.data + uint64_t(vertex) * view.components;
            for (uint32_t k = 0; k < view.components; ++k) {
                acc += multiplier * (uint64_t(LoadBits(values + k)) + 1);
                multiplier += kHashMultiplierStep;
            }
        }
        return acc;
    }

    // The 64-bit finaliser of MurmurHash3.
    struct MurmurMix {
        uint64_t operator()(uint64_t h) const
        {
            h ^= h >> 33;
            h *= 0xff51afd7ed558ccdull;
            h ^= h >> 33;
            h *= 0xc4ceb9fe1a85ec53ull;
            h ^= h >> 33;
            return h;
        }
    };

    size_t ChunkCount(size_t itemCount, size_t chunkSize) { return (itemCount + chunkSize - 1) / chunkSize; }

    std::pair<size_t, size_t> ChunkRange(size_t chunk, size_t chunkSize, size_t itemCount)
    {
        const size_t begin = std::min(chunk * chunkSize, itemCount);
        return { begin, std::min(begin + chunkSize, itemCount) };
    }

    // Fills the compact list and the old-to-compact map of every used vertex.
    void CompactReferencedVertices(const WeldInput& input, WeldScratch& scratch, bool parallel)
    {
        const std::span<const uint32_t> indices = input.indices;
        const size_t vertexCount = input.geometries.size();
        if (!parallel) {
            scratch.oldToCompact.assign(vertexCount, kNoEntry);
            scratch.compact.clear();
            for (size_t p = 0; p < indices.size(); ++p) {
                const uint32_t vertex = indices[p];
                if (vertex >= vertexCount)
                    ThrowBadIndex(p, vertex, vertexCount);
                if (scratch.oldToCompact[vertex] == kNoEntry) {
                    scratch.oldToCompact[vertex] = uint32_t(scratch.compact.size());
                    scratch.compact.push_back(vertex);
                }
            }
            return;
        }

        scratch.firstUse.Reserve(vertexCount);
        uint32_t* firstUse = scratch.firstUse.data.get();
        Platform::ParallelFor(ChunkCount(vertexCount, kChunkSize), [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, vertexCount);
            std::fill(firstUse + begin, firstUse + end, kNoEntry);
        });
        // Positions fit in u32 below kNoEntry (checked in MakeWeldInput). The
        // minimum needs no ordering beyond the atomic operation: the loop's end
        // publishes it to the passes after.
        const size_t indexChunks = ChunkCount(indices.size(), kChunkSize);
        Platform::ParallelFor(indexChunks, [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, indices.size());
            for (size_t p = begin; p < end; ++p) {
                const uint32_t vertex = indices[p];
                if (vertex >= vertexCount)
                    ThrowBadIndex(p, vertex, vertexCount);
                std::atomic_ref<uint32_t> entry(firstUse[vertex]);
                uint32_t current = entry.load(std::memory_order_relaxed);
                while (uint32_t(p) < current
                    && !entry.compare_exchange_weak(current, uint32_t(p), std::memory_order_relaxed)) { }
            }
        });
        std::vector<uint32_t>& prefix = scratch.chunkPrefix;
        prefix.assign(indexChunks + 1, 0);
        Platform::ParallelFor(indexChunks, [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, indices.size());
            uint32_t count = 0;
            for (size_t p = begin; p < end; ++p)
                count += firstUse[indices[p]] == uint32_t(p) ? 1 : 0;
            prefix[chunk + 1] = count;
        });
        for (size_t chunk = 0; chunk < indexChunks; ++chunk)
            prefix[chunk + 1] += prefix[chunk];
        // Entries of unused vertices stay as they are: nothing reads them.
        scratch.oldToCompact.resize(vertexCount);
        scratch.compact.resize(prefix[indexChunks]);
        Platform::ParallelFor(indexChunks, [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, indices.size());
            uint32_t next = prefix[chunk];
            for (size_t p = begin; p < end; ++p) {
                const uint32_t vertex = indices[p];
                if (firstUse[vertex] == uint32_t(p)) {
                    scratch.compact[next] = vertex;
                    scratch.oldToCompact[vertex] = next;
                    ++next;
                }
            }
        });
    }

    struct BucketLayout {
        uint32_t bits = kMinBucketBits;
        size_t bucketCount = 0;
        size_t hashChunks = 1;
        size_t hashChunkSize = 0;
    };

    BucketLayout LayoutFor(size_t compactCount)
    {
        BucketLayout layout;
        while (layout.bits < kMaxBucketBits && (uint64_t(1) << layout.bits) * kRecordsPerBucket < compactCount)
            ++layout.bits;
        layout.bucketCount = size_t(1) << layout.bits;
        layout.hashChunks = std::clamp<size_t>(ChunkCount(compactCount, kChunkSize), 1, kMaxHashChunks);
        layout.hashChunkSize = ChunkCount(compactCount, layout.hashChunks);
        return layout;
    }

    size_t BucketOf(uint64_t hash, const BucketLayout& layout) { return size_t(hash >> (64 - layout.bits)); }

    template <class Mix>
    void HashWeldChunk(
        const WeldInput& input, WeldScratch& scratch, const BucketLayout& layout, size_t chunk, const Mix& mix)
    {
        uint32_t* histogram = scratch.histograms.data() + chunk * layout.bucketCount;
        std::fill(histogram, histogram + layout.bucketCount, 0u);
        const auto [begin, end] = ChunkRange(chunk, layout.hashChunkSize, scratch.compact.size());
        for (size_t i = begin; i < end; ++i) {
            const uint32_t vertex = scratch.compact[i];
            const uint32_t geometry = input.geometries[vertex];
            if (geometry >= input.masks.size())
                throw std::invalid_argument("weld vertex " + std::to_string(vertex) + " has geometry "
                    + std::to_string(geometry) + " of " + std::to_string(input.masks.size()) + " weld masks");
            const uint64_t hash = mix(AccumulateWeldHash(input, vertex, geometry, input.masks[geometry]));
            scratch.hashes[i] = hash;
            ++histogram[BucketOf(hash, layout)];
        }
    }

    // Bucket starts from the histograms, then every chunk's histogram entry
    // replaced by where that chunk's records of the bucket begin.
    void PlaceBuckets(WeldScratch& scratch, const BucketLayout& layout)
    {
        const size_t bucketCount = layout.bucketCount;
        std::vector<uint32_t>& starts = scratch.bucketStarts;
        starts.assign(bucketCount + 1, 0);
        for (size_t chunk = 0; chunk < layout.hashChunks; ++chunk) {
            const uint32_t* histogram = scratch.histograms.data() + chunk * bucketCount;
            for (size_t k = 0; k < bucketCount; ++k)
                starts[k + 1] += histogram[k];
        }
        for (size_t k = 0; k < bucketCount; ++k)
            starts[k + 1] += starts[k];
        scratch.bucketCursors.assign(starts.begin(), starts.end() - 1);
        for (size_t chunk = 0; chunk < layout.hashChunks; ++chunk) {
            uint32_t* histogram = scratch.histograms.data() + chunk * bucketCount;
            for (size_t k = 0; k < bucketCount; ++k) {
                const uint32_t count = histogram[k];
                histogram[k] = scratch.bucketCursors[k];
                scratch.bucketCursors[k] += count;
            }
        }
    }

    // Chunks in order, each in ascending compact index: every bucket holds its
    // records in ascending compact index.
    void ScatterWeldRecords(WeldScratch& scratch, const BucketLayout& layout, size_t chunk)
    {
        uint32_t* cursors = scratch.histograms.data() + chunk * layout.bucketCount;
        const auto [begin, end] = ChunkRange(chunk, layout.hashChunkSize, scratch.compact.size());
        for (size_t i = begin; i < end; ++i) {
            const uint64_t hash = scratch.hashes[i];
            scratch.records[cursors[BucketOf(hash, layout)]++] = { hash, uint32_t(i), scratch.compact[i] };
        }
    }

    // Welding is an equivalence, and the scan makes each group's smallest
    // compact index its representative. Sorting by key, then compact index,
    // gives the same groups and representatives in O(n log n) comparisons
    // however many distinct keys share the hash.
    void MatchRunBySorting(const WeldInput& input, WeldScratch& scratch, WeldRecord* begin, WeldRecord* end)
    {
        std::sort(begin, end, [&](const WeldRecord& a, const WeldRecord& b) {
            const int order = CompareWeldKeys(input, a.vertex, b.vertex);
            return order != 0 ? order < 0 : a.compact < b.compact;
        });
        for (WeldRecord* group = begin; group != end;) {
            WeldRecord* next = group;
            do {
                scratch.representatives[next->compact] = group->compact;
                ++next;
            } while (next != end && CompareWeldKeys(input, group->vertex, next->vertex) == 0);
            group = next;
        }
    }

    // Records of one hash in ascending compact index: each matches the first
    // earlier candidate it welds with, else becomes a candidate itself.
    void MatchRun(const WeldInput& input, WeldScratch& scratch, WeldRecord* begin, WeldRecord* end)
    {
        std::array<const WeldRecord*, kMaxScanCandidates> candidates;
        size_t candidateCount = 0;
        for (const WeldRecord* record = begin; record != end; ++record) {
            const WeldRecord* const* match = std::find_if(candidates.data(), candidates.data() + candidateCount,
                [&](const WeldRecord* c) { return CompareWeldKeys(input, c->vertex, record->vertex) == 0; });
            if (match != candidates.data() + candidateCount) {
                scratch.representatives[record->compact] = (*match)->compact;
                continue;
            }
            if (candidateCount == kMaxScanCandidates) {
                MatchRunBySorting(input, scratch, begin, end);
                return;
            }
            candidates[candidateCount++] = record;
            scratch.representatives[record->compact] = record->compact;
        }
    }

    // Starts loading the values of a vertex that will be compared soon:
    // matching visits vertices in hash order, so nearly every row is a miss.
    // Always inlined: g++ finds a separate function free of side effects and
    // drops its calls.
    [[gnu::always_inline]] inline void PrefetchWeldKey(const WeldInput& input, uint32_t vertex)
    {
        __builtin_prefetch(input.geometries.data() + vertex);
        for (uint64_t bits = input.comparedAttributes; bits != 0; bits &= bits - 1) {
            const AttributeView& view = input.attributes[size_t(std::countr_zero(bits))];
            __builtin_prefetch(view.data + uint64_t(vertex) * view.components);
        }
    }

    void MatchWeldCandidates(const WeldInput& input, WeldScratch& scratch, const BucketLayout& layout, size_t group)
    {
        const auto [firstBucket, endBucket] = ChunkRange(group, kBucketsPerGroup, layout.bucketCount);
        for (size_t k = firstBucket; k < endBucket; ++k) {
            std::sort(scratch.records.data() + scratch.bucketStarts[k],
                scratch.records.data() + scratch.bucketStarts[k + 1], [](const WeldRecord& a, const WeldRecord& b) {
                    return a.hash != b.hash ? a.hash < b.hash : a.compact < b.compact;
                });
        }
        // Buckets split the hashes by their top bits, so the group's records
        // now run in (hash, compact index) order across its buckets.
        WeldRecord* const begin = scratch.records.data() + scratch.bucketStarts[firstBucket];
        WeldRecord* const end = scratch.records.data() + scratch.bucketStarts[endBucket];
        // Records this far ahead have their values requested from memory.
        constexpr ptrdiff_t kLookahead = 32;
        WeldRecord* prefetched = begin;
        for (WeldRecord* run = begin; run != end;) {
            WeldRecord* runEnd = run + 1;
            while (runEnd != end && runEnd->hash == run->hash)
                ++runEnd;
            for (WeldRecord* const target = runEnd + std::min(kLookahead, end - runEnd); prefetched < target;
                 ++prefetched) {
                // Only records that share their hash are ever compared.
                if ((prefetched != begin && prefetched[-1].hash == prefetched->hash)
                    || (prefetched + 1 != end && prefetched[1].hash == prefetched->hash))
                    PrefetchWeldKey(input, prefetched->vertex);
            }
            if (runEnd - run == 1)
                scratch.representatives[run->compact] = run->compact;
            else
                MatchRun(input, scratch, run, runEnd);
            run = runEnd;
        }
    }

    void NumberWeldedVertices(WeldScratch& scratch, bool parallel, std::vector<uint32_t>& sourceVertices)
    {
        const size_t compactCount = scratch.compact.size();
        const uint32_t* compact = scratch.compact.data();
        const uint32_t* representatives = scratch.representatives.data();
        scratch.weldedNumbers.resize(compactCount);
        uint32_t* numbers = scratch.weldedNumbers.data();
        if (!parallel) {
            sourceVertices.clear();
            for (size_t i = 0; i < compactCount; ++i) {
                if (representatives[i] == i) {
                    numbers[i] = uint32_t(sourceVertices.size());
                    sourceVertices.push_back(compact[i]);
                } else {
                    numbers[i] = numbers[representatives[i]];
                }
            }
            return;
        }

        const size_t chunks = ChunkCount(compactCount, kChunkSize);
        std::vector<uint32_t>& prefix = scratch.chunkPrefix;
        prefix.assign(chunks + 1, 0);
        Platform::ParallelFor(chunks, [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, compactCount);
            uint32_t count = 0;
            for (size_t i = begin; i < end; ++i)
                count += representatives[i] == i ? 1 : 0;
            prefix[chunk + 1] = count;
        });
        for (size_t chunk = 0; chunk < chunks; ++chunk)
            prefix[chunk + 1] += prefix[chunk];
        sourceVertices.resize(prefix[chunks]);
        Platform::ParallelFor(chunks, [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, compactCount);
            uint32_t next = prefix[chunk];
            for (size_t i = begin; i < end; ++i) {
                if (representatives[i] == i) {
                    numbers[i] = next;
                    sourceVertices[next] = compact[i];
                    ++next;
                }
            }
        });
        // A separate pass: a representative may lie in an earlier chunk.
        Platform::ParallelFor(chunks, [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, compactCount);
            for (size_t i = begin; i < end; ++i) {
                if (representatives[i] != i)
                    numbers[i] = numbers[representatives[i]];
            }
        });
    }

    template <class Mix>
    WeldRemap Weld(std::span<const uint32_t> indices, std::span<const AttributeDesc> attributes,
        std::span<const uint32_t> vertexGeometries, std::span<const uint64_t> weldMasks, const Mix& mix)
    {
        const WeldInput input = MakeWeldInput(indices, attributes, vertexGeometries, weldMasks);
        WeldRemap result;
        if (indices.empty())
            return result;

        // The scratch leaves the thread's slot for the whole call: while this
        // thread waits in one of the loops below it may run another weld (an
        // outer iteration of its caller's loop), which then finds the slot
        // empty and works in storage of its own.
        WeldScratch scratch = std::move(ThreadWeldScratch());
        const bool parallel = indices.size() >= kParallelIndexCount;

        CompactReferencedVertices(input, scratch, parallel);
        const size_t compactCount = scratch.compact.size();
        const BucketLayout layout = LayoutFor(compactCount);

        scratch.hashes.resize(compactCount);
        scratch.histograms.resize(layout.hashChunks * layout.bucketCount);
        Platform::ParallelFor(
            layout.hashChunks, [&](size_t chunk) { HashWeldChunk(input, scratch, layout, chunk, mix); });
        PlaceBuckets(scratch, layout);
        scratch.records.resize(compactCount);
        Platform::ParallelFor(layout.hashChunks, [&](size_t chunk) { ScatterWeldRecords(scratch, layout, chunk); });

        scratch.representatives.resize(compactCount);
        Platform::ParallelFor(ChunkCount(layout.bucketCount, kBucketsPerGroup),
            [&](size_t group) { MatchWeldCandidates(input, scratch, layout, group); });

        NumberWeldedVertices(scratch, parallel, result.sourceVertices);

        result.indices.resize(indices.size());
        const uint32_t* oldToCompact = scratch.oldToCompact.data();
        const uint32_t* numbers = scratch.weldedNumbers.data();
        Platform::ParallelFor(ChunkCount(indices.size(), kChunkSize), [&](size_t chunk) {
            const auto [begin, end] = ChunkRange(chunk, kChunkSize, indices.size());
            for (size_t p = begin; p < end; ++p)
                result.indices[p] = numbers[oldToCompact[indices[p]]];
        });

        if (ReservedBytes(scratch) <= kScratchLimitBytes)
            ThreadWeldScratch() = std::move(scratch);
        return result;
    }

} // namespace

WeldRemap WeldVertices(std::span<const uint32_t> indices, std::span<const AttributeDesc> attributes,
    std::span<const uint32_t> vertexGeometries, std::span<const uint64_t> weldMasks)
{
    return Weld(indices, attributes, vertexGeometries, weldMasks, MurmurMix {});
}

uint64_t HashWeldVertex(
    std::span<const AttributeDesc> attributes, uint64_t weldMask, uint32_t geometry, uint32_t vertex)
{
    WeldInput input;
    ViewAttributes(attributes, input);
    return MurmurMix {}(AccumulateWeldHash(input, vertex, geometry, weldMask));
}

WeldRemap Detail::WeldVerticesWithHashMix(std::span<const uint32_t> indices, std::span<const AttributeDesc> attributes,
    std::span<const uint32_t> vertexGeometries, std::span<const uint64_t> weldMasks, uint64_t (*mix)(uint64_t))
{
    return Weld(indices, attributes, vertexGeometries, weldMasks, mix);
}

} // namespace Orvalo::QRV::Decompression
