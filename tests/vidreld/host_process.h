// vidreld in a child process on private runtime and state folders, for cross-process tests.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ks/client.h"

namespace testing_support {

class HostProcess {
 public:
  // `cameras`: camera descriptions as the command line takes them; the ids name the sockets waited for.
  explicit HostProcess(std::vector<std::string> cameras, std::vector<std::string> ids) : ids_(std::move(ids)) {
    char base[] = "/tmp/vidrel-test-XXXXXX";
    base_ = mkdtemp(base);
    runtimeDir = base_ + "/run";
    stateDir = base_ + "/state";
    std::vector<std::string> args = {VIDRELD_PATH, "--runtime-dir", runtimeDir, "--state-dir", stateDir};
    for (auto& c : cameras) {
      args.push_back("--camera");
      args.push_back(c);
    }
    launch(args);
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

 private:
  void launch(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
  }

  std::vector<std::string> ids_;
  std::string base_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

}  // namespace testing_support
