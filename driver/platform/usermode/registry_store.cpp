#include "driver/platform/usermode/registry_store.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace usermode {

namespace {

constexpr uint32_t kRegDword = 4;
// A device key holds a few dozen values; anything far larger is not one of ours.
constexpr off_t kMaxFileSize = 1 << 20;

std::string Hex(const std::vector<uint8_t>& data) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < data.size(); ++i) {
    snprintf(buf, sizeof(buf), i ? ",%02x" : "%02x", data[i]);
    out += buf;
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Exactly the digits of `text`, at least one and at most eight; no sign, blank or prefix.
bool ParseHexNumber(const std::string& text, uint32_t* out) {
  if (text.empty() || text.size() > 8) return false;
  uint32_t v = 0;
  for (char c : text) {
    const int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// "01,02,ff": two digits per byte; an empty text is no bytes.
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>* out) {
  if (text.empty()) return true;
  if (text.size() % 3 != 2) return false;
  for (size_t i = 0; i < text.size(); i += 3) {
    const int hi = HexDigit(text[i]);
    const int lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0 || (i + 2 < text.size() && text[i + 2] != ',')) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool ParseValue(const std::string& text, RegistryValue* value) {
  if (text.rfind("dword:", 0) == 0) {
    uint32_t v = 0;
    if (text.size() != 14 || !ParseHexNumber(text.substr(6), &v)) return false;
    value->type = kRegDword;
    for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return true;
  }
  if (text.rfind("hex(", 0) == 0) {
    const size_t close = text.find("):");
    return close != std::string::npos && ParseHexNumber(text.substr(4, close - 4), &value->type) &&
           ParseHexBytes(text.substr(close + 2), &value->data);
  }
  return false;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads a whole regular file of at most kMaxFileSize bytes. False with `problem` set when the
// path holds something else; false with `problem` empty when there is no file.
bool ReadKeyFile(const std::string& path, std::string* text, std::string* problem) {
  // Never blocks on a FIFO or a device and never follows a link: only a regular file is a key
  // file.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno != ENOENT) *problem = std::string("cannot be read: ") + strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0;
  if (!ok) {
    *problem = std::string("cannot be read: ") + strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    *problem = "is not a regular file";
    ok = false;
  } else if (st.st_size > kMaxFileSize) {
    *problem = "is too large to be a key file (" + std::to_string(st.st_size) + " bytes)";
    ok = false;
  }
  char buf[4096];
  while (ok) {
    const ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = std::string("cannot be read: ") + strerror(errno);
      ok = false;
    }
    if (n <= 0) break;
    text->append(buf, static_cast<size_t>(n));
    if (text->size() > static_cast<size_t>(kMaxFileSize)) {
      *problem = "is too large to be a key file";
      ok = false;
    }
  }
  close(fd);
  if (ok && text->find('\0') != std::string::npos) {
    *problem = "holds binary data, not a key file";
    ok = false;
  }
  return ok;
}

bool SyncFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : path.substr(0, slash);
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool RegistryStore::NoCase::operator()(const std::string& a, const std::string& b) const {
  return strcasecmp(a.c_str(), b.c_str()) < 0;
}

RegistryStore::RegistryStore(std::string path) : path_(std::move(path)) {
  load();
}

RegistryStore::~RegistryStore() {
  // A holder that never let go still gets its changes written.
  if (dirty_) save();
}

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
  if (holds_ != 0) {
    dirty_ = true;
    return true;
  }
  return save();
}

bool RegistryStore::hasKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  return keys_.count(key) != 0;
}

void RegistryStore::createKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (keys_.count(key) != 0) return;
  keys_[key];
  if (holds_ != 0) {
    dirty_ = true;
  } else {
    save();
  }
}

void RegistryStore::hold() {
  std::lock_guard lock(mutex_);
  ++holds_;
}

bool RegistryStore::release() {
  std::lock_guard lock(mutex_);
  if (holds_ == 0 || --holds_ != 0 || !dirty_) return true;
  dirty_ = false;
  return save();
}

// File format, one value per line under its key:
//   [Settings]
//   Brightness=dword:00000010
//   Blob=hex(3):01,02,03
// Lines that do not parse are skipped, so a damaged file loses only what is damaged. A last
// line without its newline was cut short and is skipped too: a cut binary value would
// otherwise read as a shorter one.
void RegistryStore::load() {
  if (path_.empty()) return;
  std::string text;
  if (!ReadKeyFile(path_, &text, &loadProblem_)) return;

  size_t skipped = 0, firstSkipped = 0, lineNumber = 0;
  bool cut = false;
  std::string key;
  bool inKey = false;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) {
      cut = true;
      break;
    }
    std::string line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    bool ok = false;
    if (line.front() == '[') {
      // A broken key line must not hand its values to the key above it.
      inKey = line.size() > 2 && line.back() == ']';
      if (inKey) {
        key = line.substr(1, line.size() - 2);
        keys_[key];
      }
      ok = inKey;
    } else if (const size_t eq = line.find('='); inKey && eq != std::string::npos && eq != 0) {
      RegistryValue value;
      ok = ParseValue(line.substr(eq + 1), &value);
      if (ok) keys_[key][line.substr(0, eq)] = std::move(value);
    }
    if (!ok && skipped++ == 0) firstSkipped = lineNumber;
  }
  if (skipped != 0)
    loadProblem_ = std::to_string(skipped) + " damaged line(s) skipped, the first is line " +
                   std::to_string(firstSkipped);
  if (cut) {
    if (!loadProblem_.empty()) loadProblem_ += "; ";
    loadProblem_ += "ends in the middle of a line (truncated)";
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
  // Write, flush, rename over the old file, flush the folder so the rename itself survives a
  // power cut.
  // Something other than a key file at the key file's name (a link, a FIFO, a device) is left
  // alone: it was reported at load, and replacing it could be what a planted link wants.
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  // The temporary file is always a new one of ours: whatever lies at its name (a leftover, or
  // a link planted to make us write elsewhere) is removed, never followed.
  const std::string tmp = path_ + ".tmp";
  constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = open(tmp.c_str(), kCreate, 0600);
  if (fd < 0 && errno == EEXIST && unlink(tmp.c_str()) == 0) fd = open(tmp.c_str(), kCreate, 0600);
  if (fd < 0) return false;
  // The mode given to open() passes through the umask; a strict one (0777) would leave a file
  // that the next start cannot read, and the camera would lose its settings.
  const bool ok = fchmod(fd, 0600) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  close(fd);
  if (!ok || rename(tmp.c_str(), path_.c_str()) != 0) {
    unlink(tmp.c_str());
    return false;
  }
  SyncFolder(path_);
  return true;
}

}  // namespace usermode
