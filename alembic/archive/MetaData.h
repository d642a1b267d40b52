// Metadata of archives, objects and properties: "key=value;key=value" text.
#pragma once

#include "archive/Foundation.h"

#include <map>
#include <string>

namespace Alembic::AbcCoreAbstract {

using namespace ::Alembic::Util;

class MetaData {
public:
    MetaData() = default;

    // Parses stored text: pieces split at ';', each split at its first '='; the first
    // occurrence of a key wins; a piece without '=' that is followed by ';' ends the text.
    static MetaData Parse(const std::string& text);

    // The value of a key, or the empty string when absent.
    std::string get(const std::string& key) const;
    void set(const std::string& key, const std::string& value) { m_entries[key] = value; }
    size_t size() const { return m_entries.size(); }
    // Keys in ascending byte order, as writers store them.
    std::string serialize() const;

    const std::map<std::string, std::string>& entries() const { return m_entries; }

private:
    std::map<std::string, std::string> m_entries;
};

} // namespace Alembic::AbcCoreAbstract
