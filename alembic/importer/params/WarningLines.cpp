// Warning lines: the standard error writer and the replaceable sink.
#include "importer/params/WarningLines.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace AlembicImporter {

namespace {

    // The installed sink, null for standard error. The mutex guards only the pointer: a
    // line is written outside it, so a slow sink never blocks another thread's swap.
    std::mutex gSinkMutex;
    std::shared_ptr<const WarningSink> gSink;

    void WriteToStandardError(const std::string& line)
    {
        std::string text = line;
        text += '\n';
        // One fwrite per line keeps the line whole on the unbuffered stream.
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }

} // namespace

void WriteWarningLine(const std::string& line)
{
    std::shared_ptr<const WarningSink> sink;
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        sink = gSink;
    }
    if (sink && *sink) {
        (*sink)(line);
    } else {
        WriteToStandardError(line);
    }
}

WarningSink SetWarningSink(WarningSink sink)
{
    std::shared_ptr<const WarningSink> previous;
    {
        std::lock_guard<std::mutex> lock(gSinkMutex);
        previous = std::move(gSink);
        if (sink) {
            gSink = std::make_shared<const WarningSink>(std::move(sink));
        }
    }
    return previous ? *previous : WarningSink();
}

} // namespace AlembicImporter
