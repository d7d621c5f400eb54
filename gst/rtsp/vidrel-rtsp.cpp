// vidrel-rtsp: serves one camera over RTSP with GStreamer's RTSP server, as H.264 (x264) or as
// the camera's own MJPG, so any RTSP client on another machine can watch it.
#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ks/protocol.h"

namespace {

const char kUsage[] =
    "usage: vidrel-rtsp [--device ID] [--port PORT] [--address ADDR] [--path /NAME]\n"
    "                   [--codec h264|mjpg] [--size WxH] [--fps N] [--bitrate KBITS]\n"
    "Serves a camera of vidreld at rtsp://ADDR:PORT/NAME (port 8554, path /camera, every\n"
    "address by default: anyone who reaches the port can watch). h264 encodes with x264 at\n"
    "BITRATE kbit/s (2000); mjpg sends the camera's own JPEG pictures as they come (cameras\n"
    "with an MJPG format only). Without --size and --fps the camera's first format at its\n"
    "default rate. The device is the first camera when not given ('vidrelctl list').\n";

// Usage errors exit with 2, a failure to listen with 1, and --help with 0.
int UsageError(const std::string& why) {
  fprintf(stderr, "vidrel-rtsp: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// The whole text must be a decimal number from min to max. errno catches numbers beyond long's
// range, end == text catches empty text, and *end catches trailing characters such as "30fps".
bool ParseInt(const char* text, int min, int max, int& out) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  out = static_cast<int>(v);
  return true;
}

// A path of letters, digits, '-', '_' and '/' that starts with '/'.
bool ValidPath(const std::string& path) {
  // Paths of 2 to 64 characters only, so "/" alone is refused. The path is a mount point on the
  // server.
  if (path.size() < 2 || path.size() > 64 || path[0] != '/') return false;
  for (const char c : path)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '/') return false;
  return true;
}

// An IPv4 or IPv6 address as text (the server binds it; a name is not resolved here).
bool ValidAddress(const std::string& address) {
  // Parsing the text, rather than resolving a name, means a host name is refused here instead of
  // failing later at bind time.
  GInetAddress* a = g_inet_address_new_from_string(address.c_str());
  if (a == nullptr) return false;
  g_object_unref(a);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string device, path = "/camera", address = "0.0.0.0", codec = "h264";
  int port = 8554, width = 0, height = 0, fps = 0, bitrate = 2000;
  // Every option takes a value. --help exits at once only if it comes before any error.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      fputs(kUsage, stdout);
      return 0;
    }
    // A last argument with no value reads "needs a value" when it is a known option, and "unknown
    // argument" otherwise.
    if (i + 1 >= argc) return UsageError(arg == "--device" || arg == "--port" || arg == "--path" ||
                                                 arg == "--codec" || arg == "--size" ||
                                                 arg == "--fps" || arg == "--address" ||
                                                 arg == "--bitrate"
                                             ? arg + " needs a value"
                                             : "unknown argument '" + arg + "'");
    const char* value = argv[++i];
    if (arg == "--device") {
      device = value;
      if (!ks::ValidDeviceId(device)) return UsageError("'" + device + "' is not a device id");
    } else if (arg == "--port") {
      if (!ParseInt(value, 1, 65535, port)) return UsageError("--port takes 1 to 65535");
    } else if (arg == "--address") {
      address = value;
      if (!ValidAddress(address)) return UsageError("--address takes an IP address");
    } else if (arg == "--path") {
      path = value;
      if (!ValidPath(path)) return UsageError("--path takes /NAME of letters, digits, - _ /");
    } else if (arg == "--codec") {
      codec = value;
      if (codec != "h264" && codec != "mjpg") return UsageError("--codec is h264 or mjpg");
    } else if (arg == "--size") {
      // Splits at the first 'x'. "640x480" gives 640 and 480, while "640x" and "x480" fail,
      // because an empty part is not a number.
      const char* x = strchr(value, 'x');
      if (x == nullptr || !ParseInt(std::string(value, x).c_str(), 1, 16384, width) ||
          !ParseInt(x + 1, 1, 16384, height))
        return UsageError("--size takes WIDTHxHEIGHT");
    } else if (arg == "--fps") {
      if (!ParseInt(value, 1, 1000, fps)) return UsageError("--fps takes 1 to 1000");
    } else if (arg == "--bitrate") {
      if (!ParseInt(value, 16, 100000, bitrate)) return UsageError("--bitrate takes 16 to 100000");
    } else {
      return UsageError("unknown argument '" + arg + "'");
    }
  }
  // gst_init runs after parsing, so GStreamer's own --gst options have already been refused above
  // as unknown arguments.
  gst_init(&argc, &argv);

  // Every value in the description was checked above: an id of [A-Za-z0-9._-], numbers.
  std::string shape;
  // Caps fields follow the media type. --size 640x480 --fps 30 gives
  // ",width=640,height=480,framerate=30/1", and with neither option vidrelsrc's negotiation picks.
  if (width != 0) shape += ",width=" + std::to_string(width) + ",height=" + std::to_string(height);
  if (fps != 0) shape += ",framerate=" + std::to_string(fps) + "/1";
  const std::string source =
      "vidrelsrc" + (device.empty() ? std::string() : " device=" + device);
  // The payloader must be named pay0 for the media factory to find it. The h264 branch converts to
  // I420 for x264 and uses dynamic payload type 96, while JPEG uses static type 26.
  const std::string launch =
      codec == "mjpg"
          ? "( " + source + " ! image/jpeg" + shape + " ! rtpjpegpay name=pay0 pt=26 )"
          : "( " + source + " ! video/x-raw" + shape +
                " ! videoconvert ! video/x-raw,format=I420 ! x264enc tune=zerolatency "
                "speed-preset=ultrafast key-int-max=30 bitrate=" +
                std::to_string(bitrate) + " ! rtph264pay name=pay0 pt=96 config-interval=1 )";

  // The loop is never quit; the server is served from the default main context once attached.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  GstRTSPServer* server = gst_rtsp_server_new();
  gst_rtsp_server_set_address(server, address.c_str());
  gst_rtsp_server_set_service(server, std::to_string(port).c_str());
  GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
  gst_rtsp_media_factory_set_launch(factory, launch.c_str());
  // One camera, one pipeline: every client watches the same stream.
  gst_rtsp_media_factory_set_shared(factory, TRUE);
  GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
  gst_rtsp_mount_points_add_factory(mounts, path.c_str(), factory);
  g_object_unref(mounts);
  // attach returns 0 when the server cannot bind the address and port.
  if (gst_rtsp_server_attach(server, nullptr) == 0) {
    fprintf(stderr, "vidrel-rtsp: cannot listen on %s port %d\n", address.c_str(), port);
    return 1;
  }
  printf("vidrel-rtsp: serving %s at rtsp://%s:%d%s (%s)\n",
         device.empty() ? "the first camera" : device.c_str(),
         address == "0.0.0.0" ? "<this machine>" : address.c_str(), port, path.c_str(),
         codec.c_str());
  fflush(stdout);
  g_main_loop_run(loop);
  return 0;
}
