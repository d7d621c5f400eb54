/*
 * A live push source that captures from one camera vidreld serves. start opens the camera, reads
 * its formats into a Session and applies control values set while it was closed. set_caps maps the
 * fixed caps to a format, opens the capture pin and gives the driver kBuffers frame buffers. fill
 * runs the stream on its first call, waits for a completed buffer, copies the picture into a pool
 * buffer and hands the driver's buffer straight back. The mutex guards the device id, the controls
 * and the session pointer against property calls from other threads; unlock and unlock_stop only
 * flip the flushing flag that fill polls.
 */
#include "gst/vidrelsrc.h"

#include <gst/video/video.h>
#include <gst/video/gstvideopool.h>

#include <time.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gst/caps.h"
#include "ksmedia/cameras.h"
#include "ksmedia/controls.h"
#include "ksmedia/formats.h"

GST_DEBUG_CATEGORY_STATIC(vidrel_src_debug);
#define GST_CAT_DEFAULT vidrel_src_debug

namespace {

constexpr uint32_t kStream = 0;    // the capture pin
// Up to four frames can be waiting for fill, which is also the most latency Query reports.
constexpr uint32_t kBuffers = 4;   // frame buffers the driver fills in turn
constexpr int kWaitSliceMs = 100;  // how often a wait for a frame looks at unlock()
// A frame that takes this much longer than its interval means the camera stopped sending.
constexpr gint64 kStallMs = 5000;

// GObject property ids start at 1. A control's id minus kPropFirstControl indexes both Controls()
// and the controls vector.
enum {
  kPropDevice = 1,
  kPropDeviceName,
  kPropFirstControl,  // then one per control, in ksmedia::Controls() order
};

struct ControlState {
  ksmedia::ControlInfo info;      // as the driver announced it when the camera was opened
  std::optional<long> pending;    // set before the camera was open; applied when it opens
};

// What exists while the element has a camera (between start and stop).
struct Session {
  std::unique_ptr<ks::Device> device;
  std::vector<ksmedia::Format> formats;
  GstCaps* caps = nullptr;
  const ksmedia::Format* format = nullptr;  // negotiated
  ksmedia::Rate rate;
  GstVideoInfo info;
  // pinOpen means the pin holds a format and buffers; running means Fill has set the stream to
  // run. ClosePin clears both.
  bool pinOpen = false;
  bool running = false;
  ~Session() {
    if (caps != nullptr) gst_caps_unref(caps);
  }
};

}  // namespace

// The C++ members are heap pointers, made in gst_vidrel_src_init and deleted in Finalize, because
// GObject allocates the instance without running constructors.
struct _GstVidrelSrc {
  GstPushSrc parent;
  GMutex lock;  // device, controls and session pointer against property calls from other threads
  gchar* deviceId;
  std::string* deviceName;  // the friendly name while open
  std::vector<ControlState>* controls;
  Session* session;
  // Atomic because unlock comes from another thread and Fill's wait reads it without the mutex.
  std::atomic<bool>* flushing;
};

G_DEFINE_TYPE(GstVidrelSrc, gst_vidrel_src, GST_TYPE_PUSH_SRC)

namespace {

// Everything the element could ever offer; GetCaps returns this before a camera is open.
GstStaticPadTemplate kSrcTemplate = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) { BGR, UYVY, YUY2, GRAY8 }, "
                    "width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                    "framerate = (fraction) [ 0/1, MAX ]; "
                    "image/jpeg, width = (int) [ 1, MAX ], height = (int) [ 1, MAX ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));

const char* CameraLabel(GstVidrelSrc* self) {
  // Before start an unset id reads as "(first)"; Start fills it in afterwards.
  return self->deviceId != nullptr && self->deviceId[0] != '\0' ? self->deviceId : "(first)";
}

// The status of a request in words, for element messages.
std::string Why(NTSTATUS status) { return ks::StatusName(status); }

// Stops the stream and lets go of the pin, so another program can take the camera.
void ClosePin(Session& s) {
  // Calling this again does nothing, so error paths and Stop can both call it. A running stream is
  // stopped before the pin is closed.
  if (!s.pinOpen) return;
  if (s.running) s.device->setState(kStream, KSSTATE_STOP);
  s.device->closePin(kStream);
  s.pinOpen = false;
  s.running = false;
}

// A new device id is only stored; Start reads it, so the change takes effect at the next start.
void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
  GstVidrelSrc* self = GST_VIDREL_SRC(object);
  if (id == kPropDevice) {
    g_mutex_lock(&self->lock);
    g_free(self->deviceId);
    self->deviceId = g_value_dup_string(value);
    g_mutex_unlock(&self->lock);
    return;
  }
  const auto controls = ksmedia::Controls();
  // Any id beyond the controls' range is not one of this class's properties.
  if (id < kPropFirstControl || id >= kPropFirstControl + controls.size()) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    return;
  }
  const size_t index = id - kPropFirstControl;
  const ksmedia::Control& control = controls[index];
  const long v = g_value_get_int(value);
  g_mutex_lock(&self->lock);
  ControlState& state = (*self->controls)[index];
  Session* session = self->session;
  // Without a session the value is only remembered. A later value replaces an earlier one, and
  // Start checks and applies the last.
  if (session == nullptr) {
    state.pending = v;  // checked against the camera's range when it opens
    g_mutex_unlock(&self->lock);
    return;
  }
  // With a camera open the checks run in order: the control exists, the value is inside the
  // announced range, then the driver accepts it in manual mode. Example: with a range of 0..255,
  // asking for 300 gives "<name> takes 0 to 255, not 300".
  std::string refused;
  if (!state.info.announced()) {
    refused = std::string("the camera has no control '") + control.name + "'";
  } else if (state.info.ranged && (v < state.info.min || v > state.info.max)) {
    refused = std::string(control.name) + " takes " + std::to_string(state.info.min) + " to " +
              std::to_string(state.info.max) + ", not " + std::to_string(v);
  } else if (NTSTATUS s = ksmedia::SetControl(*session->device, control, v,
                                              KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
             !NT_SUCCESS(s)) {
    refused = std::string("setting ") + control.name + " failed: " + Why(s);
  }
  // The warning is posted after the lock is released, so a synchronous bus handler can call back
  // into these properties.
  g_mutex_unlock(&self->lock);
  if (!refused.empty())
    GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("Camera %s: %s", CameraLabel(self),
                                                   refused.c_str()), (nullptr));
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstVidrelSrc* self = GST_VIDREL_SRC(object);
  g_mutex_lock(&self->lock);
  const auto controls = ksmedia::Controls();
  if (id == kPropDevice) {
    g_value_set_string(value, self->deviceId);
  } else if (id == kPropDeviceName) {
    // An empty name, as before start or after stop, reads as NULL.
    g_value_set_string(value, self->deviceName->empty() ? nullptr : self->deviceName->c_str());
  } else if (id >= kPropFirstControl && id < kPropFirstControl + controls.size()) {
    const size_t index = id - kPropFirstControl;
    const ControlState& state = (*self->controls)[index];
    // While closed, the value asked for, or 0 when none is waiting; Start clears it once it has
    // been used.
    long v = state.pending.value_or(0);
    uint32_t flags = 0;
    // While the camera is open, the value is the driver's.
    if (self->session != nullptr)
      ksmedia::GetControl(*self->session->device, controls[index], v, flags);
    g_value_set_int(value, static_cast<int>(v));
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
  g_mutex_unlock(&self->lock);
}

gboolean Start(GstBaseSrc* base) {
  GstVidrelSrc* self = GST_VIDREL_SRC(base);
  g_mutex_lock(&self->lock);
  // The id is copied under the lock and the camera opened without it, so property calls are not
  // held up by opening.
  const std::string id = self->deviceId != nullptr ? self->deviceId : "";
  g_mutex_unlock(&self->lock);
  const std::string runtimeDir = ks::DefaultRuntimeDir();

  auto session = std::make_unique<Session>();
  std::string why;
  // An empty id lets OpenCamera choose; on failure why says what went wrong.
  session->device = ksmedia::OpenCamera(runtimeDir, id, why);
  if (!session->device) {
    GST_ELEMENT_ERROR(self, RESOURCE, NOT_FOUND,
                      ("Camera %s not found: %s", id.empty() ? "(any)" : id.c_str(), why.c_str()),
                      ("runtime folder %s", runtimeDir.c_str()));
    return FALSE;
  }
  const std::string name = session->device->info().friendlyName;
  // A pin with no format fails as well, since nothing could be negotiated.
  if (NTSTATUS s = ksmedia::ReadFormats(*session->device, kStream, session->formats);
      !NT_SUCCESS(s) || session->formats.empty()) {
    GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ,
                      ("Camera %s (%s) offers no format: %s", session->device->info().deviceId.c_str(),
                       name.c_str(), Why(s).c_str()),
                      (nullptr));
    return FALSE;
  }
  // Built once per start; GetCaps hands out references to it.
  session->caps = vidrelgst::CapsOf(session->formats);

  // The controls: ranges as the camera announces them, and the values asked for before it
  // was open.
  std::vector<std::string> refused;
  g_mutex_lock(&self->lock);
  const auto controls = ksmedia::Controls();
  // Every control is queried on each start, so ranges are this camera's. Each waiting value is
  // checked like in SetProperty and cleared whether applied or refused.
  for (size_t i = 0; i < controls.size(); ++i) {
    ControlState& state = (*self->controls)[i];
    state.info = ksmedia::QueryControl(*session->device, controls[i]);
    if (!state.pending) continue;
    const long v = *state.pending;
    if (!state.info.announced()) {
      refused.push_back(std::string("the camera has no control '") + controls[i].name + "'");
    } else if (state.info.ranged && (v < state.info.min || v > state.info.max)) {
      refused.push_back(std::string(controls[i].name) + " takes " +
                        std::to_string(state.info.min) + " to " +
                        std::to_string(state.info.max) + ", not " + std::to_string(v));
    } else if (NTSTATUS s = ksmedia::SetControl(*session->device, controls[i], v,
                                                KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
               !NT_SUCCESS(s)) {
      refused.push_back(std::string("setting ") + controls[i].name + " failed: " + Why(s));
    }
    state.pending.reset();
  }
  // An unset id takes the opened camera's id, so the property names it and a restart reopens that
  // same camera instead of whichever comes first.
  if (self->deviceId == nullptr || self->deviceId[0] == '\0') {
    g_free(self->deviceId);
    self->deviceId = g_strdup(session->device->info().deviceId.c_str());
  }
  *self->deviceName = name;
  // The session is published only once the controls are filled. Clearing flushing keeps an earlier
  // unlock from ending the first Fill.
  self->session = session.release();
  self->flushing->store(false);
  g_mutex_unlock(&self->lock);
  for (const std::string& r : refused)
    GST_ELEMENT_WARNING(self, RESOURCE, SETTINGS, ("Camera %s: %s", CameraLabel(self), r.c_str()),
                        (nullptr));
  GST_INFO_OBJECT(self, "camera %s (%s), %zu formats", CameraLabel(self), name.c_str(),
                  self->session->formats.size());
  return TRUE;
}

// Once the pointer is cleared under the lock, property calls store values instead of reaching the
// device. The pin is then closed and the device dropped without the lock held.
gboolean Stop(GstBaseSrc* base) {
  GstVidrelSrc* self = GST_VIDREL_SRC(base);
  g_mutex_lock(&self->lock);
  Session* session = self->session;
  self->session = nullptr;
  self->deviceName->clear();
  g_mutex_unlock(&self->lock);
  if (session != nullptr) {
    ClosePin(*session);
    delete session;
  }
  return TRUE;
}

GstCaps* GetCaps(GstBaseSrc* base, GstCaps* filter) {
  GstVidrelSrc* self = GST_VIDREL_SRC(base);
  // A caps query may come from another thread while Stop takes the session away.
  g_mutex_lock(&self->lock);
  // Either branch yields a reference the caller owns.
  GstCaps* caps = self->session != nullptr ? gst_caps_ref(self->session->caps) : nullptr;
  g_mutex_unlock(&self->lock);
  if (caps == nullptr) caps = gst_pad_get_pad_template_caps(GST_BASE_SRC_PAD(base));
  if (filter != nullptr) {
    // INTERSECT_FIRST keeps the filter's order of preference.
    GstCaps* both = gst_caps_intersect_full(filter, caps, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(caps);
    caps = both;
  }
  return caps;
}

gboolean SetCaps(GstBaseSrc* base, GstCaps* caps) {
  GstVidrelSrc* self = GST_VIDREL_SRC(base);
  Session* s = self->session;
  if (s == nullptr) return FALSE;
  const ks::DeviceInfo& info = s->device->info();
  const ksmedia::Format* format = nullptr;
  ksmedia::Rate rate;
  // Choose needs fixed caps that match one of the camera's formats and rates exactly.
  if (!vidrelgst::Choose(caps, s->formats, format, rate)) {
    gchar* text = gst_caps_to_string(caps);
    GST_ELEMENT_ERROR(self, STREAM, FORMAT,
                      ("Camera %s (%s) has no format %s", info.deviceId.c_str(),
                       info.friendlyName.c_str(), text),
                      (nullptr));
    g_free(text);
    return FALSE;
  }
  // Renegotiation starts from a closed pin, stopping a running stream first.
  ClosePin(*s);
  ksmedia::Opened opened;
  if (NTSTATUS status = ksmedia::OpenFormat(*s->device, kStream, *format, rate.interval, opened);
      !NT_SUCCESS(status)) {
    // A busy pin gets its own message, since the cause is another program rather than the format.
    if (status == STATUS_DEVICE_BUSY) {
      GST_ELEMENT_ERROR(self, RESOURCE, BUSY,
                        ("Camera %s (%s) is in use by another program", info.deviceId.c_str(),
                         info.friendlyName.c_str()),
                        ("its capture pin is held by another client of vidreld: %s",
                         Why(status).c_str()));
    } else {
      GST_ELEMENT_ERROR(self, RESOURCE, SETTINGS,
                        ("Camera %s (%s) cannot stream %s %dx%d at %d/%d fps: %s",
                         info.deviceId.c_str(), info.friendlyName.c_str(), format->name.c_str(),
                         format->width, format->height, rate.num, rate.den, Why(status).c_str()),
                        (nullptr));
    }
    return FALSE;
  }
  s->pinOpen = true;
  // Every buffer is sized by biSizeImage from the format the driver opened.
  const uint32_t size = opened.format.VideoInfoHeader.bmiHeader.biSizeImage;
  // Each of the kBuffers buffers is added and then queued. Any failure closes the pin again and
  // fails the caps.
  for (uint32_t i = 0; i < kBuffers; ++i) {
    NTSTATUS status = s->device->addBuffer(kStream, i, size);
    if (NT_SUCCESS(status)) status = s->device->queueBuffer(kStream, i);
    if (!NT_SUCCESS(status)) {
      GST_ELEMENT_ERROR(self, RESOURCE, FAILED,
                        ("Camera %s (%s): cannot hand it a frame buffer: %s",
                         info.deviceId.c_str(), info.friendlyName.c_str(), Why(status).c_str()),
                        (nullptr));
      ClosePin(*s);
      return FALSE;
    }
  }
  // Stored after the pin and buffers are ready; Fill, Query and DecideAllocation all require
  // format.
  s->format = format;
  s->rate = rate;
  gst_video_info_init(&s->info);
  // For MJPG the info stays empty, since no video layout applies; for raw formats it gives the
  // buffer size and strides.
  if (format->pixel != ksmedia::Pixel::kMjpg) gst_video_info_from_caps(&s->info, caps);
  GST_INFO_OBJECT(self, "streaming %s %dx%d at %d/%d", format->name.c_str(), format->width,
                  format->height, rate.num, rate.den);
  return TRUE;
}

// Negotiation as the base class does it; when nothing downstream takes fits the camera, an error
// that names what was asked and what the camera has, before the base class's generic one.
gboolean Negotiate(GstBaseSrc* base) {
  if (GST_BASE_SRC_CLASS(gst_vidrel_src_parent_class)->negotiate(base)) return TRUE;
  GstVidrelSrc* self = GST_VIDREL_SRC(base);
  Session* s = self->session;
  // A report is built only while no format has been set, with the base class's failure coming
  // first.
  if (s == nullptr || s->format != nullptr) return FALSE;  // the failure said why already
  // Downstream's caps with no filter, to show what it would take.
  GstCaps* wanted = gst_pad_peer_query_caps(GST_BASE_SRC_PAD(base), nullptr);
  gchar* asked = gst_caps_to_string(wanted);
  std::string offered;
  // Each name and size is listed once, whatever its rates: two YUY2 640x480 entries at 30 and 15
  // fps give one "YUY2 640x480".
  for (const ksmedia::Format& f : s->formats) {
    const std::string one = f.name + " " + std::to_string(f.width) + "x" + std::to_string(f.height);
    if (offered.find(one) == std::string::npos) offered += (offered.empty() ? "" : ", ") + one;
  }
  const ks::DeviceInfo& info = s->device->info();
  GST_ELEMENT_ERROR(self, CORE, NEGOTIATION,
                    ("Camera %s (%s) has no format that the pipeline accepts", info.deviceId.c_str(),
                     info.friendlyName.c_str()),
                    ("asked for %s; the camera has %s (gst-device-monitor-1.0 lists their rates)",
                     asked, offered.c_str()));
  g_free(asked);
  gst_caps_unref(wanted);
  return FALSE;
}

gboolean DecideAllocation(GstBaseSrc* base, GstQuery* query) {
  GstVidrelSrc* self = GST_VIDREL_SRC(base);
  Session* s = self->session;
  // Allocation comes after SetCaps has set a format; before that there is nothing to size.
  if (s == nullptr || s->format == nullptr) return FALSE;
  GstCaps* caps = nullptr;
  gst_query_parse_allocation(query, &caps, nullptr);
  const bool raw = s->format->pixel != ksmedia::Pixel::kMjpg;
  // A JPEG picture is at most the buffer the driver asks for.
  guint size = raw ? static_cast<guint>(GST_VIDEO_INFO_SIZE(&s->info)) : s->format->imageSize;
  GstBufferPool* pool = nullptr;
  // With no pool offered, at least 2 buffers and no upper limit.
  guint min = 2, max = 0;
  const bool offered = gst_query_get_n_allocation_pools(query) > 0;
  if (offered) {
    guint offeredSize = 0;
    gst_query_parse_nth_allocation_pool(query, 0, &pool, &offeredSize, &min, &max);
    // A pool offered downstream sets min and max, and the larger of the two sizes is kept.
    size = MAX(size, offeredSize);
  }
  // Raw frames use a video pool, so the video meta option can apply; JPEG uses a plain pool.
  if (pool == nullptr) pool = raw ? gst_video_buffer_pool_new() : gst_buffer_pool_new();
  GstStructure* config = gst_buffer_pool_get_config(pool);
  gst_buffer_pool_config_set_params(config, caps, size, min, max);
  if (raw && gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr))
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
  gst_buffer_pool_set_config(pool, config);
  // The first pool entry is overwritten with these settings, or one is added, and the base class
  // then completes the decision from the query.
  if (offered) {
    gst_query_set_nth_allocation_pool(query, 0, pool, size, min, max);
  } else {
    gst_query_add_allocation_pool(query, pool, size, min, max);
  }
  gst_object_unref(pool);
  return GST_BASE_SRC_CLASS(gst_vidrel_src_parent_class)->decide_allocation(base, query);
}

gboolean Unlock(GstBaseSrc* base) {
  // Only a flag: Fill sees it within one kWaitSliceMs slice of its wait.
  GST_VIDREL_SRC(base)->flushing->store(true);
  return TRUE;
}

gboolean UnlockStop(GstBaseSrc* base) {
  // Cleared when flushing ends, so the next Fill waits for frames again.
  GST_VIDREL_SRC(base)->flushing->store(false);
  return TRUE;
}

gboolean Query(GstBaseSrc* base, GstQuery* query) {
  GstVidrelSrc* self = GST_VIDREL_SRC(base);
  if (GST_QUERY_TYPE(query) == GST_QUERY_LATENCY) {
    Session* s = self->session;
    if (s == nullptr || s->format == nullptr) return FALSE;
    // A frame is ready one interval after it starts; the driver holds at most its buffers.
    const GstClockTime interval = static_cast<GstClockTime>(s->rate.interval) * 100;
    gst_query_set_latency(query, TRUE, interval, interval * kBuffers);
    return TRUE;
  }
  // Every other query goes to the base class unchanged.
  return GST_BASE_SRC_CLASS(gst_vidrel_src_parent_class)->query(base, query);
}

// The host stamps a frame with its monotonic clock at the frame's start; this is that moment in
// the pipeline's running time.
GstClockTime RunningTime(GstVidrelSrc* self, int64_t hostTime100ns) {
  GstClock* clock = gst_element_get_clock(GST_ELEMENT(self));
  // With no clock, as outside PLAYING, the frame gets no timestamp.
  if (clock == nullptr) return GST_CLOCK_TIME_NONE;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const int64_t hostNow = int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  // The stamp in nanoseconds tells how long ago the frame started, never below 0. Example: host
  // now 10.000 s and stamp 9.950 s give an age of 50 ms; with a clock at 3.050 s and base time
  // 1.000 s the result is 2.000 s.
  const int64_t age = std::max<int64_t>(0, hostNow - hostTime100ns * 100);
  const GstClockTime clockNow = gst_clock_get_time(clock);
  gst_object_unref(clock);
  const GstClockTime baseTime = gst_element_get_base_time(GST_ELEMENT(self));
  // Both subtractions stop at 0, so unsigned clock times cannot wrap for a frame older than the
  // clock or the base time.
  const GstClockTime at = clockNow > static_cast<GstClockTime>(age) ? clockNow - age : 0;
  return at > baseTime ? at - baseTime : 0;
}

// Reads the session, so it is only called while one exists. It posts the error and returns the
// flow value for Fill to pass on.
GstFlowReturn Lost(GstVidrelSrc* self, const char* what) {
  const ks::DeviceInfo& info = self->session->device->info();
  GST_ELEMENT_ERROR(self, RESOURCE, READ,
                    ("Camera %s (%s): %s", info.deviceId.c_str(), info.friendlyName.c_str(), what),
                    (nullptr));
  return GST_FLOW_ERROR;
}

GstFlowReturn Fill(GstPushSrc* push, GstBuffer* buffer) {
  GstVidrelSrc* self = GST_VIDREL_SRC(push);
  Session* s = self->session;
  if (s == nullptr || s->format == nullptr) return GST_FLOW_NOT_NEGOTIATED;
  // The stream starts on the first Fill after SetCaps. ClosePin clears running, so after
  // renegotiation the next Fill starts it again.
  if (!s->running) {
    if (NTSTATUS status = s->device->setState(kStream, KSSTATE_RUN); !NT_SUCCESS(status))
      return Lost(self, ("cannot run: " + Why(status)).c_str());
    s->running = true;
  }
  ks::Completion c;
  // The interval in 100 ns units divided by 10000 gives ms, plus two frames of slack. At 30 fps:
  // 333333 / 10000 = 33, × 2 = 66, for 5066 ms.
  const gint64 patience = kStallMs + s->rate.interval / 10'000 * 2;
  for (gint64 waited = 0;; waited += kWaitSliceMs) {
    // Each slice checks flushing, then a frame, then removal, then the connection, then the time
    // spent. waited grows 100 ms per slice, so a silent camera is given up after about 5.1 s at 30
    // fps.
    if (self->flushing->load()) return GST_FLOW_FLUSHING;
    if (s->device->waitFrame(c, kWaitSliceMs)) break;
    if (s->device->removed()) return Lost(self, "device removed");
    if (!s->device->connected()) return Lost(self, "vidreld stopped (connection lost)");
    if (waited > patience) return Lost(self, "no frame for 5 seconds; the camera stopped sending");
  }
  if (c.status == STATUS_DEVICE_REMOVED) return Lost(self, "device removed");
  // A cancelled frame during a flush ends the buffer quietly; cancelled at other times it is a
  // failure.
  if (c.status == STATUS_CANCELLED && self->flushing->load()) return GST_FLOW_FLUSHING;
  if (!NT_SUCCESS(c.status)) {
    // The failed buffer goes back to the driver before the error is reported.
    s->device->queueBuffer(kStream, c.index);
    return Lost(self, ("frame failed: " + Why(c.status)).c_str());
  }

  ks::SharedBuffer* frame = s->device->buffer(kStream, c.index);
  // The count is clamped to the shared buffer's size, so the copy never reads past it.
  const uint32_t bytes = std::min<uint32_t>(c.bytesReturned, static_cast<uint32_t>(frame->size()));
  GstFlowReturn result = GST_FLOW_OK;
  if (s->format->pixel == ksmedia::Pixel::kMjpg) {
    GstMapInfo map;
    // The picture must fit the pool buffer sized in DecideAllocation, which is then trimmed to the
    // length CopyPicture returns.
    if (bytes <= gst_buffer_get_size(buffer) && gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
      const size_t picture = ksmedia::CopyPicture(*s->format, frame->data(), bytes, map.data, 0);
      gst_buffer_unmap(buffer, &map);
      gst_buffer_set_size(buffer, static_cast<gssize>(picture));
    } else {
      result = GST_FLOW_ERROR;
    }
  } else {
    GstVideoFrame out;
    // Plane 0 is written with the pool's stride, which may differ from the camera's row length.
    if (gst_video_frame_map(&out, &s->info, buffer, GST_MAP_WRITE)) {
      ksmedia::CopyPicture(*s->format, frame->data(), bytes,
                           static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&out, 0)),
                           GST_VIDEO_FRAME_PLANE_STRIDE(&out, 0));
      gst_video_frame_unmap(&out);
    } else {
      result = GST_FLOW_ERROR;
    }
  }
  // The driver gets its buffer back at once: the picture now lives in the pool's buffer.
  const NTSTATUS requeued = s->device->queueBuffer(kStream, c.index);
  if (result != GST_FLOW_OK) return Lost(self, "a frame did not fit the negotiated buffer");
  // A failed requeue ends the stream only when the device is gone; otherwise the frame is still
  // delivered.
  if (!NT_SUCCESS(requeued) && s->device->removed()) return Lost(self, "device removed");

  // The base class does no timestamping (init turns it off), so this PTS is the only one the
  // buffer gets.
  GST_BUFFER_PTS(buffer) = RunningTime(self, c.timestamp);
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(s->rate.interval) * 100;
  GST_BUFFER_OFFSET(buffer) = c.frameNumber;
  // Offsets carry the driver's frame numbers, so skipped numbers show up in the offsets too.
  GST_BUFFER_OFFSET_END(buffer) = c.frameNumber + 1;
  if (c.dropped != 0) {
    // Frames the driver dropped before this one mark a discontinuity downstream.
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    GST_DEBUG_OBJECT(self, "the driver dropped %u frames before frame %" G_GUINT64_FORMAT,
                     c.dropped, c.frameNumber);
  }
  return GST_FLOW_OK;
}

void Finalize(GObject* object) {
  GstVidrelSrc* self = GST_VIDREL_SRC(object);
  // Frees the session too, in case stop never ran.
  delete self->session;
  delete self->controls;
  delete self->deviceName;
  delete self->flushing;
  g_free(self->deviceId);
  g_mutex_clear(&self->lock);
  G_OBJECT_CLASS(gst_vidrel_src_parent_class)->finalize(object);
}

}  // namespace

static void gst_vidrel_src_class_init(GstVidrelSrcClass* klass) {
  GObjectClass* object = G_OBJECT_CLASS(klass);
  GstElementClass* element = GST_ELEMENT_CLASS(klass);
  GstBaseSrcClass* base = GST_BASE_SRC_CLASS(klass);
  GstPushSrcClass* push = GST_PUSH_SRC_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(vidrel_src_debug, "vidrelsrc", 0, "vidrel camera source");

  object->set_property = SetProperty;
  object->get_property = GetProperty;
  object->finalize = Finalize;
  // The device id may change only up to READY, before Start opens a camera.
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      object, kPropDevice,
      g_param_spec_string("device", "Device id",
                          "The camera's device id as 'vidrelctl list' shows it (the first camera "
                          "when unset)",
                          nullptr, flags));
  g_object_class_install_property(
      object, kPropDeviceName,
      g_param_spec_string("device-name", "Device name", "The camera's friendly name while it is open",
                          nullptr,
                          static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));
  // The camera's range and default are its own (gst-device-monitor-1.0 and 'vidrelctl controls'
  // show them); a value outside the range is refused with a warning. While the camera is open
  // the property reads the driver's value.
  const auto controls = ksmedia::Controls();
  // Controls stay writable while playing, because SetProperty sends them to the open camera at
  // once.
  const auto controlFlags = static_cast<GParamFlags>(
      G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  // Property ids kPropFirstControl + i match index i. The spec allows any int, since the real
  // range is known only once a camera is open.
  for (size_t i = 0; i < controls.size(); ++i) {
    // The set pointer alone decides which of the two descriptions a control gets.
    const bool procAmp = controls[i].set == &PROPSETID_VIDCAP_VIDEOPROCAMP;
    g_object_class_install_property(
        object, static_cast<guint>(kPropFirstControl + i),
        g_param_spec_int(controls[i].name, controls[i].label,
                         procAmp ? "VideoProcAmp item of the camera; its range is the camera's "
                                   "(gst-device-monitor-1.0 lists it)"
                                 : "CameraControl item of the camera; its range is the camera's "
                                   "(gst-device-monitor-1.0 lists it)",
                         G_MININT, G_MAXINT, 0, controlFlags));
  }

  gst_element_class_set_static_metadata(element, "vidrel camera source", "Source/Video",
                                        "Captures video from a camera that vidreld serves",
                                        "vidrel developers");
  gst_element_class_add_static_pad_template(element, &kSrcTemplate);

  base->start = Start;
  base->stop = Stop;
  base->get_caps = GetCaps;
  base->set_caps = SetCaps;
  base->negotiate = Negotiate;
  base->decide_allocation = DecideAllocation;
  base->unlock = Unlock;
  base->unlock_stop = UnlockStop;
  base->query = Query;
  push->fill = Fill;
}

static void gst_vidrel_src_init(GstVidrelSrc* self) {
  g_mutex_init(&self->lock);
  self->deviceId = nullptr;
  self->deviceName = new std::string;
  // One state per control, in Controls() order, matching the property ids.
  self->controls = new std::vector<ControlState>(ksmedia::Controls().size());
  self->session = nullptr;
  self->flushing = new std::atomic<bool>(false);
  // A live source producing TIME-format buffers that carry its own timestamps.
  gst_base_src_set_live(GST_BASE_SRC(self), TRUE);
  gst_base_src_set_format(GST_BASE_SRC(self), GST_FORMAT_TIME);
  gst_base_src_set_do_timestamp(GST_BASE_SRC(self), FALSE);
}
