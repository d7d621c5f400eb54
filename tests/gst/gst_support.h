// GStreamer pipelines in a test: vidreld on a private runtime folder (which is also the test's
// XDG_RUNTIME_DIR, so the element and the device monitor find it by default), the plugin from
// the build tree, and pictures pulled from an appsink as top-down RGB.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/pictures.h"
#include "tests/vidreld/host_process.h"

namespace testing_support {

// Once per process, before the first pipeline: the build tree's plugin and a registry of the
// build's own (the sanitizer build scans in-process, as its plugin needs the sanitizer's
// runtime that a forked scanner would not have).
inline void InitGStreamer() {
  static bool done = [] {
    setenv("GST_PLUGIN_PATH", GST_VIDREL_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", GST_VIDREL_REGISTRY, 1);
    setenv("GST_REGISTRY_FORK", "no", 1);
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)done;
}

// vidreld with `cameras`, found by clients through XDG_RUNTIME_DIR.
inline HostProcess::Options GstHostOptions() {
  HostProcess::Options o;
  o.runtimeSubdir = "vidrel";
  o.captureLog = true;
  return o;
}

// A host of the given cameras, started once for a suite of tests, which the plugin finds by
// the default runtime folder; `Cameras` names the descriptions and the ids.
template <typename Cameras>
class GstHostSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGStreamer();
    host_ = new HostProcess(Cameras::descriptions(), Cameras::ids(), GstHostOptions());
    ASSERT_TRUE(host_->ready()) << host_->log();
    setenv("XDG_RUNTIME_DIR", host_->baseDir().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete host_;
    host_ = nullptr;
  }
  static inline HostProcess* host_ = nullptr;
};

struct Frame {
  Picture picture;            // a raw RGB buffer's picture
  std::vector<uint8_t> data;  // the buffer as it came
  uint64_t offset = 0;  // the driver's frame number
  GstClockTime pts = GST_CLOCK_TIME_NONE;
};

class Pipeline {
 public:
  explicit Pipeline(const std::string& description) {
    GError* error = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &error);
    if (error != nullptr) {
      ADD_FAILURE() << description << ": " << error->message;
      g_error_free(error);
    }
    if (pipeline_ != nullptr) sink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  }
  ~Pipeline() {
    if (pipeline_ == nullptr) return;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (sink_ != nullptr) gst_object_unref(sink_);
    gst_object_unref(pipeline_);
  }
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  GstElement* get() const { return pipeline_; }
  GstElement* element(const char* name) const {
    GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline_), name);
    if (e != nullptr) gst_object_unref(e);  // the bin keeps it
    return e;
  }
  GstStateChangeReturn play() { return gst_element_set_state(pipeline_, GST_STATE_PLAYING); }
  void stop() { gst_element_set_state(pipeline_, GST_STATE_NULL); }

  // The next picture from the appsink named "sink" (caps video/x-raw,format=RGB).
  std::optional<Frame> pull(int timeoutMs = 5000) {
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink_),
                                                     GST_MSECOND * static_cast<guint64>(timeoutMs));
    if (sample == nullptr) return std::nullopt;
    Frame frame;
    GstVideoInfoLike info = InfoOf(gst_sample_get_caps(sample));
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    frame.offset = GST_BUFFER_OFFSET(buffer);
    frame.pts = GST_BUFFER_PTS(buffer);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      frame.data.assign(map.data, map.data + map.size);
      const size_t stride = (static_cast<size_t>(info.width) * 3 + 3) & ~size_t{3};
      Picture& p = frame.picture;
      p.width = info.width;
      p.height = info.height;
      p.pixels.resize(static_cast<size_t>(p.width) * p.height);
      if (info.width > 0 && map.size >= stride * (p.height - 1) + p.width * 3)
        for (int y = 0; y < p.height; ++y)
          for (int x = 0; x < p.width; ++x) {
            const uint8_t* px = map.data + y * stride + x * 3;
            p.pixels[static_cast<size_t>(y) * p.width + x] = {px[0], px[1], px[2]};
          }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return frame;
  }

  // The first error or warning message on the bus within timeoutMs: its text and debug text.
  std::string message(GstMessageType type, int timeoutMs) {
    GstBus* bus = gst_element_get_bus(pipeline_);
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, GST_MSECOND * static_cast<guint64>(timeoutMs), type);
    std::string text;
    if (m != nullptr) {
      GError* error = nullptr;
      gchar* debug = nullptr;
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) gst_message_parse_error(m, &error, &debug);
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) gst_message_parse_warning(m, &error, &debug);
      if (error != nullptr) text = error->message;
      if (debug != nullptr) text += std::string(" | ") + debug;
      if (text.empty()) text = GST_MESSAGE_TYPE_NAME(m);
      if (error != nullptr) g_error_free(error);
      g_free(debug);
      gst_message_unref(m);
    }
    gst_object_unref(bus);
    return text;
  }
  std::string error(int timeoutMs) { return message(GST_MESSAGE_ERROR, timeoutMs); }

 private:
  struct GstVideoInfoLike {
    int width = 0, height = 0;
  };
  static GstVideoInfoLike InfoOf(GstCaps* caps) {
    GstVideoInfoLike info;
    if (caps != nullptr && gst_caps_get_size(caps) > 0) {
      const GstStructure* s = gst_caps_get_structure(caps, 0);
      gst_structure_get_int(s, "width", &info.width);
      gst_structure_get_int(s, "height", &info.height);
    }
    return info;
  }

  GstElement* pipeline_ = nullptr;
  GstElement* sink_ = nullptr;
};

}  // namespace testing_support
