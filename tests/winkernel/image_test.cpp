// The Windows kernel image as built: what it imports, where it starts and what its sections
// allow. These are the properties the kernel's loader and its code-integrity rules look at,
// and the ones a change to the build or the binding breaks silently.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex>
#include <set>

#include "tests/winkernel/pe_image.h"

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The kernel stack is a few pages and interrupts run on it too: the build fails a frame over a
// page, and this holds the linked image to the same.
constexpr uint64_t kMaxFrame = 4096;

// Each function whose prologue, with every record it chains to, takes more than `limit` bytes
// of stack, or whose unwind data cannot be read.
std::vector<std::string> FrameProblems(const pe::Image& image, uint64_t limit) {
  std::vector<std::string> problems;
  for (const pe::RuntimeFunction& f : image.functions) {
    const std::string name = image.functionAt(f.begin);
    uint64_t frame = 0;
    std::string error;
    for (const pe::UnwindInfo& u : f.unwind) {
      const std::optional<uint64_t> size =
          u.version == 1 ? pe::FrameSize(u.codes, &error) : std::nullopt;
      if (!size) {
        problems.push_back(
            name + ": " + (u.version == 1 ? error : "unwind version " + std::to_string(u.version)));
        break;
      }
      frame += *size;
    }
    if (f.unwind.empty() || f.unwind.back().flags & pe::kUnwindChainInfo)
      problems.push_back(name + ": unwind chain without end");
    else if (frame > limit)
      problems.push_back(name + ": " + std::to_string(frame) + " bytes of frame");
  }
  return problems;
}

// The kernel finds a function's unwind data by a binary search of the exception directory on
// every stack walk and exception dispatch: the records must be in order, and every function in
// code must have one. A function without one is unwound as a leaf that never moved the stack
// pointer, which is true only of the linker's import stubs (one indirect jump through the
// function's `__imp_` slot), so only those may go without.
std::vector<std::string> ExceptionDirectoryProblems(const pe::Image& image) {
  std::vector<std::string> problems;
  for (size_t i = 0; i < image.functions.size(); ++i) {
    const pe::RuntimeFunction& f = image.functions[i];
    if (f.begin >= f.end || (i > 0 && f.begin < image.functions[i - 1].end))
      problems.push_back("record of " + image.functionAt(f.begin) + " empty or out of order");
  }
  for (const pe::Symbol& s : image.symbols) {
    const pe::Section* section = image.sectionAt(s.rva);
    if (!s.function || !section || !(section->characteristics & pe::kSectionExecute) ||
        image.symbol("__imp_" + s.name))
      continue;
    const bool covered = std::any_of(image.functions.begin(), image.functions.end(),
                                     [&](auto& f) { return s.rva >= f.begin && s.rva < f.end; });
    if (!covered) problems.push_back(image.functionAt(s.rva) + " has no unwind record");
  }
  return problems;
}

// Instructions in `objdump -d` output whose operands match `operand`, as "address <function>:
// instruction".
std::vector<std::string> FindInDisassembly(const std::string& text, const std::regex& operand) {
  static const std::regex function(R"(^[0-9a-f]+ <(.+)>:$)");
  static const std::regex instruction(R"(^\s+([0-9a-f]+):\t[^\t]*\t(.+)$)");
  std::vector<std::string> found;
  std::string current = "?";
  std::smatch m;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (std::regex_match(line, m, function))
      current = m[1];
    else if (std::regex_match(line, m, instruction) && std::regex_search(m[2].str(), operand))
      found.push_back(m[1].str() + " <" + current + ">: " + m[2].str());
  }
  return found;
}

// A memory operand below the stack pointer: an interrupt may overwrite it at any moment, as
// kernel code has no red zone. With an index register the address may well be above it.
const std::regex kBelowStackPointer(R"(-0x[0-9a-f]+\(%rsp\))");
// The segment registers that address per-processor and per-thread state: a driver reaches it
// through the kernel's exports, whose layout may change with each Windows release.
const std::regex kSegmentRegister(R"(%[fg]s\b)");

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "\n  " + l;
  return s;
}

TEST(ImageChecks, FrameSizeOfUnwindCodes) {
  struct Case {
    std::vector<uint8_t> codes;  // offset, operation | info << 4, per slot
    std::optional<uint64_t> frame;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x01, 0x30}, 8},                                // push rbx
      {{0x04, 0x42}, 40},                               // sub $0x28,%rsp
      {{0x07, 0x01, 0x00, 0x02}, 4096},                 // large: 0x200 x 8
      {{0x0b, 0x11, 0x08, 0x10, 0x01, 0x00}, 0x11008},  // large: 32 bits
      {{0x08, 0x04, 0x00, 0x00}, 0},                    // save: its slot is no push
      {{0x08, 0x15, 0x00, 0x00, 0x00, 0x00}, 0},        // far save: two slots
      {{0x08, 0x08, 0x00, 0x00, 0x08, 0x19, 0x00, 0x00, 0x00, 0x00}, 0},  // xmm saves
      {{0x05, 0x53, 0x01, 0x50}, 8},                                      // frame pointer, push rbp
      {{0x00, 0x0a}, 40},                                                 // machine frame
      {{0x00, 0x1a}, 48},                                                 // with error code
      // As a compiler writes them, last operation first: five pushes, then sub $0x28,%rsp.
      {{0x0c, 0x42, 0x08, 0x30, 0x06, 0x60, 0x04, 0x70, 0x02, 0x50, 0x01, 0x50}, 80},
      {{0x07, 0x01, 0x00}, std::nullopt},        // half a slot
      {{0x07, 0x01}, std::nullopt},              // size slot missing
      {{0x07, 0x21, 0x00, 0x02}, std::nullopt},  // no such size form
      {{0x00, 0x06}, std::nullopt},              // unknown operation
      {{0x00, 0x2a}, std::nullopt},              // no such machine frame
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(pe::FrameSize(c.codes, &error), c.frame)
        << testing::PrintToString(c.codes) << " " << error;
  }
}

// A hand-made image: one function whose own record pushes and chains to one that allocates a
// page, one below the limit, a function in code outside every record and an import stub.
TEST(ImageChecks, FlagOversizedFramesAndFunctionsWithoutUnwindData) {
  pe::Image image{};
  image.sections = {{".text", 0x1000, 0x1000, pe::kSectionExecute}};
  image.symbols = {{"Big", 0x1000, true},
                   {"Small", 0x1100, true},
                   {"Bare", 0x1200, true},
                   {"memcpy", 0x1300, true},
                   {"__imp_memcpy", 0x3000, false}};
  image.functions = {
      {0x1000,
       0x1100,
       {{1, pe::kUnwindChainInfo, 4, 0, 0, {0x01, 0x30}},
        {1, 0, 8, 0, 0, {0x08, 0x01, 0x00, 0x02}}}},
      {0x1100, 0x1180, {{1, 0, 4, 0, 0, {0x04, 0x42}}}},
  };
  EXPECT_EQ(FrameProblems(image, kMaxFrame),
            std::vector<std::string>{"Big (RVA 0x1000): 4104 bytes of frame"});
  EXPECT_EQ(ExceptionDirectoryProblems(image),
            std::vector<std::string>{"Bare (RVA 0x1200) has no unwind record"});
}

TEST(ImageChecks, FlagRedZoneAndSegmentOperands) {
  const std::string disassembly =
      "Disassembly of section .text:\n"
      "\n"
      "0000000140001000 <Leaf>:\n"
      "   140001000:\t48 89 4c 24 f0       \tmov    %rcx,-0x10(%rsp)\n"
      "   140001005:\t48 89 4c 24 10       \tmov    %rcx,0x10(%rsp)\n"
      "   14000100a:\t48 89 4d f0          \tmov    %rcx,-0x10(%rbp)\n"
      "   14000100e:\t65 48 8b 04 25 88 01 \tmov    %gs:0x188,%rax\n"
      "   140001015:\t00 00 \n"
      "\n"
      "0000000140001020 <Other>:\n"
      "   140001020:\t48 8b 44 c4 f8       \tmov    -0x8(%rsp,%rax,8),%rax\n"
      "   140001025:\t48 8d 64 24 f8       \tlea    -0x8(%rsp),%rsp\n"
      "   14000102a:\t48 8b 05 00 00 00 00 \tmov    0x0(%rip),%rax        # 140001031 <fs_table>\n";
  EXPECT_EQ(FindInDisassembly(disassembly, kBelowStackPointer),
            (std::vector<std::string>{"140001000 <Leaf>: mov    %rcx,-0x10(%rsp)",
                                      "140001025 <Other>: lea    -0x8(%rsp),%rsp"}));
  EXPECT_EQ(FindInDisassembly(disassembly, kSegmentRegister),
            std::vector<std::string>{"14000100e <Leaf>: mov    %gs:0x188,%rax"});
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

TEST_F(KernelImage, EveryFrameFitsTheKernelStack) {
  ASSERT_TRUE(image_);
  ASSERT_FALSE(image_->functions.empty()) << "no exception directory";
  const std::vector<std::string> problems = FrameProblems(*image_, kMaxFrame);
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

TEST_F(KernelImage, ExceptionDirectoryCoversEveryFunction) {
  ASSERT_TRUE(image_);
  const std::vector<std::string> problems = ExceptionDirectoryProblems(*image_);
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// The code of the image as the cross toolchain's disassembler reads it.
class KernelCode : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::string(VIDREL_OBJDUMP).empty()) return;
    const std::string command = std::string(VIDREL_OBJDUMP) + " -d '" + VIDREL_KERNEL_IMAGE + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    char buffer[65536];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) disassembly_.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << command;
  }
  void SetUp() override {
    if (std::string(VIDREL_OBJDUMP).empty())
      GTEST_SKIP() << "x86_64-w64-mingw32-objdump not found: the image's code is not checked";
    // An empty or foreign disassembly would pass every scan.
    ASSERT_NE(disassembly_.find("<DriverEntry>:"), std::string::npos) << "no DriverEntry in code";
  }
  static std::string disassembly_;
};
std::string KernelCode::disassembly_;

TEST_F(KernelCode, UsesNoMemoryBelowTheStackPointer) {
  const std::vector<std::string> found = FindInDisassembly(disassembly_, kBelowStackPointer);
  EXPECT_TRUE(found.empty()) << Lines(found);
}

TEST_F(KernelCode, UsesNoSegmentRegister) {
  const std::vector<std::string> found = FindInDisassembly(disassembly_, kSegmentRegister);
  EXPECT_TRUE(found.empty()) << Lines(found);
}

}  // namespace
