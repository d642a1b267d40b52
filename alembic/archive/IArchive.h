// An open archive: its top object, time samplings and version.
#pragma once

#include "archive/ErrorHandler.h"

#include <memory>
#include <string>

namespace Alembic::AbcCoreOgawa {
class ArchiveReader;
class ObjectReader;
// Selects the Ogawa back end when opening an IArchive.
struct ReadArchive {
    ReadArchive() = default;
};
} // namespace Alembic::AbcCoreOgawa

namespace Alembic::AbcCoreAbstract {
// Samples are never cached across readers; opening takes only a null cache.
class ReadArraySampleCache;
using ReadArraySampleCachePtr = std::shared_ptr<ReadArraySampleCache>;
} // namespace Alembic::AbcCoreAbstract

namespace Alembic::Abc {

class IObject;

// Opening checks the container and the Alembic root; a failure throws under the throw policy
// and otherwise leaves an invalid archive whose error log holds the reason.
class IArchive {
public:
    IArchive() = default;
    IArchive(const AbcCoreOgawa::ReadArchive& backEnd, const std::string& fileName,
        ErrorHandler::Policy policy = ErrorHandler::kThrowPolicy,
        const AbcCoreAbstract::ReadArraySampleCachePtr& cache = nullptr);

    bool valid() const { return m_archive != nullptr && m_errorHandler.valid(); }
    std::string getName() const;
    IObject getTop() const;

    uint32_t getNumTimeSamplings() const;
    // Null (or a throw) for an index past the list.
    TimeSamplingPtr getTimeSampling(uint32_t index) const;
    index_t getMaxNumSamplesForTimeSamplingIndex(uint32_t index) const;
    // The library version that wrote the file (10812 for 1.8.12).
    int32_t getArchiveVersion() const;

    ErrorHandler& getErrorHandler() { return m_errorHandler; }
    const ErrorHandler& getErrorHandler() const { return m_errorHandler; }
    ErrorHandler::Policy getErrorHandlerPolicy() const { return m_errorHandler.getPolicy(); }
    const std::shared_ptr<const AbcCoreOgawa::ArchiveReader>& getPtr() const { return m_archive; }

private:
    ErrorHandler m_errorHandler;
    std::shared_ptr<const AbcCoreOgawa::ArchiveReader> m_archive;
    std::shared_ptr<const AbcCoreOgawa::ObjectReader> m_top;
};

} // namespace Alembic::Abc
