// The float-buffer pool.
#include "importer/frames/FloatBufferPool.h"

namespace AlembicImporter {

std::vector<float> TakeFloatBuffer(ImporterState& state)
{
    std::lock_guard<std::mutex> lock(state.floatBufferMutex);
    if (state.floatBufferPool.empty()) {
        return {};
    }
    std::vector<float> buffer = std::move(state.floatBufferPool.back());
    state.floatBufferPool.pop_back();
    return buffer;
}

void ReturnFloatBuffers(ImporterState& state, std::vector<std::vector<float>>& buffers)
{
    {
        std::lock_guard<std::mutex> lock(state.floatBufferMutex);
        for (std::vector<float>& buffer : buffers) {
            if (buffer.capacity() == 0 || state.floatBufferPool.size() >= state.floatBufferLimit) {
                continue;
            }
            // The pool's own storage is reserved up to its limit once, so that returning a
            // buffer never allocates (and never throws) under the lock.
            if (state.floatBufferPool.capacity() < state.floatBufferLimit) {
                state.floatBufferPool.reserve(state.floatBufferLimit);
            }
            state.floatBufferPool.push_back(std::move(buffer));
        }
    }
    // Whatever the pool did not take is freed here, outside the lock.
    buffers.clear();
}

} // namespace AlembicImporter
