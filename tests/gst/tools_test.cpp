// The plugin as people use it from outside: gst-inspect-1.0 and gst-launch-1.0, OpenCV's
// GStreamer backend, and vidrel-rtsp watched by an RTSP client.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <opencv2/videoio.hpp>

#include "simcam/scene.h"
#include "tests/gst/gst_support.h"

namespace {

using simcam::Scene;
using testing_support::HostProcess;

// Runs a command line through the shell; its exit status and what it printed (both streams).
int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The white bar is bright and the black one dark, in top-down RGB or BGR rows.
bool BarsAtTheirPlaces(const uint8_t* rows, int width, int height, size_t stride) {
  const Scene scene(width, height);
  auto level = [&](int bar) {
    const simcam::Rect r = testing_support::Inner(scene.barRect(bar));
    const uint8_t* p = rows + (r.y + r.height / 2) * stride + (r.x + r.width / 2) * 3;
    return (p[0] + p[1] + p[2]) / 3;
  };
  return level(0) > 150 && level(Scene::kBars - 1) < 40;
}

struct DefaultCameras {
  static std::vector<std::string> descriptions() {
    return {"model=27,id=sim-bayer", "model=14,id=sim-mjpg"};
  }
  static std::vector<std::string> ids() { return {"sim-bayer", "sim-mjpg"}; }
};
using GstTools = testing_support::GstHostSuite<DefaultCameras>;

TEST_F(GstTools, InspectListsTheElementItsPadAndControls) {
  std::string out;
  ASSERT_EQ(RunCommand("gst-inspect-1.0 vidrelsrc", out), 0) << out;
  for (const char* want :
       {"Long-name                vidrel camera source", "SRC template: 'src'", "image/jpeg",
        "format: { (string)BGR, (string)UYVY, (string)YUY2, (string)GRAY8 }", "device            ",
        "device-name", "brightness", "whitebalance", "exposure", "focus",
        "changeable in NULL, READY, PAUSED or PLAYING state"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  ASSERT_EQ(RunCommand("gst-inspect-1.0 vidrel", out), 0) << out;
  EXPECT_NE(out.find("vidreldeviceprovider"), std::string::npos) << out;
}

// A file of raw pictures from gst-launch-1.0: N whole frames, the counter going up by one.
TEST_F(GstTools, LaunchWritesWholeFramesToAFile) {
  const std::string path = host_->baseDir() + "/frames.uyvy";
  std::string out;
  ASSERT_EQ(RunCommand("gst-launch-1.0 -q vidrelsrc device=sim-mjpg num-buffers=5 ! "
                "video/x-raw,format=UYVY,width=320,height=240 ! filesink location=" + path,
                out),
            0)
      << out;
  const size_t frameSize = 320 * 240 * 2;
  ASSERT_EQ(std::filesystem::file_size(path), 5 * frameSize);
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> data(5 * frameSize);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  const Scene scene(320, 240);
  int last = -1;
  for (int n = 1; n < 5; ++n) {
    const auto picture = testing_support::FromUyvy(data.data() + n * frameSize, 320, 240);
    const int counter = testing_support::ReadCounter(picture, scene);
    if (last >= 0) {
      EXPECT_EQ(counter, (last + 1) & 0xFFFF);
    }
    last = counter;
  }
}

// Each gst-launch-1.0 line of the README on vidrelsrc, as printed, but for the window (a sink
// that stops after a few frames) and Ctrl-C (an interrupt after a few seconds, which `-e` turns
// into the end of the file).
TEST_F(GstTools, ReadmePipelinesWorkAsPrinted) {
  std::ifstream readme(README_PATH);
  std::string line;
  int run = 0;
  while (std::getline(readme, line)) {
    const std::string prefix = "    gst-launch-1.0 ";
    if (line.rfind(prefix, 0) != 0 || line.find("vidrelsrc") == std::string::npos) continue;
    std::string command = line.substr(4);
    const size_t window = command.find("autovideosink");
    if (window != std::string::npos)
      command.replace(window, strlen("autovideosink"), "fakesink num-buffers=10");
    const bool interrupted = command.find(" -e ") != std::string::npos;
    // One interrupt to gst-launch alone, as Ctrl-C gives it: without --foreground, timeout also
    // signals its whole process group, and a second interrupt while gst-launch waits for the
    // end of the stream makes it quit without finishing the file.
    command = (interrupted ? "timeout --foreground -s INT 4 " : "timeout 30 ") + command;
    SCOPED_TRACE(line);
    std::string out;
    const int status = RunCommand("cd " + host_->baseDir() + " && " + command, out);
    if (interrupted) {
      // timeout says 124 when it had to interrupt; the pipeline finished its file on the way out.
      EXPECT_EQ(status, 124) << out;
      EXPECT_NE(out.find("Got EOS from element"), std::string::npos) << out;
    } else {
      EXPECT_EQ(status, 0) << out;
    }
    ++run;
  }
  EXPECT_GE(run, 7);
  for (const char* file : {"picture.png", "camera.mp4", "camera.mkv"})
    EXPECT_GT(std::filesystem::file_size(host_->baseDir() + "/" + file), 1000u) << file;
}

TEST_F(GstTools, OpenCvReadsACameraThroughItsGStreamerBackend) {
  cv::VideoCapture capture(
      "vidrelsrc device=sim-bayer ! video/x-raw,width=640,height=480 ! videoconvert ! appsink",
      cv::CAP_GSTREAMER);
  ASSERT_TRUE(capture.isOpened());
  for (int n = 0; n < 3; ++n) {
    cv::Mat frame;
    ASSERT_TRUE(capture.read(frame));
    ASSERT_EQ(frame.cols, 640);
    ASSERT_EQ(frame.rows, 480);
    ASSERT_EQ(frame.type(), CV_8UC3);
    EXPECT_TRUE(BarsAtTheirPlaces(frame.data, frame.cols, frame.rows, frame.step));
  }
}

// vidrel-rtsp on loopback, watched as H.264 and as the camera's own MJPG: decodable pictures
// of the scene.
TEST_F(GstTools, RtspServerIsWatchedByAnRtspClient) {
  struct Case {
    const char* arguments;
    const char* depay;
  };
  const Case cases[] = {
      {"--device sim-bayer --size 640x480 --port 18554", "rtph264depay ! h264parse ! avdec_h264"},
      {"--device sim-mjpg --codec mjpg --size 640x480 --port 18555", "rtpjpegdepay ! jpegdec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const std::string command = std::string(VIDREL_RTSP_PATH) + " " + c.arguments;
    const pid_t server = fork();
    if (server == 0) {
      execl("/bin/sh", "sh", "-c", ("exec " + command + " > /dev/null").c_str(), nullptr);
      _exit(127);
    }
    const std::string port = std::string(c.arguments).substr(std::string(c.arguments).size() - 5);
    // The client in a process of its own, bounded in time; TCP interleaving, so that nothing is
    // lost on a busy machine's loopback. The third picture is kept.
    const std::string path = host_->baseDir() + "/rtsp.rgb";
    const std::string client =
        "timeout 30 gst-launch-1.0 -q rtspsrc protocols=tcp location=rtsp://127.0.0.1:" + port +
        "/camera ! " + c.depay +
        " ! videoconvert ! video/x-raw,format=RGB ! identity eos-after=3 ! "
        "multifilesink location=" + path;
    std::string out;
    int status = -1;
    for (int attempt = 0; attempt < 20 && status != 0; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the server starting
      status = RunCommand(client, out);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_EQ(status, 0) << out;
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> rgb(640 * 480 * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    ASSERT_EQ(in.gcount(), static_cast<std::streamsize>(rgb.size()));
    EXPECT_TRUE(BarsAtTheirPlaces(rgb.data(), 640, 480, 640 * 3));
  }
}

}  // namespace
