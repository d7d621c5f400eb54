// Finding a camera by its device id, with the reason in words when it is not there.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ks/client.h"

namespace ksmedia {

// Whether a vidreld serves `runtimeDir`: its control socket answers, or a camera's does.
bool HostRuns(const std::string& runtimeDir);

// Opens camera `id` in `runtimeDir` (the first camera listed when `id` is empty). Null when it
// cannot, with `why` saying so as a user reads it: no host running, no such camera (and the
// ones there are), an id that cannot name a camera, or the status of the failed connection.
std::unique_ptr<ks::Device> OpenCamera(const std::string& runtimeDir, const std::string& id,
                                       std::string& why);

// The device ids whose sockets lie in `runtimeDir`, found without connecting to them (a socket
// left behind by a host that is gone is listed too).
std::vector<std::string> SocketIds(const std::string& runtimeDir);

}  // namespace ksmedia
