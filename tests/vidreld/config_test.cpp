/*
 * Checks vidreld's configuration parsing at three levels. ParseCameraDescription handles simulated
 * camera specs, and ParseUsbDescription handles vendor:product specs. ParseArguments merges the
 * command line with a config file, rejects duplicate ids and fills in the default cameras. The
 * last test runs the built vidreld binary through popen to check where --help and a bad argument
 * send the usage and with what exit status.
 */
#include "vidreld/config.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "ks/protocol.h"

namespace {

// Each row gives a description, whether it parses, and the id, name and model expected. With only
// "model=27", the id becomes "sim-model27" and the name "Vidrel Camera (model 27)". Row two shows
// that options may be split by a comma or a space and that a quoted name may hold a comma. The
// failing rows cover a model parse rejects, a missing model, ids with a path part or a leading
// dot, an unknown key, an unclosed quote and a negative interval.
TEST(VidreldConfig, CameraSpecs) {
  struct Case {
    const char* description;
    bool ok;
    const char* id;
    const char* name;
    int model;
  };
  const Case cases[] = {
      {"model=27", true, "sim-model27", "Vidrel Camera (model 27)", 27},
      {"model=14,id=mjpg,name=\"Desk, left\" os=6", true, "mjpg", "Desk, left", 14},
      {"model=28", false, "", "", 0},
      {"id=x", false, "", "", 0},
      {"model=3,id=../etc", false, "", "", 0},
      {"model=3,id=.hidden", false, "", "", 0},
      {"model=3,colour=red", false, "", "", 0},
      {"model=3,name=\"open", false, "", "", 0},
      {"model=3,interval=-5", false, "", "", 0},
  };
  for (const Case& c : cases) {
    vidreld::CameraConfig config;
    std::string error;
    // A wrong outcome stops the test, since the field checks below would otherwise read a config
    // that was never filled.
    ASSERT_EQ(vidreld::ParseCameraDescription(c.description, config, error), c.ok) << c.description << ": " << error;
    if (!c.ok) {
      // Every rejection must come with a message.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(config.deviceId, c.id);
    EXPECT_EQ(config.friendlyName, c.name);
    EXPECT_EQ(config.model, c.model);
  }
}

TEST(VidreldConfig, UsbCameraSpecs) {
  struct Case {
    const char* description;
    bool ok;
    const char* id;
    const char* name;
    uint16_t vendor, product;
  };
  // Vendor and product are hex. "5150:ca00" yields id "usb-5150-ca00", and "1:2" shows the name
  // padding each to four digits ("0001:0002"). The failing rows cover a missing or
  // trailing-garbage product, five hex digits, a model key (not allowed for USB) and a path in the
  // id.
  const Case cases[] = {
      {"5150:ca00", true, "usb-5150-ca00", "USB Camera 5150:ca00", 0x5150, 0xca00},
      {"5150:CA00,id=desk,name=\"Desk Camera\",os=6", true, "desk", "Desk Camera", 0x5150, 0xca00},
      {"1:2 id=tiny", true, "tiny", "USB Camera 0001:0002", 1, 2},
      {"5150", false, "", "", 0, 0},
      {"5150:", false, "", "", 0, 0},
      {"5150:ca00x", false, "", "", 0, 0},
      {"15150:ca00", false, "", "", 0, 0},
      {"5150:ca00,model=27", false, "", "", 0, 0},
      {"5150:ca00,id=../x", false, "", "", 0, 0},
  };
  for (const Case& c : cases) {
    vidreld::CameraConfig config;
    std::string error;
    ASSERT_EQ(vidreld::ParseUsbDescription(c.description, config, error), c.ok) << c.description << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(config.source, vidreld::CameraConfig::Source::kUsb);
    EXPECT_EQ(config.deviceId, c.id);
    EXPECT_EQ(config.friendlyName, c.name);
    EXPECT_EQ(config.usbVendor, c.vendor);
    EXPECT_EQ(config.usbProduct, c.product);
  }
}

TEST(VidreldConfig, UsbCamerasFromTheCommandLineAndAConfigFile) {
  const std::string path = testing::TempDir() + "vidreld-usb.conf";
  FILE* f = fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  // Each file line is a keyword (usb or camera) and then a description; "#" starts a comment.
  fputs("usb 5150:ca01 id=left  # the left one\ncamera model=27,id=sim\n", f);
  fclose(f);
  vidreld::HostConfig config;
  std::string error;
  const char* args[] = {"vidreld", "--usb", "5150:ca00", "--config", path.c_str()};
  ASSERT_TRUE(vidreld::ParseArguments(5, const_cast<char**>(args), config, error)) << error;
  // The --usb camera comes first, then the file's two in file order; only three means the two
  // default cameras were not added.
  ASSERT_EQ(config.cameras.size(), 3u) << "a USB camera stands in for the default set";
  EXPECT_EQ(config.cameras[0].deviceId, "usb-5150-ca00");
  EXPECT_EQ(config.cameras[1].deviceId, "left");
  EXPECT_EQ(config.cameras[1].usbProduct, 0xca01);
  EXPECT_EQ(config.cameras[2].source, vidreld::CameraConfig::Source::kSimulated);
  remove(path.c_str());
}

TEST(VidreldConfig, DuplicateIdsAndDefaults) {
  vidreld::HostConfig config;
  std::string error;
  // The same id "a" given to two cameras must fail.
  const char* twice[] = {"vidreld", "--camera", "model=1,id=a", "--camera", "model=2,id=a"};
  EXPECT_FALSE(vidreld::ParseArguments(5, const_cast<char**>(twice), config, error));

  vidreld::HostConfig defaults;
  const char* none[] = {"vidreld", "--runtime-dir", "/tmp/x"};
  ASSERT_TRUE(vidreld::ParseArguments(3, const_cast<char**>(none), defaults, error)) << error;
  // With no camera given, the defaults are model 27, then model 14, in that order.
  ASSERT_EQ(defaults.cameras.size(), 2u);
  EXPECT_EQ(defaults.cameras[0].model, 27);
  EXPECT_EQ(defaults.cameras[1].model, 14);
  EXPECT_EQ(defaults.runtimeDir, "/tmp/x");
}

// --help is an answer, not a mistake: the usage on standard output and success; an unknown
// argument is a mistake: the usage on standard error and exit status 2.
TEST(VidreldConfig, HelpPrintsTheUsageToStandardOutput) {
  struct Case {
    const char* arguments;
    int status;
    bool usageOnStdout;
  };
  const Case cases[] = {{"--help", 0, true}, {"-h", 0, true}, {"--bogus", 2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    // Standard error is thrown away, so the pipe sees only standard output.
    const std::string command = std::string(VIDRELD_PATH) + " " + c.arguments + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p) != nullptr) out += buffer;
    // pclose returns a wait status, which is why WIFEXITED is checked before the exit code.
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    EXPECT_EQ(out.rfind("usage: vidreld", 0) == 0, c.usageOnStdout) << out;
    if (!c.usageOnStdout) {
      // For a mistake, nothing at all may reach standard output.
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
