/*
 * Finds and opens cameras served from a runtime folder and, when opening fails, says why in words.
 * OpenCamera takes the socket path from the id, or from the first listed camera, and tries
 * ks::Device::open. Only after a failure does it use HostRuns and ks::ListCameras to tell apart a
 * host that is not running, a failed connection and an unknown id. SocketIds lists ids from socket
 * file names alone.
 */
#include "ksmedia/cameras.h"

#include <dirent.h>

namespace ksmedia {

bool HostRuns(const std::string& runtimeDir) {
  // Either answer is enough: a host whose control socket does not open may still be serving
  // cameras.
  return ks::Control::open(runtimeDir) != nullptr || !ks::ListCameras(runtimeDir).empty();
}

std::unique_ptr<ks::Device> OpenCamera(const std::string& runtimeDir, const std::string& id,
                                       std::string& why) {
  if (!id.empty() && !ks::ValidDeviceId(id)) {
    why = "'" + id + "' is not a device id (1 to 64 of A-Z a-z 0-9 . _ -)";
    return nullptr;
  }
  std::string path;
  if (id.empty()) {
    const auto cameras = ks::ListCameras(runtimeDir);
    if (!cameras.empty()) path = cameras.front().socketPath;
  } else {
    path = ks::CameraSocketPath(runtimeDir, id);
  }
  // This starting value is what remains when no path is found, so that case reads as a missing
  // camera below.
  NTSTATUS status = STATUS_NO_SUCH_DEVICE;
  std::unique_ptr<ks::Device> device;
  if (!path.empty()) device = ks::Device::open(path, &status);
  if (device) return device;
  // The host check runs only after a failed open, so opening a working camera costs no extra
  // connections.
  if (!HostRuns(runtimeDir)) {
    why = "vidreld is not running (nothing serves " + runtimeDir + ")";
  } else if (status != STATUS_NO_SUCH_DEVICE) {
    why = "cannot open it: " + ks::StatusName(status);
  } else {
    std::string names;
    // Lists the cameras afresh so the message can name the ones that exist.
    for (const auto& c : ks::ListCameras(runtimeDir))
      names += (names.empty() ? "" : ", ") + c.info.deviceId;
    why = id.empty() ? "vidreld serves no camera"
                     : "no such camera; vidreld serves " + (names.empty() ? "none" : names);
  }
  return nullptr;
}

std::vector<std::string> SocketIds(const std::string& runtimeDir) {
  std::vector<std::string> ids;
  DIR* dir = opendir(runtimeDir.c_str());
  if (dir == nullptr) return ids;
  const std::string suffix = ks::kSocketSuffix;
  while (const dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    // For example, "cam0.sock" yields "cam0", while ".sock" has no stem and is skipped, as is the
    // control socket.
    if (name.size() <= suffix.size() || name == ks::kControlSocket ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string id = name.substr(0, name.size() - suffix.size());
    if (ks::ValidDeviceId(id)) ids.push_back(id);
  }
  closedir(dir);
  return ids;
}

}  // namespace ksmedia
