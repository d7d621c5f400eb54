// The cameras vidreld serves as GStreamer devices: listed with their caps and controls, and
// followed as they come and go (plug and unplug, vidreld started and stopped).
#include "gst/deviceprovider.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gst/caps.h"
#include "ksmedia/cameras.h"
#include "ksmedia/controls.h"
#include "ksmedia/formats.h"

// The debug category for the monitor's GST_INFO_OBJECT lines.
GST_DEBUG_CATEGORY_STATIC(vidrel_provider_debug);
#define GST_CAT_DEFAULT vidrel_provider_debug

// ---- a camera as a device -------------------------------------------------------------------

struct _GstVidrelDevice {
  GstDevice parent;
  // Owned: DeviceOf duplicates it and finalize frees it.
  gchar* deviceId;
};

G_DEFINE_TYPE(GstVidrelDevice, gst_vidrel_device, GST_TYPE_DEVICE)

static GstElement* gst_vidrel_device_create_element(GstDevice* device, const gchar* name) {
  // An element made from a listed device opens that camera through its device property. The result
  // is null when no vidrelsrc factory can be found.
  GstElement* element = gst_element_factory_make("vidrelsrc", name);
  if (element != nullptr)
    g_object_set(element, "device", GST_VIDREL_DEVICE(device)->deviceId, nullptr);
  return element;
}

// Re-points an existing element at this camera; it returns TRUE without checking the element's
// type.
static gboolean gst_vidrel_device_reconfigure_element(GstDevice* device, GstElement* element) {
  g_object_set(element, "device", GST_VIDREL_DEVICE(device)->deviceId, nullptr);
  return TRUE;
}

static void gst_vidrel_device_finalize(GObject* object) {
  g_free(GST_VIDREL_DEVICE(object)->deviceId);
  G_OBJECT_CLASS(gst_vidrel_device_parent_class)->finalize(object);
}

static void gst_vidrel_device_class_init(GstVidrelDeviceClass* klass) {
  GST_DEVICE_CLASS(klass)->create_element = gst_vidrel_device_create_element;
  GST_DEVICE_CLASS(klass)->reconfigure_element = gst_vidrel_device_reconfigure_element;
  G_OBJECT_CLASS(klass)->finalize = gst_vidrel_device_finalize;
}

static void gst_vidrel_device_init(GstVidrelDevice* self) { self->deviceId = nullptr; }

namespace {

// The device for an open camera: its caps, and properties naming it and its controls
// ("vidrel.control.brightness" = "0..255 step 1 default 128").
GstDevice* DeviceOf(ks::Device& camera) {
  // Pin 0 is the capture pin. Its status is not checked, so the caps list whatever formats
  // ReadFormats put into the vector.
  std::vector<ksmedia::Format> formats;
  ksmedia::ReadFormats(camera, 0, formats);
  GstCaps* caps = vidrelgst::CapsOf(formats);
  const ks::DeviceInfo& info = camera.info();
  GstStructure* props = gst_structure_new(
      "vidrel-device-properties", "device.api", G_TYPE_STRING, "vidrel", "device.id",
      G_TYPE_STRING, info.deviceId.c_str(), "device.path", G_TYPE_STRING, camera.path().c_str(),
      "device.model", G_TYPE_UINT, info.model, nullptr);
  // Each announced control becomes a text property. Ranged with a default gives "0..255 step 1
  // default 128"; unranged with a default gives "default 128"; neither gives an empty string.
  for (const ksmedia::Control& c : ksmedia::Controls()) {
    const ksmedia::ControlInfo i = ksmedia::QueryControl(camera, c);
    if (!i.announced()) continue;
    std::string text;
    if (i.ranged)
      text = std::to_string(i.min) + ".." + std::to_string(i.max) + " step " +
             std::to_string(i.step);
    if (i.hasDefault) text += (text.empty() ? "" : " ") + std::string("default ") +
                              std::to_string(i.def);
    const std::string key = std::string("vidrel.control.") + c.name;
    gst_structure_set(props, key.c_str(), G_TYPE_STRING, text.c_str(), nullptr);
  }
  // The caps and properties are construct properties the device keeps its own copies of, which is
  // why both are released right after.
  auto* device = static_cast<GstVidrelDevice*>(
      g_object_new(GST_TYPE_VIDREL_DEVICE, "display-name", info.friendlyName.c_str(), "caps",
                   caps, "device-class", "Video/Source", "properties", props, nullptr));
  // The id is set after construction because it is a plain struct field, not a GObject property.
  device->deviceId = g_strdup(info.deviceId.c_str());
  gst_caps_unref(caps);
  gst_structure_free(props);
  return GST_DEVICE(device);
}

// A camera the monitor follows: its connection tells when it goes (unplug, or vidreld gone).
struct Followed {
  // The open connection is kept only to watch it. device holds the reference that Scan or Stop
  // gives up.
  std::unique_ptr<ks::Device> camera;
  GstDevice* device = nullptr;
};

}  // namespace

// ---- the provider ---------------------------------------------------------------------------

struct _GstVidrelDeviceProvider {
  GstDeviceProvider parent;
  // These are heap pointers because GObject allocates the instance as plain memory without running
  // C++ constructors. They are made in init and deleted in Finalize.
  std::thread* monitor;
  std::atomic<bool>* stopping;
  std::map<std::string, Followed>* followed;  // by device id; the monitor thread's while it runs
};

G_DEFINE_TYPE(GstVidrelDeviceProvider, gst_vidrel_device_provider, GST_TYPE_DEVICE_PROVIDER)

namespace {

// The monitor scans every 200 ms but sleeps in 20 ms steps, so a stop waits about 20 ms plus any
// scan in progress.
constexpr int kPollMs = 200;

// A one-off listing: each camera is opened only long enough to describe it and is closed when the
// loop moves on. The floating reference is sunk so that the returned list owns a full reference to
// each device.
GList* Probe(GstDeviceProvider*) {
  GList* devices = nullptr;
  for (const ks::CameraEntry& entry : ks::ListCameras(ks::DefaultRuntimeDir())) {
    NTSTATUS status;
    auto camera = ks::Device::open(entry.socketPath, &status);
    if (camera) devices = g_list_append(devices, gst_object_ref_sink(DeviceOf(*camera)));
  }
  return devices;
}

// Looks at the runtime folder: a socket not followed yet that answers is a camera that came; a
// followed camera whose connection ended (removed, or vidreld gone) went.
void Scan(GstVidrelDeviceProvider* self) {
  GstDeviceProvider* provider = GST_DEVICE_PROVIDER(self);
  auto& followed = *self->followed;
  // Departures are handled first. A camera that went and whose socket answers again is reopened in
  // the same pass and added as a new device.
  for (auto it = followed.begin(); it != followed.end();) {
    if (it->second.camera->removed() || !it->second.camera->connected()) {
      GST_INFO_OBJECT(self, "camera %s went", it->first.c_str());
      gst_device_provider_device_remove(provider, it->second.device);
      gst_object_unref(it->second.device);
      it = followed.erase(it);
    } else {
      ++it;
    }
  }
  const std::string runtimeDir = ks::DefaultRuntimeDir();
  for (const std::string& id : ksmedia::SocketIds(runtimeDir)) {
    // An id already followed is not opened again, so an existing camera costs no request per scan.
    if (followed.count(id) != 0) continue;
    NTSTATUS status;
    auto camera = ks::Device::open(ks::CameraSocketPath(runtimeDir, id), &status);
    if (!camera) continue;  // a socket left behind by a host that is gone
    GST_INFO_OBJECT(self, "camera %s came", id.c_str());
    // The followed map keeps this reference until the camera goes or Stop runs.
    GstDevice* device = GST_DEVICE(gst_object_ref_sink(DeviceOf(*camera)));
    gst_device_provider_device_add(provider, device);  // the provider takes its own reference
    followed[id] = Followed{std::move(camera), device};
  }
}

// Runs on its own thread until Stop sets stopping. Only this thread touches the followed map while
// it runs.
void Monitor(GstVidrelDeviceProvider* self) {
  while (!self->stopping->load()) {
    for (int waited = 0; waited < kPollMs && !self->stopping->load(); waited += 20)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!self->stopping->load()) Scan(self);
  }
}

gboolean Start(GstDeviceProvider* provider) {
  auto* self = GST_VIDREL_DEVICE_PROVIDER(provider);
  // stopping is cleared before the thread starts, so a provider stopped earlier can start again.
  self->stopping->store(false);
  Scan(self);  // the cameras there are now are listed once start returns
  self->monitor = new std::thread(Monitor, self);
  return TRUE;
}

// With no monitor the provider never started, and there is nothing to undo.
void Stop(GstDeviceProvider* provider) {
  auto* self = GST_VIDREL_DEVICE_PROVIDER(provider);
  if (self->monitor == nullptr) return;
  self->stopping->store(true);
  // The thread is joined before the map is walked, because the map belongs to it while it runs.
  self->monitor->join();
  delete self->monitor;
  self->monitor = nullptr;
  for (auto& [id, f] : *self->followed) {
    gst_device_provider_device_remove(provider, f.device);
    gst_object_unref(f.device);
  }
  // Each device is removed from the provider and its reference dropped, so the next Start
  // announces every camera afresh.
  self->followed->clear();
}

void Finalize(GObject* object) {
  auto* self = GST_VIDREL_DEVICE_PROVIDER(object);
  // Stop ends the thread first, because the thread reads the two objects deleted next.
  Stop(GST_DEVICE_PROVIDER(self));
  delete self->stopping;
  delete self->followed;
  G_OBJECT_CLASS(gst_vidrel_device_provider_parent_class)->finalize(object);
}

}  // namespace

static void gst_vidrel_device_provider_class_init(GstVidrelDeviceProviderClass* klass) {
  GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(vidrel_provider_debug, "vidreldeviceprovider", 0,
                          "vidrel camera monitor");
  // probe serves one-off listings; start and stop serve monitoring with come and go messages.
  provider->probe = Probe;
  provider->start = Start;
  provider->stop = Stop;
  G_OBJECT_CLASS(klass)->finalize = Finalize;
  gst_device_provider_class_set_static_metadata(provider, "vidrel camera monitor", "Source/Video",
                                                "Lists and follows the cameras vidreld serves",
                                                "vidrel developers");
}

// The C++ members are created here, before any start or probe can use them.
static void gst_vidrel_device_provider_init(GstVidrelDeviceProvider* self) {
  self->monitor = nullptr;
  self->stopping = new std::atomic<bool>(false);
  self->followed = new std::map<std::string, Followed>;
}
