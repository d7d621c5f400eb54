// Sockets, descriptors and folders shared by vidreld and its clients.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ks {

// Owns a file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// One received datagram and the descriptors that came with it.
// The storage is sized to each datagram as it arrives, and an idle connection keeps only a
// small one: a large message does not pin its buffer for the life of the connection.
struct Datagram {
  std::vector<uint8_t> storage;
  size_t size = 0;
  std::span<const uint8_t> bytes() const { return {storage.data(), size}; }
  std::vector<UniqueFd> fds;
  bool truncated = false;     // longer than a message may be
  bool fdsTruncated = false;  // it carried more descriptors than one message can bring in
};

// Sends one message, with an optional descriptor. False when the peer is gone, or, with
// `dontWait`, when the peer's queue is full.
bool SendDatagram(int fd, const std::vector<uint8_t>& message, int passFd = -1,
                  bool dontWait = false);
// Receives one datagram. Returns 1, 0 at end of stream, -1 on error. timeoutMs < 0 waits;
// timeoutMs == 0 returns -1 with errno EAGAIN when nothing is there.
// On timeout returns -1 with errno ETIMEDOUT.
int ReceiveDatagram(int fd, Datagram& out, int timeoutMs = -1);
// Descriptors one message may bring in (the kernel's own limit); more are refused.
constexpr size_t kMaxPassedFds = 253;

// A seqpacket connection to `path`; invalid on failure (errno set).
UniqueFd Connect(const std::string& path);
// True when the process at the other end runs under our own user id.
bool PeerIsSameUser(int fd);

// $XDG_RUNTIME_DIR/vidrel, else /tmp/vidrel-$UID.
std::string DefaultRuntimeDir();
// $XDG_STATE_HOME/vidrel, else ~/.local/state/vidrel.
std::string DefaultStateDir();
// Creates `dir` (and missing parents for the state folder) as a 0700 folder of ours; refuses a
// symbolic link or a folder of another user. Returns an error message, empty on success.
std::string PreparePrivateDir(const std::string& dir, bool makeParents);

constexpr const char* kControlSocket = "control.sock";
constexpr const char* kSocketSuffix = ".sock";
std::string CameraSocketPath(const std::string& runtimeDir, const std::string& deviceId);

}  // namespace ks
