// The Windows kernel image as built: what it imports, where it starts and what its sections
// allow. These are the properties the kernel's loader and its code-integrity rules look at,
// and the ones a change to the build or the binding breaks silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>

#include "tests/winkernel/pe_image.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class KernelImage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    image_ = pe::Read(VIDREL_KERNEL_IMAGE, &error);
    ASSERT_TRUE(image_) << VIDREL_KERNEL_IMAGE << ": " << error;
  }
  static std::optional<pe::Image> image_;
};
std::optional<pe::Image> KernelImage::image_;

// The kernel, the Stream Class and the camera-class library: nothing else is loaded beside a
// camera minidriver, and a user-mode DLL or C runtime cannot be.
TEST_F(KernelImage, ImportsOnlyFromTheKernelStreamClassAndCameraClassLibrary) {
  ASSERT_TRUE(image_);
  const std::set<std::string> allowed = {"ntoskrnl.exe", "hal.dll", "ks.sys", "stream.sys",
                                         "usbcamd2.sys"};
  ASSERT_FALSE(image_->imports.empty());
  for (const pe::Import& i : image_->imports)
    EXPECT_TRUE(allowed.count(Lower(i.dll))) << i.function << " imported from " << i.dll;
}

// Each platform operation of the driver reaches the Windows function it is bound to.
TEST_F(KernelImage, ImportsTheFunctionsThePlatformOperationsBindTo) {
  ASSERT_TRUE(image_);
  const std::pair<const char*, const char*> bindings[] = {
      {"ntoskrnl.exe", "ExAllocatePoolWithTag"},
      {"ntoskrnl.exe", "ExFreePoolWithTag"},
      {"ntoskrnl.exe", "KeDelayExecutionThread"},
      {"ntoskrnl.exe", "RtlGetVersion"},
      {"ntoskrnl.exe", "IoBuildSynchronousFsdRequest"},
      {"ntoskrnl.exe", "IofCallDriver"},
      {"ntoskrnl.exe", "KeInitializeEvent"},
      {"ntoskrnl.exe", "KeWaitForSingleObject"},
      {"ntoskrnl.exe", "IoOpenDeviceRegistryKey"},
      {"ntoskrnl.exe", "ZwCreateKey"},
      {"ntoskrnl.exe", "ZwQueryValueKey"},
      {"ntoskrnl.exe", "ZwSetValueKey"},
      {"ntoskrnl.exe", "ZwClose"},
      {"stream.sys", "StreamClassDeviceNotification"},
      {"stream.sys", "StreamClassStreamNotification"},
      {"usbcamd2.sys", "USBCAMD_DriverEntry"},
      {"usbcamd2.sys", "USBCAMD_AdapterReceivePacket"},
      {"usbcamd2.sys", "USBCAMD_InitializeNewInterface"},
      {"usbcamd2.sys", "USBCAMD_ControlVendorCommand"},
      {"usbcamd2.sys", "USBCAMD_SelectAlternateInterface"},
  };
  for (const auto& [dll, function] : bindings) {
    const bool found = std::any_of(image_->imports.begin(), image_->imports.end(), [&](auto& i) {
      return Lower(i.dll) == dll && i.function == function;
    });
    EXPECT_TRUE(found) << function << " not imported from " << dll;
  }
}

// The loader calls the entry point with the driver object: it must be the driver's DriverEntry,
// in code.
TEST_F(KernelImage, EntersAtDriverEntry) {
  ASSERT_TRUE(image_);
  const std::optional<uint32_t> driverEntry = image_->symbol("DriverEntry");
  ASSERT_TRUE(driverEntry) << "no DriverEntry in the symbol table";
  EXPECT_EQ(image_->entryPoint, *driverEntry);
  const pe::Section* code = image_->sectionAt(image_->entryPoint);
  ASSERT_NE(code, nullptr);
  EXPECT_TRUE(code->characteristics & pe::kSectionExecute) << code->name;
}

// A 64-bit native image the kernel can place anywhere, with a checksum the loader accepts.
TEST_F(KernelImage, IsARelocatableNativeX64Image) {
  ASSERT_TRUE(image_);
  EXPECT_EQ(image_->machine, 0x8664);
  EXPECT_EQ(image_->subsystem, 1) << "subsystem is not native";
  EXPECT_TRUE(image_->dllCharacteristics & 0x0040) << "not relocatable (DYNAMIC_BASE)";
  EXPECT_TRUE(image_->dllCharacteristics & 0x0100) << "not NX compatible";
  EXPECT_GT(image_->relocationsSize, 0u) << "no base relocations";
  EXPECT_EQ(image_->checkSum, image_->computedCheckSum);
}

// No section both writable and executable (the kernel's code-integrity rules refuse such
// images), and nothing that needs a runtime to set up: thread-local storage, C runtime
// initialiser tables, or constructors of static objects (the constructor list holds only its
// two end markers).
TEST_F(KernelImage, HasNoSectionOrTableTheKernelCannotServe) {
  ASSERT_TRUE(image_);
  for (const pe::Section& s : image_->sections) {
    EXPECT_FALSE((s.characteristics & pe::kSectionExecute) &&
                 (s.characteristics & pe::kSectionWrite))
        << s.name << " is writable and executable";
    EXPECT_NE(s.name, ".tls");
    EXPECT_NE(s.name.substr(0, 4), ".CRT") << s.name;
  }
  EXPECT_EQ(image_->tlsSize, 0u) << "TLS directory present";
  const std::optional<uint32_t> ctors = image_->symbol("__CTOR_LIST__");
  const std::optional<uint32_t> dtors = image_->symbol("__DTOR_LIST__");
  ASSERT_TRUE(ctors && dtors);
  EXPECT_EQ(*dtors - *ctors, 16u) << "static constructors in the image";
}

}  // namespace
