// One run of Wendrok: read wendrok.cfg, ask about each listed key and delete
// it with all its sub-keys from the registry store (or, in a dry run, list
// what would be deleted).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "wendrok/files.h"
#include "wendrok/ui.h"

namespace wendrok {

// The store's files; a test replaces them to make a step fail.
class StoreFiles {
 public:
  virtual ~StoreFiles() = default;
  virtual bool read(const std::string& path, std::string* text);  // false: no store to work on
  virtual bool write(const std::string& path, const std::string& text);
  virtual bool backup(const std::string& folder, const std::string& text, std::string* written);
  // Takes the writers' lock of the store (StoreLock) until unlock; false
  // when another writer kept it.
  virtual bool lock(const std::string& path);
  virtual void unlock();

 private:
  StoreLock lock_;
};

struct RunSettings {
  std::optional<std::string> configFolder;  // the executable's folder
  std::optional<std::string> store;         // the store file
  std::optional<std::string> backupFolder;  // where the copy before deleting goes
  bool dryRun = false;
};

// Runs Wendrok; the dry-run listing goes to `listing`. Returns the exit
// status, which is always 0.
int run(const RunSettings& settings, Ui& ui, StoreFiles& files, std::ostream& listing);

}  // namespace wendrok
