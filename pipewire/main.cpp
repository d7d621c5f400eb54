// vidrel-pipewire: every camera vidreld serves as a PipeWire camera node (Video/Source, role
// Camera), so desktop programs, browsers and pipewiresrc reach it. An ordinary client of vidreld
// and of the PipeWire daemon: a pw_stream per camera, its formats from the capture pin, the pin
// opened when a consumer connects and closed when the last one leaves.
#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/param/video/format-utils.h>
#include <spa/utils/result.h>

#include <signal.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ksmedia/cameras.h"
#include "ksmedia/controls.h"
#include "ksmedia/formats.h"
#include "pipewire/consumers.h"

namespace {

constexpr uint32_t kStream = 0;
constexpr uint32_t kDriverBuffers = 4;

spa_video_format SpaFormat(ksmedia::Pixel pixel) {
  switch (pixel) {
    case ksmedia::Pixel::kBgr:
      return SPA_VIDEO_FORMAT_BGR;
    case ksmedia::Pixel::kUyvy:
      return SPA_VIDEO_FORMAT_UYVY;
    case ksmedia::Pixel::kYuy2:
      return SPA_VIDEO_FORMAT_YUY2;
    case ksmedia::Pixel::kGrey:
      return SPA_VIDEO_FORMAT_GRAY8;
    case ksmedia::Pixel::kMjpg:
      break;
  }
  return SPA_VIDEO_FORMAT_UNKNOWN;
}

// One EnumFormat entry per format: its size fixed, its rates as an enumeration (the default one
// first).
const spa_pod* EnumFormat(spa_pod_builder* b, const ksmedia::Format& f) {
  spa_pod_frame frame;
  spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), 0);
  if (f.pixel == ksmedia::Pixel::kMjpg) {
    spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_mjpg), 0);
  } else {
    spa_pod_builder_add(b, SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SpaFormat(f.pixel)), 0);
  }
  const spa_rectangle size = SPA_RECTANGLE(static_cast<uint32_t>(f.width),
                                           static_cast<uint32_t>(f.height));
  spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), 0);
  spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_framerate, 0);
  spa_pod_frame choice;
  spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
  spa_pod_builder_fraction(b, static_cast<uint32_t>(f.defaultRate.num),
                           static_cast<uint32_t>(f.defaultRate.den));
  spa_pod_builder_fraction(b, static_cast<uint32_t>(f.defaultRate.num),
                           static_cast<uint32_t>(f.defaultRate.den));
  for (const ksmedia::Rate& r : f.rates)
    if (r.interval != f.defaultRate.interval)
      spa_pod_builder_fraction(b, static_cast<uint32_t>(r.num), static_cast<uint32_t>(r.den));
  spa_pod_builder_pop(b, &choice);
  return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
}

// The Props id of a control: SPA's own where it has one, else a custom one by the control's
// place in the list; a control's auto flag is a boolean beside it.
uint32_t PropId(size_t index) {
  static const std::map<std::string, uint32_t> kStandard = {
      {"brightness", SPA_PROP_brightness}, {"contrast", SPA_PROP_contrast},
      {"saturation", SPA_PROP_saturation}, {"hue", SPA_PROP_hue},
      {"gamma", SPA_PROP_gamma},           {"exposure", SPA_PROP_exposure},
      {"gain", SPA_PROP_gain},             {"sharpness", SPA_PROP_sharpness}};
  const auto it = kStandard.find(ksmedia::Controls()[index].name);
  return it != kStandard.end() ? it->second : SPA_PROP_START_CUSTOM + static_cast<uint32_t>(index);
}
uint32_t AutoPropId(size_t index) {
  return SPA_PROP_START_CUSTOM + 0x100 + static_cast<uint32_t>(index);
}

// A node name PipeWire keeps across restarts: from the device id, which is [A-Za-z0-9._-].
std::string NodeName(const std::string& deviceId) { return "vidrel." + deviceId; }

class Node;

struct Bridge {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  std::string runtimeDir;
  std::map<std::string, std::unique_ptr<Node>> nodes;  // by device id
  std::unique_ptr<vidrel_pipewire::Consumers> consumers;
  spa_source* timer = nullptr;
  bool ending = false;  // main is ending the bridge: no new nodes
};

// A camera as a node: a connection that follows the camera (its end removes the node), and
// while a consumer is connected, a second one that holds the pin and streams.
class Node {
 public:
  Node(Bridge& bridge, std::unique_ptr<ks::Device> monitor, std::vector<ksmedia::Format> formats)
      : bridge_(bridge), monitor_(std::move(monitor)), formats_(std::move(formats)) {
    const ks::DeviceInfo& info = monitor_->info();
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME,
        NodeName(info.deviceId).c_str(), PW_KEY_NODE_DESCRIPTION, info.friendlyName.c_str(),
        PW_KEY_NODE_NICK, info.friendlyName.c_str(), PW_KEY_DEVICE_API, "vidrel",
        "vidrel.device-id", info.deviceId.c_str(), PW_KEY_OBJECT_PATH, monitor_->path().c_str(),
        nullptr);
    stream_ = pw_stream_new(bridge_.core, NodeName(info.deviceId).c_str(), props);
    static const pw_stream_events events = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        static_cast<Node*>(data)->stateChanged(state);
      };
      e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        static_cast<Node*>(data)->paramChanged(id, param);
      };
      e.remove_buffer = [](void* data, pw_buffer* buffer) {
        static_cast<Node*>(data)->bufferRemoved(buffer);
      };
      return e;
    }();
    pw_stream_add_listener(stream_, &listener_, &events, this);
    std::vector<uint8_t> storage(64 * 1024);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
    std::vector<const spa_pod*> params;
    for (const ksmedia::Format& f : formats_) params.push_back(EnumFormat(&b, f));
    const auto controls = ksmedia::Controls();
    for (size_t i = 0; i < controls.size(); ++i) {
      info_.push_back(ksmedia::QueryControl(*monitor_, controls[i]));
      const ksmedia::ControlInfo& c = info_.back();
      if (!c.announced() || !c.ranged) continue;
      params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
          &b, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo, SPA_PROP_INFO_id,
          SPA_POD_Id(PropId(i)), SPA_PROP_INFO_name, SPA_POD_String(controls[i].label),
          SPA_PROP_INFO_type,
          SPA_POD_CHOICE_STEP_Int(static_cast<int>(c.hasDefault ? c.def : c.min),
                                  static_cast<int>(c.min), static_cast<int>(c.max),
                                  static_cast<int>(c.step > 0 ? c.step : 1)))));
      if (c.capabilities & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO)
        params.push_back(static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_PropInfo, SPA_PARAM_PropInfo, SPA_PROP_INFO_id,
            SPA_POD_Id(AutoPropId(i)), SPA_PROP_INFO_name,
            SPA_POD_String((std::string(controls[i].label) + " (auto)").c_str()),
            SPA_PROP_INFO_type, SPA_POD_CHOICE_Bool(false))));
    }
    params.push_back(PropsParam(&b));
    // A control set elsewhere (Tavisk3, vidrelctl) shows in the node's Props: the event comes on
    // the connection's reader thread, which must not wait for a request, so the loop reads the
    // values.
    // The loop finds the node by its camera's id, so a node removed meanwhile is not reached.
    const std::string id = info.deviceId;
    monitor_->onPropertyChanged([this, id](const KSPROPERTY& property, std::span<const uint8_t>) {
      if (ksmedia::ControlOf(property) == nullptr) return;
      pw_loop_invoke(pw_thread_loop_get_loop(bridge_.loop), PublishPropsOf, 0, id.data(),
                     id.size(), false, &bridge_);
    });
    pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                      static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER |
                                                   PW_STREAM_FLAG_MAP_BUFFERS),
                      params.data(), static_cast<uint32_t>(params.size()));
  }

  ~Node() {
    monitor_->onPropertyChanged(nullptr);
    stopStreaming();
    pw_stream_destroy(stream_);
  }

  bool gone() const { return monitor_->removed() || !monitor_->connected(); }
  // Why the node goes, for its consumers.
  std::string goneReason() const {
    return "camera " + monitor_->info().deviceId +
           (monitor_->removed() ? " was unplugged" : ": vidreld stopped serving it");
  }
  uint32_t nodeId() const { return pw_stream_get_node_id(stream_); }
  const std::string& deviceId() const { return monitor_->info().deviceId; }
  void publishProps();

 private:
  static int PublishPropsOf(spa_loop*, bool, uint32_t, const void* id, size_t size, void* bridge);

  // The controls' values as the driver reports them.
  const spa_pod* PropsParam(spa_pod_builder* b) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(b, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    const auto controls = ksmedia::Controls();
    for (size_t i = 0; i < controls.size(); ++i) {
      if (!info_[i].announced() || !info_[i].ranged) continue;
      long value = 0;
      uint32_t flags = 0;
      if (!NT_SUCCESS(ksmedia::GetControl(*monitor_, controls[i], value, flags))) continue;
      spa_pod_builder_prop(b, PropId(i), 0);
      spa_pod_builder_int(b, static_cast<int32_t>(value));
      if (info_[i].capabilities & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO) {
        spa_pod_builder_prop(b, AutoPropId(i), 0);
        spa_pod_builder_bool(b, (flags & KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO) != 0);
      }
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(b, &frame));
  }

  // A consumer's Props: each value within the camera's range goes to the driver; the node then
  // shows what the driver reports.
  void propsChanged(const spa_pod* param) {
    const spa_pod_object* object = reinterpret_cast<const spa_pod_object*>(param);
    const auto controls = ksmedia::Controls();
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(object, prop) {
      for (size_t i = 0; i < controls.size(); ++i) {
        const ksmedia::ControlInfo& c = info_[i];
        if (!c.announced()) continue;
        long value = 0;
        uint32_t flags = 0;
        ksmedia::GetControl(*monitor_, controls[i], value, flags);
        if (prop->key == PropId(i)) {
          int32_t v = 0;
          if (spa_pod_get_int(&prop->value, &v) < 0) continue;
          if (c.ranged && (v < c.min || v > c.max)) {
            fprintf(stderr, "vidrel-pipewire: %s: %s takes %ld to %ld, not %d\n",
                    monitor_->info().deviceId.c_str(), controls[i].name, c.min, c.max, v);
            continue;
          }
          ksmedia::SetControl(*monitor_, controls[i], v, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
        } else if (prop->key == AutoPropId(i)) {
          bool automatic = false;
          if (spa_pod_get_bool(&prop->value, &automatic) < 0) continue;
          ksmedia::SetControl(*monitor_, controls[i], value,
                              automatic ? KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO
                                        : KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
        }
      }
    }
    publishPropsNow();
  }

  void publishPropsNow() {
    std::vector<uint8_t> storage(8 * 1024);
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage.data(), static_cast<uint32_t>(storage.size()));
    const spa_pod* params[1] = {PropsParam(&b)};
    pw_stream_update_params(stream_, params, 1);
  }

  void paramChanged(uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Props && param != nullptr) return propsChanged(param);
    if (id != SPA_PARAM_Format || param == nullptr) return;
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0) return;
    spa_rectangle size{};
    spa_fraction rate{};
    spa_video_format pixel = SPA_VIDEO_FORMAT_UNKNOWN;
    if (mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
      spa_video_info_raw raw{};
      spa_format_video_raw_parse(param, &raw);
      size = raw.size, rate = raw.framerate, pixel = raw.format;
    } else if (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) {
      spa_video_info_mjpg mjpg{};
      spa_format_video_mjpg_parse(param, &mjpg);
      size = mjpg.size, rate = mjpg.framerate;
    }
    chosen_ = nullptr;
    for (const ksmedia::Format& f : formats_) {
      const bool jpeg = f.pixel == ksmedia::Pixel::kMjpg;
      if (f.width != static_cast<int>(size.width) || f.height != static_cast<int>(size.height) ||
          jpeg != (mediaSubtype == SPA_MEDIA_SUBTYPE_mjpg) || (!jpeg && SpaFormat(f.pixel) != pixel))
        continue;
      for (const ksmedia::Rate& r : f.rates)
        if (static_cast<uint64_t>(r.num) * rate.denom == static_cast<uint64_t>(rate.num) * r.den) {
          chosen_ = &f;
          rate_ = r;
        }
      if (chosen_ != nullptr) break;
    }
    if (chosen_ == nullptr) {
      fail(-EINVAL, "camera " + deviceId() + " offers no such format");
      return;
    }
    stride_ = chosen_->pixel == ksmedia::Pixel::kMjpg
                  ? 0
                  : static_cast<uint32_t>(chosen_->width) * (chosen_->stride /
                                                              static_cast<uint32_t>(chosen_->width));
    const uint32_t bufferSize =
        stride_ != 0 ? stride_ * static_cast<uint32_t>(chosen_->height) : chosen_->imageSize;
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof(storage));
    const spa_pod* params[2];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(static_cast<int>(bufferSize)),
        SPA_PARAM_BUFFERS_stride, SPA_POD_Int(static_cast<int>(stride_))));
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
        SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
        SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
    pw_stream_update_params(stream_, params, 2);
  }

  void stateChanged(pw_stream_state state) {
    if (state == PW_STREAM_STATE_STREAMING) {
      startStreaming();
    } else if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_UNCONNECTED ||
               state == PW_STREAM_STATE_ERROR) {
      stopStreaming();
    }
  }

  // Opens the pin with the negotiated format on a connection of its own, and reads frames on a
  // thread of its own into the stream's buffers.
  void startStreaming() {
    if (worker_.joinable() || chosen_ == nullptr) return;
    NTSTATUS status;
    camera_ = ks::Device::open(monitor_->path(), &status);
    ksmedia::Opened opened;
    if (!camera_ ||
        !NT_SUCCESS(status = ksmedia::OpenFormat(*camera_, kStream, *chosen_, rate_.interval,
                                                 opened))) {
      camera_.reset();
      fail(status == STATUS_DEVICE_BUSY ? -EBUSY : -EIO,
           "camera " + deviceId() +
               (status == STATUS_DEVICE_BUSY ? " is in use by another program"
                                             : " cannot stream: " + ks::StatusName(status)));
      return;
    }
    const uint32_t size = opened.format.VideoInfoHeader.bmiHeader.biSizeImage;
    for (uint32_t i = 0; i < kDriverBuffers; ++i) {
      camera_->addBuffer(kStream, i, size);
      camera_->queueBuffer(kStream, i);
    }
    camera_->setState(kStream, KSSTATE_RUN);
    stopping_ = false;
    worker_ = std::thread([this] { readFrames(); });
  }

  void stopStreaming() {
    stopping_ = true;
    if (worker_.joinable()) {
      // Every caller holds the loop's lock (the loop's own callbacks, and main ending the
      // bridge); the worker takes it to hand over a frame, so let go of it while it ends.
      pw_thread_loop_unlock(bridge_.loop);
      worker_.join();
      pw_thread_loop_lock(bridge_.loop);
    }
    if (camera_) {
      camera_->setState(kStream, KSSTATE_STOP);
      camera_->closePin(kStream);
      camera_.reset();
    }
  }

  void readFrames() {
    uint64_t sequence = 0;
    while (!stopping_) {
      ks::Completion c;
      if (!camera_->waitFrame(c, 100)) {
        if (camera_->removed() || !camera_->connected()) break;
        continue;
      }
      if (!NT_SUCCESS(c.status)) {
        if (c.status == STATUS_DEVICE_REMOVED) break;
        camera_->queueBuffer(kStream, c.index);
        continue;
      }
      // The copy runs outside the loop's lock, so the loop (other cameras, Props, consumers
      // coming and going) never waits for it; copyLock_ keeps the buffer from being taken
      // back meanwhile.
      pw_thread_loop_lock(bridge_.loop);
      pw_buffer* out = pw_stream_dequeue_buffer(stream_);
      std::unique_lock<std::mutex> copying(copyLock_);
      filling_ = out;
      pw_thread_loop_unlock(bridge_.loop);
      if (out != nullptr) {
        spa_buffer* buffer = out->buffer;
        spa_data& d = buffer->datas[0];
        const ks::SharedBuffer* frame = camera_->buffer(kStream, c.index);
        // Buffers are made to the negotiated picture's size; one smaller is left empty.
        const size_t need = stride_ != 0 ? size_t{stride_} * static_cast<size_t>(chosen_->height)
                                         : chosen_->imageSize;
        if (d.data != nullptr && d.maxsize >= need) {
          const size_t written = ksmedia::CopyPicture(
              *chosen_, frame->data(), std::min<uint32_t>(c.bytesReturned, frame->size()),
              static_cast<uint8_t*>(d.data), stride_);
          d.chunk->offset = 0;
          d.chunk->size = static_cast<uint32_t>(std::min<size_t>(written, d.maxsize));
          d.chunk->stride = static_cast<int32_t>(stride_);
        } else if (d.chunk != nullptr) {
          d.chunk->size = 0;
        }
        if (auto* h = static_cast<spa_meta_header*>(
                spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
          h->pts = c.timestamp * 100;  // the host's monotonic clock, in nanoseconds
          h->flags = c.dropped != 0 ? SPA_META_HEADER_FLAG_DISCONT : 0;
          h->seq = sequence;
          h->dts_offset = 0;
        }
        ++sequence;
      }
      copying.unlock();
      camera_->queueBuffer(kStream, c.index);
      if (out == nullptr) continue;
      pw_thread_loop_lock(bridge_.loop);
      copying.lock();
      if (filling_ == out) pw_stream_queue_buffer(stream_, out);
      filling_ = nullptr;
      copying.unlock();
      pw_thread_loop_unlock(bridge_.loop);
    }
  }

  // On the loop: a buffer PipeWire takes back waits for a copy into it to end, and is then not
  // queued by the worker.
  void bufferRemoved(pw_buffer* buffer) {
    std::lock_guard<std::mutex> copying(copyLock_);
    if (filling_ == buffer) filling_ = nullptr;
  }

  // The consumers end with an error naming the reason; the node stays, for the next consumer.
  void fail(int res, const std::string& message) {
    fprintf(stderr, "vidrel-pipewire: %s\n", message.c_str());
    bridge_.consumers->failAll(nodeId(), res, message);
  }

  Bridge& bridge_;
  std::unique_ptr<ks::Device> monitor_;
  std::vector<ksmedia::Format> formats_;
  pw_stream* stream_ = nullptr;
  spa_hook listener_{};
  std::vector<ksmedia::ControlInfo> info_;  // as announced when the node was made
  const ksmedia::Format* chosen_ = nullptr;
  ksmedia::Rate rate_;
  uint32_t stride_ = 0;
  std::unique_ptr<ks::Device> camera_;
  std::thread worker_;
  std::atomic<bool> stopping_{false};
  std::mutex copyLock_;
  pw_buffer* filling_ = nullptr;  // the buffer a frame is copied into, outside the loop's lock
};

void Node::publishProps() { publishPropsNow(); }

int Node::PublishPropsOf(spa_loop*, bool, uint32_t, const void* id, size_t size, void* data) {
  Bridge& bridge = *static_cast<Bridge*>(data);
  const auto it = bridge.nodes.find(std::string(static_cast<const char*>(id), size));
  if (it != bridge.nodes.end()) it->second->publishProps();
  return 0;
}

// Every half second, on the loop: cameras that went lose their node, new ones get one.
void Scan(Bridge& bridge) {
  // Gone nodes leave the map before they end (an ending node lets go of the loop's lock while
  // its worker stops, and main may take it then to end the bridge).
  std::vector<std::unique_ptr<Node>> gone;
  for (auto it = bridge.nodes.begin(); it != bridge.nodes.end();) {
    if (it->second->gone()) {
      const std::string reason = it->second->goneReason();
      fprintf(stderr, "vidrel-pipewire: %s\n", reason.c_str());
      bridge.consumers->failAll(it->second->nodeId(), -ENODEV, reason);
      gone.push_back(std::move(it->second));
      it = bridge.nodes.erase(it);
    } else {
      ++it;
    }
  }
  gone.clear();
  if (bridge.ending) return;
  for (const std::string& id : ksmedia::SocketIds(bridge.runtimeDir)) {
    if (bridge.nodes.count(id) != 0) continue;
    NTSTATUS status;
    auto camera = ks::Device::open(ks::CameraSocketPath(bridge.runtimeDir, id), &status);
    if (!camera) continue;
    std::vector<ksmedia::Format> formats;
    if (!NT_SUCCESS(ksmedia::ReadFormats(*camera, kStream, formats)) || formats.empty()) continue;
    fprintf(stderr, "vidrel-pipewire: camera %s (%s) as node %s\n", id.c_str(),
            camera->info().friendlyName.c_str(), NodeName(id).c_str());
    bridge.nodes[id] = std::make_unique<Node>(bridge, std::move(camera), std::move(formats));
  }
}

}  // namespace

int main(int argc, char** argv) {
  pw_init(&argc, &argv);
  Bridge bridge;
  bridge.runtimeDir = ks::DefaultRuntimeDir();
  bridge.loop = pw_thread_loop_new("vidrel-pipewire", nullptr);
  bridge.context = pw_context_new(pw_thread_loop_get_loop(bridge.loop), nullptr, 0);
  pw_thread_loop_lock(bridge.loop);
  pw_thread_loop_start(bridge.loop);
  bridge.core = pw_context_connect(bridge.context, nullptr, 0);
  if (bridge.core == nullptr) {
    fprintf(stderr, "vidrel-pipewire: no PipeWire daemon is reachable: %s\n", strerror(errno));
    pw_thread_loop_unlock(bridge.loop);
    return 1;
  }
  bridge.consumers = std::make_unique<vidrel_pipewire::Consumers>(
      bridge.core,
      [&bridge](uint32_t node) {
        for (const auto& [id, n] : bridge.nodes)
          if (n->nodeId() == node) return true;
        return false;
      },
      [&bridge](uint32_t node, uint32_t consumer, const std::string& why) {
        for (const auto& [id, n] : bridge.nodes)
          if (n->nodeId() == node) {
            // Mostly a format the node does not list; other failures keep PipeWire's words.
            const std::string message =
                "camera " + id +
                (why.find("format") != std::string::npos ? " offers no such format ("
                                                           : ": the link failed (") +
                why + ")";
            fprintf(stderr, "vidrel-pipewire: %s\n", message.c_str());
            bridge.consumers->fail(consumer, -EINVAL, message);
          }
      });
  bridge.timer = pw_loop_add_timer(
      pw_thread_loop_get_loop(bridge.loop),
      [](void* data, uint64_t) { Scan(*static_cast<Bridge*>(data)); }, &bridge);
  timespec first{0, 1}, every{0, 500'000'000};
  pw_loop_update_timer(pw_thread_loop_get_loop(bridge.loop), bridge.timer, &first, &every, false);
  pw_thread_loop_unlock(bridge.loop);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  int signal = 0;
  sigwait(&signals, &signal);

  // No scan after this, and the nodes leave the map before they go: a node's end lets go of the
  // loop's lock while its worker ends, and the loop may then look the map up.
  pw_thread_loop_lock(bridge.loop);
  bridge.ending = true;
  pw_loop_destroy_source(pw_thread_loop_get_loop(bridge.loop), bridge.timer);
  std::map<std::string, std::unique_ptr<Node>> nodes;
  nodes.swap(bridge.nodes);
  nodes.clear();
  bridge.consumers.reset();
  pw_thread_loop_unlock(bridge.loop);
  pw_thread_loop_stop(bridge.loop);
  pw_core_disconnect(bridge.core);
  pw_context_destroy(bridge.context);
  pw_thread_loop_destroy(bridge.loop);
  pw_deinit();
  return 0;
}
