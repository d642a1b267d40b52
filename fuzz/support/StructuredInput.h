// Structured inputs of the targets that build host records: fields read one after another
// (missing bytes count as zero), lists behind a count byte, texts behind a length byte, and
// a pool of 32-bit words that every value span points into. One visit function per target
// defines its layout; InputReader runs it over the fuzzer's bytes, InputWriter over a seed.
#pragma once

#include "support/FuzzTarget.h"

#include "OrvaloQRVSDK.h"

#include <algorithm>
#include <bit>
#include <string>
#include <utility>
#include <vector>

namespace Orvalo::QRV::Fuzzing {

// mode bit 0: begin null; bit 1: end null; bit 2: end placed before the begin. Absent (both
// null) unless set.
struct SpanShape {
    uint8_t mode = 3;
    uint16_t offset = 0;
    uint16_t count = 0;
};

class InputReader {
public:
    InputReader(const uint8_t* data_, size_t size_)
        : data(data_)
        , size(size_)
    {
    }
    template <typename T> void Field(T& value)
    {
        uint64_t bits = 0;
        for (size_t i = 0; i < sizeof(T); ++i)
            bits |= uint64_t(position < size ? data[position++] : 0) << (8 * i);
        value = static_cast<T>(bits);
    }
    template <typename T> void List(std::vector<T>& list, size_t limit)
    {
        uint8_t count = 0;
        Field(count);
        list.resize(count % (limit + 1));
    }
    void Text(std::string& text)
    {
        uint8_t length = 0;
        Field(length);
        text.clear();
        for (; length > 0 && position < size; --length)
            text.push_back(static_cast<char>(data[position++]));
    }
    void Rest(std::vector<uint32_t>& pool)
    {
        pool = LoadWords(data + position, size - position);
        position = size;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
};

class InputWriter {
public:
    std::vector<uint8_t> bytes;

    template <typename T> void Field(T& value)
    {
        const uint64_t bits = static_cast<uint64_t>(value);
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    template <typename T> void List(std::vector<T>& list, size_t)
    {
        bytes.push_back(static_cast<uint8_t>(list.size()));
    }
    void Text(std::string& text)
    {
        bytes.push_back(static_cast<uint8_t>(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    void Rest(std::vector<uint32_t>& pool) { AppendWords(pool, bytes); }
};

template <typename Io> void VisitSpan(Io& io, SpanShape& span)
{
    io.Field(span.mode);
    io.Field(span.offset);
    io.Field(span.count);
}

// A vertex attribute's record as the input gives it; Components is the width of its
// component count in the input.
template <typename Components> struct VertexAttributeShape {
    uint8_t type = 0;
    Components components = 0;
    uint8_t dataType = 0;
    uint8_t name = 0; // 0: null; k: name k - 1 of the input's names (modulo their count)
    SpanShape values;
    SpanShape intValues;
};

template <typename Io, typename Components> void VisitAttribute(Io& io, VertexAttributeShape<Components>& attribute)
{
    io.Field(attribute.type);
    io.Field(attribute.components);
    io.Field(attribute.dataType);
    io.Field(attribute.name);
    VisitSpan(io, attribute.values);
    VisitSpan(io, attribute.intValues);
}

// The host's side of an input: names by selector and value spans into the pool, as a host
// hands them over (null, empty or reversed as the shape says).
class InputPool {
public:
    InputPool(const std::vector<std::string>& names_, const std::vector<uint32_t>& words_)
        : names(names_)
        , words(words_)
    {
    }

    const char* Name(uint8_t selector) const
    {
        if (selector == 0)
            return nullptr;
        if (names.empty())
            return "";
        return names[(selector - 1u) % names.size()].c_str();
    }

    template <typename T> void Span(const SpanShape& shape, const T*& begin, const T*& end) const
    {
        const size_t offset = std::min<size_t>(shape.offset, words.size());
        const size_t count = std::min<size_t>(shape.count, words.size() - offset);
        const T* first = reinterpret_cast<const T*>(words.data() + offset);
        begin = first;
        end = first + count;
        if ((shape.mode & 4) != 0)
            std::swap(begin, end);
        if ((shape.mode & 1) != 0)
            begin = nullptr;
        if ((shape.mode & 2) != 0)
            end = nullptr;
    }

    template <typename Components> AttributeDesc Attribute(const VertexAttributeShape<Components>& from) const
    {
        AttributeDesc to {};
        to.type = from.type;
        to.components = from.components;
        to.dataType = from.dataType;
        to.name = Name(from.name);
        Span(from.values, to.dataBegin, to.dataEnd);
        Span(from.intValues, to.intDataBegin, to.intDataEnd);
        return to;
    }

private:
    const std::vector<std::string>& names;
    const std::vector<uint32_t>& words;
};

// Seeds put their values into the pool first and point their spans at them.
inline SpanShape AppendPoolWords(std::vector<uint32_t>& pool, std::span<const uint32_t> words)
{
    const SpanShape span { 0, static_cast<uint16_t>(pool.size()), static_cast<uint16_t>(words.size()) };
    pool.insert(pool.end(), words.begin(), words.end());
    return span;
}

inline SpanShape AppendPoolFloats(std::vector<uint32_t>& pool, std::span<const float> values)
{
    const SpanShape span { 0, static_cast<uint16_t>(pool.size()), static_cast<uint16_t>(values.size()) };
    for (const float value : values)
        pool.push_back(std::bit_cast<uint32_t>(value));
    return span;
}

} // namespace Orvalo::QRV::Fuzzing
