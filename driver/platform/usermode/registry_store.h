// A device's registry key as a small file store: subkeys holding named values (DWORD or
// binary). Changes are written atomically (temporary file, sync, rename, sync of the folder),
// so a crash leaves the old file or the new one, never a torn one.
//
// While a key handle is open the store is held: changes collect in memory and are written once
// when the last holder lets go. A driver that opens its key, writes its values and closes it
// thus replaces the file in one step, and a crash in the middle of a save leaves the whole
// previous save. Without a path the store lives in memory only.
//
// Loading never fails: a line that does not parse is skipped, so its value counts as missing,
// and a file that is not a key file at all (too large, binary, or not a regular file) counts as
// empty. What was wrong is kept in loadProblem() for the host to log.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace usermode {

struct RegistryValue {
  uint32_t type = 0;  // REG_DWORD, REG_BINARY, ...
  std::vector<uint8_t> data;
};

class RegistryStore {
 public:
  explicit RegistryStore(std::string path = {});
  ~RegistryStore();

  std::optional<RegistryValue> get(const std::string& key, const std::string& name) const;
  // Returns false when the file could not be written (the value is kept in memory). While the
  // store is held the write is deferred and this returns true.
  bool set(const std::string& key, const std::string& name, RegistryValue value);
  bool hasKey(const std::string& key) const;
  void createKey(const std::string& key);
  const std::string& path() const { return path_; }

  // Defers writes until the matching release(); holds nest. Returns false when the final
  // release had changes to write and could not write them.
  void hold();
  bool release();

  // Empty when the file was missing or whole; otherwise what was skipped or refused on load.
  const std::string& loadProblem() const { return loadProblem_; }

 private:
  void load();
  bool save() const;

  std::string path_;
  std::string loadProblem_;
  mutable std::mutex mutex_;
  unsigned holds_ = 0;
  bool dirty_ = false;
  // Key and value names compare case-insensitively, as in the registry.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, std::map<std::string, RegistryValue, NoCase>, NoCase> keys_;
};

}  // namespace usermode
