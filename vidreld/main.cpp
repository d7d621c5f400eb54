// vidreld: the device host. See host.h.
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>

#include "vidreld/host.h"

int main(int argc, char** argv) {
  vidreld::HostConfig config;
  std::string error;
  if (!vidreld::ParseArguments(argc, argv, config, error)) {
    fprintf(stderr, "vidreld: %s\n%s", error.c_str(), vidreld::Usage());
    return 2;
  }
  if (config.help) {
    fputs(vidreld::Usage(), stdout);
    return 0;
  }
  // Signals are taken by the main loop through a signalfd; every thread inherits the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Each client costs a descriptor: take what the system allows this process.
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }

  vidreld::Host host(config);
  if (std::string e = host.start(); !e.empty()) {
    fprintf(stderr, "vidreld: %s\n", e.c_str());
    return 1;
  }
  fprintf(stderr, "vidreld: serving %zu camera(s) in %s\n", config.cameras.size(),
          config.runtimeDir.c_str());
  host.run();
  return 0;
}
