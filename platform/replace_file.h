#pragma once
// Writing a user's file in full or not at all: the bytes go to a temporary
// file in the folder of the file being replaced, which takes the target's
// place only when every byte was written, flushed to the disk and the
// temporary closed without error. A failure at any step leaves the old
// file as it was and removes the temporary. The target keeps its
// permissions (and, where the process may set them, its owner and group);
// a symbolic link stays a link and the file it leads to is replaced. A
// target that exists and is no regular file (a device, a pipe) cannot be
// replaced and is written in place, with the same checks of every write.
// The temporary's name ("." and the target's name, cut so that the whole
// stays within the folder's limit of a name, then the process, a counter
// and a random part) never keeps a name that the file system accepts from
// being saved.

#include <cstdint>
#include <string>
#include <vector>

namespace orv::platform {

class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();  // an unfinished file is discarded
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Starts a file that will replace `path` (or create it). False, with
    // error() set, when the target cannot be written or the temporary
    // cannot be created. A file still open is discarded first.
    bool open(const std::string& path);
    // Appends bytes (kept in a buffer until it fills). False once any
    // write has failed; later calls then do nothing.
    bool write(const char* bytes, int64_t length);
    // Writes the buffered bytes to the temporary.
    bool flush();
    // Flushes, syncs and closes the temporary and renames it over the
    // target. False (old file untouched, temporary removed) when this or
    // any earlier step failed. The object is closed afterwards.
    bool commit();
    // Removes the temporary; the target is untouched.
    void discard();

    bool isOpen() const { return fd_ >= 0; }
    // The errno of the first failure (0 when none).
    int error() const { return error_; }
    // The file that is replaced (symbolic links followed).
    const std::string& target() const { return target_; }

private:
    void fail(int code);

    int fd_ = -1;
    int error_ = 0;
    bool direct_ = false;  // a device or a pipe, written in place
    std::string target_;
    std::string temporary_;
    std::vector<char> buffer_;
    int64_t buffered_ = 0;
};

// The name of a temporary beside a file named `base` (no folder): "." and
// the start of base, then ".PID.COUNT.RANDOM.tmp", within nameMax bytes
// (base is cut where no UTF-8 sequence is split; nameMax 0 leaves it out
// altogether). Different for each count and process.
std::string temporaryName(const std::string& base, int64_t nameMax, unsigned count);

// Replaces the file at `path` by the bytes through a ReplacingFile.
// 0, or the errno of the failure.
int replaceFileContents(const std::string& path, const char* bytes, int64_t length);

}  // namespace orv::platform
