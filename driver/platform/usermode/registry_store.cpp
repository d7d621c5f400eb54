#include "driver/platform/usermode/registry_store.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace usermode {

namespace {

constexpr uint32_t kRegDword = 4;

std::string Hex(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    snprintf(buf, sizeof(buf), i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* out) {
  std::stringstream in(text);
  std::string byte;
  while (std::getline(in, byte, ',')) {
    if (byte.size() != 2) return false;
    char* end = nullptr;
    const unsigned long v = strtoul(byte.c_str(), &end, 16);
    if (*end != '\0') return false;
    out->push_back(static_cast<uint8_t>(v));
  }
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool RegistryStore::NoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) { load(); }

std::optional<RegistryValue> RegistryStore::get(const std::string& key,
                                                const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto k = keys_.find(key);
  if (k == keys_.end()) return std::nullopt;
  auto v = k->second.find(name);
  if (v == k->second.end()) return std::nullopt;
  return v->second;
}

bool RegistryStore::set(const std::string& key, const std::string& name, RegistryValue value) {
  std::lock_guard lock(mutex_);
  keys_[key][name] = std::move(value);
  return save();
}

bool RegistryStore::hasKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.count(key) != 0;
}

void RegistryStore::createKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (keys_.count(key) == 0) {
    keys_[key];
    save();
  }
}

// File format, one value per line under its key:
//   [Settings]
//   Brightness=dword:00000010
//   Blob=hex:01,02,03
// Lines that do not parse are skipped, so a damaged file loses only what is damaged.
void RegistryStore::load() {
  if (path_.empty()) return;
  std::ifstream in(path_);
  std::string line;
  std::string key;
  bool inKey = false;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      key = line.substr(1, line.size() - 2);
      keys_[key];
      inKey = true;
      continue;
    }
    const size_t eq = line.find('=');
    if (!inKey || eq == std::string::npos || eq == 0) continue;
    const std::string name = line.substr(0, eq);
    const std::string text = line.substr(eq + 1);
    RegistryValue value;
    if (text.rfind("dword:", 0) == 0 && text.size() == 14) {
      char* end = nullptr;
      const unsigned long v = strtoul(text.c_str() + 6, &end, 16);
      if (*end != '\0') continue;
      value.type = kRegDword;
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    } else if (text.rfind("hex(", 0) == 0) {
      const size_t close = text.find("):");
      if (close == std::string::npos) continue;
      value.type = static_cast<uint32_t>(strtoul(text.c_str() + 4, nullptr, 16));
      if (!ParseHex(text.substr(close + 2), &value.data)) continue;
    } else {
      continue;
    }
    keys_[key][name] = std::move(value);
  }
}

bool RegistryStore::save() const {
  if (path_.empty()) return true;
  std::string text;
  for (const auto& [key, values] : keys_) {
    text += "[" + key + "]\n";
    for (const auto& [name, value] : values) {
      if (value.type == kRegDword && value.data.size() == 4) {
        const uint32_t v = value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                           static_cast<uint32_t>(value.data[3]) << 24;
        char buf[16];
        snprintf(buf, sizeof(buf), "%08x", v);
        text += name + "=dword:" + buf + "\n";
      } else {
        char buf[16];
        snprintf(buf, sizeof(buf), "%x", value.type);
        text += name + "=hex(" + buf + "):" + Hex(value.data) + "\n";
      }
    }
  }
  const std::string tmp = path_ + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace usermode
