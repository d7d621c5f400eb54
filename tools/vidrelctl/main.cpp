// vidrelctl: inspect and drive the cameras that vidreld serves, in the spirit of v4l2-ctl.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/controls/reqadd.h"
#include "driver/platform/usermode/registry_store.h"
#include "ks/client.h"
#include "ksmedia/cameras.h"
#include "ksmedia/controls.h"
#include "ksmedia/formats.h"

namespace {

using ksmedia::Control;
using ksmedia::ControlInfo;
using ksmedia::FindControl;
using ksmedia::FormatName;
using ksmedia::Fps;
using ksmedia::FrameIntervals;

// The help text that PrintUsage writes; its option table, ranges and exit statuses describe the
// checks made by main, ParseStreamArgs, Option and ChooseFormat below, so a change to those checks
// belongs here too.
const char kUsage[] =
    "usage: vidrelctl [--runtime-dir DIR] [--state-dir DIR] [-d ID] COMMAND [ARGS]\n"
    "       vidrelctl --help | --version\n"
    "  list (or list-devices)         cameras served and where they come from (simulated, usb\n"
    "                                 BUS-DEV), and those unplugged or not yet on the bus\n"
    "  formats                        capture formats and frame intervals\n"
    "  controls                       controls with range, step, default, value, auto/manual\n"
    "  get CONTROL                    one control's value\n"
    "  set CONTROL=VALUE[,CONTROL=VALUE...] [auto|manual]   or: set -c CONTROL=VALUE,...\n"
    "  options                        the driver's options with their values\n"
    "  option get OPTION              one option (by name or number) and its second value\n"
    "  option set OPTION VALUE [V3]   reinit takes no value\n"
    "  property get ID [V1 V2 V3]     the driver's own set as it stands: item ID, record values\n"
    "  property set ID V1 V2 V3\n"
    "  reg get CODE REG               raw register: CODE = width class << 8 | bus address\n"
    "  reg set CODE REG VALUE         (0x00NN 8-bit, 0x02NN 8-bit number/16-bit value,\n"
    "                                 0x20NN 16-bit number/8-bit value, 0x22NN both 16-bit)\n"
    "  settings CAMERA                the camera's stored settings beside its live values\n"
    "  grab [-n N] [FORMAT] [--raw] [-o PREFIX]   N frames to PREFIX0000.bmp (RGB24) or .raw\n"
    "  stat [-n N] [FORMAT]           stream N frames (90 by default): frames, fps, dropped\n"
    "  plug ID | unplug ID            simulated cameras\n"
    "  fault ID FAULT                 give a simulated camera a fault: fail-request:N[:STATUS],\n"
    "                                 unplug-at-request:N, silent, garbage-id, refuse-alternate:S\n"
    "FORMAT: -f INDEX as 'formats' numbers them, or any of --size WxH, --format NAME (a name\n"
    "  'formats' shows: RGB24, UYVY, MJPG, ...) and --fps RATE; without them, format 0 at its\n"
    "  default rate. The first format that fits is streamed, at the fastest rate of the\n"
    "  camera's own that is not above RATE; grab and stat print it first.\n"
    "Controls: brightness contrast hue saturation sharpness gamma colorenable whitebalance\n"
    "  backlight gain (VideoProcAmp); pan tilt roll zoom exposure iris focus (CameraControl).\n"
    "  A value outside the range 'controls' shows is refused before anything is set.\n"
    "Options: interpolation(1) noise(2) again(3) snapshot(4) slavemode(5) jpegquality(8)\n"
    "  cancelframe(10) mirror(11) reinit(12); any other number 0..255 is remembered only.\n"
    "  Values the driver keeps: jpegquality 1..127, cancelframe 0..65535, the others 0..127.\n"
    "-d picks a camera by device id; without it, the first one listed. --state-dir names the\n"
    "folder of the stored settings (vidreld's, by default). Exit status: 0 done, 1 the camera\n"
    "or the host failed, 2 a mistake in the command line.\n";

// Set by Camera::open, HostCommand and Settings before their first message, so that Fail,
// ChooseFormat and Stat can name the camera without being handed its id.
std::string g_camera;  // for messages

// A request the camera or host refused: prints the request and the status by name and gives exit
// status 1, which callers return as it is.
int Fail(const std::string& request, NTSTATUS status) {
  fprintf(stderr, "vidrelctl: camera %s: %s: %s\n", g_camera.c_str(), request.c_str(),
          ks::StatusName(status).c_str());
  return 1;
}

// A mistake in the command line: one line naming it, and where to read more. The whole usage
// would bury that line.
int UsageError(const std::string& why) {
  fprintf(stderr, "vidrelctl: %s\nTry 'vidrelctl --help'.\n", why.c_str());
  return 2;
}

// Writes a range as "MIN..MAX", e.g. Span(1, 127) gives "1..127", for messages about refused
// values.
std::string Span(long long min, long long max) {
  return std::to_string(min) + ".." + std::to_string(max);
}

// Puts `between` only between words, never before the first, so {"a", "b"} gives "a, b" and an
// empty list gives "".
std::string Join(const std::vector<std::string>& words, const char* between = ", ") {
  std::string text;
  for (const std::string& w : words) text += (text.empty() ? "" : between) + w;
  return text;
}


// Lists every control ksmedia knows in the message, space-separated, so a typo shows the right
// spellings; returns 2 through UsageError.
int UnknownControl(const std::string& name) {
  std::vector<std::string> names;
  for (const Control& c : ksmedia::Controls()) names.push_back(c.name);
  return UsageError("unknown control '" + name + "'; the controls are: " + Join(names, " "));
}

// A number of the command line (decimal, 0x hexadecimal or 0 octal) from min to max.
bool ParseNumber(const char* text, long long min, long long max, long long& out) {
  // strtoll with base 0 accepts decimal, 0x hexadecimal and leading-0 octal: "0x10" gives 16 and
  // "010" gives 8.
  char* end = nullptr;
  // errno is cleared first because strtoll sets it only on overflow, so a stale value from an
  // earlier call would otherwise reject a good number.
  errno = 0;
  out = strtoll(text, &end, 0);
  // Refuses empty text (end stays at text), trailing characters ("12abc"), overflow and values
  // outside [min, max]; `out` may still be written when false is returned.
  return end != text && *end == '\0' && errno == 0 && out >= min && out <= max;
}

// A 32-bit value, signed or as its bit pattern.
bool ParseLong(const char* text, long long& out) {
  // The range runs from INT32_MIN to UINT32_MAX so both "-1" and "0xFFFFFFFF" pass; callers cast
  // to int32_t, which turns the latter into the same bit pattern as -1.
  return ParseNumber(text, INT32_MIN, UINT32_MAX, out);
}

// A format's name as 'formats' shows it and --format takes it: the FourCC, or RGB and its bits.
// ---- where the cameras are ------------------------------------------------------------------

int NoHost(const std::string& runtimeDir) {
  // The hint repeats --runtime-dir only when the directory differs from the default, so the
  // suggested command starts the host where this run looked for it.
  const std::string start = runtimeDir == ks::DefaultRuntimeDir()
                                ? std::string("vidreld")
                                : "vidreld --runtime-dir " + runtimeDir;
  fprintf(stderr, "vidrelctl: no device host is running in %s; start it with: %s\n",
          runtimeDir.c_str(), start.c_str());
  return 1;
}

// The host's slots, including unplugged ones; empty when the control socket cannot be opened or
// its list request fails, so callers treat "no host" and "no slots" alike.
std::vector<ks::Slot> Slots(const std::string& runtimeDir) {
  std::vector<ks::Slot> slots;
  auto control = ks::Control::open(runtimeDir);
  // A failed list may have filled part of `slots`; clearing it keeps half a list out of messages.
  if (control && !NT_SUCCESS(control->list(slots))) slots.clear();
  return slots;
}

// A camera id that names none of the host's cameras: say which there are.
int NoSuchCamera(const std::string& runtimeDir, const std::string& id) {
  // Served cameras come first, then slots the host knows but has unplugged, marked as such, so the
  // message names every id that could be used.
  std::vector<std::string> names;
  for (const auto& c : ks::ListCameras(runtimeDir)) names.push_back(c.info.deviceId);
  for (const auto& s : Slots(runtimeDir))
    if (!s.plugged) names.push_back(s.deviceId + " (unplugged)");
  if (names.empty()) return UsageError("no camera '" + id + "'; vidreld serves none");
  return UsageError("no camera '" + id + "'; the cameras are: " + Join(names));
}

// The camera a command works on, opened when the command has checked its arguments, so that a
// mistyped command is told as such whether or not a host is running.
class Camera {
 public:
  // Only stores the arguments; nothing touches the host until get(), so argument checks run first
  // and report mistakes with exit status 2 even with no host.
  Camera(std::string runtimeDir, std::string id)
      : runtimeDir_(std::move(runtimeDir)), id_(std::move(id)) {}

  // Null once it has said why; exitStatus() is then the command's.
  ks::Device* get() {
    // Opens at most once: after a failure exitStatus_ is non-zero, so later calls return null
    // without printing the reason a second time.
    if (!device_ && exitStatus_ == 0) open();
    return device_.get();
  }
  int exitStatus() const { return exitStatus_; }
  const std::string& id() const { return id_; }

 private:
  void open() {
    // Set to failure before any step so each early return below leaves the camera failed; only a
    // successful open puts it back to 0.
    exitStatus_ = 1;
    std::string path;
    // Without -d the first camera ListCameras reports is used, and its id is recorded so messages
    // name it.
    if (id_.empty()) {
      const auto cameras = ks::ListCameras(runtimeDir_);
      if (cameras.empty()) {
        // An empty list can mean either no host or a host with no cameras; HostRuns tells them
        // apart so the message says which.
        if (!ksmedia::HostRuns(runtimeDir_)) {
          NoHost(runtimeDir_);
        } else {
          fprintf(stderr, "vidrelctl: vidreld in %s serves no camera\n", runtimeDir_.c_str());
        }
        return;
      }
      path = cameras[0].socketPath;
      id_ = cameras[0].info.deviceId;
    } else if (ks::ValidDeviceId(id_)) {
      path = ks::CameraSocketPath(runtimeDir_, id_);
    }
    g_camera = id_;
    // Starts as "no such device" so an id never tried takes the same path as one whose socket is
    // missing.
    NTSTATUS status = STATUS_NO_SUCH_DEVICE;
    if (!path.empty()) device_ = ks::Device::open(path, &status);
    if (device_) {
      exitStatus_ = 0;
    } else if (status != STATUS_NO_SUCH_DEVICE) {
      Fail("open", status);
    } else if (!ksmedia::HostRuns(runtimeDir_)) {
      NoHost(runtimeDir_);
    } else {
      // The id may belong to a slot that is unplugged; that case gets its own message, and for a
      // simulated camera the plug command that would bring it back.
      for (const auto& s : Slots(runtimeDir_)) {
        if (s.deviceId != id_ || s.plugged) continue;
        fprintf(
            stderr, "vidrelctl: camera %s is unplugged%s\n", id_.c_str(),
            s.source == "simulated" ? ("; plug it in with: vidrelctl plug " + id_).c_str() : "");
        // Returns with exitStatus_ still 1: an unplugged camera is a host state, not a
        // command-line mistake.
        return;
      }
      // Only here is the exit status taken from the message function: an unknown id is a usage
      // error, status 2.
      exitStatus_ = NoSuchCamera(runtimeDir_, id_);
    }
  }

  std::string runtimeDir_;
  std::string id_;
  // Null until open() succeeds; get() hands out the raw pointer, which stays valid as long as this
  // Camera lives.
  std::unique_ptr<ks::Device> device_;
  int exitStatus_ = 0;
};

// ---- list, plug, unplug, fault --------------------------------------------------------------

int List(const std::string& runtimeDir) {
  // Cameras and slots are gathered separately; the host counts as absent only when neither the
  // camera list nor the control socket answers.
  const auto cameras = ks::ListCameras(runtimeDir);
  auto control = ks::Control::open(runtimeDir);
  if (!control && cameras.empty()) return NoHost(runtimeDir);
  std::vector<ks::Slot> slots;
  if (control && !NT_SUCCESS(control->list(slots))) slots.clear();
  auto source = [&](const std::string& id) -> std::string {
    for (const auto& s : slots)
      if (s.deviceId == id) return s.source;
    return {};
  };
  // Models above 27 are printed as "-", so the column stays two characters wide.
  auto model = [](uint32_t m) { return m <= 27 ? std::to_string(m) : std::string("-"); };
  for (const auto& c : cameras)
    printf("%-16s %-28s model %-2s %-24s %s\n", c.info.deviceId.c_str(),
           c.info.friendlyName.c_str(), model(c.info.model).c_str(), c.info.displayName.c_str(),
           source(c.info.deviceId).c_str());
  // Unplugged slots come after the served cameras and show "(unplugged)" where a served camera
  // shows its display name.
  for (const auto& s : slots)
    if (!s.plugged)
      printf("%-16s %-28s model %-2s %-24s %s\n", s.deviceId.c_str(), s.friendlyName.c_str(),
             model(s.model).c_str(), "(unplugged)", s.source.c_str());
  return 0;
}

// plug ID, unplug ID, fault ID FAULT: requests of the host's control socket.
int HostCommand(const std::string& runtimeDir, const std::string& command,
                const std::vector<std::string>& args) {
  // fault needs an id and a fault text; plug and unplug need only the id; any other count is a
  // usage error before the host is contacted.
  const bool fault = command == "fault";
  if (args.size() != (fault ? 2u : 1u))
    return UsageError(fault ? "fault takes a device id and a fault"
                            : command + " takes one device id");
  g_camera = args[0];
  auto control = ks::Control::open(runtimeDir);
  if (!control) return NoHost(runtimeDir);
  // Exactly one control request is sent; "unplug" is the fallback, because main only calls this
  // for plug, unplug and fault.
  const NTSTATUS status = fault               ? control->injectFault(args[0], args[1])
                          : command == "plug" ? control->plug(args[0])
                                              : control->unplug(args[0]);
  // An unknown id is answered like a mistyped -d: the message lists the ids there are and the
  // status is 2.
  if (status == STATUS_NO_SUCH_DEVICE) return NoSuchCamera(runtimeDir, args[0]);
  if (!NT_SUCCESS(status)) return Fail(command, status);
  return 0;
}

// ---- formats --------------------------------------------------------------------------------

int Formats(Camera& camera) {
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  std::vector<std::vector<uint8_t>> ranges;
  if (NTSTATUS s = device->dataRanges(0, ranges); !NT_SUCCESS(s)) return Fail("data ranges", s);
  for (size_t i = 0; i < ranges.size(); ++i) {
    // A range shorter than KS_DATARANGE_VIDEO cannot be read as one and is shown by its size only;
    // the numbering still counts it, so indices match -f.
    if (ranges[i].size() < sizeof(KS_DATARANGE_VIDEO)) {
      printf("[%zu] (range of %zu bytes)\n", i, ranges[i].size());
      continue;
    }
    KS_DATARANGE_VIDEO r;
    memcpy(&r, ranges[i].data(), sizeof(r));
    const KS_BITMAPINFOHEADER& b = r.VideoInfoHeader.bmiHeader;
    // MaxFrameInterval is printed as the lower rate and MinFrameInterval as the higher, because a
    // longer interval means fewer frames a second.
    printf("[%zu] %s %dx%d %u bits, %.3f fps default (interval %" PRId64 "), %.3f to %.3f fps\n", i,
           FormatName(b).c_str(), b.biWidth, b.biHeight, b.biBitCount,
           Fps(r.VideoInfoHeader.AvgTimePerFrame),
           static_cast<int64_t>(r.VideoInfoHeader.AvgTimePerFrame),
           Fps(r.ConfigCaps.MaxFrameInterval), Fps(r.ConfigCaps.MinFrameInterval));
  }
  // The driver lists the frame intervals of the format negotiated last (the first one before any).
  std::vector<int64_t> intervals;
  // Printed only when FrameIntervals succeeds; a camera that cannot report them still gets its
  // format list and exit status 0.
  if (FrameIntervals(*device, intervals)) {
    printf("intervals of the negotiated format:");
    for (const int64_t interval : intervals)
      printf(" %" PRId64 " (%.2f fps)", interval, Fps(interval));
    printf("\n");
  }
  return 0;
}

// ---- controls -------------------------------------------------------------------------------

const char* Mode(uint32_t flags) {
  // AUTO is tested first, so flags with both bits set show "auto"; neither bit gives "-".
  return flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO     ? "auto"
         : flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL ? "manual"
                                                        : "-";
}

int Controls(Camera& camera, const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError("controls takes no argument '" + args[0] + "'");
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  for (const Control& c : ksmedia::Controls()) {
    const ControlInfo i = ksmedia::QueryControl(*device, c);
    printf("%-13s", c.name);
    // A control the camera does not support shows only its status and no range or value, and does
    // not change the exit status.
    if (!NT_SUCCESS(i.support)) {
      printf(" %s\n", ks::StatusName(i.support).c_str());
      continue;
    }
    // Range and default are each printed only when the query says they exist; the value is
    // printed, or its failure status, either way.
    if (i.ranged) printf(" min %ld max %ld step %ld", i.min, i.max, i.step);
    if (i.hasDefault) printf(" default %ld", i.def);
    if (NT_SUCCESS(i.get)) {
      printf(" value %ld (%s)\n", i.value, Mode(i.flags));
    } else {
      printf(" value: %s\n", ks::StatusName(i.get).c_str());
    }
  }
  return 0;
}

int GetControl(Camera& camera, const std::vector<std::string>& args) {
  // The control name is checked before the camera is opened, so a typo is reported as a usage
  // error even with no host running.
  if (args.size() != 1) return UsageError("get takes one control");
  const Control* c = FindControl(args[0]);
  if (c == nullptr) return UnknownControl(args[0]);
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  const ControlInfo i = ksmedia::QueryControl(*device, *c);
  if (!NT_SUCCESS(i.get)) return Fail("get " + args[0], i.get);
  printf("%s: %ld (%s)\n", c->name, i.value, Mode(i.flags));
  return 0;
}

struct Assignment {
  const Control* control;
  // long long so that ParseLong's full span, INT32_MIN to UINT32_MAX, fits before the range check
  // and the cast to long.
  long long value;
  std::string text;  // as given, for messages
};

// set CONTROL=VALUE[,CONTROL=VALUE...] [auto|manual], the assignments also as -c lists. Every
// value is checked against the range the driver announces before the first is set, so a
// mistyped list changes nothing.
int SetControls(Camera& camera, std::vector<std::string> lists, std::vector<std::string> args) {
  const char* kForm = "set takes CONTROL=VALUE[,CONTROL=VALUE...] [auto|manual]";
  // Words with '=' are assignments and join the -c lists in place; whatever is left may only be a
  // single auto or manual.
  for (auto it = args.begin(); it != args.end();) {
    if (it->find('=') == std::string::npos) {
      ++it;
      continue;
    }
    lists.push_back(*it);
    it = args.erase(it);
  }
  // At least one assignment is needed and at most one mode word; "set brightness=5 auto extra"
  // leaves two words and is refused.
  if (lists.empty() || args.size() > 1) return UsageError(kForm);
  // Without a mode word the values are set as manual; the one mode chosen applies to every
  // assignment in the command.
  uint32_t flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  if (args.size() == 1 && args[0] == "auto") {
    flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO;
  } else if (args.size() == 1 && args[0] != "manual") {
    return UsageError("the mode is auto or manual, not '" + args[0] + "'");
  }
  std::vector<Assignment> assignments;
  for (const std::string& list : lists) {
    // `<=` lets the last piece, after the final comma or when there is none, be read too;
    // "a=1,b=2" gives "a=1" then "b=2", after which `at` passes the end.
    for (size_t at = 0; at <= list.size();) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      const std::string text = list.substr(at, comma - at);
      at = comma + 1;
      const size_t eq = text.find('=');
      // An empty piece, as from "a=1,,b=2" or a trailing comma, has no '=' and refuses the whole
      // command.
      if (eq == std::string::npos) return UsageError(kForm);
      const std::string name = text.substr(0, eq);
      const Control* c = FindControl(name);
      if (c == nullptr) return UnknownControl(name);
      long long value;
      // The value is what follows the first '=', so "gain=0x10" gives 16 and "gain=" is refused as
      // not a number.
      if (!ParseLong(text.c_str() + eq + 1, value))
        return UsageError(text + ": the value is a number");
      assignments.push_back({c, value, text});
    }
  }
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  // Every value is checked before any is set, so a list with one value out of range changes
  // nothing on the camera.
  for (const Assignment& a : assignments) {
    const ControlInfo i = ksmedia::QueryControl(*device, *a.control);
    // Only a control whose query succeeds and announces a range is checked here; any other value
    // is passed on and the driver's answer decides.
    if (NT_SUCCESS(i.support) && i.ranged && (a.value < i.min || a.value > i.max))
      return UsageError(std::string(a.control->name) + " takes " + Span(i.min, i.max) + ", not " +
                        std::to_string(a.value));
  }
  // Values are set in the order given; on the first failure the rest are not sent, while the ones
  // before it stay set.
  for (const Assignment& a : assignments) {
    const NTSTATUS s = ksmedia::SetControl(*device, *a.control, static_cast<long>(a.value), flags);
    if (!NT_SUCCESS(s)) return Fail("set " + a.text, s);
  }
  return 0;
}

// ---- the driver's own set -------------------------------------------------------------------

struct OwnReply {
  NTSTATUS status = STATUS_SUCCESS;
  int32_t v1 = 0, v2 = 0, v3 = 0;
};

// One request of the driver's own property set (PROPSETID_VIDCAP_REQADD): a GET or SET of item
// `id` carrying three 32-bit values, with what the driver sends back in the reply.
OwnReply OwnProperty(ks::Device& device, uint32_t id, bool set, int32_t v1 = 0, int32_t v2 = 0,
                     int32_t v3 = 0) {
  ReqAddRecord record{};
  record.Property = ks::PropertyHeader(PROPSETID_VIDCAP_REQADD, id,
                                       set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET);
  record.V1 = v1;
  record.V2 = v2;
  record.V3 = v3;
  // The reply buffer starts as a copy of the request, so any value the driver leaves unwritten
  // comes back as it was sent.
  ReqAddRecord data = record;
  uint32_t returned = 0;
  OwnReply r;
  // The same record type serves as request and reply; the reply's values are copied out even on
  // failure, and callers look at them only on success.
  r.status = device.property(&record, sizeof(record), &data, sizeof(data), &returned);
  r.v1 = data.V1;
  r.v2 = data.V2;
  r.v3 = data.V3;
  return r;
}

// One option of the driver's own set: the name the command line takes, the code sent to the
// driver, and the values that may be set.
struct OptionName {
  const char* name;
  uint32_t code;
  // The values the driver keeps: it stores 16 bits and, at the next capture start, puts its
  // fallback in place of a stored value outside these ranges. reinit takes none (max < min).
  long long min, max;
};

// Options takes its order from this table; reinit's range 1..0 is empty on purpose, and Option
// reads that as "takes no value".
const OptionName kOptions[] = {
    {"interpolation", REQADD_INTERPOLATION, 0, 127},
    {"noise", REQADD_NOISE, 0, 127},
    {"again", REQADD_AGAIN, 0, 127},
    {"snapshot", REQADD_SNAPSHOT, 0, 127},
    {"slavemode", REQADD_SLAVEMODE, 0, 127},
    {"jpegquality", REQADD_JPEGQUALITY, 1, 127},
    {"cancelframe", REQADD_CANCELFRAME, 0, 65535},
    {"mirror", REQADD_MIRROR, 0, 127},
    {"reinit", REQADD_REINIT, 1, 0},
};

// An option by name or number (0..255): its entry, or null for a number that is only
// remembered. False when the text is neither.
bool FindOption(const std::string& text, const OptionName*& option, uint32_t& code) {
  // Cleared first so a number absent from the table comes back with a null entry, which tells the
  // caller to allow any 32-bit value.
  option = nullptr;
  long long v = -1;
  for (const OptionName& o : kOptions)
    if (text == o.name || (ParseNumber(text.c_str(), 0, 255, v) && v == o.code)) option = &o;
  if (option != nullptr) {
    code = option->code;
    return true;
  }
  // Text that is neither a known name nor a number 0..255 is refused: "7" gives code 7 with no
  // entry, while "256" or "abc" give false.
  if (!ParseNumber(text.c_str(), 0, 255, v)) return false;
  code = static_cast<uint32_t>(v);
  return true;
}

// Gives "name (code)" for a known code and "option N" for any other, as Options and the messages
// print them.
std::string OptionLabel(uint32_t code) {
  for (const OptionName& o : kOptions)
    if (o.code == code) return std::string(o.name) + " (" + std::to_string(code) + ")";
  return "option " + std::to_string(code);
}

// Selects the option, then reads it: its value, and its second value (AGain's extra value).
OwnReply ReadOption(ks::Device& device, uint32_t code) {
  // Reading takes two requests: a SET of OPTION_SELECT naming the code in V1, then a GET of
  // OPTION; if the select fails its status is returned and no read is sent.
  OwnReply r =
      OwnProperty(device, KSPROPERTY_REQADD_OPTION_SELECT, true, static_cast<int32_t>(code));
  if (!NT_SUCCESS(r.status)) return r;
  return OwnProperty(device, KSPROPERTY_REQADD_OPTION, false);
}

int Options(Camera& camera, const std::vector<std::string>& args) {
  if (!args.empty()) return UsageError("options takes no argument '" + args[0] + "'");
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  for (const OptionName& o : kOptions) {
    // reinit has no value to read, so it is left out of the listing.
    if (o.code == REQADD_REINIT) continue;
    const OwnReply r = ReadOption(*device, o.code);
    if (!NT_SUCCESS(r.status)) return Fail(std::string("option ") + o.name, r.status);
    // The option's value comes back in V2; only AGain's extra value in V3 is printed as well.
    printf("%-20s %d", OptionLabel(o.code).c_str(), r.v2);
    if (o.code == REQADD_AGAIN) printf(" (extra %d)", r.v3);
    printf("\n");
  }
  return 0;
}

int Option(Camera& camera, const std::vector<std::string>& args) {
  const size_t n = args.size();
  const bool set = n >= 1 && args[0] == "set";
  // get takes exactly OPTION; set takes OPTION plus zero to two values, and the counts are checked
  // per option below.
  if (!(n == 2 && args[0] == "get") && !(set && n >= 2 && n <= 4))
    return UsageError("option get OPTION | option set OPTION VALUE [V3]");
  const OptionName* option;
  uint32_t code;
  if (!FindOption(args[1], option, code)) {
    std::vector<std::string> names;
    for (const OptionName& o : kOptions) names.push_back(o.name);
    return UsageError("unknown option '" + args[1] + "'; the options are: " + Join(names, " ") +
                      ", or a number 0..255");
  }
  long long value = 0, extra = 0;
  if (set) {
    // Only reinit's entry has max below min: it must be given no value, while every other option
    // needs one.
    const bool takesNone = option != nullptr && option->max < option->min;
    // A number with no table entry is only remembered by the driver, so any 32-bit value is let
    // through.
    const long long min = option != nullptr ? option->min : INT32_MIN;
    const long long max = option != nullptr ? option->max : UINT32_MAX;
    if (takesNone && n > 2) return UsageError(args[1] + " takes no value");
    if (!takesNone && n < 3) return UsageError("option set takes OPTION VALUE [V3]");
    // A known option's value must lie in its table range: "option set jpegquality 0" is refused
    // with "takes 1..127".
    if (!takesNone && !ParseNumber(args[2].c_str(), min, max, value))
      return UsageError(OptionLabel(code) + " takes " + Span(min, max) + ", not '" + args[2] + "'");
    // V3 is optional and stays 0 when left out; AGain's extra value is the one the listing shows.
    if (n == 4 && !ParseLong(args[3].c_str(), extra))
      return UsageError("V3 is a 32-bit number, not '" + args[3] + "'");
  }
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  const std::string what = "option " + args[0] + " " + args[1];
  if (!set) {
    const OwnReply r = ReadOption(*device, code);
    if (!NT_SUCCESS(r.status)) return Fail(what, r.status);
    printf("%s: %d", OptionLabel(code).c_str(), r.v2);
    if (code == REQADD_AGAIN) printf(" (extra %d)", r.v3);
    printf("\n");
    return 0;
  }
  // A set needs no select step: code, value and extra go in V1, V2 and V3 of one SET of OPTION.
  const OwnReply r =
      OwnProperty(*device, KSPROPERTY_REQADD_OPTION, true, static_cast<int32_t>(code),
                  static_cast<int32_t>(value), static_cast<int32_t>(extra));
  if (!NT_SUCCESS(r.status)) return Fail(what, r.status);
  return 0;
}

// An item of the own set as it stands: a 40-byte record with V1, V2, V3.
int Property(Camera& camera, const std::vector<std::string>& args) {
  const size_t n = args.size();
  const bool set = n >= 1 && args[0] == "set";
  // get takes the id and up to three values to send; set needs all three, so five arguments in
  // total.
  if (!(n >= 2 && n <= 5 && args[0] == "get") && !(set && n == 5))
    return UsageError("property get ID [V1 V2 V3] | property set ID V1 V2 V3");
  long long id;
  if (!ParseNumber(args[1].c_str(), 0, UINT32_MAX, id))
    return UsageError("the item id is a number from 0, not '" + args[1] + "'");
  // Zero-filled, so values a get leaves out go to the driver as 0.
  long long v[3] = {};
  // Fills v in order from the third argument on, for as many values as were given.
  for (size_t i = 0; 2 + i < n; ++i)
    if (!ParseLong(args[2 + i].c_str(), v[i]))
      return UsageError("record values are 32-bit numbers, not '" + args[2 + i] + "'");
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  const OwnReply r =
      OwnProperty(*device, static_cast<uint32_t>(id), set, static_cast<int32_t>(v[0]),
                  static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]));
  if (!NT_SUCCESS(r.status)) return Fail("property " + args[0] + " " + args[1], r.status);
  // All three reply values are printed, signed and as hexadecimal, since the meaning of each
  // depends on the item.
  printf("property %lld: %d %d %d (0x%x 0x%x 0x%x)\n", id, r.v1, r.v2, r.v3, r.v1, r.v2, r.v3);
  return 0;
}

int Register(Camera& camera, const std::vector<std::string>& args) {
  const size_t n = args.size();
  // set has four arguments (set CODE REG VALUE) and get three; no other count is accepted.
  const bool set = n == 4 && args[0] == "set";
  if (!set && !(n == 3 && args[0] == "get"))
    return UsageError("reg get CODE REG | reg set CODE REG VALUE");
  // The driver takes 16 bits of each.
  long long v[3] = {};
  // v[0], v[1] and v[2] take CODE, REG and VALUE; a get leaves VALUE at 0 and does not send it.
  for (size_t i = 1; i < n; ++i)
    if (!ParseNumber(args[i].c_str(), 0, 0xFFFF, v[i - 1]))
      return UsageError("CODE, REG and VALUE take 0..0xffff, not '" + args[i] + "'");
  const long long code = v[0], reg = v[1], value = v[2];
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  char label[48];
  // The label gives code and register in hexadecimal, e.g. "reg 0x200 0x1a", and fits the 48-byte
  // buffer for any two values up to 0xffff.
  snprintf(label, sizeof(label), "reg 0x%llx 0x%llx", code, reg);
  if (set) {
    const OwnReply r =
        OwnProperty(*device, KSPROPERTY_REQADD_REGISTER, true, static_cast<int32_t>(code),
                    static_cast<int32_t>(reg), static_cast<int32_t>(value));
    return NT_SUCCESS(r.status) ? 0 : Fail(std::string("set ") + label, r.status);
  }
  // A register read takes two requests: REGISTER_SELECT with code and register in V1 and V2, then
  // a GET of REGISTER; the second is sent only if the first succeeds.
  OwnReply r = OwnProperty(*device, KSPROPERTY_REQADD_REGISTER_SELECT, true,
                           static_cast<int32_t>(code), static_cast<int32_t>(reg));
  if (NT_SUCCESS(r.status)) r = OwnProperty(*device, KSPROPERTY_REQADD_REGISTER, false);
  if (!NT_SUCCESS(r.status)) return Fail(std::string("get ") + label, r.status);
  // The register's value comes back in V3, the slot a set sends it in.
  printf("%s: %d (0x%x)\n", label, r.v3, r.v3);
  return 0;
}

// ---- settings -------------------------------------------------------------------------------

// Where a stored value shows live: a control's value or auto flag, an option, or nowhere.
struct StoredSource {
  // The value's name under the "Settings" key of the stored file; kStored spells them as they are
  // stored.
  const char* name;
  const char* control;  // a control by its name, or null
  enum { kValue, kAutoFlag, kColour, kGreen, kOption } kind;
  uint32_t option;
};

// In the order the driver saves them.
const StoredSource kStored[] = {
    {"Brightness", "brightness", StoredSource::kValue, 0},
    {"Contrast", "contrast", StoredSource::kValue, 0},
    {"Saturation", "saturation", StoredSource::kValue, 0},
    {"Sharpness", "sharpness", StoredSource::kValue, 0},
    {"WhiteBalance", "whitebalance", StoredSource::kValue, 0},
    {"WhiteBalanceFlag", "whitebalance", StoredSource::kAutoFlag, 0},
    {"Gain", "gain", StoredSource::kValue, 0},
    {"GainFlag", "gain", StoredSource::kAutoFlag, 0},
    {"ColorEnable", "colorenable", StoredSource::kColour, 0},
    {"Gamma", "gamma", StoredSource::kValue, 0},
    {"BackLightCompensation", "backlight", StoredSource::kValue, 0},
    {"GainGreen", "colorenable", StoredSource::kGreen, 0},
    {"Hue", "hue", StoredSource::kValue, 0},
    {"Exposure", "exposure", StoredSource::kValue, 0},
    {"ExposureFlag", "exposure", StoredSource::kAutoFlag, 0},
    {"Zoom", "zoom", StoredSource::kValue, 0},
    {"Pan", "pan", StoredSource::kValue, 0},
    {"Tilt", "tilt", StoredSource::kValue, 0},
    {"TLine", "iris", StoredSource::kValue, 0},
    {"LevelAE", "focus", StoredSource::kValue, 0},
    {"LoopAE", "roll", StoredSource::kValue, 0},
    {"Inerpolation", nullptr, StoredSource::kOption, REQADD_INTERPOLATION},
    {"DeNoise", nullptr, StoredSource::kOption, REQADD_NOISE},
    {"AGain", nullptr, StoredSource::kOption, REQADD_AGAIN},
    {"SnapShot", nullptr, StoredSource::kOption, REQADD_SNAPSHOT},
    {"SlaveMode", nullptr, StoredSource::kOption, REQADD_SLAVEMODE},
    {"JPEGQuality", nullptr, StoredSource::kOption, REQADD_JPEGQUALITY},
    {"CancelFrame", nullptr, StoredSource::kOption, REQADD_CANCELFRAME},
    {"Mirror", nullptr, StoredSource::kOption, REQADD_MIRROR},
};

// The live counterpart of one stored value, as text: an option's V2, or something taken from a
// control's value or flags; any failure gives the status name and never stops the listing.
std::string LiveValue(ks::Device& device, const StoredSource& s) {
  if (s.kind == StoredSource::kOption) {
    const OwnReply r = ReadOption(device, s.option);
    return NT_SUCCESS(r.status) ? std::to_string(r.v2) : ks::StatusName(r.status);
  }
  const Control* c = FindControl(s.control);
  // A stored value with no live control behind it shows "-".
  if (c == nullptr) return "-";
  const ControlInfo i = ksmedia::QueryControl(device, *c);
  if (!NT_SUCCESS(i.get)) return ks::StatusName(i.get);
  // The colour control carries the green gain above bit 0 only where the camera has one.
  const bool green = device.info().model == 15 || device.info().model == 27;
  // kValue takes the fallthrough: the control's value as it is.
  switch (s.kind) {
    case StoredSource::kAutoFlag:
      // A stored flag is 1 for auto and 0 otherwise, so a live value with neither flag shows 0.
      return (i.flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO) ? "1" : "0";
    case StoredSource::kColour:
      // On a camera with a green gain only bit 0 is the colour switch: a live value 0x2301 shows
      // colour 1, where other models show the whole value.
      return std::to_string(green ? (i.value & 1) : i.value);
    case StoredSource::kGreen:
      // The green gain is the value shifted right by 8 as a signed number; 0x2301 gives 35 (0x23).
      // Models without one show "-".
      return green ? std::to_string(static_cast<int32_t>(i.value) >> 8) : "-";
    default:
      return std::to_string(i.value);
  }
}

int Settings(const std::string& runtimeDir, const std::string& stateDir, const std::string& id) {
  g_camera = id;
  // The id becomes part of the file path below, so it is checked first and refused with exit 2
  // when ValidDeviceId rejects it.
  if (!ks::ValidDeviceId(id)) return UsageError("'" + id + "' is not a device id");
  const std::string path = stateDir + "/" + id + ".reg";
  // A problem loading the key file is reported but does not stop the command; values that could
  // not be read show "-".
  usermode::RegistryStore store(path);
  if (!store.loadProblem().empty())
    fprintf(stderr, "vidrelctl: key file %s: %s\n", path.c_str(), store.loadProblem().c_str());
  NTSTATUS status = STATUS_SUCCESS;
  auto device = ks::Device::open(ks::CameraSocketPath(runtimeDir, id), &status);
  // Without a served camera the stored values are still listed, and every live column shows "-".
  if (!device) fprintf(stderr, "vidrelctl: camera %s is not served: no live values\n", id.c_str());
  printf("%s (%s)\n%-22s %-12s %s\n", id.c_str(), path.c_str(), "value", "stored", "live");
  for (const StoredSource& s : kStored) {
    std::string stored = "-";
    // Only values of exactly four bytes are shown; any other size shows "-", as a missing value
    // does.
    if (const auto v = store.get("Settings", s.name); v && v->data.size() == 4) {
      // Four bytes read little-endian as a signed 32-bit number: 05 00 00 00 gives 5 and FF FF FF
      // FF gives -1. The top byte is widened to unsigned first so the shift by 24 stays in range.
      const int32_t n = static_cast<int32_t>(v->data[0] | v->data[1] << 8 | v->data[2] << 16 |
                                             static_cast<uint32_t>(v->data[3]) << 24);
      stored = std::to_string(n);
    }
    const std::string live = device ? LiveValue(*device, s) : "-";
    printf("%-22s %-12s %s\n", s.name, stored.c_str(), live.c_str());
  }
  return 0;
}

// ---- grab and stat --------------------------------------------------------------------------

// What grab and stat take after the command.
struct StreamArgs {
  // 0 lets each command pick its own count: one frame for grab, 90 for stat.
  long long count = 0;  // -n; 0: the command's own
  // The format: by index, or the first one of the size, name and rate given (0: any).
  long long index = -1;
  // 0 means any size; width and height are given together by --size.
  long width = 0, height = 0;
  std::string name;
  double fps = 0;
  bool raw = false;
  std::string prefix = "frame";
};

struct Stream {
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  // Bytes a frame buffer holds: the biSizeImage of the negotiated format, used when each buffer is
  // added.
  uint32_t size = 0;
};

// Case-insensitive equality of names, so --format mjpg matches MJPG; strings of different lengths
// never match.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

// The data range the arguments ask for, its frame interval set to the rate asked for; its
// index, or -1 after saying why there is none.
long ChooseFormat(const std::vector<std::vector<uint8_t>>& ranges, const StreamArgs& want,
                  KS_DATARANGE_VIDEO& out, int& exitStatus) {
  // Set to 2 first so each failing return below is a usage error unless replaced by UsageError's
  // own return.
  exitStatus = 2;
  // The default index -1 never trips this; an index past the end names the formats there are, e.g.
  // "has formats 0..3".
  if (want.index >= static_cast<long long>(ranges.size())) {
    exitStatus = UsageError("-f " + std::to_string(want.index) + ": camera " + g_camera +
                            " has formats " + Span(0, static_cast<long long>(ranges.size()) - 1));
    return -1;
  }
  // Remembers the first format that fits size and name but not the rate, so the message explains
  // the rate instead of saying the format does not exist.
  long rateMiss = -1;  // the first format of that size and name whose rates miss --fps
  KS_DATARANGE_VIDEO missed{};
  for (size_t i = 0; i < ranges.size(); ++i) {
    if ((want.index >= 0 && static_cast<long long>(i) != want.index) ||
        ranges[i].size() != sizeof(KS_DATARANGE_VIDEO))
      continue;
    KS_DATARANGE_VIDEO r;
    memcpy(&r, ranges[i].data(), sizeof(r));
    const KS_BITMAPINFOHEADER& b = r.VideoInfoHeader.bmiHeader;
    // The height is compared by absolute value because a bottom-up bitmap may carry it negative.
    if (want.width != 0 && (b.biWidth != want.width || std::labs(b.biHeight) != want.height))
      continue;
    if (!want.name.empty() && !SameName(FormatName(b), want.name)) continue;
    if (want.fps > 0) {
      const int64_t lo = r.ConfigCaps.MinFrameInterval, hi = r.ConfigCaps.MaxFrameInterval;
      // Frame intervals count 100 ns units: --fps 30 gives 333333. A tenth of a percent slack at
      // each end lets a rate copied from 'formats' still fit; with lo 333333 any interval from
      // 333000 up passes, i.e. up to about 30.03 fps.
      const int64_t interval = std::llround(1e7 / want.fps);
      // A rate given to the digits 'formats' prints still names the ends of the range.
      if (interval < lo - lo / 1000 || interval > hi + hi / 1000) {
        if (rateMiss < 0) rateMiss = static_cast<long>(i), missed = r;
        continue;
      }
      // A rate inside the slack is pulled onto the range's end, so the driver is never asked for
      // an interval outside what the format announces.
      r.VideoInfoHeader.AvgTimePerFrame = std::clamp(interval, lo, hi);
    }
    out = r;
    exitStatus = 0;
    return static_cast<long>(i);
  }
  char text[160];
  if (rateMiss >= 0) {
    const KS_BITMAPINFOHEADER& b = missed.VideoInfoHeader.bmiHeader;
    snprintf(text, sizeof(text),
             "--fps %g is outside the rates of format [%ld] %s %dx%d, %.3f to %.3f fps", want.fps,
             rateMiss, FormatName(b).c_str(), b.biWidth, std::abs(b.biHeight),
             Fps(missed.ConfigCaps.MaxFrameInterval), Fps(missed.ConfigCaps.MinFrameInterval));
    exitStatus = UsageError(text);
    return -1;
  }
  std::string asked = want.index >= 0 ? "[" + std::to_string(want.index) + "]" : "";
  if (want.width != 0)
    asked +=
        (asked.empty() ? "" : " ") + std::to_string(want.width) + "x" + std::to_string(want.height);
  if (!want.name.empty()) asked += (asked.empty() ? "" : " ") + want.name;
  // Names what was asked for, e.g. "[2] 640x480 MJPG", and points to the formats command for this
  // camera.
  exitStatus = UsageError("camera " + g_camera + " has no format " + asked +
                          " (see 'vidrelctl -d " + g_camera + " formats')");
  return -1;
}

int StartStream(ks::Device& device, const StreamArgs& want, uint32_t buffers, Stream& out) {
  std::vector<std::vector<uint8_t>> ranges;
  if (NTSTATUS s = device.dataRanges(0, ranges); !NT_SUCCESS(s)) return Fail("data ranges", s);
  KS_DATARANGE_VIDEO range;
  int status = 0;
  // ChooseFormat has already printed why when it returns -1; its status is passed on unchanged.
  const long index = ChooseFormat(ranges, want, range, status);
  if (index < 0) return status;
  uint32_t returned = 0;
  NTSTATUS s =
      device.dataIntersection(0, &range, sizeof(range), &out.format, sizeof(out.format), &returned);
  if (!NT_SUCCESS(s)) return Fail("data intersection of format " + std::to_string(index), s);
  // The camera runs the fastest rate of its table that is not faster than the one asked for
  // (compared without the low four bits, as the driver does); the range a format announces
  // reaches below the slowest of them.
  int64_t runs = out.format.VideoInfoHeader.AvgTimePerFrame;
  // When the camera lists its intervals, the rate printed is the one it will run, not the one
  // asked for.
  std::vector<int64_t> intervals;
  if (FrameIntervals(device, intervals)) {
    constexpr int64_t kMask = ~int64_t{0xF};
    int64_t best = 0;
    std::string rates;
    for (const int64_t i : intervals) {
      if (i <= 0) continue;
      char rate[32];
      snprintf(rate, sizeof(rate), "%s%.3f", rates.empty() ? "" : ", ", Fps(i));
      rates += rate;
      // Masks are compared so that intervals differing only in the low four bits count as equal.
      // Asking for 400000 with intervals 333333 and 666666 chooses 666666 (15 fps): the fastest
      // rate not faster than asked.
      if ((i & kMask) >= (runs & kMask) && (best == 0 || i < best)) best = i;
    }
    // No listed interval is slow enough for the rate asked: with --fps given this is a usage error
    // listing the rates the format runs; without it the negotiated interval is kept.
    if (best == 0 && want.fps > 0) {
      const KS_BITMAPINFOHEADER& b = range.VideoInfoHeader.bmiHeader;
      char text[96];
      snprintf(text, sizeof(text), "--fps %g: format [%ld] %s %dx%d runs at ", want.fps, index,
               FormatName(b).c_str(), b.biWidth, std::abs(b.biHeight));
      return UsageError(text + rates + " fps");
    }
    if (best != 0) runs = best;
  }
  // The pin is opened with the format the intersection returned, at the length the driver reported
  // for it.
  if ((s = device.openPin(0, &out.format, returned)); !NT_SUCCESS(s))
    return Fail("open capture pin", s);
  const KS_BITMAPINFOHEADER& b = out.format.VideoInfoHeader.bmiHeader;
  printf("format [%ld] %s %dx%d, %.3f fps\n", index, FormatName(b).c_str(), b.biWidth,
         std::abs(b.biHeight), Fps(runs));
  fflush(stdout);
  // Each buffer holds one whole frame of the negotiated format; Grab and Stat read frames only
  // from these.
  out.size = b.biSizeImage;
  // Every buffer is queued before the stream runs, so the camera has somewhere to write its first
  // frames.
  for (uint32_t i = 0; i < buffers; ++i) {
    if ((s = device.addBuffer(0, i, out.size)); !NT_SUCCESS(s)) return Fail("add buffer", s);
    if ((s = device.queueBuffer(0, i)); !NT_SUCCESS(s)) return Fail("queue buffer", s);
  }
  // Streaming starts only after the pin is open and its buffers are queued.
  if ((s = device.setState(0, KSSTATE_RUN)); !NT_SUCCESS(s)) return Fail("run", s);
  return 0;
}

// Writes `a`, then `b` when bn is not 0, and closes the file in every case once it is open; false
// if either write or the close fails.
bool WriteFile(const std::string& path, const void* a, size_t an, const void* b, size_t bn) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(a, 1, an, f) == an && (bn == 0 || fwrite(b, 1, bn, f) == bn);
  return fclose(f) == 0 && ok;
}

// A BMP file of the frame as the driver wrote it: bottom-up RGB24 rows, padded to 4 bytes.
bool WriteBmp(const std::string& path, const KS_BITMAPINFOHEADER& bmi, const uint8_t* data,
              uint32_t bytes) {
  // 54 bytes: the 14-byte file header, starting "BM", followed by the bitmap info header copied in
  // at offset 14.
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  // Fields are little-endian: the total file size at offset 2, and at offset 10 the offset of the
  // pixels, which follow the header directly.
  put32(2, 54 + bytes);
  put32(10, 54);
  KS_BITMAPINFOHEADER info = bmi;
  // The frame's size is taken from the bytes actually returned, so the header matches the data
  // written even if that differs from the format's size.
  info.biSizeImage = bytes;
  memcpy(header + 14, &info, sizeof(info));
  return WriteFile(path, header, sizeof(header), data, bytes);
}

int Grab(Camera& camera, const StreamArgs& args) {
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  // Without -n grab writes one frame.
  const long long count = args.count ? args.count : 1;
  Stream stream;
  if (int r = StartStream(*device, args, 4, stream)) return r;
  const KS_BITMAPINFOHEADER& bmi = stream.format.VideoInfoHeader.bmiHeader;
  // A BMP is written only for uncompressed 24-bit frames with --raw absent; anything else goes out
  // as raw bytes under .raw.
  const bool bmp = !args.raw && bmi.biCompression == 0 && bmi.biBitCount == 24;
  for (long long n = 0; n < count; ++n) {
    ks::Completion c;
    // A frame that does not arrive in time is reported as a removed device when the device says it
    // was removed, and as a timeout otherwise.
    if (!device->waitFrame(c, 5000))
      return Fail("read frame", device->removed() ? STATUS_DEVICE_REMOVED : STATUS_IO_TIMEOUT);
    if (!NT_SUCCESS(c.status)) return Fail("read frame", c.status);
    char name[32];
    // Files are numbered from 0000 after the prefix: "-o shot" gives shot0000.bmp, shot0001.bmp
    // and so on.
    snprintf(name, sizeof(name), "%04lld.%s", n, bmp ? "bmp" : "raw");
    const std::string path = args.prefix + name;
    const uint8_t* data = device->buffer(0, c.index)->data();
    const bool ok = bmp ? WriteBmp(path, bmi, data, c.bytesReturned)
                        : WriteFile(path, data, c.bytesReturned, nullptr, 0);
    if (!ok) {
      fprintf(stderr, "vidrelctl: cannot write %s: %s\n", path.c_str(), strerror(errno));
      return 1;
    }
    printf("%s: frame %" PRIu64 ", %u bytes\n", path.c_str(), c.frameNumber, c.bytesReturned);
    // Four buffers are already queued, so a buffer is queued again only for frames still to come:
    // with -n 6 the first two are requeued and the last four are not.
    if (n + 4 < count) device->queueBuffer(0, c.index);
  }
  // Stopping and closing the pin are not checked, since every frame asked for has been written by
  // now.
  device->setState(0, KSSTATE_STOP);
  device->closePin(0);
  return 0;
}

int Stat(Camera& camera, const StreamArgs& args) {
  ks::Device* device = camera.get();
  if (device == nullptr) return camera.exitStatus();
  // stat streams 90 frames without -n.
  const long long count = args.count ? args.count : 90;
  Stream stream;
  if (int r = StartStream(*device, args, 4, stream)) return r;
  const auto start = std::chrono::steady_clock::now();
  int64_t firstStamp = 0, lastStamp = 0;
  uint64_t dropped = 0, errors = 0, frames = 0, bytes = 0;
  for (long long n = 0; n < count; ++n) {
    ks::Completion c;
    if (!device->waitFrame(c, 5000))
      return Fail("read frame", device->removed() ? STATUS_DEVICE_REMOVED : STATUS_IO_TIMEOUT);
    // Only successful frames count towards the rates, the dropped count and the byte total; failed
    // ones are counted as errors.
    if (NT_SUCCESS(c.status)) {
      if (frames++ == 0) firstStamp = c.timestamp;
      lastStamp = c.timestamp;
      dropped += c.dropped;
      bytes += c.bytesReturned;
    } else {
      ++errors;
      fprintf(stderr, "vidrelctl: camera %s: frame: %s\n", g_camera.c_str(),
              ks::StatusName(c.status).c_str());
      // A removed device ends the loop early, with the frames counted so far still printed.
      if (c.status == STATUS_DEVICE_REMOVED) break;
    }
    // Every buffer is queued again whatever its frame's status, so the four buffers keep
    // circulating for the whole run.
    device->queueBuffer(0, c.index);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Timestamps are in 100 ns units, so dividing by 1e7 gives seconds between the first and last
  // good frame.
  const double span = (lastStamp - firstStamp) / 1e7;
  // The frame-time rate counts intervals, not frames: 91 frames whose stamps span 3 s give 30 fps.
  // Each rate is 0 when its time span is zero.
  printf("frames %" PRIu64 ", %.2f fps (wall clock), %.2f fps (frame times), dropped %" PRIu64
         ", errors %" PRIu64 ", %.1f MB/s\n",
         frames, wall > 0 ? frames / wall : 0, span > 0 ? (frames - 1) / span : 0, dropped, errors,
         wall > 0 ? bytes / wall / 1e6 : 0);
  device->setState(0, KSSTATE_STOP);
  device->closePin(0);
  // Any frame that failed makes the exit status 1, even when the count was reached.
  return errors ? 1 : 0;
}

// The options of grab and stat; true with the arguments that are none.
bool ParseStreamArgs(const std::string& command, const std::vector<std::string>& args,
                     StreamArgs& out, int& exitStatus) {
  // Stays 0 unless a check fails, so the caller returns it only with false.
  exitStatus = 0;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& a = args[k];
    const bool grab = command == "grab";
    // --raw and -o are grab's alone; given to stat they fall through to the unknown-option
    // message.
    if (a == "--raw" && grab) {
      out.raw = true;
      continue;
    }
    const bool takesValue = a == "-n" || a == "-f" || a == "--size" || a == "--format" ||
                            a == "--fps" || (a == "-o" && grab);
    if (!takesValue) {
      // A word starting with '-' is named as an option, anything else as an argument, so the
      // message says what was mistyped.
      exitStatus = a[0] == '-' ? UsageError(command + " takes no option '" + a + "'")
                               : UsageError(command + " takes no argument '" + a + "'");
      return false;
    }
    if (k + 1 >= args.size()) {
      exitStatus = UsageError(a + " needs a value");
      return false;
    }
    const std::string& v = args[++k];
    bool good = true;
    std::string takes;
    if (a == "-n") {
      // Each option checks its own value and message; a later -n or -f given twice overrides the
      // earlier one.
      good = ParseNumber(v.c_str(), 1, 1000000, out.count);
      takes = "-n takes a count of frames from 1 to 1000000";
    } else if (a == "-f") {
      good = ParseNumber(v.c_str(), 0, 1000000, out.index);
      takes = "-f takes a format index from 0 (see 'formats')";
    } else if (a == "--size") {
      char x = 0, extra = 0;
      // A fourth conversion means text after the height, so exactly 3 is required: "640x480"
      // passes, "640x480p" and "640" do not.
      good = sscanf(v.c_str(), "%ld%c%ld%c", &out.width, &x, &out.height, &extra) == 3 &&
             (x == 'x' || x == 'X') && out.width > 0 && out.width <= 65535 && out.height > 0 &&
             out.height <= 65535;
      takes = "--size takes WIDTHxHEIGHT such as 640x480";
    } else if (a == "--format") {
      out.name = v;
      // A name is at most 8 characters; whether it exists is left to ChooseFormat.
      good = !v.empty() && v.size() <= 8;
      takes = "--format takes a format name as 'formats' shows it, such as MJPG";
    } else if (a == "--fps") {
      char* end = nullptr;
      out.fps = strtod(v.c_str(), &end);
      // strtod must use the whole text, and the rate must lie between 0.01 and 10000.
      good = end != v.c_str() && *end == '\0' && out.fps >= 0.01 && out.fps <= 10000;
      takes = "--fps takes a frame rate from 0.01 to 10000";
    } else {
      // Only -o reaches this branch, since every other value-taking option is handled above; the
      // prefix is used as given.
      out.prefix = v;
    }
    if (!good) {
      exitStatus = UsageError(takes + ", not '" + v + "'");
      return false;
    }
  }
  return true;
}

// set's -c lists apart from its other arguments.
bool SplitSetArgs(const std::vector<std::string>& args, std::vector<std::string>& lists,
                  std::vector<std::string>& rest, int& exitStatus) {
  // Each "-c" takes the next word as an assignment list; every other word stays in order for
  // SetControls.
  for (size_t k = 0; k < args.size(); ++k) {
    if (args[k] != "-c") {
      rest.push_back(args[k]);
      continue;
    }
    if (k + 1 >= args.size()) {
      exitStatus = UsageError("-c needs a value");
      return false;
    }
    // The list is kept as given; its assignments are split and checked in SetControls.
    lists.push_back(args[++k]);
  }
  return true;
}

int PrintUsage() {
  // Help goes to standard output with exit status 0, unlike the one-line hints usage errors write
  // to standard error.
  fputs(kUsage, stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Global options may only come before the command: the loop below stops at the first word not
  // starting with '-'.
  std::string runtimeDir = ks::DefaultRuntimeDir();
  std::string stateDir = ks::DefaultStateDir();
  std::string deviceId;
  bool listDevices = false;  // v4l2-ctl's spelling of list
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    const bool takesValue =
        arg == "--runtime-dir" || arg == "--state-dir" || arg == "-d" || arg == "--device";
    // Checked before the branch that reads argv[++i], so a value-taking option at the end cannot
    // read past argv.
    if (takesValue && i + 1 >= argc) return UsageError(arg + " needs a value");
    if (arg == "--runtime-dir") {
      runtimeDir = argv[++i];
    } else if (arg == "-d" || arg == "--device") {
      deviceId = argv[++i];
    } else if (arg == "--state-dir") {
      stateDir = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      return PrintUsage();
    } else if (arg == "--version") {
      printf("vidrelctl %s\n", VIDREL_VERSION);
      return 0;
    } else if (arg == "--list-devices") {
      listDevices = true;
    } else {
      return UsageError("unknown option '" + arg + "'");
    }
  }
  // --list-devices is a command of its own and accepts nothing after it.
  if (listDevices) {
    if (i < argc)
      return UsageError(std::string("--list-devices takes no argument '") + argv[i] + "'");
    return List(runtimeDir);
  }
  if (i >= argc) return UsageError("no command given");
  const std::string command = argv[i++];
  // Everything after the command goes to that command unparsed; each one checks its own arguments.
  const std::vector<std::string> args(argv + i, argv + argc);
  // A request for help after the command is still one.
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") return PrintUsage();

  // Commands that need no camera are handled before the Camera is made, so they never open one.
  if (command == "help") return PrintUsage();
  if (command == "list" || command == "list-devices") {
    if (!args.empty()) return UsageError(command + " takes no argument '" + args[0] + "'");
    return List(runtimeDir);
  }
  if (command == "plug" || command == "unplug" || command == "fault")
    return HostCommand(runtimeDir, command, args);
  if (command == "settings") {
    // The device id may come as the argument or from -d; with neither, or with more than one
    // argument, the command is refused.
    if (args.size() > 1 || (args.empty() && deviceId.empty()))
      return UsageError("settings takes one device id");
    return Settings(runtimeDir, stateDir, args.empty() ? deviceId : args[0]);
  }

  // Every other command works on one camera.
  Camera camera(runtimeDir, deviceId);
  // From here each command checks its arguments before calling camera.get(), so usage errors come
  // first even with no host running.
  if (command == "formats") {
    if (!args.empty()) return UsageError("formats takes no argument '" + args[0] + "'");
    return Formats(camera);
  }
  if (command == "controls") return Controls(camera, args);
  if (command == "get") return GetControl(camera, args);
  if (command == "set") {
    std::vector<std::string> lists, rest;
    int status = 0;
    // A "-c" at the end with no list returns 2 before any set is tried.
    if (!SplitSetArgs(args, lists, rest, status)) return status;
    return SetControls(camera, lists, rest);
  }
  if (command == "options") return Options(camera, args);
  if (command == "option") return Option(camera, args);
  if (command == "property") return Property(camera, args);
  if (command == "reg") return Register(camera, args);
  if (command == "grab" || command == "stat") {
    StreamArgs stream;
    int status = 0;
    // Options are parsed before the camera is opened, so a bad -n or --size is reported without
    // touching the camera.
    if (!ParseStreamArgs(command, args, stream, status)) return status;
    return command == "grab" ? Grab(camera, stream) : Stat(camera, stream);
  }
  // Reached only when no command name matched; the message names the word given.
  return UsageError("unknown command '" + command + "'");
}
