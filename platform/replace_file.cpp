#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace orv::platform {

namespace {

constexpr int64_t kBufferBytes = 1 << 16;
constexpr int kMaxLinkHops = 40;
constexpr int kNameTries = 100;

// The file that path names once symbolic links are followed; a missing
// file is its own target. False with *error set on a loop or a bad link.
bool resolveTarget(std::string path, std::string* out, int* error) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                *out = path;
                return true;
            }
            *error = errno;
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            *out = path;
            return true;
        }
        char link[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
        if (n <= 0) {
            *error = n < 0 ? errno : ENOENT;
            return false;
        }
        std::string next(link, size_t(n));
        if (next[0] != '/') {
            // A relative link counts from the folder of the link.
            const size_t slash = path.find_last_of('/');
            if (slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        }
        path = next;
    }
    *error = ELOOP;
    return false;
}

// A number that differs between processes and calls: the temporary's
// name must not be one that another writer may pick.
uint64_t randomWord(unsigned count) {
    uint64_t word = 0;
    if (getrandom(&word, sizeof word, GRND_NONBLOCK) != ssize_t(sizeof word)) {
        struct timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        word = uint64_t(now.tv_sec) * 1000000007u ^ uint64_t(now.tv_nsec) ^ (uint64_t(getpid()) << 32);
    }
    // splitmix64, so that a weak source still spreads over the whole word.
    word += 0x9E3779B97F4A7C15ull * (uint64_t(count) + 1);
    word = (word ^ (word >> 30)) * 0xBF58476D1CE4E5B9ull;
    word = (word ^ (word >> 27)) * 0x94D049BB133111EBull;
    return word ^ (word >> 31);
}

}  // namespace

std::string temporaryName(const std::string& base, int64_t nameMax, unsigned count) {
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, ".%ld.%u.%08llx.tmp", long(getpid()), count,
                  static_cast<unsigned long long>(randomWord(count) & 0xFFFFFFFFull));
    const int64_t suffixBytes = int64_t(std::strlen(suffix));
    // "." and as much of the target's name as the limit leaves, cut before
    // a UTF-8 sequence that would not fit whole.
    int64_t keep = nameMax - 1 - suffixBytes;
    if (keep < 0) keep = 0;
    if (keep >= int64_t(base.size())) {
        keep = int64_t(base.size());
    } else {
        while (keep > 0 && (static_cast<unsigned char>(base[size_t(keep)]) & 0xC0) == 0x80) --keep;
    }
    return "." + base.substr(0, size_t(keep)) + suffix;
}

namespace {

bool writeAll(int fd, const char* bytes, int64_t length, int* error) {
    while (length > 0) {
        const size_t chunk = length > (int64_t(1) << 30) ? size_t(1) << 30 : size_t(length);
        const ssize_t n = ::write(fd, bytes, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = EIO;
            return false;
        }
        bytes += n;
        length -= n;
    }
    return true;
}

}  // namespace

ReplacingFile::~ReplacingFile() { discard(); }

void ReplacingFile::fail(int code) {
    if (error_ == 0) error_ = code != 0 ? code : EIO;
}

bool ReplacingFile::open(const std::string& path) {
    discard();
    error_ = 0;
    buffered_ = 0;
    target_.clear();
    temporary_.clear();
    if (path.empty()) {
        fail(ENOENT);
        return false;
    }
    int rc = 0;
    if (!resolveTarget(path, &target_, &rc)) {
        fail(rc);
        return false;
    }
    struct stat st {};
    const bool exists = stat(target_.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            fail(EISDIR);
            return false;
        }
        // Replacing must not get round a file the user may not write.
        if (access(target_.c_str(), W_OK) != 0) {
            fail(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe cannot be replaced: it is written in place.
            fd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) {
                fail(errno);
                return false;
            }
            direct_ = true;
            buffer_.resize(size_t(kBufferBytes));
            return true;
        }
    }
    const size_t slash = target_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target_ : target_.substr(slash + 1);
    // The folder's limit for one name, at most NAME_MAX.
    int64_t nameMax = NAME_MAX;
    const long limit = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit > 0 && limit < nameMax) nameMax = limit;
    bool shortened = false;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < kNameTries && fd_ < 0; ++attempt) {
        temporary_ = folder + temporaryName(base, shortened ? 0 : nameMax, ++counter);
        // Mode 0666 less the umask, as a new file gets.
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0 && errno == ENAMETOOLONG && !shortened) {
            // A file system that takes shorter names than it says: the
            // temporary goes without the target's name.
            shortened = true;
            continue;
        }
        if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) {
        fail(errno);
        temporary_.clear();
        return false;
    }
    if (exists) {
        // The owner first: a change of owner may clear the set-id bits.
        if (fchown(fd_, st.st_uid, st.st_gid) != 0 && fchown(fd_, uid_t(-1), st.st_gid) != 0) {
            // Not allowed to give the file away: it stays the writer's.
        }
        if (fchmod(fd_, st.st_mode & 07777) != 0) {
            fail(errno);
            discard();
            return false;
        }
    }
    buffer_.resize(size_t(kBufferBytes));
    return true;
}

bool ReplacingFile::write(const char* bytes, int64_t length) {
    if (fd_ < 0) fail(EBADF);
    if (error_ != 0) return false;
    if (length <= 0) return true;
    if (length > kBufferBytes - buffered_) {
        if (!flush()) return false;
        if (length >= kBufferBytes) {
            int rc = 0;
            if (!writeAll(fd_, bytes, length, &rc)) {
                fail(rc);
                return false;
            }
            return true;
        }
    }
    std::memcpy(buffer_.data() + buffered_, bytes, size_t(length));
    buffered_ += length;
    return true;
}

bool ReplacingFile::flush() {
    if (fd_ < 0) fail(EBADF);
    if (error_ != 0) return false;
    int rc = 0;
    const int64_t n = buffered_;
    buffered_ = 0;
    if (n > 0 && !writeAll(fd_, buffer_.data(), n, &rc)) {
        fail(rc);
        return false;
    }
    return true;
}

bool ReplacingFile::commit() {
    if (fd_ < 0) {
        fail(EBADF);
        return false;
    }
    bool ok = flush();
    // A device or a pipe may not sync: its writes were checked.
    if (ok && fsync(fd_) != 0 && !(direct_ && (errno == EINVAL || errno == EROFS))) {
        fail(errno);
        ok = false;
    }
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && ok) {
        fail(errno);
        ok = false;
    }
    if (direct_) {
        direct_ = false;
        return ok;
    }
    if (ok && std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(errno);
        ok = false;
    }
    if (!ok) {
        unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    temporary_.clear();
    // The rename itself reaches the disk with the folder.
    const size_t slash = target_.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target_.substr(0, slash);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        ::close(dir);
    }
    return true;
}

void ReplacingFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    direct_ = false;
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
        temporary_.clear();
    }
    buffered_ = 0;
}

int replaceFileContents(const std::string& path, const char* bytes, int64_t length) {
    ReplacingFile file;
    if (!file.open(path)) return file.error();
    file.write(bytes, length);
    if (!file.commit()) return file.error();
    return 0;
}

}  // namespace orv::platform
