// Error policy of the reading objects: throw, or record the error and carry on as invalid.
#pragma once

#include "archive/CoreTypes.h"

#include <exception>
#include <mutex>
#include <string>

namespace Alembic::Abc {

namespace AbcA = ::Alembic::AbcCoreAbstract;
using namespace AbcA;

enum SchemaInterpMatching { kStrictMatching, kNoMatching, kSchemaTitleMatching };
enum WrapExistingFlag { kWrapExisting };

class ErrorHandler {
public:
    enum Policy { kQuietNoopPolicy, kNoisyNoopPolicy, kThrowPolicy };

    ErrorHandler() = default;
    explicit ErrorHandler(Policy policy)
        : m_policy(policy)
    {
    }
    ErrorHandler(const ErrorHandler& other);
    ErrorHandler& operator=(const ErrorHandler& other);

    Policy getPolicy() const { return m_policy; }
    void setPolicy(Policy policy) { m_policy = policy; }
    std::string getErrorLog() const;
    bool valid() const;
    void clear();

    // Called from inside a catch block: rethrows the exception being handled under the throw
    // policy, otherwise appends its text to the log (and prints it under the noisy policy).
    void handleCurrent(const std::exception& error) const;

private:
    Policy m_policy = kThrowPolicy;
    // Guards m_log: quiet failures may be recorded from several threads.
    mutable std::mutex m_mutex;
    mutable std::string m_log;
};

// Runs `body`; on a standard exception, hands it to `handler` (which rethrows under the
// throw policy) and returns `fallback`.
template <class Body, class Result> Result Guarded(const ErrorHandler& handler, Body&& body, Result fallback)
{
    try {
        return body();
    } catch (const std::exception& error) {
        handler.handleCurrent(error);
        return fallback;
    }
}

template <class Body> void GuardedVoid(const ErrorHandler& handler, Body&& body)
{
    try {
        body();
    } catch (const std::exception& error) {
        handler.handleCurrent(error);
    }
}

} // namespace Alembic::Abc
