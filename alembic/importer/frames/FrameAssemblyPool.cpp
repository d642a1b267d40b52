// Leases of the FrameAssembly pool.
#include "importer/frames/FrameAssemblyPool.h"

namespace AlembicImporter {

FrameAssemblyLease::FrameAssemblyLease(ImporterState& state)
    : m_state(state)
{
    {
        std::lock_guard<std::mutex> lock(state.assemblyMutex);
        if (!state.assemblyPool.empty()) {
            m_assembly = std::move(state.assemblyPool.back());
            state.assemblyPool.pop_back();
        }
    }
    if (!m_assembly) {
        m_assembly = std::make_unique<FrameAssembly>();
    }
}

FrameAssemblyLease::~FrameAssemblyLease()
{
    std::lock_guard<std::mutex> lock(m_state.assemblyMutex);
    try {
        m_state.assemblyPool.push_back(std::move(m_assembly));
    } catch (...) {
        // No memory to grow the pool: the assembly is freed instead of kept.
    }
}

} // namespace AlembicImporter
