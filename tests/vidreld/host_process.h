// vidreld in a child process on private runtime and state folders, for cross-process tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ks/client.h"

namespace testing_support {

class HostProcess {
 public:
  // `cameras`: camera descriptions as the command line takes them; the ids name the sockets waited for.
  struct Options {
    bool launch = true;       // false: the caller calls start(), e.g. after preparing stateDir
    bool captureLog = false;  // the host's stderr goes to log() instead of the test's
    std::string stateSubdir = "state";  // under the private base folder; may name missing parents
    // The runtime folder under the base folder: "vidrel" makes the base folder the
    // XDG_RUNTIME_DIR of clients that find the host by its default folder.
    std::string runtimeSubdir = "run";
    int umask = -1;                     // the host's umask, when set
    int fileLimit = 0;                  // the host's descriptor limit (soft and hard), when set
    std::vector<std::string> arguments;  // more of the command line (a USB camera's --usb)
  };

  explicit HostProcess(std::vector<std::string> cameras, std::vector<std::string> ids)
      : HostProcess(std::move(cameras), std::move(ids), Options{}) {}
  HostProcess(std::vector<std::string> cameras, std::vector<std::string> ids, Options options)
      : ids_(std::move(ids)), captureLog_(options.captureLog), options_(options) {
    char base[] = "/tmp/vidrel-test-XXXXXX";
    base_ = mkdtemp(base);
    runtimeDir = base_ + "/" + options.runtimeSubdir;
    stateDir = base_ + "/" + options.stateSubdir;
    args_ = {VIDRELD_PATH, "--runtime-dir", runtimeDir, "--state-dir", stateDir};
    for (auto& c : cameras) {
      args_.push_back("--camera");
      args_.push_back(c);
    }
    args_.insert(args_.end(), options.arguments.begin(), options.arguments.end());
    if (options.launch) launch(args_);
  }

  // Starts the host again on the same folders (after terminate(), or a first time).
  void start() {
    if (pid_ <= 0) launch(args_);
  }

  // What the host wrote to stderr so far, with captureLog.
  std::string log() const {
    std::string text;
    if (FILE* f = fopen((base_ + "/vidreld.log").c_str(), "r")) {
      char buffer[512];
      size_t n;
      while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
      fclose(f);
    }
    return text;
  }
  ~HostProcess() {
    if (pid_ > 0) terminate();
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }

  // Waits until every camera socket answers; false if the host died or never got there.
  bool ready() {
    for (int i = 0; i < 400; ++i) {
      if (!alive()) return false;
      size_t up = 0;
      for (auto& id : ids_)
        if (ks::Connect(ks::CameraSocketPath(runtimeDir, id))) ++up;
      if (up == ids_.size() && ks::Connect(runtimeDir + "/" + ks::kControlSocket)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  bool alive() {
    if (pid_ <= 0) return false;
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitStatus_ = status;
      return false;
    }
    return true;
  }

  // Sends `signal` and waits at most `ms` for the host to end; false (and SIGKILL) when it
  // hangs on.
  bool terminateWithin(int ms, int signal = SIGTERM) {
    if (pid_ <= 0) return true;
    kill(pid_, signal);
    for (int waited = 0; waited < ms; waited += 10) {
      if (waitpid(pid_, &exitStatus_, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    terminate(SIGKILL);
    return false;
  }

  // SIGTERM and wait; the wait status.
  int terminate(int signal = SIGTERM) {
    if (pid_ > 0) {
      kill(pid_, signal);
      waitpid(pid_, &exitStatus_, 0);
      pid_ = -1;
    }
    return exitStatus_;
  }

  pid_t pid() const { return pid_; }
  std::string socket(const std::string& id) const { return ks::CameraSocketPath(runtimeDir, id); }

  std::string runtimeDir;
  std::string stateDir;
  const std::string& baseDir() const { return base_; }

 private:
  void launch(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string logPath = base_ + "/vidreld.log";
    pid_ = fork();
    if (pid_ == 0) {
      if (options_.umask >= 0) ::umask(static_cast<mode_t>(options_.umask));
      if (options_.fileLimit > 0) {
        const rlimit limit{static_cast<rlim_t>(options_.fileLimit),
                           static_cast<rlim_t>(options_.fileLimit)};
        setrlimit(RLIMIT_NOFILE, &limit);
      }
      if (captureLog_) {
        const int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) dup2(fd, 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  std::vector<std::string> ids_;
  std::vector<std::string> args_;
  bool captureLog_ = false;
  Options options_;
  std::string base_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

// Negotiates the pin's first data range, opens the pin, gives it `buffers` buffers of the
// picture size, queues them and runs. Returns the picture size.
inline uint32_t StartStreaming(ks::Device& device, uint32_t buffers = 3) {
  std::vector<std::vector<uint8_t>> ranges;
  EXPECT_EQ(device.dataRanges(0, ranges), STATUS_SUCCESS);
  if (ranges.empty()) return 0;
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  EXPECT_EQ(device.dataIntersection(0, ranges[0].data(), static_cast<uint32_t>(ranges[0].size()),
                                    &format, sizeof(format), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof(format));
  EXPECT_EQ(device.openPin(0, &format, returned), STATUS_SUCCESS);
  const uint32_t size = format.VideoInfoHeader.bmiHeader.biSizeImage;
  for (uint32_t i = 0; i < buffers; ++i) {
    EXPECT_EQ(device.addBuffer(0, i, size), STATUS_SUCCESS);
    EXPECT_EQ(device.queueBuffer(0, i), STATUS_SUCCESS);
  }
  EXPECT_EQ(device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  return size;
}

#ifdef VIDRELCTL_PATH
struct Ran {
  int status = -1;
  std::string out;
};

// vidrelctl with `args` against the host's runtime folder; stdout and stderr together.
inline Ran Vidrelctl(const HostProcess& host, const std::string& args) {
  const std::string command =
      std::string(VIDRELCTL_PATH) + " --runtime-dir " + host.runtimeDir + " " + args + " 2>&1";
  Ran r;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), p) != nullptr) r.out += buffer;
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}
#endif

}  // namespace testing_support
