/*
 * Answers registry-style calls from the Store. A handle maps to a key path, not to a position in
 * the file, so it stays usable while lines are removed around it. Calls resolve handle and sub-key
 * into one full path, then ask the Store; deleteSubkeysRecursively drives them in the order open,
 * enumerate, delete, close.
 */
#include "wendrok/registry.h"

namespace wendrok {

namespace {

const char* rootName(HKEY key) {
  switch (key) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    case HKEY_USERS: return "HKEY_USERS";
    case HKEY_CURRENT_CONFIG: return "HKEY_CURRENT_CONFIG";
    default: return nullptr;
  }
}

}  // namespace

HKEY rootKey(std::string_view name) {
  // The comparison is by content, since string_view stands on the left.
  for (HKEY key : {HKEY_CLASSES_ROOT, HKEY_CURRENT_CONFIG, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE,
                   HKEY_USERS})
    if (name == rootName(key)) return key;
  return 0;
}

bool Registry::resolve(HKEY key, std::string_view subKey, KeyPath* path) const {
  if (const char* root = rootName(key)) {
    *path = {root};
  } else {
    auto it = handles_.find(key);
    if (it == handles_.end()) return false;
    *path = it->second;
  }
  // An empty sub-key means the key itself; splitPath would reject it.
  if (subKey.empty()) return true;
  auto names = splitPath(subKey);
  if (!names) return false;
  path->insert(path->end(), names->begin(), names->end());
  return true;
}

LONG Registry::RegOpenKeyExA(HKEY key, std::string_view subKey, HKEY* result) {
  KeyPath path;
  if (!rootName(key) && !handles_.count(key)) return ERROR_INVALID_HANDLE;
  if (!resolve(key, subKey, &path)) return ERROR_FILE_NOT_FOUND;
  // A root opens even when the store holds no line below it; any other key must exist.
  if (path.size() > 1) {
    auto spelled = store_.spelling(path);
    if (!spelled) return ERROR_FILE_NOT_FOUND;
    path = *spelled;
  }
  // Counting starts at 1, which leaves 0 free as rootKey's "unknown" result.
  HKEY handle = next_++;
  handles_[handle] = path;
  *result = handle;
  return ERROR_SUCCESS;
}

LONG Registry::RegEnumKeyExA(HKEY key, std::uint32_t index, std::string* name) {
  auto it = handles_.find(key);
  KeyPath path;
  if (it != handles_.end()) path = it->second;
  else if (const char* root = rootName(key)) path = {root};
  else return ERROR_INVALID_HANDLE;
  if (index != 0) return ERROR_NO_MORE_ITEMS;  // deletion only ever asks for the first
  auto first = store_.firstSubkey(path);
  if (!first) return ERROR_NO_MORE_ITEMS;
  *name = *first;
  return ERROR_SUCCESS;
}

LONG Registry::RegDeleteKeyA(HKEY key, std::string_view subKey) {
  if (!rootName(key) && !handles_.count(key)) return ERROR_INVALID_HANDLE;
  KeyPath path;
  if (!resolve(key, subKey, &path)) return ERROR_FILE_NOT_FOUND;
  // A path of one name is a root.
  if (path.size() < 2) return ERROR_ACCESS_DENIED;
  // The spelling is taken before the removal, because afterwards the store may no longer contain
  // it.
  auto spelled = store_.spelling(path);
  if (!spelled) return ERROR_FILE_NOT_FOUND;
  if (!store_.removeKey(path)) return ERROR_ACCESS_DENIED;
  if (onDelete) onDelete(*spelled);
  return ERROR_SUCCESS;
}

LONG Registry::RegCloseKey(HKEY key) {
  return handles_.erase(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

void deleteSubkeysRecursively(Registry& registry, HKEY root, std::string_view path) {
  // An empty path would open `root` itself and empty it: it names no key here,
  // and neither does a path with an empty component.
  if (!splitPath(path)) return;
  // Every pass asks for index 0 again, since deleting shifts the rest. With a\x\y and a\z below
  // the root, path "a" deletes x\y, x and then z; the key "a" itself remains.
  for (;;) {
    HKEY key = 0;
    if (registry.RegOpenKeyExA(root, path, &key) != ERROR_SUCCESS) return;
    std::string name;
    if (registry.RegEnumKeyExA(key, 0, &name) != ERROR_SUCCESS) {
      registry.RegCloseKey(key);
      return;
    }
    // The open handle serves as the root of the inner call, so `name` is relative to it. Its
    // children must go first, as RegDeleteKeyA refuses a key that still has any.
    deleteSubkeysRecursively(registry, key, name);
    LONG deleted = registry.RegDeleteKeyA(key, name);
    registry.RegCloseKey(key);
    if (deleted != ERROR_SUCCESS) return;
  }
}

}  // namespace wendrok
