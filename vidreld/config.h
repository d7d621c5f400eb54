// What vidreld serves: the simulated cameras, the USB cameras it looks for by vendor and
// product id, and the folders, from the command line and an optional config file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vidreld/faults.h"

namespace vidreld {

struct CameraConfig {
  enum class Source { kSimulated, kUsb };
  Source source = Source::kSimulated;
  std::string deviceId;       // stable: names the socket and the settings file
  std::string friendlyName;
  int model = 27;             // simulated model 0..27; a USB camera's is detected
  uint16_t usbVendor = 0;     // a USB camera's ids
  uint16_t usbProduct = 0;
  uint32_t osMajorVersion = 10;
  int64_t frameInterval = -1;  // 100-ns units of the simulated camera; <0: its own default
  std::vector<Fault> faults;   // given to the camera when it is first attached
};

struct HostConfig {
  std::string runtimeDir;
  std::string stateDir;
  std::vector<CameraConfig> cameras;
  std::string driverImage;  // --driver-image: serve every camera with this vidrel.sys
  bool help = false;  // --help: print the usage and serve nothing
};

// One camera from "key=value" fields separated by commas or blanks; values may be quoted.
// Keys: model, id, name, os, interval, fault (repeatable). Missing id and name are derived from the model.
bool ParseCameraDescription(const std::string& description, CameraConfig& out, std::string& error);
// A USB camera: "VID:PID" (hexadecimal) and then the same fields but model and interval. Missing
// id and name are derived from the ids.
bool ParseUsbDescription(const std::string& description, CameraConfig& out, std::string& error);
// A config file: one camera description per line after the word "camera" (a USB camera's after
// the word "usb"); '#' starts a comment;
// "runtime-dir PATH" and "state-dir PATH" lines set the folders.
bool ParseConfigFile(const std::string& path, HostConfig& config, std::string& error);
// The command line. With no camera named, the default set. --help (or -h) sets `help` and
// stops there.
bool ParseArguments(int argc, char** argv, HostConfig& config, std::string& error);
std::vector<CameraConfig> DefaultCameras();
const char* Usage();

}  // namespace vidreld
