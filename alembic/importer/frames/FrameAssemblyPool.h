// The pool of FrameAssembly records that frame reads lease, so that the arrays of an assembly
// keep their capacity from frame to frame.
#pragma once

#include "importer/mesh/FrameAssembly.h"
#include "importer/scene/ImporterState.h"

#include <memory>

namespace AlembicImporter {

// Takes the most recently returned assembly of the pool (or a new, empty one) and puts it back
// at the end of the pool when the lease ends, on every path. The pool has no limit; the
// assembly comes back with its contents, which the next reader clears.
class FrameAssemblyLease {
public:
    explicit FrameAssemblyLease(ImporterState& state);
    ~FrameAssemblyLease();
    FrameAssemblyLease(const FrameAssemblyLease&) = delete;
    FrameAssemblyLease& operator=(const FrameAssemblyLease&) = delete;

    FrameAssembly& operator*() const { return *m_assembly; }
    FrameAssembly* operator->() const { return m_assembly.get(); }

private:
    ImporterState& m_state;
    std::unique_ptr<FrameAssembly> m_assembly;
};

} // namespace AlembicImporter
