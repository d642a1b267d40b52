// Warning lines of the importer: whole lines on standard error by default, or to a sink a
// test installs to capture them.
#pragma once

#include <functional>
#include <string>

namespace AlembicImporter {

// Receives one warning line without its line break.
using WarningSink = std::function<void(const std::string& line)>;

// Writes `line` and a line break as one write to the current sink; the default sink is the
// standard error stream, flushed after every line. Safe to call from any thread; lines of
// different threads are not ordered among themselves.
void WriteWarningLine(const std::string& line);

// Makes `sink` the destination of every later warning line and returns the previous sink;
// an empty sink stands for standard error. Meant for tests, which restore the previous sink.
WarningSink SetWarningSink(WarningSink sink);

} // namespace AlembicImporter
