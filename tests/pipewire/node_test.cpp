// vidrel-pipewire between vidreld with simulated cameras and a private PipeWire daemon (its own
// D-Bus, pipewire and wireplumber, all in the host's private runtime folder), with pipewiresrc
// consumers in this process: pictures in every format, two consumers on one stream, Props both
// ways, consumers ending with errors that name the reason, and the bridge ending cleanly.
#include "ksmedia/controls.h"
#include "ksmedia/formats.h"
#include "tests/gst/gst_support.h"
#include "tests/pipewire/pw_session.h"
#include "tests/support/scene_check.h"

// The harness loads PipeWire's GStreamer plugin and client library, which keep allocations for
// the life of the process; the programs under test (the bridge and vidreld) are separate
// processes with the leak checker on, and the last test reads the bridge's verdict.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

namespace {

using testing_support::Frame;
using testing_support::HostProcess;
using testing_support::NodeId;
using testing_support::Output;
using testing_support::Pipeline;
using testing_support::WaitFor;

struct Camera {
  const char* id;
  int model;
};
const Camera kCameras[] = {{"sim-bayer", 27}, {"sim-mjpg", 14}};

class PipeWireNodes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    testing_support::InitGStreamer();
    std::vector<std::string> descriptions, ids;
    for (const Camera& c : kCameras) {
      descriptions.push_back("model=" + std::to_string(c.model) + ",id=" + c.id);
      ids.push_back(c.id);
    }
    host_ = new HostProcess(descriptions, ids, testing_support::GstHostOptions());
    ASSERT_TRUE(host_->ready()) << host_->log();
    session_ = new testing_support::PipeWireSession(host_->baseDir(), VIDREL_PIPEWIRE_PATH);
    ASSERT_TRUE(session_->ready({"vidrel.sim-bayer", "vidrel.sim-mjpg"})) << session_->log();
  }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
    delete host_;
    host_ = nullptr;
  }

  // Opens the camera's capture pin in its first format, as another program would.
  static NTSTATUS OpenPin(ks::Device& device) {
    std::vector<ksmedia::Format> formats;
    if (const NTSTATUS status = ksmedia::ReadFormats(device, 0, formats); !NT_SUCCESS(status))
      return status;
    ksmedia::Opened opened;
    return ksmedia::OpenFormat(device, 0, formats[0], formats[0].defaultRate.interval, opened);
  }

  static std::unique_ptr<ks::Device> Open(const std::string& id) {
    NTSTATUS status;
    return ks::Device::open(host_->socket(id), &status);
  }

  static inline HostProcess* host_ = nullptr;
  static inline testing_support::PipeWireSession* session_ = nullptr;
};

std::string Caps(const ksmedia::Format& f) {
  const std::string shape =
      ",width=" + std::to_string(f.width) + ",height=" + std::to_string(f.height) +
      ",framerate=" + std::to_string(f.defaultRate.num) + "/" + std::to_string(f.defaultRate.den);
  switch (f.pixel) {
    case ksmedia::Pixel::kBgr:
      return "video/x-raw,format=BGR" + shape;
    case ksmedia::Pixel::kUyvy:
      return "video/x-raw,format=UYVY" + shape;
    case ksmedia::Pixel::kMjpg:
      return "image/jpeg" + shape + " ! jpegdec";
    default:
      return "video/x-raw" + shape;
  }
}

std::string Consumer(const std::string& camera, const std::string& caps) {
  return "pipewiresrc target-object=vidrel." + camera + " ! " + caps +
         " ! videoconvert ! video/x-raw,format=RGB ! appsink name=sink sync=false";
}

// Every format of each camera through its node: the scene's bars in order, the frame counter
// and the header's sequence number going up, the timestamps too.
TEST_F(PipeWireNodes, EveryFormatShowsTheScene) {
  for (const Camera& camera : kCameras) {
    auto device = Open(camera.id);
    ASSERT_TRUE(device);
    std::vector<ksmedia::Format> formats;
    ASSERT_EQ(ksmedia::ReadFormats(*device, 0, formats), STATUS_SUCCESS);
    for (const ksmedia::Format& f : formats) {
      SCOPED_TRACE(std::string(camera.id) + " " + Caps(f));
      Pipeline p(Consumer(camera.id, Caps(f)));
      ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
      int lastCounter = -1;
      uint64_t lastSequence = 0;
      GstClockTime lastPts = 0;
      for (int n = 0; n < 3; ++n) {
        std::optional<Frame> frame = p.pull();
        ASSERT_TRUE(frame) << p.error(0);
        ASSERT_EQ(frame->picture.width, f.width);
        ASSERT_EQ(frame->picture.height, f.height);
        const auto view = testing_support::ViewOf(camera.model, frame->picture);
        const simcam::Scene scene(view.sceneWidth, view.sceneHeight);
        EXPECT_EQ(testing_support::BarsProblem(true, frame->picture, view, scene), "");
        const int counter = testing_support::CounterOf(frame->picture, view, scene);
        if (n > 0) {
          EXPECT_NE(counter, lastCounter);
          EXPECT_GT(frame->pts, lastPts);
          // The decoder of a JPEG picture does not pass the sequence number on.
          if (f.pixel != ksmedia::Pixel::kMjpg) {
            EXPECT_GT(frame->offset, lastSequence);
          }
        }
        lastCounter = counter, lastSequence = frame->offset, lastPts = frame->pts;
      }
    }
  }
}

// Two consumers at once get the same frames from one stream: a frame with the same sequence
// number is the same picture in both.
TEST_F(PipeWireNodes, TwoConsumersShareOneStream) {
  const std::string caps = "video/x-raw,format=BGR,width=640,height=480";
  Pipeline a(Consumer("sim-bayer", caps)), b(Consumer("sim-bayer", caps));
  ASSERT_NE(a.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(a.pull()) << a.error(0);
  ASSERT_NE(b.play(), GST_STATE_CHANGE_FAILURE);
  std::vector<Frame> second;
  for (int n = 0; n < 5; ++n) {
    std::optional<Frame> f = b.pull();
    ASSERT_TRUE(f) << b.error(0);
    second.push_back(std::move(*f));
  }
  // The first consumer's sink keeps every frame: read on to the second's last one.
  std::map<uint64_t, std::vector<uint8_t>> seen;
  for (int n = 0; n < 300 && (seen.empty() || seen.rbegin()->first < second.back().offset); ++n) {
    std::optional<Frame> f = a.pull();
    ASSERT_TRUE(f) << a.error(0);
    seen[f->offset] = std::move(f->data);
  }
  int matched = 0;
  for (const Frame& f : second) {
    const auto it = seen.find(f.offset);
    if (it == seen.end()) continue;
    EXPECT_EQ(it->second, f.data) << "frame " << f.offset;
    ++matched;
  }
  EXPECT_GE(matched, 3);
  // The node holds the camera's one pin for both.
  auto other = Open("sim-bayer");
  EXPECT_EQ(OpenPin(*other), STATUS_DEVICE_BUSY);
}

// A Props set from a consumer's side reaches the driver and the picture; a value outside the
// control's range changes nothing and the bridge says why.
TEST_F(PipeWireNodes, PropsSetReachesTheDriverAndThePicture) {
  Pipeline p(Consumer("sim-bayer", "video/x-raw,format=BGR,width=640,height=480"));
  ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(p.pull()) << p.error(0);
  auto brightnessOf = [&] {
    std::optional<Frame> f;
    for (int i = 0; i < 4; ++i) f = p.pull();  // frames made before the change have passed
    EXPECT_TRUE(f);
    const simcam::Scene scene(640, 480);
    return f ? testing_support::Mean(f->picture, testing_support::Inner(scene.barRect(4))).g : 0;
  };
  auto reader = Open("sim-bayer");
  ASSERT_TRUE(reader);
  const ksmedia::Control& brightness = *ksmedia::FindControl("brightness");
  auto driverValue = [&] {
    long value = 0;
    uint32_t flags = 0;
    EXPECT_EQ(ksmedia::GetControl(*reader, brightness, value, flags), STATUS_SUCCESS);
    return value;
  };
  const std::string node = std::to_string(NodeId("vidrel.sim-bayer"));
  const double before = brightnessOf();
  Output("pw-cli set-param " + node + " Props '{ brightness: 120 }'");
  EXPECT_TRUE(WaitFor(3000, [&] { return driverValue() == 120; })) << driverValue();
  EXPECT_GT(brightnessOf(), before + 20);
  EXPECT_TRUE(WaitFor(3000, [&] {
    return Output("pw-cli enum-params " + node + " Props").find("Int 120") != std::string::npos;
  }));

  Output("pw-cli set-param " + node + " Props '{ brightness: 100000 }'");
  EXPECT_TRUE(WaitFor(3000, [] {
    return session_->bridge().log().find("brightness takes") != std::string::npos &&
           session_->bridge().log().find("not 100000") != std::string::npos;
  })) << session_->bridge().log();
  EXPECT_EQ(driverValue(), 120);
  Output("pw-cli set-param " + node + " Props '{ brightness: 0 }'");
  EXPECT_TRUE(WaitFor(3000, [&] { return driverValue() == 0; }));
}

// A consumer the camera cannot serve ends with an error that names the camera and the reason,
// never waits; the other camera keeps streaming to its consumer throughout.
TEST_F(PipeWireNodes, ConsumersEndWithAnErrorNamingTheReason) {
  Pipeline witness(Consumer("sim-mjpg", "video/x-raw,format=UYVY,width=640,height=480"));
  ASSERT_NE(witness.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(witness.pull()) << witness.error(0);
  auto control = ks::Control::open(host_->runtimeDir);
  ASSERT_TRUE(control);
  {
    // Another program holds the camera's pin.
    auto holder = Open("sim-bayer");
    ASSERT_EQ(OpenPin(*holder), STATUS_SUCCESS);
    Pipeline p(Consumer("sim-bayer", "video/x-raw,format=BGR,width=640,height=480"));
    p.play();
    const std::string error = p.error(5000);
    EXPECT_NE(error.find("camera sim-bayer is in use by another program"), std::string::npos)
        << error;
    EXPECT_TRUE(witness.pull());
  }
  {
    // A size the camera does not have. The link fails, and the bridge tells the consumer. The
    // session manager removes such a consumer too (it does not reconnect), and now and then
    // before the bridge's word reaches it (about one time in ten here): so a few tries.
    // pipewiresrc posts the error at once but then waits 30 s in its state change for a stream
    // state only the consumer itself sets, so the consumer runs in a program of its own, ended
    // after 4 s.
    std::string out;
    for (int attempt = 0; attempt < 4 && out.find("offers no such format") == std::string::npos;
         ++attempt)
      out = Output(
          "timeout 4 gst-launch-1.0 pipewiresrc target-object=vidrel.sim-bayer ! "
          "video/x-raw,format=BGR,width=1234,height=480 ! fakesink");
    EXPECT_NE(out.find("camera sim-bayer offers no such format"), std::string::npos) << out;
    EXPECT_TRUE(witness.pull());
  }
  {
    // The pin is free again: the node serves the next consumer.
    Pipeline p(Consumer("sim-bayer", "video/x-raw,format=BGR,width=640,height=480"));
    ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
    EXPECT_TRUE(p.pull()) << p.error(0);
    // Unplugged while streaming; the node returns under its name when the camera does.
    const int before = NodeId("vidrel.sim-bayer");
    ASSERT_EQ(control->unplug("sim-bayer"), STATUS_SUCCESS);
    const std::string error = p.error(5000);
    EXPECT_NE(error.find("camera sim-bayer was unplugged"), std::string::npos) << error;
    EXPECT_TRUE(WaitFor(5000, [] { return NodeId("vidrel.sim-bayer") < 0; }));
    EXPECT_TRUE(witness.pull());
    ASSERT_EQ(control->plug("sim-bayer"), STATUS_SUCCESS);
    EXPECT_TRUE(WaitFor(10000, [] { return NodeId("vidrel.sim-bayer") >= 0; }));
    EXPECT_NE(NodeId("vidrel.sim-bayer"), before);
  }
  Pipeline again(Consumer("sim-bayer", "video/x-raw,format=BGR,width=640,height=480"));
  ASSERT_NE(again.play(), GST_STATE_CHANGE_FAILURE);
  EXPECT_TRUE(again.pull()) << again.error(0);
}

// The bridge stopped while a consumer streams: it ends cleanly (under the sanitizers, with no
// finding), its nodes go, and vidreld frees the pin for the next program.
TEST_F(PipeWireNodes, TheBridgeStopsCleanlyAndFreesThePin) {
  Pipeline p(Consumer("sim-mjpg", "image/jpeg,width=640,height=480 ! jpegdec"));
  ASSERT_NE(p.play(), GST_STATE_CHANGE_FAILURE);
  ASSERT_TRUE(p.pull()) << p.error(0);
  const int status = session_->bridge().stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                             << session_->bridge().log();
  EXPECT_EQ(session_->bridge().log().find("Sanitizer"), std::string::npos)
      << session_->bridge().log();
  EXPECT_TRUE(WaitFor(5000, [] { return NodeId("vidrel.sim-mjpg") < 0; }));
  auto next = Open("sim-mjpg");
  EXPECT_TRUE(WaitFor(3000, [&] { return OpenPin(*next) == STATUS_SUCCESS; }));
}

}  // namespace
