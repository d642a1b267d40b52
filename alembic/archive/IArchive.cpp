// Opening an archive and its archive-level queries.
#include "archive/IArchive.h"

#include "archive/IObject.h"
#include "archive/ObjectReader.h"

namespace Alembic::Abc {

IArchive::IArchive(const AbcCoreOgawa::ReadArchive&, const std::string& fileName, ErrorHandler::Policy policy,
    const AbcCoreAbstract::ReadArraySampleCachePtr& cache)
    : m_errorHandler(policy)
{
    GuardedVoid(m_errorHandler, [&] {
        if (cache) {
            throw Util::Exception("Shared sample caches are not supported.");
        }
        auto archive = AbcCoreOgawa::ArchiveReader::Open(fileName);
        m_top = AbcCoreOgawa::ObjectReader::OpenTop(archive);
        m_archive = std::move(archive);
    });
}

std::string IArchive::getName() const { return m_archive ? m_archive->Path() : std::string(); }

IObject IArchive::getTop() const
{
    if (!m_top) {
        return Guarded(
            m_errorHandler, [&]() -> IObject { throw Util::Exception("The archive is not open."); }, IObject());
    }
    return IObject(m_top, m_errorHandler.getPolicy());
}

uint32_t IArchive::getNumTimeSamplings() const
{
    return m_archive ? static_cast<uint32_t>(m_archive->NumTimeSamplings()) : 0;
}

TimeSamplingPtr IArchive::getTimeSampling(uint32_t index) const
{
    return Guarded(
        m_errorHandler,
        [&] {
            if (!m_archive) {
                throw Util::Exception("The archive is not open.");
            }
            return m_archive->GetTimeSampling(index);
        },
        TimeSamplingPtr());
}

index_t IArchive::getMaxNumSamplesForTimeSamplingIndex(uint32_t index) const
{
    return Guarded(
        m_errorHandler,
        [&] {
            if (!m_archive) {
                throw Util::Exception("The archive is not open.");
            }
            return m_archive->MaxSamples(index);
        },
        index_t { 0 });
}

int32_t IArchive::getArchiveVersion() const { return m_archive ? m_archive->ArchiveVersion() : 0; }

} // namespace Alembic::Abc
