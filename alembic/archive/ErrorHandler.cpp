// Error policies: rethrow, or record in the object's error log.
#include "archive/ErrorHandler.h"

#include <cstdio>

namespace Alembic::Abc {

ErrorHandler::ErrorHandler(const ErrorHandler& other)
    : m_policy(other.m_policy)
    , m_log(other.getErrorLog())
{
}

ErrorHandler& ErrorHandler::operator=(const ErrorHandler& other)
{
    if (this != &other) {
        std::string log = other.getErrorLog();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_policy = other.m_policy;
        m_log = std::move(log);
    }
    return *this;
}

std::string ErrorHandler::getErrorLog() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log;
}

bool ErrorHandler::valid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_log.empty();
}

void ErrorHandler::clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log.clear();
}

void ErrorHandler::handleCurrent(const std::exception& error) const
{
    if (m_policy == kThrowPolicy) {
        throw;
    }
    if (m_policy == kNoisyNoopPolicy) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_log += error.what();
    m_log += '\n';
}

} // namespace Alembic::Abc
