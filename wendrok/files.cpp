/*
 * Finds the per-user folders, makes writers of the store take turns, and reads, replaces or backs
 * up whole files through POSIX calls. A caller that rewrites the store needs StoreLock from
 * readFile until writeFileAtomically returns, because an atomic rename alone does not prevent a
 * lost update. Both writers go through writeAll, flush and close before they report success, and
 * remove their unfinished file when a step fails. Failed system calls come back as false, nullopt
 * or a ReadResult.
 */
#include "wendrok/files.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace wendrok {

namespace {

// write may take fewer bytes than asked, so the loop resumes at `done`; a signal that interrupts
// it before any byte is written only causes another try.
bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// HOME counts only when absolute; otherwise the password database entry of the real user id is
// used, under the same condition.
std::optional<std::string> homeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home);
  struct passwd* pw = ::getpwuid(::getuid());
  if (pw && pw->pw_dir && pw->pw_dir[0] == '/') return std::string(pw->pw_dir);
  return std::nullopt;
}

std::optional<std::string> xdgFolder(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return std::string(value);
  auto home = homeFolder();
  if (!home) return std::nullopt;
  return *home + fallback;
}

// Creates every missing folder of `path` (mode 0700).
bool makeFolders(const std::string& path) {
  // Each '/' after the first character, and the end of the path, closes one prefix: "/a/b" tries
  // "/a", then "/a/b", so a parent exists before its child.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // EEXIST also comes back for a plain file, so the type is checked; stat follows links, which
    // lets a link to a folder pass.
    if (::stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> executableFolder() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target silently and adds no terminator. A completely filled buffer may
    // therefore hold a cut path, and the call is repeated with twice the size: 256, 512, 1024 and
    // so on.
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      size_t slash = path.rfind('/');
      if (slash == std::string::npos) return std::nullopt;
      return path.substr(0, slash);
    }
    // Bounds the growth: once a buffer larger than 1 MiB has been filled, the search gives up.
    if (buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> storePath() {
  auto folder = xdgFolder("XDG_CONFIG_HOME", "/.config");
  if (!folder) return std::nullopt;
  return *folder + "/Halvorn/registry.txt";
}

std::optional<std::string> backupFolder() {
  auto folder = xdgFolder("XDG_STATE_HOME", "/.local/state");
  if (!folder) return std::nullopt;
  return *folder + "/Halvorn/wendrok";
}

StoreLock::~StoreLock() { release(); }

void StoreLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  // Resetting the descriptor makes a second release, such as the destructor's, do nothing.
  fd_ = -1;
}

bool StoreLock::acquire(const std::string& storePath) {
  // Already held: a second open would be a separate flock owner and would wait for this object's
  // own lock.
  if (fd_ >= 0) return true;
  // No store (or no file where it should be): nothing to rewrite, nothing
  // to take turns about, and no lock file left behind.
  struct stat st;
  if (::stat(storePath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const std::string path = storePath + ".lock";
  // The lock file stays in place after release; unlinking it could let two writers lock different
  // files under the same name.
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // On a local file flock does not depend on the open mode, so an existing lock file that may only
  // be read still serves.
  if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == EISDIR))
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // The non-blocking form returns at once, which lets the loop check its deadline.
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      ::close(fd_);
      fd_ = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd_);
      fd_ = -1;
      return false;
    }
    std::this_thread::sleep_for(pause);
    // The pause doubles from 1 ms through 2, 4, 8 and 16 to 32 ms and then stays there.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

ReadResult readFile(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat st;
  // Checking the open descriptor rather than the path means the file tested is the one read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadResult::Failed;
  }
  text->clear();
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return ReadResult::Failed;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadResult::Ok;
}

bool writeFileAtomically(const std::string& givenPath, const std::string& text) {
  // A store reached through symbolic links is replaced where it really lies,
  // so that the links keep pointing at the new text.
  char* resolved = ::realpath(givenPath.c_str(), nullptr);
  if (!resolved) return false;
  const std::string path(resolved);
  std::free(resolved);
  struct stat old;
  if (::stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return false;
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file must share the target's folder, since rename cannot replace a file across
  // file systems.
  std::string temp = folder + "/." + base + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  // mkstemp creates the file with mode 0600, so the old permissions are copied first. The flush
  // comes before the rename so that a crash cannot leave the store's name on unwritten data.
  bool ok = ::fchmod(fd, old.st_mode & 07777) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failure; its own error counts too.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(name.data(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  // Make the rename itself durable.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The new text is already in place here, so a folder that cannot be opened or flushed does not
  // turn the result into a failure.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool writeBackup(const std::string& folder, const std::string& text, std::string* written) {
  if (!makeFolders(folder)) return false;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!::localtime_r(&now, &local)) return false;
  char stamp[32];
  if (std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local) == 0) return false;
  for (int n = 1; n < 10000; ++n) {
    std::string path = folder + "/registry-" + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".txt";
    // O_EXCL refuses an existing name, so an earlier backup is never overwritten; a second one
    // within the same second gets "-2".
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
      ::unlink(path.c_str());
      return false;
    }
    *written = path;
    return true;
  }
  return false;
}

}  // namespace wendrok
