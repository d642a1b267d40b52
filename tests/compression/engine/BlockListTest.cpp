// The block list of the per-frame lists the workers share: entries keep their values and
// places over block and table growth, a room prepared and not used changes nothing, and
// clearing empties the list for more appends.
#include "compression/engine/BlockList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Orvalo::QRV::Compression::BlockList;

void AppendText(BlockList<std::string>& list, size_t i)
{
    BlockList<std::string>::Room room = list.PrepareAppend();
    list.Append(room, "entry " + std::to_string(i));
}

// Past the first table of 8 blocks of 256 entries and past its first doubling.
TEST(BlockList, EntriesStayInPlaceAsTheListGrows)
{
    constexpr size_t kEntries = 5000;
    BlockList<std::string> list;
    std::vector<const std::string*> places;
    for (size_t i = 0; i < kEntries; ++i) {
        AppendText(list, i);
        places.push_back(&list[i]);
    }
    ASSERT_EQ(list.size(), kEntries);
    for (size_t i = 0; i < kEntries; ++i) {
        EXPECT_EQ(&list[i], places[i]) << i;
        EXPECT_EQ(list[i], "entry " + std::to_string(i)) << i;
    }
    list[300] = "changed";
    const BlockList<std::string>& constant = list;
    EXPECT_EQ(constant[300], "changed");
}

// Prepared at a block's end (a new block and a larger table) and at a block's middle, and
// dropped: the next append fills the same place.
TEST(BlockList, UnusedRoomChangesNothing)
{
    for (const size_t length : { size_t(0), size_t(100), size_t(256), size_t(2048) }) {
        BlockList<std::string> list;
        for (size_t i = 0; i < length; ++i)
            AppendText(list, i);
        {
            const BlockList<std::string>::Room unused = list.PrepareAppend();
        }
        EXPECT_EQ(list.size(), length);
        AppendText(list, length);
        ASSERT_EQ(list.size(), length + 1);
        EXPECT_EQ(list[length], "entry " + std::to_string(length)) << length;
        if (length > 0) {
            EXPECT_EQ(list[length - 1], "entry " + std::to_string(length - 1)) << length;
        }
    }
}

TEST(BlockList, ClearedListTakesNewEntries)
{
    BlockList<int32_t> list;
    for (int32_t i = 0; i < 600; ++i) {
        BlockList<int32_t>::Room room = list.PrepareAppend();
        list.Append(room, int32_t(i));
    }
    list.Clear();
    EXPECT_TRUE(list.empty());
    BlockList<int32_t>::Room room = list.PrepareAppend();
    list.Append(room, 7);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], 7);
}

} // namespace
