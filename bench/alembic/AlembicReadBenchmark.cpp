// Reads every sample of every property of medium_20k_tris.abc and reports megabytes per second.
#include "archive/Abc.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

using namespace Alembic::Abc;

const char* const kArchivePath = ORVALO_QRV_SHARED_DIR "/alembic/fixtures/medium_20k_tris.abc";

// Reads every scalar and array sample below `compound`; returns the bytes of values read.
uint64_t ReadCompound(const ICompoundProperty& compound)
{
    // The walk is depth first, and each property takes one of three routes. A compound recurses,
    // an array is read sample by sample, and a non-string scalar is read into a byte buffer. The
    // result depends only on the archive's contents, so repeated calls on one archive return the
    // same number.
    uint64_t bytes = 0;
    for (size_t i = 0; i < compound.getNumProperties(); ++i) {
        const PropertyHeader& header = compound.getPropertyHeader(i);
        if (header.isCompound()) {
            bytes += ReadCompound(ICompoundProperty(compound, header.getName()));
        } else if (header.isArray()) {
            const IArrayProperty property(compound, header.getName());
            for (size_t s = 0; s < property.getNumSamples(); ++s) {
                ArraySamplePtr sample;
                property.get(sample, static_cast<index_t>(s));
                benchmark::DoNotOptimize(sample->getData());
                // Elements times bytes per element: 1,000 points of three 32-bit floats count as
                // 1,000 * 12 = 12,000 bytes.
                bytes += sample->size() * header.getDataType().getNumBytes();
            }
        } else if (header.getDataType().getPod() != kStringPOD) {
            const IScalarProperty property(compound, header.getName());
            // One buffer, sized for a single sample, serves all samples of the property. Raw bytes
            // cannot receive string values, so string scalars are kept out of this branch and add
            // nothing to the total.
            std::vector<uint8_t> value(header.getDataType().getNumBytes());
            for (size_t s = 0; s < property.getNumSamples(); ++s) {
                property.get(value.data(), static_cast<index_t>(s));
                bytes += value.size();
            }
        }
    }
    return bytes;
}

uint64_t ReadObject(const IObject& object)
{
    uint64_t bytes = ReadCompound(object.getProperties());
    for (size_t i = 0; i < object.getNumChildren(); ++i) {
        bytes += ReadObject(object.getChild(i));
    }
    return bytes;
}

void ReportRate(benchmark::State& state, uint64_t bytesPerIteration)
{
    // The rate needs the bytes of the whole run, so the count of one iteration is scaled up.
    // Callers pass the count of their last iteration, which stands for all because each one reads
    // the same file.
    const double total = static_cast<double>(bytesPerIteration) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(total));
    state.counters["megabytes"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
}

void BM_ReadEverySampleOfOpenArchive(benchmark::State& state)
{
    // Opened before the loop, so the time covers only reading through an archive that stays open.
    const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), kArchivePath);
    uint64_t bytes = 0;
    for (auto _ : state) {
        bytes = ReadObject(archive.getTop());
    }
    ReportRate(state, bytes);
}
BENCHMARK(BM_ReadEverySampleOfOpenArchive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndReadEverySample(benchmark::State& state)
{
    uint64_t bytes = 0;
    for (auto _ : state) {
        // Opening and closing happen inside the loop, so both are part of the measured time.
        const IArchive archive(Alembic::AbcCoreOgawa::ReadArchive(), kArchivePath);
        bytes = ReadObject(archive.getTop());
    }
    ReportRate(state, bytes);
}
BENCHMARK(BM_OpenAndReadEverySample)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
