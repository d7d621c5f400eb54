// The Windows image against the native build through the property path: for every model, every
// property of every set the driver lists is asked for its support, read, and written with the
// value read, its neighbours and values out of any range; then the camera stops and saves its
// settings. Both drivers must answer alike, send the camera the same requests at the same
// virtual times, and leave the same saved key. Then the image's pool: every block it took is
// given back with its tag once its cameras are gone.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "simcam/profiles.h"
#include "tests/support/harness.h"
#include "tests/support/image_driver.h"

namespace {

using testing_support::Rig;

std::string Hex(const uint8_t* p, size_t n) {
  std::ostringstream s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s << b;
  }
  return s.str();
}

// A record of everything a client and the camera saw, one line per step.
class Transcript {
 public:
  explicit Transcript(Rig& rig) : rig_(rig) {}

  void step(const std::string& what, NTSTATUS status, const std::vector<uint8_t>& data,
            uint32_t returned) {
    std::ostringstream s;
    s << what << " -> " << std::hex << status << std::dec << " (" << returned << ") "
      << Hex(data.data(), std::min<size_t>(returned, data.size()));
    lines.push_back(s.str());
    cameraRequests();
  }

  void cameraRequests() {
    const auto& log = rig_.camera.log();
    for (; seen_ < log.size(); ++seen_) {
      const simcam::Request& r = log[seen_];
      std::ostringstream s;
      s << "  camera req " << std::hex << int(r.request) << " index " << r.index << " value "
        << r.value << std::dec << " at " << r.time;
      lines.push_back(s.str());
    }
  }

  std::vector<std::string> lines;

 private:
  Rig& rig_;
  size_t seen_ = 0;
};

NTSTATUS Ask(Rig& rig, const GUID& set, ULONG id, ULONG flags, ULONG minProperty,
             std::vector<uint8_t>& data, uint32_t* returned) {
  std::vector<uint8_t> request(std::max<size_t>(minProperty, sizeof(KSPROPERTY)));
  KSPROPERTY header{};
  header.Set = set;
  header.Id = id;
  header.Flags = flags;
  memcpy(request.data(), &header, sizeof header);
  if (data.size() >= sizeof(KSPROPERTY)) memcpy(data.data(), &header, sizeof header);
  return rig.device.property(request.data(), static_cast<uint32_t>(request.size()), data.data(),
                             static_cast<uint32_t>(data.size()), returned);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the whole sweep on one driver; the transcript and the saved key.
std::vector<std::string> Sweep(DRIVER_OBJECT* driver, int model, const std::string& keyPath) {
  std::filesystem::remove(keyPath);
  usermode::DeviceOptions options;
  options.registryPath = keyPath;
  Rig rig(driver, options);
  simcam::ApplyProfile(rig.camera, model);
  Transcript t(rig);
  std::vector<uint8_t> none;
  t.step("start", rig.device.start(), none, 0);

  ULONG setCount = 0;
  const KSPROPERTY_SET* sets = rig.device.propertySets(&setCount);
  for (ULONG s = 0; sets != nullptr && s < setCount; ++s) {
    for (ULONG i = 0; i < sets[s].PropertiesCount; ++i) {
      const KSPROPERTY_ITEM& item = sets[s].PropertyItem[i];
      const std::string name =
          "set " + std::to_string(s) + " id " + std::to_string(item.PropertyId);
      uint32_t returned = 0;
      std::vector<uint8_t> support(512);
      t.step(name + " support",
             Ask(rig, *sets[s].Set, item.PropertyId, KSPROPERTY_TYPE_BASICSUPPORT, item.MinProperty,
                 support, &returned),
             support, returned);
      std::vector<uint8_t> got(std::max<ULONG>(item.MinData, 4));
      if (item.GetSupported) {
        t.step(name + " get",
               Ask(rig, *sets[s].Set, item.PropertyId, KSPROPERTY_TYPE_GET, item.MinProperty, got,
                   &returned),
               got, returned);
      }
      if (!item.SetSupported) continue;
      // Records with a value after the header take the value read, its neighbours and values
      // no range holds; others are written back as read.
      constexpr size_t kValueAt = sizeof(KSPROPERTY);
      const bool hasValue = got.size() >= kValueAt + sizeof(LONG);
      LONG current = 0;
      if (hasValue) memcpy(&current, got.data() + kValueAt, sizeof current);
      const std::vector<LONG> values =
          hasValue ? std::vector<LONG>{current, current + 1, current - 1, 0, INT_MAX, INT_MIN}
                   : std::vector<LONG>{current};
      for (LONG v : values) {
        std::vector<uint8_t> record = got;
        if (hasValue) memcpy(record.data() + kValueAt, &v, sizeof v);
        t.step(name + " set " + std::to_string(v),
               Ask(rig, *sets[s].Set, item.PropertyId, KSPROPERTY_TYPE_SET, item.MinProperty,
                   record, &returned),
               record, returned);
        if (item.GetSupported) {
          std::vector<uint8_t> after(got.size());
          t.step(name + " get",
                 Ask(rig, *sets[s].Set, item.PropertyId, KSPROPERTY_TYPE_GET, item.MinProperty,
                     after, &returned),
                 after, returned);
        }
      }
    }
  }
  t.step("stop", rig.device.stop(), none, 0);
  t.lines.push_back("saved key:\n" + ReadFile(keyPath));
  return t.lines;
}

TEST(ImageProperties, EveryPropertyOfEveryModelAnswersAsTheNativeDriver) {
  if (!testing_support::HaveKernelImage()) GTEST_SKIP() << "built without the Windows image";
  DRIVER_OBJECT* image = testing_support::ImageDriver();
  ASSERT_NE(image, nullptr);
  const std::string folder = testing::TempDir() + "image-properties";
  std::filesystem::create_directories(folder);
  for (int model = 0; model <= 27; ++model) {
    SCOPED_TRACE("model " + std::to_string(model));
    const auto native = Sweep(testing_support::VidrelDriver(), model, folder + "/native.key");
    const auto fromImage = Sweep(image, model, folder + "/image.key");
    ASSERT_GT(native.size(), 2u);

    const size_t n = std::min(native.size(), fromImage.size());
    size_t first = 0;
    while (first < n && native[first] == fromImage[first]) ++first;
    if (first < n || native.size() != fromImage.size()) {
      ADD_FAILURE() << "the image departs from the native driver at step " << first << ":\n"
                    << "  native: " << (first < native.size() ? native[first] : "(end)") << "\n"
                    << "  image:  " << (first < fromImage.size() ? fromImage[first] : "(end)");
    }
  }
}

// Every block the image took from the pool is back, freed with the tag it was taken with,
// once its cameras are gone; and while one lives, its blocks carry the driver's tag.
TEST(ImagePool, EveryBlockComesBackWithItsTag) {
  if (!testing_support::HaveKernelImage()) GTEST_SKIP() << "built without the Windows image";
  DRIVER_OBJECT* image = testing_support::ImageDriver();
  ASSERT_NE(image, nullptr);
  // The image's own code serves: its request handler lies in the mapping.
  const auto* loaded = testing_support::LoadedKernelImage();
  const auto handler = reinterpret_cast<uintptr_t>(image->ReceivePacket);
  EXPECT_TRUE(handler >= loaded->base() && handler < loaded->base() + loaded->size());
  {
    Rig rig(image);
    simcam::ApplyProfile(rig.camera, 27);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    const usermode::ImageFaults alive = usermode::KernelImage::Faults();
    ASSERT_FALSE(alive.outstandingBlocks.empty());
    for (const std::string& block : alive.outstandingBlocks)
      EXPECT_EQ(block.substr(0, 5), "Vdrl ") << block;
  }
  const usermode::ImageFaults gone = usermode::KernelImage::Faults();
  EXPECT_TRUE(gone.outstandingBlocks.empty()) << gone.outstandingBlocks.front();
  EXPECT_TRUE(gone.misuse.empty()) << gone.misuse.front();
}

}  // namespace
