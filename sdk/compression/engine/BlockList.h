// A list that one thread appends to while other threads read and write its entries under a
// lock. Entries live in blocks of a fixed size and never move, so an append copies no entry;
// what an append allocates (a new block, a larger table of blocks) is prepared before the
// lock is taken. Under the lock an append costs the same however long the list is, and
// cannot fail.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace Orvalo::QRV::Compression {

template <typename T> class BlockList {
    static constexpr size_t kBlockSize = 256;
    using Block = std::array<T, kBlockSize>;

public:
    // What the next append needs beyond the list itself; nothing most of the time. Plain
    // data: the table holds no block of its own.
    struct Room {
        std::unique_ptr<Block> block;
        // A copy of the list's table with room for the new block; after the append, the old
        // table, freed with the room.
        std::vector<Block*> table;
        bool tableGrown = false;
    };

    BlockList() = default;
    BlockList(const BlockList&) = delete;
    BlockList& operator=(const BlockList&) = delete;
    ~BlockList() { Clear(); }

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    T& operator[](size_t i) { return (*table[i / kBlockSize])[i % kBlockSize]; }
    const T& operator[](size_t i) const { return (*table[i / kBlockSize])[i % kBlockSize]; }

    // By the appending thread, which may do it without the lock: the other threads change
    // only entries, never the table or the count. Throws std::bad_alloc with the list as it
    // was.
    Room PrepareAppend() const
    {
        Room room;
        if (count < table.size() * kBlockSize)
            return room;
        room.block = std::make_unique<Block>();
        if (table.size() == table.capacity()) {
            room.table.reserve(std::max<size_t>(8, 2 * table.size()));
            room.table.assign(table.begin(), table.end());
            room.tableGrown = true;
        }
        return room;
    }

    // With the lock held: `value` becomes the last entry, in the room PrepareAppend made for
    // this append.
    void Append(Room& room, T&& value) noexcept
    {
        if (room.block) {
            if (room.tableGrown)
                table.swap(room.table);
            // Within the table's capacity: no allocation.
            table.push_back(room.block.release());
        }
        (*table[count / kBlockSize])[count % kBlockSize] = std::move(value);
        ++count;
    }

    // Frees every entry; only while no other thread uses the list.
    void Clear() noexcept
    {
        for (Block* block : table)
            delete block;
        table = {};
        count = 0;
    }

private:
    std::vector<Block*> table;
    size_t count = 0;
};

} // namespace Orvalo::QRV::Compression
