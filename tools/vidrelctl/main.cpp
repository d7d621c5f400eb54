// vidrelctl: inspect and drive the cameras that vidreld serves, in the spirit of v4l2-ctl.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/controls/reqadd.h"
#include "driver/platform/usermode/registry_store.h"
#include "ks/client.h"

namespace {

const char kUsage[] =
    "usage: vidrelctl [--runtime-dir DIR] [--state-dir DIR] [-d ID] COMMAND [ARGS]\n"
    "  list                           cameras served and where they come from (simulated, usb\n"
    "                                 BUS-DEV), and those unplugged or not yet on the bus\n"
    "  formats                        capture formats and frame intervals\n"
    "  controls                       controls with range, step, default, value, auto/manual\n"
    "  get CONTROL                    one control's value\n"
    "  set CONTROL=VALUE [auto|manual]\n"
    "  options                        the driver's options with their values\n"
    "  option get OPTION              one option (by name or number) and its second value\n"
    "  option set OPTION VALUE [V3]   reinit takes no value\n"
    "  property get ID [V1 V2 V3]     the driver's own set as it stands: item ID, record values\n"
    "  property set ID V1 V2 V3\n"
    "  reg get CODE REG               raw register: CODE = width class << 8 | bus address\n"
    "  reg set CODE REG VALUE         (0x00NN 8-bit, 0x02NN 8-bit number/16-bit value,\n"
    "                                 0x20NN 16-bit number/8-bit value, 0x22NN both 16-bit)\n"
    "  settings CAMERA                the camera's stored settings beside its live values\n"
    "  grab [-n N] [-f INDEX] [--raw] [-o PREFIX]   N frames to PREFIX0000.bmp (RGB24) or .raw\n"
    "  stat [-n N] [-f INDEX]         stream N frames: frames, fps, dropped\n"
    "  plug ID | unplug ID            simulated cameras\n"
    "  fault ID FAULT                 give a simulated camera a fault: fail-request:N[:STATUS],\n"
    "                                 unplug-at-request:N, silent, garbage-id, refuse-alternate:S\n"
    "Controls: brightness contrast hue saturation sharpness gamma colorenable whitebalance\n"
    "  backlight gain (VideoProcAmp); pan tilt roll zoom exposure iris focus (CameraControl).\n"
    "Options: interpolation(1) noise(2) again(3) snapshot(4) slavemode(5) jpegquality(8)\n"
    "  cancelframe(10) mirror(11) reinit(12); any other number 0..255 is remembered only.\n"
    "-d picks a camera by device id; without it, the first one listed. --state-dir names the\n"
    "folder of the stored settings (vidreld's, by default).\n";

struct Control {
  const char* name;
  const GUID* set;
  uint32_t id;
};

const Control kControls[] = {
    {"brightness", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS},
    {"contrast", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST},
    {"hue", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_HUE},
    {"saturation", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SATURATION},
    {"sharpness", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_SHARPNESS},
    {"gamma", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA},
    {"colorenable", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_COLORENABLE},
    {"whitebalance", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE},
    {"backlight", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION},
    {"gain", &PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN},
    {"pan", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_PAN},
    {"tilt", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_TILT},
    {"roll", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ROLL},
    {"zoom", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_ZOOM},
    {"exposure", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE},
    {"iris", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_IRIS},
    {"focus", &PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_FOCUS},
};

std::string g_camera;  // for messages

int Fail(const std::string& request, NTSTATUS status) {
  fprintf(stderr, "vidrelctl: camera %s: %s: %s\n", g_camera.c_str(), request.c_str(),
          ks::StatusName(status).c_str());
  return 1;
}

int Usage(const char* why) {
  if (why != nullptr) fprintf(stderr, "vidrelctl: %s\n", why);
  fputs(kUsage, stderr);
  return 2;
}

const Control* FindControl(const std::string& name) {
  for (const Control& c : kControls)
    if (name == c.name) return &c;
  return nullptr;
}

bool ParseLong(const char* text, long long& out) {
  char* end = nullptr;
  out = strtoll(text, &end, 0);
  return end != text && *end == '\0';
}

std::string FourCC(uint32_t c) {
  if (c == 0) return "RGB ";
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>(c >> (8 * i));
  return s;
}

double Fps(int64_t interval) {
  return interval > 0 ? 1e7 / static_cast<double>(interval) : 0;
}

// ---- list, plug, unplug ---------------------------------------------------------------------

int List(const std::string& runtimeDir) {
  const auto cameras = ks::ListCameras(runtimeDir);
  std::vector<ks::Slot> slots;
  auto control = ks::Control::open(runtimeDir);
  if (control && !NT_SUCCESS(control->list(slots))) slots.clear();
  auto source = [&](const std::string& id) -> std::string {
    for (const auto& s : slots)
      if (s.deviceId == id) return s.source;
    return {};
  };
  auto model = [](uint32_t m) { return m <= 27 ? std::to_string(m) : std::string("-"); };
  for (const auto& c : cameras)
    printf("%-16s %-28s model %-2s %-24s %s\n", c.info.deviceId.c_str(),
           c.info.friendlyName.c_str(), model(c.info.model).c_str(), c.info.displayName.c_str(),
           source(c.info.deviceId).c_str());
  for (const auto& s : slots)
    if (!s.plugged)
      printf("%-16s %-28s model %-2s %-24s %s\n", s.deviceId.c_str(), s.friendlyName.c_str(),
             model(s.model).c_str(), "(unplugged)", s.source.c_str());
  if (!control && cameras.empty()) {
    fprintf(stderr, "vidrelctl: no vidreld serves %s\n", runtimeDir.c_str());
    return 1;
  }
  return 0;
}

int PlugCommand(const std::string& runtimeDir, const std::string& id, bool plug) {
  g_camera = id;
  auto control = ks::Control::open(runtimeDir);
  if (!control) return Fail(plug ? "plug" : "unplug", ks::kStatusConnectionLost);
  const NTSTATUS status = plug ? control->plug(id) : control->unplug(id);
  if (!NT_SUCCESS(status)) return Fail(plug ? "plug" : "unplug", status);
  return 0;
}

// ---- formats --------------------------------------------------------------------------------

int Formats(ks::Device& device) {
  std::vector<std::vector<uint8_t>> ranges;
  if (NTSTATUS s = device.dataRanges(0, ranges); !NT_SUCCESS(s)) return Fail("data ranges", s);
  for (size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].size() < sizeof(KS_DATARANGE_VIDEO)) {
      printf("[%zu] (range of %zu bytes)\n", i, ranges[i].size());
      continue;
    }
    KS_DATARANGE_VIDEO r;
    memcpy(&r, ranges[i].data(), sizeof(r));
    const KS_BITMAPINFOHEADER& b = r.VideoInfoHeader.bmiHeader;
    printf("[%zu] %s %dx%d %u bits, %.3f fps default (interval %" PRId64 "), %.3f to %.3f fps\n", i,
           FourCC(b.biCompression).c_str(), b.biWidth, b.biHeight, b.biBitCount,
           Fps(r.VideoInfoHeader.AvgTimePerFrame),
           static_cast<int64_t>(r.VideoInfoHeader.AvgTimePerFrame),
           Fps(r.ConfigCaps.MaxFrameInterval), Fps(r.ConfigCaps.MinFrameInterval));
  }
  // The driver lists the frame intervals of the format negotiated last (the first one before any).
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
  request.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOCONTROL,
                                        KSPROPERTY_VIDEOCONTROL_FRAME_RATES, KSPROPERTY_TYPE_GET);
  uint8_t answer[1024] = {};
  uint32_t returned = 0;
  const NTSTATUS s = device.property(&request, sizeof(request), answer, sizeof(answer), &returned);
  if (NT_SUCCESS(s) && returned >= sizeof(KSMULTIPLE_ITEM)) {
    KSMULTIPLE_ITEM item;
    memcpy(&item, answer, sizeof(item));
    printf("intervals of the negotiated format:");
    for (uint32_t k = 0; k < item.Count &&
                         sizeof(item) + (k + 1) * 8 <= std::min<uint32_t>(returned, sizeof(answer));
         ++k) {
      int64_t interval;
      memcpy(&interval, answer + sizeof(item) + k * 8, 8);
      printf(" %" PRId64 " (%.2f fps)", interval, Fps(interval));
    }
    printf("\n");
  }
  return 0;
}

// ---- controls -------------------------------------------------------------------------------

struct ControlInfo {
  NTSTATUS support = STATUS_SUCCESS;
  bool ranged = false;
  long step = 0, min = 0, max = 0;
  bool hasDefault = false;
  long def = 0;
  NTSTATUS get = STATUS_SUCCESS;
  long value = 0;
  uint32_t flags = 0;
};

ControlInfo Query(ks::Device& device, const Control& c) {
  ControlInfo info;
  KSPROPERTY basic = ks::PropertyHeader(*c.set, c.id, KSPROPERTY_TYPE_BASICSUPPORT);
  uint8_t answer[512] = {};
  uint32_t returned = 0;
  info.support = device.property(&basic, sizeof(basic), answer, sizeof(answer), &returned);
  if (NT_SUCCESS(info.support) && returned >= sizeof(KSPROPERTY_DESCRIPTION)) {
    KSPROPERTY_DESCRIPTION d;
    memcpy(&d, answer, sizeof(d));
    size_t at = sizeof(d);
    const size_t end = std::min<size_t>(returned, sizeof(answer));
    for (uint32_t i = 0; i < d.MembersListCount && at + sizeof(KSPROPERTY_MEMBERSHEADER) <= end;
         ++i) {
      KSPROPERTY_MEMBERSHEADER h;
      memcpy(&h, answer + at, sizeof(h));
      at += sizeof(h);
      if (h.MembersSize > end - at) break;
      // A range comes as one stepping record, flagged as a range or a stepped range.
      const bool range = h.MembersFlags == KSPROPERTY_MEMBER_RANGES ||
                         h.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES;
      if (range && h.MembersSize >= sizeof(KSPROPERTY_STEPPING_LONG)) {
        KSPROPERTY_STEPPING_LONG s;
        memcpy(&s, answer + at, sizeof(s));
        info.ranged = true;
        info.step = s.SteppingDelta;
        info.min = s.Bounds.SignedMinimum;
        info.max = s.Bounds.SignedMaximum;
      } else if (h.MembersFlags == KSPROPERTY_MEMBER_VALUES &&
                 (h.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) && h.MembersSize >= 4) {
        int32_t v;
        memcpy(&v, answer + at, 4);
        info.hasDefault = true;
        info.def = v;
      }
      at += h.MembersSize;
    }
  }
  KSPROPERTY_VIDEOPROCAMP_S get{};
  get.Property = ks::PropertyHeader(*c.set, c.id, KSPROPERTY_TYPE_GET);
  KSPROPERTY_VIDEOPROCAMP_S value = get;
  info.get = device.property(&get, sizeof(get), &value, sizeof(value), &returned);
  info.value = value.Value;
  info.flags = value.Flags;
  return info;
}

const char* Mode(uint32_t flags) {
  return flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO     ? "auto"
         : flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL ? "manual"
                                                        : "-";
}

int Controls(ks::Device& device) {
  for (const Control& c : kControls) {
    const ControlInfo i = Query(device, c);
    printf("%-13s", c.name);
    if (!NT_SUCCESS(i.support)) {
      printf(" %s\n", ks::StatusName(i.support).c_str());
      continue;
    }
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

int GetControl(ks::Device& device, const std::string& name) {
  const Control* c = FindControl(name);
  if (c == nullptr) return Usage(("unknown control '" + name + "'").c_str());
  const ControlInfo i = Query(device, *c);
  if (!NT_SUCCESS(i.get)) return Fail("get " + name, i.get);
  printf("%s: %ld (%s)\n", name.c_str(), i.value, Mode(i.flags));
  return 0;
}

int SetControl(ks::Device& device, const std::string& assignment, const char* mode) {
  const size_t eq = assignment.find('=');
  long long value;
  if (eq == std::string::npos || !ParseLong(assignment.c_str() + eq + 1, value))
    return Usage("set takes CONTROL=VALUE");
  const std::string name = assignment.substr(0, eq);
  const Control* c = FindControl(name);
  if (c == nullptr) return Usage(("unknown control '" + name + "'").c_str());
  uint32_t flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  if (mode != nullptr && strcmp(mode, "auto") == 0) {
    flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO;
  } else if (mode != nullptr && strcmp(mode, "manual") != 0) {
    return Usage("the mode is auto or manual");
  }
  KSPROPERTY_VIDEOPROCAMP_S set{};
  set.Property = ks::PropertyHeader(*c->set, c->id, KSPROPERTY_TYPE_SET);
  set.Value = static_cast<LONG>(value);
  set.Flags = flags;
  KSPROPERTY_VIDEOPROCAMP_S data = set;
  uint32_t returned = 0;
  const NTSTATUS s = device.property(&set, sizeof(set), &data, sizeof(data), &returned);
  if (!NT_SUCCESS(s)) return Fail("set " + assignment, s);
  return 0;
}

// ---- the driver's own set -------------------------------------------------------------------

struct OwnReply {
  NTSTATUS status = STATUS_SUCCESS;
  int32_t v1 = 0, v2 = 0, v3 = 0;
};

OwnReply OwnProperty(ks::Device& device, uint32_t id, bool set, int32_t v1 = 0, int32_t v2 = 0,
                     int32_t v3 = 0) {
  ReqAddRecord record{};
  record.Property = ks::PropertyHeader(PROPSETID_VIDCAP_REQADD, id,
                                       set ? KSPROPERTY_TYPE_SET : KSPROPERTY_TYPE_GET);
  record.V1 = v1;
  record.V2 = v2;
  record.V3 = v3;
  ReqAddRecord data = record;
  uint32_t returned = 0;
  OwnReply r;
  r.status = device.property(&record, sizeof(record), &data, sizeof(data), &returned);
  r.v1 = data.V1;
  r.v2 = data.V2;
  r.v3 = data.V3;
  return r;
}

struct OptionName {
  const char* name;
  uint32_t code;
};

const OptionName kOptions[] = {
    {"interpolation", REQADD_INTERPOLATION},
    {"noise", REQADD_NOISE},
    {"again", REQADD_AGAIN},
    {"snapshot", REQADD_SNAPSHOT},
    {"slavemode", REQADD_SLAVEMODE},
    {"jpegquality", REQADD_JPEGQUALITY},
    {"cancelframe", REQADD_CANCELFRAME},
    {"mirror", REQADD_MIRROR},
    {"reinit", REQADD_REINIT},
};

// An option by name or number (0..255); -1 when it is neither.
int OptionCode(const std::string& text) {
  for (const OptionName& o : kOptions)
    if (text == o.name) return static_cast<int>(o.code);
  long long v;
  if (ParseLong(text.c_str(), v) && v >= 0 && v <= 255) return static_cast<int>(v);
  return -1;
}

std::string OptionLabel(uint32_t code) {
  for (const OptionName& o : kOptions)
    if (o.code == code) return std::string(o.name) + " (" + std::to_string(code) + ")";
  return "option " + std::to_string(code);
}

// Selects the option, then reads it: its value, and its second value (AGain's extra value).
OwnReply ReadOption(ks::Device& device, uint32_t code) {
  OwnReply r =
      OwnProperty(device, KSPROPERTY_REQADD_OPTION_SELECT, true, static_cast<int32_t>(code));
  if (!NT_SUCCESS(r.status)) return r;
  return OwnProperty(device, KSPROPERTY_REQADD_OPTION, false);
}

int Options(ks::Device& device) {
  for (const OptionName& o : kOptions) {
    if (o.code == REQADD_REINIT) continue;
    const OwnReply r = ReadOption(device, o.code);
    if (!NT_SUCCESS(r.status)) return Fail(std::string("option ") + o.name, r.status);
    printf("%-20s %d", OptionLabel(o.code).c_str(), r.v2);
    if (o.code == REQADD_AGAIN) printf(" (extra %d)", r.v3);
    printf("\n");
  }
  return 0;
}

int Option(ks::Device& device, int argc, char** argv) {
  if (argc < 2) return Usage("option get|set OPTION [VALUE [V3]]");
  const bool set = strcmp(argv[0], "set") == 0;
  if (!set && strcmp(argv[0], "get") != 0) return Usage("option get|set");
  const int code = OptionCode(argv[1]);
  if (code < 0) return Usage(("unknown option '" + std::string(argv[1]) + "'").c_str());
  const std::string what = std::string("option ") + argv[0] + " " + argv[1];
  if (!set) {
    const OwnReply r = ReadOption(device, static_cast<uint32_t>(code));
    if (!NT_SUCCESS(r.status)) return Fail(what, r.status);
    printf("%s: %d", OptionLabel(static_cast<uint32_t>(code)).c_str(), r.v2);
    if (code == REQADD_AGAIN) printf(" (extra %d)", r.v3);
    printf("\n");
    return 0;
  }
  long long value = 0, extra = 0;
  if (code != REQADD_REINIT && (argc < 3 || !ParseLong(argv[2], value)))
    return Usage("option set takes OPTION VALUE [V3]");
  if (argc >= 4 && !ParseLong(argv[3], extra)) return Usage("V3 is a number");
  const OwnReply r = OwnProperty(device, KSPROPERTY_REQADD_OPTION, true, code,
                                 static_cast<int32_t>(value), static_cast<int32_t>(extra));
  if (!NT_SUCCESS(r.status)) return Fail(what, r.status);
  return 0;
}

// An item of the own set as it stands: a 40-byte record with V1, V2, V3.
int Property(ks::Device& device, int argc, char** argv) {
  if (argc < 2) return Usage("property get|set ID [V1 V2 V3]");
  const bool set = strcmp(argv[0], "set") == 0;
  if (!set && strcmp(argv[0], "get") != 0) return Usage("property get|set");
  long long id;
  if (!ParseLong(argv[1], id) || id < 0) return Usage("the item id is a number");
  long long v[3] = {};
  for (int i = 0; i < 3 && 2 + i < argc; ++i)
    if (!ParseLong(argv[2 + i], v[i])) return Usage("record values are numbers");
  const OwnReply r = OwnProperty(device, static_cast<uint32_t>(id), set, static_cast<int32_t>(v[0]),
                                 static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]));
  const std::string what = std::string("property ") + argv[0] + " " + argv[1];
  if (!NT_SUCCESS(r.status)) return Fail(what, r.status);
  printf("property %lld: %d %d %d (0x%x 0x%x 0x%x)\n", id, r.v1, r.v2, r.v3, r.v1, r.v2, r.v3);
  return 0;
}

int Register(ks::Device& device, int argc, char** argv) {
  const bool set = argc == 4 && strcmp(argv[0], "set") == 0;
  if (!set && !(argc == 3 && strcmp(argv[0], "get") == 0))
    return Usage("reg get CODE REG | reg set CODE REG VALUE");
  long long code, reg, value = 0;
  if (!ParseLong(argv[1], code) || !ParseLong(argv[2], reg) || (set && !ParseLong(argv[3], value)))
    return Usage("CODE, REG and VALUE are numbers");
  char label[48];
  snprintf(label, sizeof(label), "reg 0x%llx 0x%llx", code, reg);
  if (set) {
    const OwnReply r =
        OwnProperty(device, KSPROPERTY_REQADD_REGISTER, true, static_cast<int32_t>(code),
                    static_cast<int32_t>(reg), static_cast<int32_t>(value));
    return NT_SUCCESS(r.status) ? 0 : Fail(std::string("set ") + label, r.status);
  }
  OwnReply r = OwnProperty(device, KSPROPERTY_REQADD_REGISTER_SELECT, true,
                           static_cast<int32_t>(code), static_cast<int32_t>(reg));
  if (NT_SUCCESS(r.status)) r = OwnProperty(device, KSPROPERTY_REQADD_REGISTER, false);
  if (!NT_SUCCESS(r.status)) return Fail(std::string("get ") + label, r.status);
  printf("%s: %d (0x%x)\n", label, r.v3, r.v3);
  return 0;
}

// ---- settings -------------------------------------------------------------------------------

// Where a stored value shows live: a control's value or auto flag, an option, or nowhere.
struct StoredSource {
  const char* name;
  const char* control;  // a control of kControls, or null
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

std::string LiveValue(ks::Device& device, const StoredSource& s) {
  if (s.kind == StoredSource::kOption) {
    const OwnReply r = ReadOption(device, s.option);
    return NT_SUCCESS(r.status) ? std::to_string(r.v2) : ks::StatusName(r.status);
  }
  const Control* c = FindControl(s.control);
  if (c == nullptr) return "-";
  const ControlInfo i = Query(device, *c);
  if (!NT_SUCCESS(i.get)) return ks::StatusName(i.get);
  // The colour control carries the green gain above bit 0 only where the camera has one.
  const bool green = device.info().model == 15 || device.info().model == 27;
  switch (s.kind) {
    case StoredSource::kAutoFlag:
      return (i.flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO) ? "1" : "0";
    case StoredSource::kColour:
      return std::to_string(green ? (i.value & 1) : i.value);
    case StoredSource::kGreen:
      return green ? std::to_string(static_cast<int32_t>(i.value) >> 8) : "-";
    default:
      return std::to_string(i.value);
  }
}

int Settings(const std::string& runtimeDir, const std::string& stateDir, const std::string& id) {
  g_camera = id;
  if (!ks::ValidDeviceId(id)) return Usage("not a device id");
  const std::string path = stateDir + "/" + id + ".reg";
  usermode::RegistryStore store(path);
  if (!store.loadProblem().empty())
    fprintf(stderr, "vidrelctl: key file %s: %s\n", path.c_str(), store.loadProblem().c_str());
  NTSTATUS status = STATUS_SUCCESS;
  auto device = ks::Device::open(ks::CameraSocketPath(runtimeDir, id), &status);
  if (!device) fprintf(stderr, "vidrelctl: camera %s is not served: no live values\n", id.c_str());
  printf("%s (%s)\n%-22s %-12s %s\n", id.c_str(), path.c_str(), "value", "stored", "live");
  for (const StoredSource& s : kStored) {
    std::string stored = "-";
    if (const auto v = store.get("Settings", s.name); v && v->data.size() == 4) {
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

struct Stream {
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t size = 0;
};

int StartStream(ks::Device& device, int index, uint32_t buffers, Stream& out) {
  std::vector<std::vector<uint8_t>> ranges;
  if (NTSTATUS s = device.dataRanges(0, ranges); !NT_SUCCESS(s)) return Fail("data ranges", s);
  if (index < 0 || static_cast<size_t>(index) >= ranges.size())
    return Usage("no such format index (see 'formats')");
  const auto& range = ranges[index];
  uint32_t returned = 0;
  NTSTATUS s = device.dataIntersection(0, range.data(), static_cast<uint32_t>(range.size()),
                                       &out.format, sizeof(out.format), &returned);
  if (!NT_SUCCESS(s)) return Fail("data intersection of format " + std::to_string(index), s);
  if ((s = device.openPin(0, &out.format, returned)); !NT_SUCCESS(s))
    return Fail("open capture pin", s);
  out.size = out.format.VideoInfoHeader.bmiHeader.biSizeImage;
  for (uint32_t i = 0; i < buffers; ++i) {
    if ((s = device.addBuffer(0, i, out.size)); !NT_SUCCESS(s)) return Fail("add buffer", s);
    if ((s = device.queueBuffer(0, i)); !NT_SUCCESS(s)) return Fail("queue buffer", s);
  }
  if ((s = device.setState(0, KSSTATE_RUN)); !NT_SUCCESS(s)) return Fail("run", s);
  return 0;
}

bool WriteFile(const std::string& path, const void* a, size_t an, const void* b, size_t bn) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = fwrite(a, 1, an, f) == an && (bn == 0 || fwrite(b, 1, bn, f) == bn);
  return fclose(f) == 0 && ok;
}

// A BMP file of the frame as the driver wrote it: bottom-up RGB24 rows, padded to 4 bytes.
bool WriteBmp(const std::string& path, const KS_BITMAPINFOHEADER& bmi, const uint8_t* data,
              uint32_t bytes) {
  uint8_t header[54] = {'B', 'M'};
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) header[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(2, 54 + bytes);
  put32(10, 54);
  KS_BITMAPINFOHEADER info = bmi;
  info.biSizeImage = bytes;
  memcpy(header + 14, &info, sizeof(info));
  return WriteFile(path, header, sizeof(header), data, bytes);
}

int Grab(ks::Device& device, int count, int index, bool raw, const std::string& prefix) {
  Stream stream;
  if (int r = StartStream(device, index, 4, stream)) return r;
  const KS_BITMAPINFOHEADER& bmi = stream.format.VideoInfoHeader.bmiHeader;
  const bool bmp = !raw && bmi.biCompression == 0 && bmi.biBitCount == 24;
  for (int n = 0; n < count; ++n) {
    ks::Completion c;
    if (!device.waitFrame(c, 5000))
      return Fail("read frame", device.removed() ? STATUS_DEVICE_REMOVED : STATUS_IO_TIMEOUT);
    if (!NT_SUCCESS(c.status)) return Fail("read frame", c.status);
    char name[32];
    snprintf(name, sizeof(name), "%04d.%s", n, bmp ? "bmp" : "raw");
    const std::string path = prefix + name;
    const uint8_t* data = device.buffer(0, c.index)->data();
    const bool ok = bmp ? WriteBmp(path, bmi, data, c.bytesReturned)
                        : WriteFile(path, data, c.bytesReturned, nullptr, 0);
    if (!ok) {
      fprintf(stderr, "vidrelctl: cannot write %s: %s\n", path.c_str(), strerror(errno));
      return 1;
    }
    printf("%s: frame %" PRIu64 ", %u bytes\n", path.c_str(), c.frameNumber, c.bytesReturned);
    if (n + 4 < count) device.queueBuffer(0, c.index);
  }
  device.setState(0, KSSTATE_STOP);
  device.closePin(0);
  return 0;
}

int Stat(ks::Device& device, int count, int index) {
  Stream stream;
  if (int r = StartStream(device, index, 4, stream)) return r;
  const auto start = std::chrono::steady_clock::now();
  int64_t firstStamp = 0, lastStamp = 0;
  uint64_t dropped = 0, errors = 0, frames = 0, bytes = 0;
  for (int n = 0; n < count; ++n) {
    ks::Completion c;
    if (!device.waitFrame(c, 5000))
      return Fail("read frame", device.removed() ? STATUS_DEVICE_REMOVED : STATUS_IO_TIMEOUT);
    if (NT_SUCCESS(c.status)) {
      if (frames++ == 0) firstStamp = c.timestamp;
      lastStamp = c.timestamp;
      dropped += c.dropped;
      bytes += c.bytesReturned;
    } else {
      ++errors;
      fprintf(stderr, "vidrelctl: camera %s: frame: %s\n", g_camera.c_str(),
              ks::StatusName(c.status).c_str());
      if (c.status == STATUS_DEVICE_REMOVED) break;
    }
    device.queueBuffer(0, c.index);
  }
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double camera = (lastStamp - firstStamp) / 1e7;
  printf("frames %" PRIu64 ", %.2f fps (wall clock), %.2f fps (frame times), dropped %" PRIu64
         ", errors %" PRIu64 ", %.1f MB/s\n",
         frames, wall > 0 ? frames / wall : 0, camera > 0 ? (frames - 1) / camera : 0, dropped,
         errors, wall > 0 ? bytes / wall / 1e6 : 0);
  device.setState(0, KSSTATE_STOP);
  device.closePin(0);
  return errors ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string runtimeDir = ks::DefaultRuntimeDir();
  std::string stateDir = ks::DefaultStateDir();
  std::string deviceId;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--runtime-dir" || arg == "-d" || arg == "--device") && i + 1 < argc) {
      (arg == "-d" || arg == "--device" ? deviceId : runtimeDir) = argv[++i];
    } else if (arg == "--state-dir" && i + 1 < argc) {
      stateDir = argv[++i];
    } else if (arg == "-h" || arg == "--help") {
      return Usage(nullptr), 0;
    } else {
      return Usage(("unknown option " + arg).c_str());
    }
  }
  if (i >= argc) return Usage(nullptr);
  const std::string command = argv[i++];
  const int rest = argc - i;
  char** args = argv + i;

  if (command == "list") return List(runtimeDir);
  if (command == "plug" || command == "unplug") {
    if (rest != 1) return Usage("plug and unplug take a device id");
    return PlugCommand(runtimeDir, args[0], command == "plug");
  }
  if (command == "fault") {
    if (rest != 2) return Usage("fault takes a device id and a fault");
    g_camera = args[0];
    auto control = ks::Control::open(runtimeDir);
    if (!control) return Fail("fault", ks::kStatusConnectionLost);
    const NTSTATUS status = control->injectFault(args[0], args[1]);
    if (!NT_SUCCESS(status)) return Fail("fault", status);
    return 0;
  }
  if (command == "settings") {
    if (rest > 1 || (rest == 0 && deviceId.empty())) return Usage("settings takes a device id");
    return Settings(runtimeDir, stateDir, rest == 1 ? args[0] : deviceId);
  }

  // Every other command works on one camera.
  std::string path;
  if (!deviceId.empty()) {
    if (!ks::ValidDeviceId(deviceId)) return Usage("not a device id");
    path = ks::CameraSocketPath(runtimeDir, deviceId);
  } else {
    const auto cameras = ks::ListCameras(runtimeDir);
    if (cameras.empty()) {
      fprintf(stderr, "vidrelctl: no camera is served in %s\n", runtimeDir.c_str());
      return 1;
    }
    path = cameras[0].socketPath;
    deviceId = cameras[0].info.deviceId;
  }
  g_camera = deviceId;
  NTSTATUS status;
  auto device = ks::Device::open(path, &status);
  if (!device) return Fail("open", status);

  int count = 0, index = 0;  // count 0: the command's default
  bool raw = false;
  std::string prefix = "frame";
  std::vector<char*> positional;
  for (int k = 0; k < rest; ++k) {
    const std::string a = args[k];
    long long v;
    if ((a == "-n" || a == "-f") && k + 1 < rest && ParseLong(args[k + 1], v) && v >= 0 &&
        v < 1000000) {
      (a == "-n" ? count : index) = static_cast<int>(v);
      ++k;
    } else if (a == "-o" && k + 1 < rest) {
      prefix = args[++k];
    } else if (a == "--raw") {
      raw = true;
    } else {
      positional.push_back(args[k]);
    }
  }

  if (command == "formats") return Formats(*device);
  if (command == "controls") return Controls(*device);
  if (command == "get" && positional.size() == 1) return GetControl(*device, positional[0]);
  if (command == "set" && (positional.size() == 1 || positional.size() == 2))
    return SetControl(*device, positional[0], positional.size() == 2 ? positional[1] : nullptr);
  if (command == "options" && positional.empty()) return Options(*device);
  if (command == "option")
    return Option(*device, static_cast<int>(positional.size()), positional.data());
  if (command == "property")
    return Property(*device, static_cast<int>(positional.size()), positional.data());
  if (command == "reg")
    return Register(*device, static_cast<int>(positional.size()), positional.data());
  if (command == "grab") return Grab(*device, count ? count : 1, index, raw, prefix);
  if (command == "stat") return Stat(*device, count ? count : 90, index);
  return Usage(("unknown command or arguments: " + command).c_str());
}
