// The output file written under a temporary name in its folder and renamed over the path.
#include "file/writing/ReplacingOutputFile.h"

#include "file/format/FileIdentifier.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OrvaloQRVFile {
namespace {

    constexpr std::ios_base::openmode kOutputMode = std::ios_base::out | std::ios_base::binary | std::ios_base::trunc;
    // The temporary name is the output's name cut to this length, a dot, 16 hex digits and
    // ".tmp": within the 255 bytes a file name may have. Hex digits never spell "payload",
    // so it cannot be the name of the payload temp file of any output.
    constexpr size_t kNameStemLimit = 200;
    constexpr uint32_t kNameAttempts = 16;
    constexpr mode_t kPermissionBits = 07777;

    // What the path holds: nothing (a new file), a regular file (itself or behind a link) or
    // anything else.
    enum class TargetKind { New, Regular, Other };

    struct Target {
        TargetKind kind = TargetKind::Other;
        std::string path;
        struct stat info { };
    };

    Target FindTarget(const std::string& path)
    {
        Target target;
        target.path = path;
        // "" and "folder/" name no file that could be created next to others.
        if (std::filesystem::path(path).filename().empty())
            return target;
        struct stat entry { };
        if (lstat(path.c_str(), &entry) != 0) {
            if (errno == ENOENT)
                target.kind = TargetKind::New;
            return target;
        }
        if (S_ISREG(entry.st_mode)) {
            target.kind = TargetKind::Regular;
            target.info = entry;
        } else if (S_ISLNK(entry.st_mode)) {
            // A link to a regular file keeps leading to it; a dangling link is left to the
            // plain output stream, which creates the file it names.
            const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
            struct stat file { };
            if (resolved != nullptr && stat(resolved.get(), &file) == 0 && S_ISREG(file.st_mode)) {
                target.kind = TargetKind::Regular;
                target.path = resolved.get();
                target.info = file;
            }
        }
        return target;
    }

    std::filesystem::path FolderOf(const std::string& path)
    {
        std::filesystem::path folder = std::filesystem::path(path).parent_path();
        return folder.empty() ? std::filesystem::path(".") : folder;
    }

    // Whether this process may put a new file in place of the regular file `target`: it may
    // write the file (as opening it in place needs) and its folder, and a sticky folder is
    // its own or the file is.
    bool MayReplace(const Target& target)
    {
        const std::string folder = FolderOf(target.path).string();
        struct stat folderInfo { };
        if (faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0
            || faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0
            || stat(folder.c_str(), &folderInfo) != 0)
            return false;
        const uid_t user = geteuid();
        return (folderInfo.st_mode & S_ISVTX) == 0 || user == 0 || target.info.st_uid == user
            || folderInfo.st_uid == user;
    }

    std::string TemporaryName(const std::string& target, uint32_t attempt)
    {
        std::array<uint32_t, 4> words {};
        if (!DrawFromGetrandom(words)) {
            // No entropy: a name of this process, tried in turn.
            words[0] = static_cast<uint32_t>(getpid());
            words[1] = attempt;
        }
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), ".%08x%08x.tmp", words[0], words[1]);
        const std::filesystem::path where(target);
        const std::string stem = where.filename().string().substr(0, kNameStemLimit);
        return (where.parent_path() / (stem + suffix)).string();
    }

    // Creates a file of a new name next to `target`, exclusively and with the permissions an
    // output stream gives a new file (0666 less the umask, or the folder's default ACL).
    int CreateTemporary(const std::string& target, std::string& name)
    {
        for (uint32_t attempt = 0; attempt < kNameAttempts; ++attempt) {
            name = TemporaryName(target, attempt);
            const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (descriptor >= 0 || errno != EEXIST)
                return descriptor;
        }
        return -1;
    }

    // Removes a partly written output so that no truncated file looks like a good one; only
    // a regular file, never whatever else the path may name.
    void RemovePartialOutput(const std::string& path)
    {
        std::error_code ignored;
        if (std::filesystem::is_regular_file(path, ignored))
            std::filesystem::remove(path, ignored);
    }

} // namespace

ReplacingOutputFile::ReplacingOutputFile(std::string outputPath)
    : path(std::move(outputPath))
{
    Target found = FindTarget(path);
    if (found.kind == TargetKind::Regular && !MayReplace(found))
        found.kind = TargetKind::Other;
    if (found.kind == TargetKind::Other) {
        stream.open(path, kOutputMode);
        writingInPlace = stream.is_open();
        return;
    }

    std::string name;
    const int descriptor = CreateTemporary(found.path, name);
    if (descriptor < 0)
        return;
    struct stat created { };
    const bool examined = fstat(descriptor, &created) == 0;
    const mode_t createdMode = created.st_mode & kPermissionBits;
    const mode_t wantedMode = found.kind == TargetKind::Regular ? found.info.st_mode & kPermissionBits : createdMode;
    // A umask that takes the owner's write permission would keep the stream from opening the
    // file by its name; the permissions are set once the file is complete.
    const bool writable = examined && ((createdMode & S_IWUSR) != 0 || fchmod(descriptor, createdMode | S_IWUSR) == 0);
    close(descriptor);
    if (writable)
        stream.open(name, kOutputMode);
    if (!stream.is_open()) {
        unlink(name.c_str());
        return;
    }
    target = std::move(found.path);
    temporary = std::move(name);
    if (wantedMode != createdMode || (createdMode & S_IWUSR) == 0)
        finalMode = wantedMode;
    if (found.kind == TargetKind::Regular) {
        if (found.info.st_uid != created.st_uid)
            finalOwner = found.info.st_uid;
        if (found.info.st_gid != created.st_gid)
            finalGroup = found.info.st_gid;
    }
}

ReplacingOutputFile::~ReplacingOutputFile() { Discard(); }

bool ReplacingOutputFile::Commit()
{
    if (settled || !stream.is_open())
        return false;
    stream.flush();
    stream.close();
    if (stream.fail()) {
        Discard();
        return false;
    }
    if (!temporary.empty()) {
        // Only a privileged process may give a file away; the file is kept either way.
        if (finalOwner.has_value() || finalGroup.has_value()) {
            const int ignored = chown(temporary.c_str(), finalOwner.value_or(static_cast<uid_t>(-1)),
                finalGroup.value_or(static_cast<gid_t>(-1)));
            static_cast<void>(ignored);
        }
        // After chown, which may clear the set-user and set-group bits.
        if ((finalMode.has_value() && chmod(temporary.c_str(), *finalMode) != 0)
            || std::rename(temporary.c_str(), target.c_str()) != 0) {
            Discard();
            return false;
        }
    }
    settled = true;
    return true;
}

void ReplacingOutputFile::Discard()
{
    if (settled)
        return;
    settled = true;
    if (stream.is_open())
        stream.close(); // a failed close only sets the stream state
    if (!temporary.empty())
        unlink(temporary.c_str());
    else if (writingInPlace)
        RemovePartialOutput(path);
}

} // namespace OrvaloQRVFile
