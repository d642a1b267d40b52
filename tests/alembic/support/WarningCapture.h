// Collects the importer's warning lines while alive, instead of writing them to standard error.
// Header-only, so that only the tests that reach the importer need it.
#pragma once

#include "importer/params/WarningLines.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace OrvaloAlembicTest {

class WarningCapture {
public:
    WarningCapture()
    {
        m_previous = AlembicImporter::SetWarningSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lines.push_back(line);
        });
    }
    ~WarningCapture() { AlembicImporter::SetWarningSink(std::move(m_previous)); }
    WarningCapture(const WarningCapture&) = delete;
    WarningCapture& operator=(const WarningCapture&) = delete;

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    // The lines so far, which are then forgotten.
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_lines, {});
    }

    // How many lines so far begin with `start`.
    size_t Count(const std::string& start) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<size_t>(std::count_if(
            m_lines.begin(), m_lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    AlembicImporter::WarningSink m_previous;
};

} // namespace OrvaloAlembicTest
