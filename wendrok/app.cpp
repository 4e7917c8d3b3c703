#include "wendrok/app.h"

#include <ostream>
#include <vector>

#include "wendrok/config.h"
#include "wendrok/files.h"
#include "wendrok/registry.h"
#include "wendrok/store.h"

namespace wendrok {

bool StoreFiles::read(const std::string& path, std::string* text) {
  ReadResult result = readFile(path, text);
  if (result == ReadResult::Missing) text->clear();
  return result == ReadResult::Ok;
}

bool StoreFiles::write(const std::string& path, const std::string& text) {
  return writeFileAtomically(path, text);
}

bool StoreFiles::backup(const std::string& folder, const std::string& text, std::string* written) {
  return writeBackup(folder, text, written);
}

bool StoreFiles::lock(const std::string& path) { return lock_.acquire(path); }

void StoreFiles::unlock() { lock_.release(); }

namespace {

// Deletes root\path with its sub-keys from `store`; returns the keys deleted,
// in order.
std::vector<KeyPath> deleteListed(Store& store, HKEY root, const std::string& path) {
  std::vector<KeyPath> deleted;
  Registry registry(store);
  registry.onDelete = [&](const KeyPath& key) { deleted.push_back(key); };
  deleteSubkeysRecursively(registry, root, path);
  registry.RegDeleteKeyA(root, path);
  return deleted;
}

}  // namespace

int run(const RunSettings& settings, Ui& ui, StoreFiles& files, std::ostream& listing) {
  if (!settings.configFolder) {
    ui.show("Error", "Cannot get application path", Icon::Error);
    return 0;
  }
  std::string configText;
  if (readFile(*settings.configFolder + "/wendrok.cfg", &configText) != ReadResult::Ok) {
    ui.show("Error", "Cannot open file \"wendrok.cfg\"", Icon::Error);
    return 0;
  }
  // Every backup made in this run, and the store text that the last backup or
  // the last write of this run left. A store that reads differently was
  // changed by someone else meanwhile: it is backed up again before the next
  // write, so that every key that was ever deleted is in some backup.
  std::vector<std::string> backupPaths;
  std::optional<std::string> known;
  bool changed = false;
  for (const std::string& text : configLines(configText)) {
    ConfigLine line = parseConfigLine(text);
    if (line.kind == ConfigLine::Comment || line.kind == ConfigLine::NoPath) continue;
    if (line.kind == ConfigLine::Unsupported) {
      ui.show("Warning", "Key \"" + line.root + "\" not supported.", Icon::Warning);
      continue;
    }
    Answer answer = ui.ask("Wendrok Entry", "Delete \"" + line.path + "\" and its children?");
    if (answer == Answer::Cancel) break;
    if (answer == Answer::No) continue;

    // The store is read at each confirmation so that changes made meanwhile
    // are kept; from that read to the rename of the new text the writers'
    // lock keeps other writers waiting. Without a readable store there is
    // nothing to delete.
    if (!settings.store) continue;
    struct Unlock {
      StoreFiles& files;
      ~Unlock() { files.unlock(); }
    } unlock{files};
    if (!settings.dryRun && !files.lock(*settings.store)) {
      ui.show("Error", "Cannot lock the registry store; \"" + line.path + "\" was not deleted.",
              Icon::Error);
      continue;
    }
    std::string before;
    if (!files.read(*settings.store, &before)) continue;
    Store store(before);
    std::vector<KeyPath> deleted = deleteListed(store, rootKey(line.root), line.path);
    if (settings.dryRun) {
      for (const auto& key : deleted) listing << joinPath(key) << '\n';
      listing << std::flush;
      continue;
    }
    if (deleted.empty()) continue;
    if (!known || *known != before) {
      std::string written;
      if (!settings.backupFolder || !files.backup(*settings.backupFolder, before, &written)) {
        files.unlock();  // no writer waits while the message is shown
        if (backupPaths.empty()) {
          ui.show("Error", "Cannot back up the registry store; nothing was deleted.", Icon::Error);
          return 0;
        }
        ui.show("Error", "Cannot back up the registry store; \"" + line.path + "\" was not deleted.",
                Icon::Error);
        break;
      }
      backupPaths.push_back(written);
      known = before;
    }
    std::string after = store.text();
    const bool written = files.write(*settings.store, after);
    files.unlock();
    if (written) {
      changed = true;
      known = std::move(after);
    } else {
      ui.show("Error", "Cannot write the registry store; \"" + line.path + "\" was not deleted.",
              Icon::Error);
    }
  }
  if (changed) {
    // "A.", "A and B.", "A, B and C."
    std::string names;
    for (size_t i = 0; i < backupPaths.size(); ++i) {
      if (i > 0) names += i + 1 == backupPaths.size() ? " and " : ", ";
      names += backupPaths[i];
    }
    ui.show("Wendrok", "The registry store before these deletions is saved as " + names + ".",
            Icon::Information);
  }
  return 0;
}

}  // namespace wendrok
