// A small JSON reader for the fixture truth files: numbers keep their text so that integers
// and rounded floats can be compared exactly.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace OrvaloAlembicTest {

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text; // number text or string value
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    bool IsNull() const { return kind == Kind::Null; }
    // Member lookup; throws when absent.
    const JsonValue& operator[](const std::string& key) const;
    const JsonValue* Find(const std::string& key) const;
    const JsonValue& operator[](size_t index) const;
    size_t size() const { return kind == Kind::Array ? items.size() : members.size(); }

    double AsDouble() const;
    long double AsLongDouble() const;
    long long AsInt() const;
    const std::string& AsString() const;
    bool AsBool() const;
};

// Throws std::runtime_error on malformed text.
JsonValue ParseJson(const std::string& text);
JsonValue LoadJsonFile(const std::string& path);

} // namespace OrvaloAlembicTest
