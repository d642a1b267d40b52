// Recursive-descent JSON parser for the truth files.
#include "TruthJson.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace OrvaloAlembicTest {

namespace {

    class Parser {
    public:
        explicit Parser(const std::string& text)
            : m_text(text)
        {
        }

        JsonValue ParseDocument()
        {
            JsonValue value = ParseValue();
            SkipSpace();
            if (m_position != m_text.size()) {
                Fail("trailing characters");
            }
            return value;
        }

    private:
        [[noreturn]] void Fail(const char* what) const
        {
            throw std::runtime_error(std::string("JSON: ") + what + " at offset " + std::to_string(m_position));
        }

        void SkipSpace()
        {
            while (m_position < m_text.size()
                && (m_text[m_position] == ' ' || m_text[m_position] == '\n' || m_text[m_position] == '\r'
                    || m_text[m_position] == '\t')) {
                ++m_position;
            }
        }

        char Peek()
        {
            SkipSpace();
            if (m_position >= m_text.size()) {
                Fail("unexpected end");
            }
            return m_text[m_position];
        }

        void Expect(char c)
        {
            if (Peek() != c) {
                Fail("unexpected character");
            }
            ++m_position;
        }

        bool Literal(const char* word)
        {
            const std::string w(word);
            if (m_text.compare(m_position, w.size(), w) == 0) {
                m_position += w.size();
                return true;
            }
            return false;
        }

        static void AppendUtf8(std::string& out, unsigned code)
        {
            if (code < 0x80) {
                out += static_cast<char>(code);
            } else if (code < 0x800) {
                out += static_cast<char>(0xC0 | (code >> 6));
                out += static_cast<char>(0x80 | (code & 0x3F));
            } else {
                out += static_cast<char>(0xE0 | (code >> 12));
                out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (code & 0x3F));
            }
        }

        std::string ParseString()
        {
            Expect('"');
            std::string out;
            while (true) {
                if (m_position >= m_text.size()) {
                    Fail("unterminated string");
                }
                const char c = m_text[m_position++];
                if (c == '"') {
                    return out;
                }
                if (c != '\\') {
                    out += c;
                    continue;
                }
                if (m_position >= m_text.size()) {
                    Fail("unterminated escape");
                }
                const char e = m_text[m_position++];
                switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    if (m_position + 4 > m_text.size()) {
                        Fail("short unicode escape");
                    }
                    const unsigned code = static_cast<unsigned>(std::stoul(m_text.substr(m_position, 4), nullptr, 16));
                    m_position += 4;
                    AppendUtf8(out, code);
                    break;
                }
                default:
                    Fail("unknown escape");
                }
            }
        }

        JsonValue ParseValue()
        {
            JsonValue value;
            const char c = Peek();
            if (c == '{') {
                value.kind = JsonValue::Kind::Object;
                ++m_position;
                if (Peek() == '}') {
                    ++m_position;
                    return value;
                }
                while (true) {
                    std::string key = ParseString();
                    Expect(':');
                    value.members.emplace_back(std::move(key), ParseValue());
                    if (Peek() == ',') {
                        ++m_position;
                        continue;
                    }
                    Expect('}');
                    return value;
                }
            }
            if (c == '[') {
                value.kind = JsonValue::Kind::Array;
                ++m_position;
                if (Peek() == ']') {
                    ++m_position;
                    return value;
                }
                while (true) {
                    value.items.push_back(ParseValue());
                    if (Peek() == ',') {
                        ++m_position;
                        continue;
                    }
                    Expect(']');
                    return value;
                }
            }
            if (c == '"') {
                value.kind = JsonValue::Kind::String;
                value.text = ParseString();
                return value;
            }
            if (Literal("true")) {
                value.kind = JsonValue::Kind::Bool;
                value.boolean = true;
                return value;
            }
            if (Literal("false")) {
                value.kind = JsonValue::Kind::Bool;
                return value;
            }
            if (Literal("null")) {
                return value;
            }
            const size_t start = m_position;
            while (m_position < m_text.size()
                && std::string("+-0123456789.eE").find(m_text[m_position]) != std::string::npos) {
                ++m_position;
            }
            if (start == m_position) {
                Fail("unexpected character");
            }
            value.kind = JsonValue::Kind::Number;
            value.text = m_text.substr(start, m_position - start);
            return value;
        }

        const std::string& m_text;
        size_t m_position = 0;
    };

} // namespace

const JsonValue* JsonValue::Find(const std::string& key) const
{
    for (const auto& [name, value] : members) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

const JsonValue& JsonValue::operator[](const std::string& key) const
{
    const JsonValue* value = Find(key);
    if (value == nullptr) {
        throw std::runtime_error("JSON: no member \"" + key + "\"");
    }
    return *value;
}

const JsonValue& JsonValue::operator[](size_t index) const
{
    if (kind != Kind::Array || index >= items.size()) {
        throw std::runtime_error("JSON: index " + std::to_string(index) + " out of range");
    }
    return items[index];
}

double JsonValue::AsDouble() const
{
    if (kind != Kind::Number) {
        throw std::runtime_error("JSON: not a number: " + text);
    }
    return std::strtod(text.c_str(), nullptr);
}

long double JsonValue::AsLongDouble() const
{
    if (kind != Kind::Number) {
        throw std::runtime_error("JSON: not a number: " + text);
    }
    return std::strtold(text.c_str(), nullptr);
}

long long JsonValue::AsInt() const
{
    if (kind != Kind::Number) {
        throw std::runtime_error("JSON: not a number: " + text);
    }
    return std::strtoll(text.c_str(), nullptr, 10);
}

const std::string& JsonValue::AsString() const
{
    if (kind != Kind::String) {
        throw std::runtime_error("JSON: not a string");
    }
    return text;
}

bool JsonValue::AsBool() const
{
    if (kind != Kind::Bool) {
        throw std::runtime_error("JSON: not a bool");
    }
    return boolean;
}

JsonValue ParseJson(const std::string& text) { return Parser(text).ParseDocument(); }

JsonValue LoadJsonFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        throw std::runtime_error("cannot open " + path);
    }
    std::ostringstream content;
    content << stream.rdbuf();
    return ParseJson(content.str());
}

} // namespace OrvaloAlembicTest
