/*
 * Carries the traffic between vidreld and its clients over Unix seqpacket sockets. SendDatagram
 * writes one whole message, optionally passing one descriptor as SCM_RIGHTS. ReceiveDatagram first
 * peeks at the next datagram's length to size a reusable Datagram buffer, then takes the datagram
 * and every descriptor it brought. Connect and PeerIsSameUser open a connection and check who is
 * at the other end. The folder helpers pick runtime and state folders from the environment and
 * create them as 0700 folders of the effective user, and CameraSocketPath places each camera's
 * socket in the runtime folder.
 */
#include "ks/transport.h"

#include <errno.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ks/protocol.h"

namespace ks {

// Closes the descriptor held, if any, before taking the new one; the default of -1 just leaves it
// empty.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

bool SendDatagram(int fd, const std::vector<uint8_t>& message, int passFd, bool dontWait) {
  // sendmsg takes a non-const buffer pointer but only reads from it, hence the cast.
  iovec iov{const_cast<uint8_t*>(message.data()), message.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Sized for exactly one descriptor; it is attached only when passFd is not negative, otherwise
  // msg_control stays null.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (passFd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(c), &passFd, sizeof(int));
  }
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure instead of a SIGPIPE; with dontWait
    // a full queue fails with EAGAIN rather than blocking.
    const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
    // Success only when every byte went out; a short count is reported as failure.
    if (n >= 0) return static_cast<size_t>(n) == message.size();
    if (errno != EINTR) return false;
  }
}

int ReceiveDatagram(int fd, Datagram& out, int timeoutMs) {
  constexpr size_t kKeptStorage = 64 * 1024;  // what an idle connection holds on to
  constexpr size_t kLargest = kHeaderSize + kMaxPayload + 1;
  // Reset first so that every failure path leaves an empty result; clearing fds closes any
  // descriptors from the previous datagram that the caller did not release.
  out.size = 0;
  out.fds.clear();
  out.truncated = false;
  out.fdsTruncated = false;
  // poll is restarted on EINTR with the full timeout again.
  if (timeoutMs > 0) {
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
  }
  // With a zero timeout the peek fails with EAGAIN when nothing is queued; with a negative one it
  // blocks until a datagram or end of stream.
  const int wait = timeoutMs == 0 ? MSG_DONTWAIT : 0;
  // The datagram's length first, so that the storage fits it; one longer than any message is
  // still taken in full (and reported) so that nothing of it is left queued.
  ssize_t length;
  do length = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | wait);
  while (length < 0 && errno == EINTR);
  if (length < 0) return -1;
  // A 0-byte datagram still gets 1 byte of storage; one longer than kLargest gets kLargest, and
  // the kernel cuts the rest and flags MSG_TRUNC.
  const size_t want = std::min<size_t>(std::max<size_t>(static_cast<size_t>(length), 1), kLargest);
  if (out.storage.size() < want) {
    out.storage.resize(want);
  } else if (out.storage.size() > kKeptStorage && want <= kKeptStorage) {
    out.storage.resize(kKeptStorage);
    out.storage.shrink_to_fit();
  }
  iovec iov{out.storage.data(), out.storage.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  // Room for every descriptor the kernel lets one message carry, so that none is left behind
  // unclosed; a message with more than one is refused by the caller.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassedFds)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof(control);
  ssize_t n;
  // Does not block, because the peek already found a datagram queued; MSG_CMSG_CLOEXEC marks each
  // received descriptor close-on-exec.
  do n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  if (n < 0) return -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    // The number of descriptors is the control message's payload length (cmsg_len minus the bare
    // header length) in ints.
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      // Each descriptor goes into a UniqueFd at once, so any the caller does not keep is closed
      // with the Datagram.
      out.fds.emplace_back(passed);
    }
  }
  // Zero bytes with no descriptors is how a seqpacket socket reports the peer's end of stream; an
  // empty datagram that carries descriptors still counts as a message.
  if (n == 0 && out.fds.empty()) return 0;
  // Truncated when the kernel cut the datagram at the buffer, or when it reaches the one spare
  // byte beyond the largest message.
  out.truncated = (msg.msg_flags & MSG_TRUNC) != 0 || static_cast<size_t>(n) > kHeaderSize + kMaxPayload;
  out.fdsTruncated = (msg.msg_flags & MSG_CTRUNC) != 0;
  out.size = static_cast<size_t>(n);
  return 1;
}

UniqueFd Connect(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path needs room for the terminating zero, which the copy below includes.
  if (path.size() >= sizeof(addr.sun_path)) {
    errno = ENAMETOOLONG;
    return {};
  }
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // On a failed connect the socket is closed as the UniqueFd goes out of scope.
  UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
  return fd;
}

bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof(cred);
  // Any failure, or an answer shorter than ucred, counts as a different user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  return length == sizeof(cred) && cred.uid == ::geteuid();
}

std::string DefaultRuntimeDir() {
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  // Only an absolute value is used; a relative or empty one falls back to a /tmp folder named with
  // the effective uid.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/vidrel";
  return "/tmp/vidrel-" + std::to_string(::geteuid());
}

std::string DefaultStateDir() {
  const char* xdg = getenv("XDG_STATE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/vidrel";
  const char* home = getenv("HOME");
  std::string base;
  // HOME first, then the password entry; if neither gives a folder, base stays empty and the
  // result is /.local/state/vidrel.
  if (home != nullptr && home[0] == '/') {
    base = home;
  } else if (passwd* pw = getpwuid(::geteuid()); pw != nullptr && pw->pw_dir != nullptr) {
    base = pw->pw_dir;
  }
  return base + "/.local/state/vidrel";
}

namespace {

// Creates `dir` as 0700 whatever the umask (a strict one would leave it 000 and unusable);
// an existing one is left as it is.
std::string MakePrivateFolder(const std::string& dir) {
  // mkdir applies the umask, hence the chmod on a folder this call created; EEXIST counts as
  // success whatever the entry is, and the caller inspects the final folder afterwards.
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno == EEXIST) return {};
    return "cannot create '" + dir + "': " + strerror(errno);
  }
  if (::chmod(dir.c_str(), 0700) != 0)
    return "cannot make '" + dir + "' private: " + strerror(errno);
  return {};
}

}  // namespace

std::string PreparePrivateDir(const std::string& dir, bool makeParents) {
  if (dir.empty() || dir[0] != '/') return "folder '" + dir + "' is not an absolute path";
  if (makeParents) {
    // Missing parents are made 0700 as well; existing ones are left as they are.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
      const std::string parent = dir.substr(0, at);
      if (std::string e = MakePrivateFolder(parent); !e.empty()) return e;
    }
  }
  if (std::string e = MakePrivateFolder(dir); !e.empty()) return e;
  struct stat st{};
  // lstat, so a symbolic link at the path shows up as not a folder instead of being followed.
  if (::lstat(dir.c_str(), &st) != 0) return "cannot inspect '" + dir + "': " + strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "'" + dir + "' is not a folder";
  if (st.st_uid != ::geteuid()) return "'" + dir + "' belongs to another user";
  // Only the permission bits are compared; a folder of ours with any other bits is set to exactly
  // 0700.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0)
    return "cannot make '" + dir + "' private: " + strerror(errno);
  return {};
}

std::string CameraSocketPath(const std::string& runtimeDir, const std::string& deviceId) {
  // For example, runtime folder "/run/x/vidrel" and id "cam0" give "/run/x/vidrel/cam0.sock".
  return runtimeDir + "/" + deviceId + kSocketSuffix;
}

}  // namespace ks
