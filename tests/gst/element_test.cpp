// vidrelsrc and the device monitor, in this process, against vidreld with simulated cameras.
#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ksmedia/controls.h"
#include "ksmedia/formats.h"
#include "simcam/scene.h"
#include "tests/gst/gst_support.h"
#include "tests/support/scene_check.h"

// Under the leak checker: what GLib allocates in its library constructor, and what the other
// plugins keep when GStreamer scans them into a new registry (which this process does itself:
// its plugin needs the sanitizer's runtime), live as long as the process and are not ours to
// free. GLib has no frame pointers, so the checker unwinds the slow way to tell them from ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:_dl_init\nleak:gst_update_registry\nleak:FcInitLoadConfigAndFonts\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

using simcam::Rect;
using simcam::Scene;
using testing_support::Frame;
using testing_support::HostProcess;
using testing_support::Picture;
using testing_support::Pipeline;
using testing_support::BarsProblem;
using testing_support::CounterOf;
using testing_support::SceneView;
using testing_support::ViewOf;

struct CameraCase {
  const char* id;
  int model;
  bool colour;  // pictures in colour (model 24 sees grey)
};

const CameraCase kCameras[] = {
    {"sim-bayer", 27, true},  // the default cameras
    {"sim-mjpg", 14, true},
    {"grey", 24, false},
    {"tv", 1, true},  // the analogue video decoder
};

std::vector<std::string> Descriptions() {
  std::vector<std::string> d;
  for (const CameraCase& c : kCameras)
    d.push_back("model=" + std::to_string(c.model) + ",id=" + c.id);
  return d;
}

std::vector<std::string> Ids() {
  std::vector<std::string> ids;
  for (const CameraCase& c : kCameras) ids.push_back(c.id);
  return ids;
}

std::string CapsText(const ksmedia::Format& f, const ksmedia::Rate& rate) {
  const char* raw = f.pixel == ksmedia::Pixel::kBgr    ? "BGR"
                    : f.pixel == ksmedia::Pixel::kUyvy ? "UYVY"
                                                       : nullptr;
  const std::string shape = ",width=" + std::to_string(f.width) +
                            ",height=" + std::to_string(f.height) + ",framerate=" +
                            std::to_string(rate.num) + "/" + std::to_string(rate.den);
  return raw != nullptr ? "video/x-raw,format=" + std::string(raw) + shape
                        : "image/jpeg" + shape + " ! jpegdec";
}

std::string ToRgb() { return " ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false"; }

struct FourCameras {
  static std::vector<std::string> descriptions() { return Descriptions(); }
  static std::vector<std::string> ids() { return Ids(); }
};
using GstElement = testing_support::GstHostSuite<FourCameras>;

// Every format of each camera, through the element to RGB: the bars in order, and the frame
// counter going up from picture to picture.
TEST_F(GstElement, EveryFormatShowsTheScene) {
  for (const CameraCase& camera : kCameras) {
    NTSTATUS status;
    auto device = ks::Device::open(host_->socket(camera.id), &status);
    ASSERT_TRUE(device) << camera.id;
    std::vector<ksmedia::Format> formats;
    ASSERT_EQ(ksmedia::ReadFormats(*device, 0, formats), STATUS_SUCCESS);
    device.reset();
    ASSERT_FALSE(formats.empty());
    for (const ksmedia::Format& f : formats) {
      const std::string caps = CapsText(f, f.defaultRate);
      SCOPED_TRACE(std::string(camera.id) + " " + caps);
      Pipeline p("vidrelsrc device=" + std::string(camera.id) + " ! " + caps + ToRgb());
      ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
      int last = -1;
      for (int n = 0; n < 4; ++n) {
        std::optional<Frame> frame = p.pull();
        ASSERT_TRUE(frame) << p.error(0);
        ASSERT_EQ(frame->picture.width, f.width);
        ASSERT_EQ(frame->picture.height, f.height);
        if (n == 0) continue;  // a decoder's first picture may weave in an older field
        const SceneView view = ViewOf(camera.model, frame->picture);
        const Scene scene(view.sceneWidth, view.sceneHeight);
        EXPECT_EQ(BarsProblem(camera.colour, frame->picture, view, scene), "") << "picture " << n;
        const int counter = CounterOf(frame->picture, view, scene);
        if (last >= 0) {
          const int step = (counter - last + 0x10000) & 0xFFFF;
          EXPECT_TRUE(step >= 1 && step <= 3) << "counter " << last << " then " << counter;
        }
        last = counter;
      }
    }
  }
}

// A size and rate the camera offers is what the pipeline gets; any other fails to negotiate with
// a message that names the camera and what it has.
TEST_F(GstElement, CapsFiltersNegotiateWhatTheCameraOffersAndNothingElse) {
  struct Case {
    const char* caps;
    bool plays;
  };
  const Case cases[] = {
      {"video/x-raw,width=800,height=600", true},
      {"video/x-raw,width=640,height=480,framerate=20/1", true},
      {"image/jpeg,width=320,height=240,framerate=15/2", true},
      {"video/x-raw,width=641,height=480", false},
      {"video/x-raw,width=640,height=480,framerate=31/1", false},
      {"video/x-raw,format=GRAY8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caps);
    const bool jpeg = std::string(c.caps).rfind("image/jpeg", 0) == 0;
    Pipeline p(std::string("vidrelsrc device=") + (jpeg ? "sim-mjpg" : "sim-bayer") + " ! " +
               c.caps + " ! appsink name=sink sync=false");
    p.play();
    if (c.plays) {
      std::optional<Frame> frame = p.pull();
      ASSERT_TRUE(frame) << p.error(0);
      GstPad* pad = gst_element_get_static_pad(p.element("sink"), "sink");
      GstCaps* got = gst_pad_get_current_caps(pad);
      GstCaps* asked = gst_caps_from_string(c.caps);
      EXPECT_TRUE(gst_caps_is_subset(got, asked));
      // A JPEG picture travels alone, not in the whole buffer the driver filled.
      if (jpeg) {
        ASSERT_GT(frame->data.size(), 2u);
        EXPECT_LT(frame->data.size(), 320u * 240 * 2);
        EXPECT_EQ(ksmedia::JpegLength(frame->data.data(), frame->data.size()), frame->data.size());
      }
      gst_caps_unref(asked);
      gst_caps_unref(got);
      gst_object_unref(pad);
    } else {
      const std::string error = p.error(5000);
      EXPECT_NE(error.find("Camera sim-bayer (Vidrel Camera (model 27)) has no format that the "
                           "pipeline accepts"),
                std::string::npos)
          << error;
      EXPECT_NE(error.find("RGB24 640x480"), std::string::npos) << error;
    }
  }
}

// A control set while frames flow reaches the driver, changes the picture, and reads back; a
// value outside the camera's range is refused with a warning and changes nothing.
TEST_F(GstElement, ControlsSetWhilePlayingReachTheDriverAndThePicture) {
  Pipeline p("vidrelsrc name=src device=sim-mjpg ! video/x-raw,width=320,height=240" + ToRgb());
  ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(p.pull());
  auto brightnessOf = [&] {
    std::optional<Frame> f;
    for (int i = 0; i < 3; ++i) f = p.pull();  // frames made before the change have passed
    EXPECT_TRUE(f);
    const Scene scene(320, 240);
    return f ? testing_support::Mean(f->picture, testing_support::Inner(scene.barRect(4))).g : 0;
  };
  NTSTATUS status;
  auto reader = ks::Device::open(host_->socket("sim-mjpg"), &status);
  ASSERT_TRUE(reader);
  const ksmedia::Control& brightness = *ksmedia::FindControl("brightness");
  long value = 0;
  uint32_t flags = 0;

  const double before = brightnessOf();
  g_object_set(p.element("src"), "brightness", 200, nullptr);
  ASSERT_EQ(ksmedia::GetControl(*reader, brightness, value, flags), STATUS_SUCCESS);
  EXPECT_EQ(value, 200);
  int property = 0;
  g_object_get(p.element("src"), "brightness", &property, nullptr);
  EXPECT_EQ(property, 200);
  EXPECT_GT(brightnessOf(), before + 20);

  g_object_set(p.element("src"), "brightness", 100000, nullptr);
  const std::string warning = p.message(GST_MESSAGE_WARNING, 2000);
  EXPECT_NE(warning.find("brightness takes -767 to 768, not 100000"), std::string::npos) << warning;
  ASSERT_EQ(ksmedia::GetControl(*reader, brightness, value, flags), STATUS_SUCCESS);
  EXPECT_EQ(value, 200);
  g_object_set(p.element("src"), "brightness", 0, nullptr);
}

// Errors come at the state change, name the camera and say why.
TEST_F(GstElement, ErrorsNameTheCameraAndTheReason) {
  {
    Pipeline p("vidrelsrc device=nosuch ! fakesink");
    EXPECT_EQ(p.play(), GST_STATE_CHANGE_FAILURE);
    const std::string error = p.error(2000);
    EXPECT_NE(error.find("Camera nosuch not found: no such camera; vidreld serves grey, sim-bayer, "
                         "sim-mjpg, tv"),
              std::string::npos)
        << error;
  }
  {
    // Another client holds the capture pin.
    NTSTATUS status;
    auto holder = ks::Device::open(host_->socket("sim-bayer"), &status);
    ASSERT_TRUE(holder);
    std::vector<ksmedia::Format> formats;
    ASSERT_EQ(ksmedia::ReadFormats(*holder, 0, formats), STATUS_SUCCESS);
    ksmedia::Opened opened;
    ASSERT_EQ(ksmedia::OpenFormat(*holder, 0, formats[0], formats[0].defaultRate.interval, opened),
              STATUS_SUCCESS);
    Pipeline p("vidrelsrc device=sim-bayer ! fakesink");
    p.play();
    const std::string error = p.error(5000);
    EXPECT_NE(error.find("Camera sim-bayer (Vidrel Camera (model 27)) is in use by another program"),
              std::string::npos)
        << error;
  }
}

// Starting and stopping over and over leaves no descriptor and no connection behind.
TEST_F(GstElement, RepeatedStartAndStopLeaveNothingBehind) {
  auto descriptors = [] {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
      while (readdir(d) != nullptr) ++n;
      closedir(d);
    }
    return n;
  };
  Pipeline p("vidrelsrc device=sim-bayer ! video/x-raw,width=640,height=480" + ToRgb());
  auto round = [&] {
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(p.pull());
    ASSERT_TRUE(p.pull());
    p.stop();
  };
  round();  // the first round loads what stays loaded
  const int before = descriptors();
  for (int i = 0; i < 10; ++i) round();
  EXPECT_EQ(descriptors(), before);
  // The pin is free for the next client.
  NTSTATUS status;
  auto next = ks::Device::open(host_->socket("sim-bayer"), &status);
  std::vector<ksmedia::Format> formats;
  ASSERT_EQ(ksmedia::ReadFormats(*next, 0, formats), STATUS_SUCCESS);
  ksmedia::Opened opened;
  EXPECT_EQ(ksmedia::OpenFormat(*next, 0, formats[0], formats[0].defaultRate.interval, opened),
            STATUS_SUCCESS);
}

// Its own host: unplug and plug, then the host killed.
class GstLifecycle : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::InitGStreamer();
    host_ = std::make_unique<HostProcess>(std::vector<std::string>{"model=14,id=cam"},
                                          std::vector<std::string>{"cam"},
                                          testing_support::GstHostOptions());
    ASSERT_TRUE(host_->ready()) << host_->log();
    setenv("XDG_RUNTIME_DIR", host_->baseDir().c_str(), 1);
  }
  std::unique_ptr<HostProcess> host_;
};

// Unplugged while playing, or its host gone: an error on the bus, and the pipeline stops.
TEST_F(GstLifecycle, CameraGoneWhilePlayingEndsThePipelineWithAnError) {
  {
    Pipeline p("vidrelsrc device=cam ! video/x-raw,width=320,height=240 ! appsink name=sink");
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    ASSERT_TRUE(p.pull());
    auto control = ks::Control::open(host_->runtimeDir);
    ASSERT_EQ(control->unplug("cam"), STATUS_SUCCESS);
    const std::string error = p.error(3000);
    EXPECT_NE(error.find("Camera cam (Vidrel Camera (model 14)): device removed"), std::string::npos)
        << error;
    ASSERT_EQ(control->plug("cam"), STATUS_SUCCESS);
  }
  ASSERT_TRUE(host_->ready());
  Pipeline p("vidrelsrc device=cam ! video/x-raw,width=320,height=240 ! appsink name=sink");
  ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(p.pull());
  host_->terminate(SIGKILL);
  const std::string error = p.error(3000);
  EXPECT_NE(error.find("Camera cam (Vidrel Camera (model 14)): vidreld stopped"), std::string::npos) << error;
}

// The monitor lists the cameras with their caps and controls, and sees them go and come.
TEST_F(GstLifecycle, DeviceMonitorFollowsUnplugPlugAndTheHost) {
  GstDeviceMonitor* monitor = gst_device_monitor_new();
  gst_device_monitor_add_filter(monitor, "Video/Source", nullptr);
  ASSERT_TRUE(gst_device_monitor_start(monitor));
  GList* devices = gst_device_monitor_get_devices(monitor);
  GstDevice* found = nullptr;
  for (GList* d = devices; d != nullptr; d = d->next) {
    GstStructure* props = gst_device_get_properties(GST_DEVICE(d->data));
    if (props != nullptr && g_strcmp0(gst_structure_get_string(props, "device.id"), "cam") == 0)
      found = GST_DEVICE(gst_object_ref(d->data));
    if (props != nullptr) gst_structure_free(props);
  }
  g_list_free_full(devices, gst_object_unref);
  ASSERT_NE(found, nullptr);
  gchar* name = gst_device_get_display_name(found);
  EXPECT_STREQ(name, "Vidrel Camera (model 14)");
  g_free(name);
  GstCaps* caps = gst_device_get_caps(found);
  GstCaps* jpeg = gst_caps_from_string("image/jpeg,width=1600,height=1200,framerate=15/1");
  EXPECT_TRUE(gst_caps_can_intersect(caps, jpeg));
  gst_caps_unref(jpeg);
  gst_caps_unref(caps);
  GstStructure* props = gst_device_get_properties(found);
  EXPECT_STREQ(gst_structure_get_string(props, "vidrel.control.brightness"),
               "-767..768 step 1 default 0");
  gst_structure_free(props);
  gst_object_unref(found);

  GstBus* bus = gst_device_monitor_get_bus(monitor);
  auto next = [&](GstMessageType type) {
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 3 * GST_SECOND, type);
    bool ours = false;
    if (m != nullptr) {
      GstDevice* device = nullptr;
      if (type == GST_MESSAGE_DEVICE_ADDED) gst_message_parse_device_added(m, &device);
      else gst_message_parse_device_removed(m, &device);
      GstStructure* s = gst_device_get_properties(device);
      ours = g_strcmp0(gst_structure_get_string(s, "device.id"), "cam") == 0;
      gst_structure_free(s);
      gst_object_unref(device);
      gst_message_unref(m);
    }
    return ours;
  };
  gst_bus_set_flushing(bus, TRUE);  // what the start announced
  gst_bus_set_flushing(bus, FALSE);
  auto control = ks::Control::open(host_->runtimeDir);
  ASSERT_EQ(control->unplug("cam"), STATUS_SUCCESS);
  EXPECT_TRUE(next(GST_MESSAGE_DEVICE_REMOVED));
  ASSERT_EQ(control->plug("cam"), STATUS_SUCCESS);
  EXPECT_TRUE(next(GST_MESSAGE_DEVICE_ADDED));
  control.reset();
  host_->terminate(SIGKILL);
  EXPECT_TRUE(next(GST_MESSAGE_DEVICE_REMOVED));
  host_->start();
  ASSERT_TRUE(host_->ready());
  EXPECT_TRUE(next(GST_MESSAGE_DEVICE_ADDED));
  gst_object_unref(bus);
  gst_device_monitor_stop(monitor);
  gst_object_unref(monitor);
}

}  // namespace
