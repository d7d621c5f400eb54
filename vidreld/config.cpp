/*
 * Builds a HostConfig from command-line arguments and config-file lines. ParseArguments walks argv
 * in order, passing --camera and --usb strings to ParseCameraDescription and ParseUsbDescription,
 * and --config paths to ParseConfigFile, which runs the same two parsers on each line and appends
 * to the same camera list. Both description parsers split their text with Fields, then fill in a
 * missing device id and friendly name before checking them. Once every argument is read,
 * ParseArguments fills empty cameras and directories with defaults and rejects duplicate device
 * ids. Each parser reports failure by returning false and setting the caller's error string.
 */
#include "vidreld/config.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <set>

#include "ks/protocol.h"
#include "ks/transport.h"
#include "vidreld/usb/usb_context.h"

namespace vidreld {
namespace {

// Succeeds only if from_chars accepts the text and consumes all of it, so "12x", "", " 12" and
// "+12" fail, as does a value out of range for T.
template <typename T>
bool Number(const std::string& text, T& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && p == end;
}

// Splits "a=1, name=\"x y\"" into key/value pairs.
bool Fields(const std::string& description, std::vector<std::pair<std::string, std::string>>& out,
            std::string& error) {
  size_t i = 0;
  // Spaces, tabs and commas all separate fields, so "a=1 b=2" and "a=1,,b=2" give the same pairs.
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  while (i < description.size()) {
    while (i < description.size() && blank(description[i])) ++i;
    if (i >= description.size()) break;
    // The key is everything up to the next '=', blanks included, so "a b=1" yields the key "a b",
    // which callers then reject as unknown.
    const size_t eq = description.find('=', i);
    if (eq == std::string::npos) {
      error = "expected key=value at '" + description.substr(i) + "'";
      return false;
    }
    std::string key = description.substr(i, eq - i);
    std::string value;
    i = eq + 1;
    // A quoted value runs to the next quote with no escapes, so it may hold blanks and commas;
    // scanning resumes right after the closing quote.
    if (i < description.size() && description[i] == '"') {
      const size_t close = description.find('"', i + 1);
      if (close == std::string::npos) {
        error = "unterminated quote in '" + description + "'";
        return false;
      }
      value = description.substr(i + 1, close - i - 1);
      i = close + 1;
    } else {
      while (i < description.size() && !blank(description[i])) value += description[i++];
    }
    out.emplace_back(std::move(key), std::move(value));
  }
  return true;
}

// Checks only that device ids are unique across the final list, which includes cameras from
// arguments, config files and defaults alike.
bool Validate(std::vector<CameraConfig>& cameras, std::string& error) {
  std::set<std::string> ids;
  for (const CameraConfig& c : cameras) {
    if (!ids.insert(c.deviceId).second) {
      error = "device id '" + c.deviceId + "' is used twice";
      return false;
    }
  }
  return true;
}

}  // namespace

const char* Usage() {
  return "usage: vidreld [--camera CAMERA]... [--usb USBCAMERA]... [--config FILE] [--runtime-dir "
         "DIR]\n"
         "               [--state-dir DIR] [--driver-image VIDREL.SYS] [--help]\n"
         "  CAMERA: model=N[,id=ID][,name=\"Friendly name\"][,os=MAJOR][,interval=100NS]"
         "[,fault=FAULT]...\n"
         "  FAULT (simulated faults for testing): fail-request:N[:STATUS], unplug-at-request:N,\n"
         "    silent, garbage-id, refuse-alternate:S; counted from the camera's first request\n"
         "  USBCAMERA: VID:PID[,id=ID][,name=\"Friendly name\"][,os=MAJOR] (ids in hexadecimal)\n"
         "  With no camera given, a colour Bayer camera (model 27) and the MJPG/UYVY camera\n"
         "  (model 14) are attached.\n"
         "  --driver-image serves every camera with the driver's Windows image instead of the\n"
         "  native build (for testing the image).\n";
}

std::vector<CameraConfig> DefaultCameras() {
  CameraConfig bayer;
  bayer.model = 27;
  bayer.deviceId = "sim-bayer";
  bayer.friendlyName = "Vidrel Bayer Camera";
  CameraConfig mjpg;
  mjpg.model = 14;
  mjpg.deviceId = "sim-mjpg";
  mjpg.friendlyName = "Vidrel MJPG Camera";
  return {bayer, mjpg};
}

bool ParseCameraDescription(const std::string& description, CameraConfig& out, std::string& error) {
  std::vector<std::pair<std::string, std::string>> fields;
  if (!Fields(description, fields, error)) return false;
  CameraConfig c;
  bool haveModel = false;
  for (auto& [key, value] : fields) {
    if (key == "model") {
      // from_chars accepts a leading '-', so the explicit range check is what rejects "-1" as well
      // as "28".
      if (!Number(value, c.model) || c.model < 0 || c.model > 27) {
        error = "model must be 0 to 27, not '" + value + "'";
        return false;
      }
      haveModel = true;
    } else if (key == "id") {
      c.deviceId = value;
    } else if (key == "name") {
      c.friendlyName = value;
    } else if (key == "os") {
      if (!Number(value, c.osMajorVersion)) {
        error = "os must be a major version number, not '" + value + "'";
        return false;
      }
    } else if (key == "interval") {
      if (!Number(value, c.frameInterval) || c.frameInterval < 0) {
        error = "interval must be a frame time in 100-ns units, not '" + value + "'";
        return false;
      }
    } else if (key == "fault") {
      Fault f;
      if (!ParseFault(value, f, error)) return false;
      c.faults.push_back(f);
    } else {
      error = "unknown camera key '" + key + "'";
      return false;
    }
  }
  if (!haveModel) {
    error = "camera '" + description + "' names no model";
    return false;
  }
  // Defaulting from the model means two cameras of the same model with no id both get, for model
  // 5, "sim-model5", and Validate then rejects the pair.
  if (c.deviceId.empty()) c.deviceId = "sim-model" + std::to_string(c.model);
  if (!ks::ValidDeviceId(c.deviceId)) {
    error = "device id '" + c.deviceId + "' must be 1 to 64 of A-Z a-z 0-9 . _ - (alphanumeric first)";
    return false;
  }
  if (c.friendlyName.empty()) c.friendlyName = "Vidrel Camera (model " + std::to_string(c.model) + ")";
  // The limit counts bytes of the stored name, including a default name.
  if (c.friendlyName.size() > 256) {
    error = "friendly name is longer than 256 bytes";
    return false;
  }
  // The output is written only after every check passes, so a failed parse leaves the caller's
  // CameraConfig unchanged.
  out = c;
  return true;
}

bool ParseUsbDescription(const std::string& description, CameraConfig& out, std::string& error) {
  // VID:PID is the text before the first blank or comma. For "046d:0825,name=\"Cam\"" the ids are
  // "046d:0825" and Fields receives ",name=\"Cam\"", skipping its leading comma.
  const size_t end = description.find_first_of(" \t,");
  const std::string ids = description.substr(0, end);
  usb::UsbId id;
  if (!usb::ParseUsbId(ids, id)) {
    error = "a USB camera is named by VID:PID in hexadecimal, not '" + ids + "'";
    return false;
  }
  std::vector<std::pair<std::string, std::string>> fields;
  if (end != std::string::npos && !Fields(description.substr(end), fields, error)) return false;
  CameraConfig c;
  c.source = CameraConfig::Source::kUsb;
  c.usbVendor = id.vendor;
  c.usbProduct = id.product;
  // USB cameras get model -1, outside the 0 to 27 range that simulated cameras must use.
  c.model = -1;
  for (auto& [key, value] : fields) {
    if (key == "id") {
      c.deviceId = value;
    } else if (key == "name") {
      c.friendlyName = value;
    } else if (key == "os") {
      if (!Number(value, c.osMajorVersion)) {
        error = "os must be a major version number, not '" + value + "'";
        return false;
      }
    } else {
      error = "unknown USB camera key '" + key + "'";
      return false;
    }
  }
  char hex[16];
  snprintf(hex, sizeof(hex), "%04x-%04x", id.vendor, id.product);
  // For vendor 0x046d and product 0x0825 the default id is "usb-046d-0825".
  if (c.deviceId.empty()) c.deviceId = std::string("usb-") + hex;
  if (!ks::ValidDeviceId(c.deviceId)) {
    error = "device id '" + c.deviceId + "' must be 1 to 64 of A-Z a-z 0-9 . _ - (alphanumeric first)";
    return false;
  }
  if (c.friendlyName.empty()) c.friendlyName = "USB Camera " + usb::FormatUsbId(id);
  if (c.friendlyName.size() > 256) {
    error = "friendly name is longer than 256 bytes";
    return false;
  }
  out = c;
  return true;
}

bool ParseConfigFile(const std::string& path, HostConfig& config, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read config file '" + path + "'";
    return false;
  }
  std::string line;
  // Line numbers count every line, blank and comment lines included, so the "path:N: " prefix
  // matches the file as written.
  for (int number = 1; std::getline(in, line); ++number) {
    // A '#' starts a comment anywhere on the line, even inside quotes, so a quoted name in a file
    // cannot contain '#'.
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) continue;
    const size_t end = line.find_first_of(" \t", start);
    const std::string word = line.substr(start, end - start);
    // The rest of the line is trimmed at both ends, including a trailing '\r' from CRLF files; an
    // all-blank rest becomes empty, because erasing from position npos + 1, which is 0, clears the
    // string.
    std::string rest = end == std::string::npos ? "" : line.substr(end + 1);
    rest.erase(0, rest.find_first_not_of(" \t"));
    rest.erase(rest.find_last_not_of(" \t\r") + 1);
    const std::string where = path + ":" + std::to_string(number) + ": ";
    if (word == "camera") {
      CameraConfig c;
      if (!ParseCameraDescription(rest, c, error)) {
        error = where + error;
        return false;
      }
      config.cameras.push_back(c);
    } else if (word == "usb") {
      CameraConfig c;
      if (!ParseUsbDescription(rest, c, error)) {
        error = where + error;
        return false;
      }
      config.cameras.push_back(c);
    } else if (word == "runtime-dir") {
      // Directory entries overwrite any earlier setting from the file or the command line, while
      // camera entries accumulate.
      config.runtimeDir = rest;
    } else if (word == "state-dir") {
      config.stateDir = rest;
    } else if (word == "driver-image") {
      config.driverImage = rest;
    } else {
      error = where + "unknown entry '" + word + "'";
      return false;
    }
  }
  return true;
}

bool ParseArguments(int argc, char** argv, HostConfig& config, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Consumes the next argument by advancing i, so the loop does not read it again as an option;
    // a flag given last fails with "needs a value".
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      // Returns at once, skipping later arguments, the defaults and validation.
      config.help = true;
      return true;
    } else if (arg == "--camera") {
      CameraConfig c;
      if (!value(v) || !ParseCameraDescription(v, c, error)) return false;
      config.cameras.push_back(c);
    } else if (arg == "--usb") {
      CameraConfig c;
      if (!value(v) || !ParseUsbDescription(v, c, error)) return false;
      config.cameras.push_back(c);
    } else if (arg == "--config") {
      // A file is read at its position among the arguments, so in "--config f --runtime-dir d" the
      // directory d overrides one set in f. A bad file line stops all parsing.
      if (!value(v) || !ParseConfigFile(v, config, error)) return false;
    } else if (arg == "--runtime-dir") {
      if (!value(config.runtimeDir)) return false;
    } else if (arg == "--state-dir") {
      if (!value(config.stateDir)) return false;
    } else if (arg == "--driver-image") {
      if (!value(config.driverImage)) return false;
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  // Defaults apply only when neither arguments nor files named any camera, and only after all
  // input, so directories set anywhere are kept.
  if (config.cameras.empty()) config.cameras = DefaultCameras();
  if (config.runtimeDir.empty()) config.runtimeDir = ks::DefaultRuntimeDir();
  if (config.stateDir.empty()) config.stateDir = ks::DefaultStateDir();
  return Validate(config.cameras, error);
}

}  // namespace vidreld
