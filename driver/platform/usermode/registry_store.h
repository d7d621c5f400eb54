// A device's registry key as a small file store: subkeys holding named values (DWORD or
// binary). Every change is written at once and atomically (temporary file, sync, rename), so
// a crash leaves the old file or the new one, never a torn one. Without a path the store lives
// in memory only.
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

  std::optional<RegistryValue> get(const std::string& key, const std::string& name) const;
  // Returns false when the file could not be written (the value is kept in memory).
  bool set(const std::string& key, const std::string& name, RegistryValue value);
  bool hasKey(const std::string& key) const;
  void createKey(const std::string& key);
  const std::string& path() const { return path_; }

 private:
  void load();
  bool save() const;

  std::string path_;
  mutable std::mutex mutex_;
  // Key and value names compare case-insensitively, as in the registry.
  struct NoCase {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::map<std::string, std::map<std::string, RegistryValue, NoCase>, NoCase> keys_;
};

}  // namespace usermode
