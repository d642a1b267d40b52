// Handing finished frames to the sequence file writer, strictly in sequence order, while
// the sequence is still being compressed.
#include "compression/engine/GeometrySequenceCompressor.h"
#include "compression/intake/FrameLabel.h"
#include "compression/reporting/ResultReporting.h"

namespace Orvalo::QRV::Compression {

void GeometrySequenceCompressor::StreamFinishedFrames() noexcept
{
    // The writer exists from before the first frame until the workers are gone.
    if (!writer)
        return;
    std::unique_lock lock(stateMutex);
    // The thread that streams takes the frames that are done now as well.
    if (streaming)
        return;
    streaming = true;
    uint32_t taken = 0;
    while (nextSlotToStream < streamSlots.size() && streamSlots[nextSlotToStream].done) {
        FrameStreamSlot& slot = streamSlots[nextSlotToStream];
        const int32_t frameNumber = slot.frameNumber;
        const int32_t repeatIndex = slot.repeatIndex;
        const bool countsAsUnstreamed = slot.countsAsUnstreamed;
        std::vector<TransformMatrix> socketTransforms = std::move(slot.socketTransforms);
        EncodedFrame frame = std::move(encodedFrames[nextSlotToStream]);
        InitEncodedFrame(encodedFrames[nextSlotToStream]);
        const bool failedBefore = IsFailure(firstErrorCode);
        lock.unlock();
        if (taken > 0) {
            queueSpace.notify_all();
            workAvailable.notify_all();
        }
        ++taken;

        ResultCode code = ResultCode::Success;
        std::string text;
        // After the sequence's first failure later frames are only dropped.
        if (!failedBefore) {
            try {
                frame.frameNumber = frameNumber;
                frame.socketTransforms = std::move(socketTransforms);
                code = writer->AddFrame(std::move(frame),
                    repeatIndex < 0 ? OrvaloQRVFile::kNoRepeat : static_cast<uint32_t>(repeatIndex), text);
                if (IsFailure(code))
                    text = FrameLabel(frameNumber) + text;
            } catch (...) {
                code = CurrentExceptionResult(text);
                try {
                    text = FrameLabel(frameNumber) + text;
                } catch (...) {
                }
            }
        }
        // The frame's memory goes before the lock is taken again.
        InitEncodedFrame(frame);

        lock.lock();
        if (IsFailure(code))
            RecordFirstError(code, std::move(text));
        if (countsAsUnstreamed)
            --unstreamedCount;
        ++nextSlotToStream;
    }
    streaming = false;
    lock.unlock();
    if (taken > 0) {
        queueSpace.notify_all();
        workAvailable.notify_all();
    }
}

} // namespace Orvalo::QRV::Compression
