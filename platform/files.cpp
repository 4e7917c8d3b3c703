/*
 * Turns file requests into POSIX calls and reports failure through return values. One group lists
 * folders and works on descriptors that the caller keeps and closes with closeFile. The other
 * takes in a whole file: openRegularFile checks type and size and hands over a descriptor,
 * readOpenedFile reads it to the end and closes it, and readRegularFile runs the two in turn. That
 * group holds sizes to fileLimit, first by path, then on the descriptor, then on each chunk read.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <limits>
#include <new>

namespace platform {

bool listDirectory(const std::string& pattern, std::vector<DirEntry>* out) {
    out->clear();
    std::string folder;
    std::string glob = "*";
    struct stat info {};
    if (pattern.empty()) {
        folder = ".";
    } else if (stat(pattern.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        // Tried before any splitting, so a folder whose own name holds wildcard characters is
        // listed, not matched as a pattern.
        folder = pattern;
    } else {
        const size_t slash = pattern.find_last_of('/');
        if (slash == std::string::npos) {
            folder = ".";
            glob = pattern;
        } else {
            folder = slash == 0 ? "/" : pattern.substr(0, slash);
            glob = pattern.substr(slash + 1);
            if (glob.empty()) glob = "*";
        }
    }
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (dirent* e = readdir(dir)) {
        // FNM_PERIOD keeps a leading dot from matching a wildcard, so "?a" does not find ".a". A
        // bare "*" is let through by the second test, which is how ".", ".." and dot files get
        // into a full listing.
        if (fnmatch(glob.c_str(), e->d_name, FNM_PERIOD) != 0 &&
            !(glob == "*" && (e->d_name[0] == '.'))) {
            continue;
        }
        DirEntry entry;
        entry.name = e->d_name;
        std::string full = folder;
        if (full.back() != '/') full.push_back('/');
        full += entry.name;
        struct stat st {};
        // stat follows links. An entry it cannot reach, such as a dangling link, is still listed,
        // with the defaults of no directory and size 0.
        if (stat(full.c_str(), &st) == 0) {
            entry.isDirectory = S_ISDIR(st.st_mode);
            entry.size = entry.isDirectory ? 0 : int64_t(st.st_size);
        }
        out->push_back(std::move(entry));
    }
    closedir(dir);
    std::sort(out->begin(), out->end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return !out->empty();
}

bool changeDirectory(const std::string& path) {
    return chdir(path.c_str()) == 0;
}

bool currentDirectory(std::string* out) {
    std::string buffer(4096, '\0');
    // getcwd reports ERANGE when the buffer is too small. Doubling from 4096 bytes, the sixth and
    // last try has 131072; any other error ends the search at once.
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.c_str()));
            *out = buffer;
            return true;
        }
        if (errno != ERANGE) return false;
        buffer.assign(buffer.size() * 2, '\0');
    }
    return false;
}

int openFile(const std::string& path, char mode) {
    int fd = -1;
    switch (mode) {
        case 'r': fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); break;
        case 'w': fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666); break;
        case 'a':
            // Without O_CREAT a missing file fails here. The position is set to the end just once,
            // not by O_APPEND, so a later seekFile can move where writes land.
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0) {
                close(fd);
                fd = -1;
            }
            break;
        default: return -1;
    }
    if (fd >= 0) {
        // POSIX lets a folder be opened read-only, so mode 'r' would otherwise hand out a
        // descriptor that cannot be read as a file.
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

// One successful read per call, so the result may be shorter than length before the end of the
// file. A length of 0 or less also gives 0, which looks the same as the end.
int64_t readFile(int fd, char* buffer, int64_t length) {
    if (length <= 0) return 0;
    if (length > INT_MAX) length = INT_MAX;
    for (;;) {
        const ssize_t n = read(fd, buffer, size_t(length));
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : int64_t(n);
    }
}

bool writeFile(int fd, const char* bytes, int64_t length) {
    while (length > 0) {
        const size_t chunk = length > INT_MAX ? size_t(INT_MAX) : size_t(length);
        // write may take only part of the chunk; the pointer and the remaining length advance by
        // what was taken and the loop sends the rest. On failure, bytes already written stay in
        // the file.
        const ssize_t n = write(fd, bytes, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= n;
    }
    return true;
}

int64_t seekFile(int fd, int64_t offset, int origin) {
    // Any origin other than 0 or 1 counts from the end.
    const int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END;
    const off_t at = lseek(fd, off_t(offset), whence);
    return at < 0 ? -1 : int64_t(at);
}

int64_t fileLength(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return -1;
    return int64_t(st.st_size);
}

// Writes go straight to the system, so there is nothing of ours to flush.
bool flushFile(int fd) { return fcntl(fd, F_GETFD) != -1; }

void closeFile(int fd) {
    if (fd >= 0) close(fd);
}

namespace {

// Gives the effective limit: maxBytes when it is positive and below the largest size, else that
// largest size. So 0, a negative number and a huge one all mean the same.
int64_t fileLimit(int64_t maxBytes) {
    // The bytes must also fit a std::string and the address space.
    const int64_t largest = int64_t(std::min<uint64_t>(std::numeric_limits<size_t>::max() / 2, INT64_MAX / 2));
    return maxBytes > 0 && maxBytes < largest ? maxBytes : largest;
}

}  // namespace

int openRegularFile(const std::string& path, int64_t maxBytes, int64_t* size, WholeFileStatus* status) {
    *size = 0;
    *status = WholeFileStatus::Unreadable;
    if (path.empty()) {
        *status = WholeFileStatus::Missing;
        return -1;
    }
    struct stat before {};
    if (stat(path.c_str(), &before) != 0) {
        *status = errno == ENOENT || errno == ENOTDIR ? WholeFileStatus::Missing : WholeFileStatus::Unreadable;
        return -1;
    }
    if (!S_ISREG(before.st_mode)) {
        *status = WholeFileStatus::NotRegular;
        return -1;
    }
    if (before.st_size > fileLimit(maxBytes)) {
        *status = WholeFileStatus::TooLarge;
        return -1;
    }
    // O_NONBLOCK: should the name lead to a pipe by now, the open does not
    // wait for a writer; the check below then refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    // The file can vanish between stat and open, so a missing name is told apart here once more.
    if (fd < 0) {
        *status = errno == ENOENT ? WholeFileStatus::Missing : WholeFileStatus::Unreadable;
        return -1;
    }
    // The path may lead to another file since the first check. Type and size are taken again from
    // the descriptor, which stays bound to the file that was opened.
    struct stat after {};
    if (fstat(fd, &after) != 0) {
        close(fd);
        return -1;
    }
    if (!S_ISREG(after.st_mode)) {
        close(fd);
        *status = WholeFileStatus::NotRegular;
        return -1;
    }
    if (after.st_size < 0 || after.st_size > fileLimit(maxBytes)) {
        close(fd);
        *status = WholeFileStatus::TooLarge;
        return -1;
    }
    // Reads wait for the disk again as usual.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *size = int64_t(after.st_size);
    *status = WholeFileStatus::Ok;
    return fd;
}

// Owns fd from the call on: no exception leaves the try block unhandled, so close is reached
// whichever way the reading ends. A negative fd returns earlier, with nothing to close.
WholeFileStatus readOpenedFile(int fd, int64_t sizeHint, int64_t maxBytes, std::string* bytes) {
    bytes->clear();
    if (fd < 0) return WholeFileStatus::Unreadable;
    const int64_t limit = fileLimit(maxBytes);
    WholeFileStatus status = WholeFileStatus::Ok;
    try {
        // The hint only spares regrowth; the loop reads until the end whatever its value, and the
        // cap keeps a large hint from reserving beyond the limit.
        if (sizeHint > 0) bytes->reserve(size_t(std::min(sizeHint, limit)));
        char buffer[65536];
        for (;;) {
            const int64_t n = readFile(fd, buffer, int64_t(sizeof buffer));
            if (n < 0) {
                status = WholeFileStatus::Unreadable;
                break;
            }
            if (n == 0) break;
            // Comparing with the room left avoids a sum that could overflow. With a limit of
            // 100000, a first chunk of 65536 leaves 34464, so a second full chunk is refused
            // before it is appended.
            if (n > limit - int64_t(bytes->size())) {
                status = WholeFileStatus::TooLarge;  // it grew while it was read
                break;
            }
            bytes->append(buffer, size_t(n));
        }
    } catch (const std::bad_alloc&) {
        // Running out of memory counts as too large for this process, not as a read error.
        status = WholeFileStatus::TooLarge;
    } catch (...) {
        status = WholeFileStatus::Unreadable;
    }
    close(fd);
    if (status != WholeFileStatus::Ok) {
        // A failed read leaves no partial text behind, and the shrink asks for the reserved memory
        // to be given back.
        bytes->clear();
        bytes->shrink_to_fit();
    }
    return status;
}

WholeFileStatus readRegularFile(const std::string& path, int64_t maxBytes, std::string* bytes) {
    bytes->clear();
    int64_t size = 0;
    WholeFileStatus status = WholeFileStatus::Unreadable;
    const int fd = openRegularFile(path, maxBytes, &size, &status);
    if (fd < 0) return status;
    return readOpenedFile(fd, size, maxBytes, bytes);
}

}  // namespace platform
