#include <gtest/gtest.h>

#include "ks/protocol.h"
#include "vidreld/config.h"

namespace {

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
    ASSERT_EQ(vidreld::ParseCameraDescription(c.description, config, error), c.ok) << c.description << ": " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(config.deviceId, c.id);
    EXPECT_EQ(config.friendlyName, c.name);
    EXPECT_EQ(config.model, c.model);
  }
}

TEST(VidreldConfig, DuplicateIdsAndDefaults) {
  vidreld::HostConfig config;
  std::string error;
  const char* twice[] = {"vidreld", "--camera", "model=1,id=a", "--camera", "model=2,id=a"};
  EXPECT_FALSE(vidreld::ParseArguments(5, const_cast<char**>(twice), config, error));

  vidreld::HostConfig defaults;
  const char* none[] = {"vidreld", "--runtime-dir", "/tmp/x"};
  ASSERT_TRUE(vidreld::ParseArguments(3, const_cast<char**>(none), defaults, error)) << error;
  ASSERT_EQ(defaults.cameras.size(), 2u);
  EXPECT_EQ(defaults.cameras[0].model, 27);
  EXPECT_EQ(defaults.cameras[1].model, 14);
  EXPECT_EQ(defaults.runtimeDir, "/tmp/x");
}

}  // namespace
