// Loading the driver's Windows image: the real image loads, and damaged copies of it are refused
// with an error that names the cause, never a crash and never a half-bound image that runs.
#include "driver/platform/usermode/image/kernel_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "driver/platform/usermode/image/image_imports.h"
#include "tests/support/image_driver.h"

namespace {

using usermode::KernelImage;

std::vector<uint8_t> ImageBytes() {
  std::ifstream in(testing_support::KernelImagePath(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Read32(const std::vector<uint8_t>& f, size_t at) {
  uint32_t v;
  memcpy(&v, f.data() + at, 4);
  return v;
}

void Write32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  memcpy(f.data() + at, &v, 4);
}

// Where the headers are: the file header after the signature, the optional header after it.
size_t FileHeaderAt(const std::vector<uint8_t>& f) {
  return Read32(f, 0x3C) + 4;
}
size_t OptionalAt(const std::vector<uint8_t>& f) {
  return FileHeaderAt(f) + 20;
}
size_t SectionTableAt(const std::vector<uint8_t>& f) {
  uint16_t optionalSize;
  memcpy(&optionalSize, f.data() + FileHeaderAt(f) + 16, 2);
  return OptionalAt(f) + optionalSize;
}

void Rename(std::vector<uint8_t>& f, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const auto at = std::search(f.begin(), f.end(), from.begin(), from.end());
  ASSERT_NE(at, f.end()) << from << " is not in the image";
  std::copy(to.begin(), to.end(), at);
}

class KernelImageLoad : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::HaveKernelImage()) GTEST_SKIP() << "built without the Windows image";
    image_ = ImageBytes();
    ASSERT_GT(image_.size(), 4096u);
  }
  std::vector<uint8_t> image_;
};

TEST_F(KernelImageLoad, TheBuiltImageLoadsWithEveryImportBound) {
  std::string error;
  const auto image = KernelImage::Load(image_, &error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_GT(image->size(), 0u);
}

TEST_F(KernelImageLoad, DamagedCopiesAreRefusedWithTheirCause) {
  struct Damage {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* error;  // part of the message
  };
  const Damage cases[] = {
      {"cut after its headers", [](std::vector<uint8_t>& f) { f.resize(2048); },
       "past the end of the file"},
      {"cut inside the headers", [](std::vector<uint8_t>& f) { f.resize(0x90); },
       "past the end of the file"},
      {"no MZ header", [](std::vector<uint8_t>& f) { f[0] = 'X'; }, "not a PE image"},
      {"PE header offset past the end",
       [](std::vector<uint8_t>& f) { Write32(f, 0x3C, 0x7FFFFFF0); }, "past the end of the file"},
      {"32-bit machine type",
       [](std::vector<uint8_t>& f) {
         f[FileHeaderAt(f)] = 0x4C;
         f[FileHeaderAt(f) + 1] = 0x01;
       },
       "machine type 0x14c is not x64"},
      {"no relocations",
       [](std::vector<uint8_t>& f) { Write32(f, OptionalAt(f) + 112 + 5 * 8 + 4, 0); },
       "no base relocations"},
      {"an import the loader does not provide",
       [](std::vector<uint8_t>& f) {
         Rename(f, "KeDelayExecutionThread", "KeDelayExecutionThreax");
       },
       "imports KeDelayExecutionThreax from ntoskrnl.exe, which the loader does not provide"},
      {"a module the loader does not provide",
       [](std::vector<uint8_t>& f) { Rename(f, "stream.sys", "strean.sys"); },
       "imports from strean.sys, a module the loader does not provide"},
      {"code made writable",
       [](std::vector<uint8_t>& f) {
         const size_t text = SectionTableAt(f);  // the first section is .text
         Write32(f, text + 36, Read32(f, text + 36) | 0x80000000u);
       },
       "section .text is writable and executable"},
      {"a section's data past the end of the file",
       [](std::vector<uint8_t>& f) {
         const size_t text = SectionTableAt(f);
         Write32(f, text + 20, static_cast<uint32_t>(f.size()) - 16);  // PointerToRawData
       },
       "section .text ends at"},
      {"the import directory pointed outside the image",
       [](std::vector<uint8_t>& f) { Write32(f, OptionalAt(f) + 112 + 1 * 8, 0x7FFFFFF0); },
       "import directory runs past the image"},
  };
  for (const Damage& c : cases) {
    std::vector<uint8_t> copy = image_;
    c.damage(copy);
    if (HasFatalFailure()) return;
    std::string error;
    EXPECT_EQ(KernelImage::Load(copy, &error), nullptr) << c.what;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": " << error;
  }
}

// Random bytes over the headers and the import tables: refused or loaded, never a crash.
TEST_F(KernelImageLoad, ScrambledHeadersNeverCrashTheLoader) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> copy = image_;
    for (int i = 0; i < 8; ++i) copy[next() % 1024] = static_cast<uint8_t>(next() >> 24);
    std::string error;
    const auto image = KernelImage::Load(copy, &error);
    if (image == nullptr) {
      EXPECT_FALSE(error.empty());
    }
  }
}

TEST(KernelImageFile, AMissingFileNamesThePath) {
  std::string error;
  EXPECT_EQ(KernelImage::Load("/nonexistent/vidrel.sys", &error), nullptr);
  EXPECT_NE(error.find("/nonexistent/vidrel.sys: cannot be read"), std::string::npos) << error;
}

// ---- What the imports check, where the sanitizers cannot see --------------------------------

using AllocateWithTag = PVOID(NTAPI*)(ULONG poolType, size_t bytes, ULONG tag);
using FreeWithTag = VOID(NTAPI*)(PVOID block, ULONG tag);
constexpr ULONG kTag = 'V' | 'd' << 8 | 'r' << 16 | 'l' << 24;

AllocateWithTag Allocate() {
  return reinterpret_cast<AllocateWithTag>(
      usermode::image::FindImport("NTOSKRNL.EXE", "ExAllocatePoolWithTag"));
}
FreeWithTag Free() {
  return reinterpret_cast<FreeWithTag>(
      usermode::image::FindImport("ntoskrnl.exe", "ExFreePoolWithTag"));
}

// A write past the end of a pool block faults at once, and one before it once it leaves the
// block's page, instead of corrupting a neighbour.
TEST(ImagePoolDeathTest, BlocksAreFencedByInaccessiblePages) {
  ASSERT_NE(Allocate(), nullptr);
  auto* block = static_cast<volatile uint8_t*>(Allocate()(0, 100, kTag));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  block[0] = 1;
  block[99] = 1;
  EXPECT_DEATH(block[112] = 1, "");
  EXPECT_DEATH(block[-static_cast<ptrdiff_t>(sysconf(_SC_PAGESIZE))] = 1, "");
  Free()(const_cast<uint8_t*>(block), kTag);
}

// A block freed with another tag, or twice, is reported rather than taken silently.
TEST(ImagePool, FreesWithAnotherTagOrTwiceAreReported) {
  const size_t before = usermode::image::Faults().misuse.size();
  void* block = Allocate()(0, 32, kTag);
  ASSERT_NE(block, nullptr);
  Free()(block, kTag ^ 0x20);  // "vdrl"
  Free()(block, kTag);
  const auto misuse = usermode::image::Faults().misuse;
  ASSERT_EQ(misuse.size(), before + 2);
  EXPECT_EQ(misuse[before], "block of tag Vdrl freed with tag vdrl");
  EXPECT_NE(misuse[before + 1].find("free of a block the pool did not give"), std::string::npos);
}

#if defined(__x86_64__)
// Image code must not keep a value in a register the Windows convention lets a callee change:
// every import returns with those registers overwritten, and with the ones it must keep intact.
TEST(ImageImports, ReturnWithTheVolatileRegistersOverwrittenAndTheOthersKept) {
  const void* memsetImport = usermode::image::FindImport("ntoskrnl.exe", "memset");
  ASSERT_NE(memsetImport, nullptr);
  uint8_t buffer[16] = {};
  uint64_t r10 = 0, r11 = 0, r12 = 0, rsi = 0;
  register uint64_t length asm("r8") = sizeof buffer;
  const void* function = memsetImport;
  void* to = buffer;
  uint64_t value = 0x5A;
  // Called as image code calls: 32 bytes of home space, the stack 16-byte aligned, below the
  // red zone of this function.
  asm volatile(
      "mov %%rsp, %%rbx\n\t"
      "sub $128, %%rsp\n\t"
      "and $-16, %%rsp\n\t"
      "sub $32, %%rsp\n\t"
      "movabs $0x1010101010101010, %%r10\n\t"
      "movabs $0x1111111111111111, %%r11\n\t"
      "movabs $0x1212121212121212, %%r12\n\t"
      "movabs $0x5151515151515151, %%rsi\n\t"
      "call *%%rax\n\t"
      "mov %%rbx, %%rsp\n\t"
      "mov %%r10, %0\n\t"
      "mov %%r11, %1\n\t"
      "mov %%r12, %2\n\t"
      "mov %%rsi, %3"
      : "=m"(r10), "=m"(r11), "=m"(r12), "=m"(rsi), "+r"(length), "+a"(function), "+c"(to),
        "+d"(value)
      :
      : "rbx", "rsi", "rdi", "r9", "r10", "r11", "r12", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
        "xmm5", "memory", "cc");
  EXPECT_EQ(buffer[0], 0x5A);
  EXPECT_EQ(buffer[15], 0x5A);
  EXPECT_NE(r10, 0x1010101010101010u);
  EXPECT_NE(r11, 0x1111111111111111u);
  EXPECT_EQ(r12, 0x1212121212121212u);
  EXPECT_EQ(rsi, 0x5151515151515151u);
}
#endif

}  // namespace
