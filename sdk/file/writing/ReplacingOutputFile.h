// The sequence file's output stream: the file is written under a temporary name in the
// output's folder and renamed over the output path only once every byte has been written,
// flushed and closed, so that a failed write leaves whatever was at the path as it was.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include <sys/types.h>

namespace OrvaloQRVFile {

// Where there is nothing to keep or nothing can be replaced, the file is opened in place, as
// a plain output stream opens it: a path naming something other than a regular file (a
// folder, a device, a pipe, a dangling link), and an existing regular file that this
// process may write but not replace (its folder is closed to us, or sticky and not ours).
// A failed write then removes the partial output only when it is a regular file.
//
// A symbolic link to a regular file is kept: the file it leads to is replaced. A new file
// gets the permissions a plain output stream would have given it; a replaced one keeps its
// permission bits and, where the process may set them, its owner and group.
class ReplacingOutputFile {
public:
    // Opens the stream for raw bytes; IsOpen() tells whether that worked. Nothing at the
    // path changes until Commit.
    explicit ReplacingOutputFile(std::string path);
    // Discards the file unless Commit succeeded.
    ~ReplacingOutputFile();
    ReplacingOutputFile(const ReplacingOutputFile&) = delete;
    ReplacingOutputFile& operator=(const ReplacingOutputFile&) = delete;

    bool IsOpen() const { return stream.is_open(); }
    std::ofstream& Stream() { return stream; }

    // Flushes and closes the stream, then puts the file at the path. False when any step
    // fails; whatever was written is discarded then.
    bool Commit();
    // Closes the stream and removes what was written; the path keeps what it held.
    void Discard();

private:
    std::string path;
    // The file the rename replaces: the path, or the regular file a link at it leads to.
    std::string target;
    // Empty when the file is written in place.
    std::string temporary;
    // What the temporary file must be given before it takes the target's place.
    std::optional<mode_t> finalMode;
    std::optional<uid_t> finalOwner;
    std::optional<gid_t> finalGroup;
    std::ofstream stream;
    // Opened at the path itself: a failed write removes the partial file there.
    bool writingInPlace = false;
    bool settled = false;
};

} // namespace OrvaloQRVFile
