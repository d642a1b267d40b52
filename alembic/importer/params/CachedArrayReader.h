// A typed array property whose sample is read from the archive once when the property is
// constant, and shared by every copy of the reader on every thread.
#pragma once

#include "archive/Abc.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace AlembicImporter {

// Property: an ITypedArrayProperty of one traits type. Copies share one cache, so a
// constant property is read once for a whole sequence whichever copy reads it first.
template <class Property> class CachedArrayReader {
public:
    using property_type = Property;
    using sample_ptr_type = typename Property::sample_ptr_type;

    // An empty reader: an invalid property, not constant, no cache.
    CachedArrayReader() = default;

    explicit CachedArrayReader(const Property& property)
        : m_property(property)
        , m_isConstant(property.valid() && property.isConstant())
        , m_cache(std::make_shared<Cache>())
    {
    }

    CachedArrayReader(const CachedArrayReader&) = default;
    CachedArrayReader& operator=(const CachedArrayReader&) = default;
    // Moving hands the cache over; the property handle is copied, so the source still names
    // its property.
    CachedArrayReader(CachedArrayReader&& other)
        : m_property(other.m_property)
        , m_isConstant(other.m_isConstant)
        , m_cache(std::move(other.m_cache))
    {
    }
    CachedArrayReader& operator=(CachedArrayReader&& other)
    {
        if (this != &other) {
            m_property = other.m_property;
            m_isConstant = other.m_isConstant;
            m_cache = std::move(other.m_cache);
        }
        return *this;
    }

    const Property& property() const { return m_property; }
    bool valid() const { return m_property.valid(); }
    bool isConstant() const { return m_isConstant; }

    // The sample at `selector`. A constant property returns the sample its first successful
    // read got, whatever selector later calls pass. Reading errors of the archive pass through
    // as exceptions; a constant read that throws is tried again by the next call.
    sample_ptr_type GetSample(const Alembic::Abc::ISampleSelector& selector) const
    {
        if (!m_isConstant || !m_cache) {
            return m_property.getValue(selector);
        }
        Cache& cache = *m_cache;
        if (cache.isRead.load(std::memory_order_acquire)) {
            return cache.sample;
        }
        // std::call_once is avoided on purpose: after an exception some runtimes leave the
        // flag unusable, and a failed read must stay retryable.
        std::lock_guard<std::mutex> lock(cache.mutex);
        if (!cache.isRead.load(std::memory_order_relaxed)) {
            sample_ptr_type sample = m_property.getValue(selector);
            if (!sample) {
                return sample; // a quiet reading error: nothing to keep
            }
            cache.sample = std::move(sample);
            cache.isRead.store(true, std::memory_order_release);
        }
        return cache.sample;
    }

private:
    // Written once under `mutex`, before `isRead` is published; only read afterwards.
    struct Cache {
        std::mutex mutex;
        std::atomic<bool> isRead { false };
        sample_ptr_type sample;
    };

    Property m_property;
    bool m_isConstant = false;
    std::shared_ptr<Cache> m_cache;
};

} // namespace AlembicImporter
