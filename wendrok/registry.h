// The registry calls Wendrok makes, answered from a Store in memory: keys are
// opened by handle, enumerated in file order and deleted one at a time, with
// the return codes of the system registry (0 success, 2 not found, 5 refused,
// 6 bad handle, 259 no more items).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "wendrok/store.h"

namespace wendrok {

using HKEY = std::uint32_t;
using LONG = long;

inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;

// The root handle for a root name (exact spelling), or 0.
HKEY rootKey(std::string_view name);

class Registry {
 public:
  explicit Registry(Store& store) : store_(store) {}

  // Opens key\subKey (an empty subKey opens the key again).
  LONG RegOpenKeyExA(HKEY key, std::string_view subKey, HKEY* result);
  // The sub-key at `index` in file order (only index 0 is ever asked for).
  LONG RegEnumKeyExA(HKEY key, std::uint32_t index, std::string* name);
  // Deletes key\subKey, which must have no sub-keys; a root is never deleted.
  LONG RegDeleteKeyA(HKEY key, std::string_view subKey);
  LONG RegCloseKey(HKEY key);

  // Called with the store's spelling of every key deleted.
  std::function<void(const KeyPath&)> onDelete;

  // Handles still open (a finished deletion leaves none).
  size_t openHandles() const { return handles_.size(); }

 private:
  bool resolve(HKEY key, std::string_view subKey, KeyPath* path) const;

  Store& store_;
  std::map<HKEY, KeyPath> handles_;
  HKEY next_ = 1;
};

// Deletes every sub-key below root\path, depth first, as the loop: open the
// key, take its first sub-key, delete that sub-key's own sub-keys and then the
// sub-key, close, and start again. A sub-key that cannot be deleted ends the
// loop for this key instead of being tried again without end. A path that
// is empty or has an empty component deletes nothing.
void deleteSubkeysRecursively(Registry& registry, HKEY root, std::string_view path);

}  // namespace wendrok
