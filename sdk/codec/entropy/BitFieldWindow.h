// Runs of bit fields of one width, most significant bit first, read through a 64-bit
// window: the code-table blobs and the offsets tables are read field after field, and
// a run read with its width fixed keeps every shift a constant.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace Orvalo::QRV::Encoding {

// Fields of 0 to kMaxWidth bits (kMaxWidth at most 32) from `firstWord` of `words` on;
// words past the end read as zero, so a caller that bounds its fields never sees them.
template <uint32_t kMaxWidth> class BitFieldWindow {
public:
    static_assert(kMaxWidth <= 32);

    BitFieldWindow(std::span<const uint32_t> words, size_t firstWord)
        : words_(words)
        , next_(firstWord)
    {
        Refill();
    }

    // The next `count` fields of `width` bits, each handed to take().
    template <class Take> void Run(uint64_t count, uint32_t width, Take&& take)
    {
        assert(width <= kMaxWidth);
        DispatchRun(count, width, take, std::make_integer_sequence<uint32_t, kMaxWidth + 1>());
    }

private:
    template <class Take, uint32_t... kWidths>
    void DispatchRun(uint64_t count, uint32_t width, Take& take, std::integer_sequence<uint32_t, kWidths...>)
    {
        ((width == kWidths && (RunOf<kWidths>(count, take), true)) || ...);
    }

    uint64_t Word(size_t index) const { return index < words_.size() ? words_[index] : 0u; }

    template <uint32_t kWidth, class Take> void RunOf(uint64_t count, Take& take)
    {
        if constexpr (kWidth == 0) {
            for (uint64_t i = 0; i < count; ++i)
                take(0u);
        } else {
            // In locals, so that they stay in registers while take() stores.
            uint64_t window = window_;
            uint32_t available = available_;
            size_t next = next_;
            // The window holds at least 32 bits after every refill, enough for this many
            // fields (at most four, to keep the loop small) before the next refill check.
            constexpr uint32_t kPerRefill = std::min(32 / kWidth, 4u);
            uint64_t i = 0;
            if constexpr (kPerRefill > 1) {
                for (; i + kPerRefill <= count; i += kPerRefill) {
                    for (uint32_t k = 0; k < kPerRefill; ++k) {
                        take(uint32_t(window >> (64 - kWidth)));
                        window <<= kWidth;
                    }
                    available -= kPerRefill * kWidth;
                    if (available < 32) {
                        window |= Word(next++) << (32 - available);
                        available += 32;
                    }
                }
            }
            for (; i < count; ++i) {
                take(uint32_t(window >> (64 - kWidth)));
                window <<= kWidth;
                available -= kWidth;
                if (available < 32) {
                    window |= Word(next++) << (32 - available);
                    available += 32;
                }
            }
            window_ = window;
            available_ = available;
            next_ = next;
        }
    }

    // Appends the next word below the bits still in the window, which keeps at least 32.
    void Refill()
    {
        window_ |= Word(next_++) << (32 - available_);
        available_ += 32;
    }

    std::span<const uint32_t> words_;
    size_t next_;
    uint64_t window_ = 0; // the next bits, most significant first
    uint32_t available_ = 0; // how many of them are the words'
};

} // namespace Orvalo::QRV::Encoding
