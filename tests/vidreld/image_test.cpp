// vidreld serving its cameras with the driver's Windows image: clients see the same cameras,
// controls and pictures as with the native driver, and an image that cannot be loaded stops
// the host at start with the cause.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host_process.h"

namespace {

using testing_support::HostProcess;
using testing_support::Ran;
using testing_support::Vidrelctl;

HostProcess Cameras(bool image, bool captureLog = false) {
  HostProcess::Options options;
  options.captureLog = captureLog;
  if (image) options.arguments = {"--driver-image", VIDREL_KERNEL_IMAGE};
  return HostProcess({"model=27,id=sim-bayer", "model=14,id=sim-mjpg"}, {"sim-bayer", "sim-mjpg"},
                     options);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a client sees of both cameras: the list, formats, controls, a set and get, and one
// grabbed picture of each kind.
std::vector<std::string> ClientView(HostProcess& host, const std::string& folder) {
  std::vector<std::string> seen;
  for (const char* args :
       {"list", "-d sim-mjpg formats", "-d sim-bayer controls", "-d sim-mjpg controls",
        "-d sim-bayer set brightness=40 manual", "-d sim-bayer get brightness",
        "-d sim-mjpg set gain=51 manual", "-d sim-mjpg get gain"}) {
    const Ran r = Vidrelctl(host, args);
    seen.push_back(std::string(args) + " -> " + std::to_string(r.status) + "\n" + r.out);
  }
  const Ran bayer = Vidrelctl(host, "-d sim-bayer grab --raw -n 1 -o " + folder + "/bayer-");
  const Ran mjpg = Vidrelctl(
      host, "-d sim-mjpg grab --raw -n 1 --size 640x480 --format MJPG -o " + folder + "/mjpg-");
  EXPECT_EQ(bayer.status, 0) << bayer.out;
  EXPECT_EQ(mjpg.status, 0) << mjpg.out;
  seen.push_back("bayer picture bytes " +
                 std::to_string(ReadFile(folder + "/bayer-0000.raw").size()));
  seen.push_back("mjpg picture bytes " +
                 std::to_string(ReadFile(folder + "/mjpg-0000.raw").size()));
  return seen;
}

TEST(VidreldImage, ClientsSeeTheImageServeAsTheNativeDriver) {
  HostProcess native = Cameras(false);
  ASSERT_TRUE(native.ready());
  HostProcess image = Cameras(true, true);
  ASSERT_TRUE(image.ready()) << image.log();
  EXPECT_NE(image.log().find("serving cameras with the driver image"), std::string::npos)
      << image.log();
  const auto fromNative = ClientView(native, native.runtimeDir);
  const auto fromImage = ClientView(image, image.runtimeDir);
  ASSERT_EQ(fromNative.size(), fromImage.size());
  for (size_t i = 0; i < fromNative.size(); ++i) EXPECT_EQ(fromImage[i], fromNative[i]);
  // The first grabbed picture of a fresh camera is the same frame for both.
  EXPECT_EQ(ReadFile(image.runtimeDir + "/bayer-0000.raw"),
            ReadFile(native.runtimeDir + "/bayer-0000.raw"));
  EXPECT_EQ(image.terminate(), 0);
}

TEST(VidreldImage, AnImageThatCannotBeLoadedStopsTheHostWithItsCause) {
  HostProcess::Options options;
  options.captureLog = true;
  options.arguments = {"--driver-image", "/nonexistent/vidrel.sys"};
  HostProcess host({"model=27,id=sim-bayer"}, {"sim-bayer"}, options);
  EXPECT_FALSE(host.ready());
  const int status = host.terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(host.log().find("cannot load the driver image /nonexistent/vidrel.sys: cannot be read"),
            std::string::npos)
      << host.log();
}

}  // namespace
