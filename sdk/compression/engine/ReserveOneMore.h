// Room for one more element of a list that grows one element at a time, so that the append
// after it cannot fail. The capacity doubles when it is reached: reserving exactly one more
// would move every element at every append.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace Orvalo::QRV::Compression {

template <typename T> void ReserveOneMore(std::vector<T>& list)
{
    if (list.size() == list.capacity())
        list.reserve(std::max<size_t>(8, 2 * list.size()));
}

} // namespace Orvalo::QRV::Compression
