// Metadata text parsing and serialisation.
#include "archive/MetaData.h"

namespace Alembic::AbcCoreAbstract {

MetaData MetaData::Parse(const std::string& text)
{
    MetaData result;
    size_t position = 0;
    while (position < text.size()) {
        size_t end = text.find(';', position);
        const bool last = end == std::string::npos;
        if (last) {
            end = text.size();
        }
        const std::string piece = text.substr(position, end - position);
        const size_t equals = piece.find('=');
        if (equals == std::string::npos) {
            if (!last) {
                break;
            }
        } else {
            result.m_entries.emplace(piece.substr(0, equals), piece.substr(equals + 1));
        }
        position = end + 1;
    }
    return result;
}

std::string MetaData::get(const std::string& key) const
{
    auto found = m_entries.find(key);
    return found == m_entries.end() ? std::string() : found->second;
}

std::string MetaData::serialize() const
{
    std::string text;
    for (const auto& [key, value] : m_entries) {
        if (!text.empty()) {
            text += ';';
        }
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

} // namespace Alembic::AbcCoreAbstract
