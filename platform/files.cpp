#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace platform {

bool listDirectory(const std::string& pattern, std::vector<DirEntry>* out) {
    out->clear();
    std::string folder;
    std::string glob = "*";
    struct stat info {};
    if (pattern.empty()) {
        folder = ".";
    } else if (stat(pattern.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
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
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0 && lseek(fd, 0, SEEK_END) < 0) {
                close(fd);
                fd = -1;
            }
            break;
        default: return -1;
    }
    if (fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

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
        const ssize_t n = write(fd, bytes, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= n;
    }
    return true;
}

int64_t seekFile(int fd, int64_t offset, int origin) {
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

}  // namespace platform
