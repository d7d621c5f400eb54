// A private PipeWire session for tests and benchmarks: its own D-Bus, pipewire and wireplumber
// in a given runtime folder (which becomes this process's XDG_RUNTIME_DIR), and vidrel-pipewire
// publishing the cameras of the vidreld that serves that folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A program of the session, its output into a log file.
class Child {
 public:
  Child(std::vector<std::string> args, std::string logPath)
      : args_(std::move(args)), logPath_(std::move(logPath)) {
    start();
  }
  ~Child() { stop(SIGKILL); }
  void start() {
    std::vector<char*> argv;
    for (auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int fd = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) dup2(fd, 1), dup2(fd, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
  }
  // Sends `signal` and waits (at most 10 s, then SIGKILL); the wait status.
  int stop(int signal = SIGTERM) {
    if (pid_ <= 0) return status_;
    kill(pid_, signal);
    for (int waited = 0; waited < 10000; waited += 10) {
      if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        pid_ = -1;
        return status_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
    return status_;
  }
  pid_t pid() const { return pid_; }
  std::string log() const {
    std::ifstream in(logPath_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::vector<std::string> args_;
  std::string logPath_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// What a shell command prints (stdout and stderr).
inline std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p) != nullptr) out += buffer;
    pclose(p);
  }
  return out;
}

template <typename Condition>
inline bool WaitFor(int ms, Condition condition) {
  for (int waited = 0; waited < ms; waited += 50) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return condition();
}

// The PipeWire id of the node named `name`, or -1.
inline int NodeId(const std::string& name) {
  std::istringstream lines(Output("pw-cli ls Node"));
  std::string line;
  int id = -1;
  while (std::getline(lines, line)) {
    if (line.rfind("\tid ", 0) == 0) id = std::stoi(line.substr(4));
    if (line.find("node.name = \"" + name + "\"") != std::string::npos) return id;
  }
  return -1;
}

class PipeWireSession {
 public:
  PipeWireSession(const std::string& runtimeDir, const std::string& bridgePath) {
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    // WirePlumber keeps what it learns (stream targets, defaults) in the user's state folder:
    // a private one, so sessions running side by side and the user's own stay apart.
    setenv("XDG_STATE_HOME", (runtimeDir + "/xdg-state").c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtimeDir + "/bus").c_str(), 1);
    bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork",
                                 "--address=unix:path=" + runtimeDir + "/bus"},
        runtimeDir + "/dbus.log");
    struct stat st;
    if (!WaitFor(5000, [&] { return stat((runtimeDir + "/bus").c_str(), &st) == 0; })) return;
    pipewire_ =
        std::make_unique<Child>(std::vector<std::string>{"pipewire"}, runtimeDir + "/pipewire.log");
    if (!WaitFor(5000, [&] { return stat((runtimeDir + "/pipewire-0").c_str(), &st) == 0; }))
      return;
    wireplumber_ = std::make_unique<Child>(std::vector<std::string>{"wireplumber"},
                                           runtimeDir + "/wireplumber.log");
    bridge_ =
        std::make_unique<Child>(std::vector<std::string>{bridgePath}, runtimeDir + "/bridge.log");
  }
  // The bridge first, so it leaves while the daemon still answers.
  ~PipeWireSession() {
    bridge_.reset();
    wireplumber_.reset();
    pipewire_.reset();
    bus_.reset();
  }

  // Waits until every node of `names` is published.
  bool ready(const std::vector<std::string>& names, int ms = 10000) {
    return bridge_ && WaitFor(ms, [&] {
             for (const std::string& name : names)
               if (NodeId(name) < 0) return false;
             return true;
           });
  }
  std::string log() const {
    return (pipewire_ ? pipewire_->log() : "no pipewire\n") + (bridge_ ? bridge_->log() : "");
  }
  Child& bridge() { return *bridge_; }
  pid_t daemonPid() const { return pipewire_ ? pipewire_->pid() : -1; }

 private:
  std::unique_ptr<Child> bus_, pipewire_, wireplumber_, bridge_;
};

}  // namespace testing_support
