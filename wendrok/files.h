// The files Wendrok touches: its configuration beside the executable, the
// store (read whole, replaced atomically) and the backup copy of the store.
#pragma once

#include <optional>
#include <string>

namespace wendrok {

// The folder of the running executable (from /proc/self/exe), or nullopt.
std::optional<std::string> executableFolder();

// $XDG_CONFIG_HOME/Halvorn/registry.txt (XDG_CONFIG_HOME only when absolute,
// else $HOME/.config); nullopt without a home folder.
std::optional<std::string> storePath();
// $XDG_STATE_HOME/Halvorn/wendrok (else $HOME/.local/state/Halvorn/wendrok).
std::optional<std::string> backupFolder();

// The writers' lock of the store: an exclusive flock on the file named as
// the store with ".lock" appended, in the same folder, held from the read of
// the store to the rename of its new text. Every program that rewrites the
// store takes it the same way, so that none replaces the file with a text
// read before another's rename. Released when the object goes.
class StoreLock {
 public:
  StoreLock() = default;
  ~StoreLock();
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  // Waits for the lock (at most 30 s). True when held, and also when there
  // is no store file to rewrite or no lock file can be made there (a folder
  // that may not be written, where the store cannot be replaced either);
  // false when another writer kept it.
  bool acquire(const std::string& storePath);
  void release();

 private:
  int fd_ = -1;
};

enum class ReadResult { Ok, Missing, Failed };
// Reads a whole regular file; Missing when there is none, Failed when it
// cannot be read or is not a regular file.
ReadResult readFile(const std::string& path, std::string* text);

// Replaces the file by `text`: a temporary file in its folder, written,
// flushed and renamed over it, keeping the old file's permissions. A path
// through symbolic links replaces the file they lead to (the temporary file
// is made in that file's folder) and keeps the links. On failure the old file
// is left as it was.
bool writeFileAtomically(const std::string& path, const std::string& text);

// Writes `text` to a new file folder/registry-YYYYMMDD-HHMMSS.txt (with -2,
// -3 ... when that exists), mode 0600, creating the folder; the path written
// goes to *written.
bool writeBackup(const std::string& folder, const std::string& text, std::string* written);

}  // namespace wendrok
