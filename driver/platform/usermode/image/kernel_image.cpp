/*
 * Loads a PE32+ x64 image, from a file or from bytes, into one anonymous private mapping in a
 * fixed order. It first checks the headers, then copies the headers and sections, adds the
 * actual-minus-preferred base delta at every DIR64 relocation, and fills each import slot from
 * image::FindImport. It then checks that the entry point lies in executable code and only at the
 * end sets page protections. Mapped bounds-checks every record reached through an RVA against the
 * mapped size. Any failure sets `error` and returns null; the half-built KernelImage is destroyed
 * and unmaps what it mapped. enter() later jumps to the entry RVA once.
 */
#include "driver/platform/usermode/image/kernel_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "driver/platform/usermode/image/image_imports.h"

namespace usermode {

namespace {

// ---- The PE32+ records the loader reads ------------------------------------------------------

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint16_t kRelocsStripped = 0x0001;  // file characteristics
constexpr uint32_t kDirectoryImport = 1;
constexpr uint32_t kDirectoryBaseReloc = 5;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionRead = 0x40000000;
constexpr uint32_t kSectionWrite = 0x80000000;
constexpr uint16_t kRelocAbsolute = 0;
constexpr uint16_t kRelocDir64 = 10;
// Caps SizeOfImage at 64 MiB, checked before mmap, so a header cannot ask for an arbitrarily large
// mapping.
constexpr size_t kMaxImageSize = 64u << 20;

#pragma pack(push, 1)
// These on-disk records are packed to byte alignment so a memcpy from file bytes lands every field
// at its format offset.
struct FileHeader {
  uint16_t Machine;
  uint16_t NumberOfSections;
  uint32_t TimeDateStamp;
  uint32_t PointerToSymbolTable;
  uint32_t NumberOfSymbols;
  uint16_t SizeOfOptionalHeader;
  uint16_t Characteristics;
};
struct DataDirectory {
  uint32_t VirtualAddress;
  uint32_t Size;
};
struct OptionalHeader64 {
  uint16_t Magic;
  uint8_t MajorLinkerVersion;
  uint8_t MinorLinkerVersion;
  uint32_t SizeOfCode;
  uint32_t SizeOfInitializedData;
  uint32_t SizeOfUninitializedData;
  uint32_t AddressOfEntryPoint;
  uint32_t BaseOfCode;
  uint64_t ImageBase;
  uint32_t SectionAlignment;
  uint32_t FileAlignment;
  uint16_t OsVersion[2];
  uint16_t ImageVersion[2];
  uint16_t SubsystemVersion[2];
  uint32_t Win32VersionValue;
  uint32_t SizeOfImage;
  uint32_t SizeOfHeaders;
  uint32_t CheckSum;
  uint16_t Subsystem;
  uint16_t DllCharacteristics;
  uint64_t StackReserve;
  uint64_t StackCommit;
  uint64_t HeapReserve;
  uint64_t HeapCommit;
  uint32_t LoaderFlags;
  uint32_t NumberOfRvaAndSizes;
  DataDirectory Directory[16];
};
struct SectionHeader {
  char Name[8];
  uint32_t VirtualSize;
  uint32_t VirtualAddress;
  uint32_t SizeOfRawData;
  uint32_t PointerToRawData;
  uint32_t PointerToRelocations;
  uint32_t PointerToLinenumbers;
  uint16_t NumberOfRelocations;
  uint16_t NumberOfLinenumbers;
  uint32_t Characteristics;
};
struct ImportDescriptor {
  uint32_t OriginalFirstThunk;
  uint32_t TimeDateStamp;
  uint32_t ForwarderChain;
  uint32_t Name;
  uint32_t FirstThunk;
};
struct BaseRelocationBlock {
  uint32_t VirtualAddress;
  uint32_t SizeOfBlock;
};
#pragma pack(pop)
// Pins the packed sizes: the optional header with its 16 directories is 240 bytes and a section
// header 40, and both the bounds checks and the section-table offset depend on them.
static_assert(sizeof(OptionalHeader64) == 240 && sizeof(SectionHeader) == 40);

// Formats values as "0x"-prefixed lowercase hex for error messages; 24 bytes hold the prefix, 16
// digits and the terminator.
std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
  return text;
}

// A section name fills all 8 bytes without a terminator when it is 8 characters long, so strnlen
// stops there.
std::string SectionName(const SectionHeader& s) {
  return std::string(s.Name, strnlen(s.Name, 8));
}

// The mapped image while it is being prepared: every read of a record the image points at is
// checked against the image's size, so a corrupt offset is an error, not a wild read.
class Mapped {
 public:
  Mapped(uint8_t* base, size_t size) : base_(base), size_(size) {}
  template <typename T>
  T* at(uint64_t rva, uint64_t count = 1) const {
    // Tests rva against size_ first so size_ - rva cannot underflow, then compares the length with
    // what remains instead of forming rva + length. Example: size 0x1000, rva 0xFFC, T = uint64_t
    // needs 8 bytes where 4 remain, so the result is null.
    if (rva > size_ || count * sizeof(T) > size_ - rva) return nullptr;
    return reinterpret_cast<T*>(base_ + rva);
  }
  // A terminated name inside the image, or null.
  const char* name(uint32_t rva) const {
    if (rva >= size_) return nullptr;
    // A name counts only if a NUL occurs before the image ends, so every string handed on is
    // terminated inside the mapping.
    const void* end = memchr(base_ + rva, 0, size_ - rva);
    return end != nullptr ? reinterpret_cast<const char*>(base_ + rva) : nullptr;
  }

 private:
  uint8_t* base_;
  size_t size_;
};

// The directory is a run of blocks, each an 8-byte header followed by 16-bit entries. An entry's
// top 4 bits are its type and its low 12 bits an offset added to the block's page RVA. Each 64-bit
// target gets `delta` added.
bool Relocate(const Mapped& image, const DataDirectory& dir, int64_t delta, std::string* error) {
  uint64_t offset = 0;
  // Stops once fewer bytes than a block header remain, so trailing padding in the directory is
  // ignored.
  while (offset + sizeof(BaseRelocationBlock) <= dir.Size) {
    const auto* block = image.at<BaseRelocationBlock>(dir.VirtualAddress + offset);
    // The size must cover at least the header so `offset` always advances (a zero size would loop
    // forever), must stay inside the directory and must be even so the entries are whole.
    if (block == nullptr || block->SizeOfBlock < sizeof(BaseRelocationBlock) ||
        block->SizeOfBlock > dir.Size - offset || block->SizeOfBlock % 2 != 0) {
      *error = "base relocation block at " + Hex(dir.VirtualAddress + offset) + " is corrupt";
      return false;
    }
    // Example: SizeOfBlock 0x10 gives (16 - 8) / 2 = 4 entries.
    const size_t entries = (block->SizeOfBlock - sizeof(BaseRelocationBlock)) / 2;
    const auto* entry = image.at<uint16_t>(dir.VirtualAddress + offset + sizeof(*block), entries);
    if (entry == nullptr) {
      *error = "base relocation block at " + Hex(dir.VirtualAddress + offset) + " is corrupt";
      return false;
    }
    for (size_t i = 0; i < entries; ++i) {
      const uint16_t type = entry[i] >> 12;
      // Example: entry 0xA123 in a block at 0x2000 gives type 10 (DIR64) at rva 0x2123.
      const uint64_t rva = uint64_t{block->VirtualAddress} + (entry[i] & 0xFFF);
      // Absolute entries are padding and change nothing.
      if (type == kRelocAbsolute) continue;
      if (type != kRelocDir64) {
        *error = "relocation of type " + std::to_string(type) + " at " + Hex(rva) +
                 " (a 64-bit image has only 64-bit ones)";
        return false;
      }
      auto* target = image.at<uint64_t>(rva);
      if (target == nullptr) {
        *error = "relocation at " + Hex(rva) + " lies outside the image";
        return false;
      }
      uint64_t value;
      // Targets need not be 8-byte aligned, so the value is read and written through memcpy.
      memcpy(&value, target, sizeof value);
      // Adding the delta as unsigned wraps modulo 2^64, so a negative delta subtracts.
      value += static_cast<uint64_t>(delta);
      memcpy(target, &value, sizeof value);
    }
    offset += block->SizeOfBlock;
  }
  return true;
}

// Walks the import descriptors up to the all-zero terminator. For each module it walks the lookup
// table and the IAT in step and writes the resolved address into the IAT slot. This runs while the
// mapping is still writable.
bool BindImports(const Mapped& image, const DataDirectory& dir, std::string* error) {
  // A zero-sized directory means the image imports nothing.
  if (dir.Size == 0) return true;
  for (uint32_t offset = 0;; offset += sizeof(ImportDescriptor)) {
    const auto* d = image.at<ImportDescriptor>(uint64_t{dir.VirtualAddress} + offset);
    if (d == nullptr) {
      *error = "the import directory runs past the image";
      return false;
    }
    if (d->Name == 0 && d->FirstThunk == 0) return true;
    const char* module = image.name(d->Name);
    if (module == nullptr) {
      *error = "an import's module name lies outside the image";
      return false;
    }
    if (!image::ProvidesModule(module)) {
      *error = std::string("imports from ") + module + ", a module the loader does not provide";
      return false;
    }
    // Without OriginalFirstThunk the names are read from the IAT itself; each slot is read before
    // it is overwritten in the same iteration.
    const uint32_t lookup = d->OriginalFirstThunk != 0 ? d->OriginalFirstThunk : d->FirstThunk;
    for (uint32_t i = 0;; ++i) {
      const auto* entry = image.at<uint64_t>(uint64_t{lookup} + 8ull * i);
      auto* slot = image.at<uint64_t>(uint64_t{d->FirstThunk} + 8ull * i);
      if (entry == nullptr || slot == nullptr) {
        *error = std::string("the import table of ") + module + " runs past the image";
        return false;
      }
      // A zero lookup entry ends this module's list.
      if (*entry == 0) break;
      // The top bit marks an import by ordinal, which has no name to look up.
      if (*entry >> 63) {
        *error = "imports ordinal " + std::to_string(*entry & 0xFFFF) + " from " + module +
                 "; the loader binds by name only";
        return false;
      }
      // A name entry is the RVA of a 2-byte hint followed by the name, hence the +2 (entry 0x3010
      // names 0x3012). A value above 32 bits cannot be an RVA and is refused.
      const char* function =
          *entry <= UINT32_MAX ? image.name(static_cast<uint32_t>(*entry) + 2) : nullptr;
      if (function == nullptr) {
        *error = std::string("an import name from ") + module + " lies outside the image";
        return false;
      }
      const void* address = image::FindImport(module, function);
      if (address == nullptr) {
        *error = std::string("imports ") + function + " from " + module +
                 ", which the loader does not provide";
        return false;
      }
      *slot = reinterpret_cast<uint64_t>(address);
    }
  }
}

}  // namespace

// Reads the whole file and delegates to the byte overload, prefixing any error with the path.
std::unique_ptr<KernelImage> KernelImage::Load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot be read: " + strerror(errno);
    return nullptr;
  }
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  std::unique_ptr<KernelImage> image = Load(file, error);
  if (image == nullptr) *error = path + ": " + *error;
  return image;
}

std::unique_ptr<KernelImage> KernelImage::Load(const std::vector<uint8_t>& file,
                                               std::string* error) {
  // Shared error for records that run past the file's end; its nullptr converts to an empty
  // unique_ptr at each `return cut(...)`.
  auto cut = [&](const char* what) {
    *error = std::string("truncated or corrupt: ") + what + " lies past the end of the file (" +
             std::to_string(file.size()) + " bytes)";
    return nullptr;
  };
  uint16_t dosMagic = 0;
  uint32_t peOffset = 0;
  // The DOS header is 0x40 bytes and holds the PE header's offset at 0x3C.
  if (file.size() < 0x40) return cut("the DOS header");
  memcpy(&dosMagic, file.data(), 2);
  memcpy(&peOffset, file.data() + 0x3C, 4);
  if (dosMagic != kDosMagic) {
    *error = "not a PE image (no MZ header)";
    return nullptr;
  }
  // Computed in 64 bits so a huge peOffset cannot wrap past the size check.
  if (uint64_t{peOffset} + 4 + sizeof(FileHeader) > file.size()) return cut("the PE header");
  uint32_t signature;
  memcpy(&signature, file.data() + peOffset, 4);
  if (signature != kPeSignature) {
    *error = "not a PE image (no PE signature at " + Hex(peOffset) + ")";
    return nullptr;
  }
  FileHeader fh;
  memcpy(&fh, file.data() + peOffset + 4, sizeof fh);
  if (fh.Machine != kMachineAmd64) {
    *error = "machine type " + Hex(fh.Machine) + " is not x64 (" + Hex(kMachineAmd64) + ")";
    return nullptr;
  }
  const uint64_t optionalAt = uint64_t{peOffset} + 4 + sizeof(FileHeader);
  // SizeOfOptionalHeader must cover the whole 240-byte struct copied below. A larger value is
  // allowed and only moves the section table.
  if (fh.SizeOfOptionalHeader < sizeof(OptionalHeader64) ||
      optionalAt + fh.SizeOfOptionalHeader > file.size())
    return cut("the optional header");
  OptionalHeader64 oh;
  memcpy(&oh, file.data() + optionalAt, sizeof oh);
  if (oh.Magic != kOptionalMagicPe32Plus) {
    *error = "not a PE32+ image (optional header magic " + Hex(oh.Magic) + ")";
    return nullptr;
  }
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Each section gets its own mprotect, so sections must start on host pages: with 4096-byte pages
  // 0x1000 and 0x2000 pass and 0x200 is refused.
  if (oh.SectionAlignment == 0 || oh.SectionAlignment % page != 0) {
    *error = "sections aligned to " + Hex(oh.SectionAlignment) +
             ", not to pages: they cannot be given their own protection";
    return nullptr;
  }
  // The headers are copied from the file into the image, so they must fit in both.
  if (oh.SizeOfImage == 0 || oh.SizeOfImage > kMaxImageSize || oh.SizeOfHeaders > oh.SizeOfImage ||
      oh.SizeOfHeaders > file.size()) {
    *error = "image size " + Hex(oh.SizeOfImage) + " or header size " + Hex(oh.SizeOfHeaders) +
             " is out of range";
    return nullptr;
  }
  // mmap chooses the base, so the image almost never sits at ImageBase and must be relocatable.
  if (oh.NumberOfRvaAndSizes <= kDirectoryBaseReloc ||
      oh.Directory[kDirectoryBaseReloc].Size == 0 || (fh.Characteristics & kRelocsStripped)) {
    *error = "no base relocations: the image cannot be moved from its preferred base " +
             Hex(oh.ImageBase);
    return nullptr;
  }
  const uint64_t sectionsAt = optionalAt + fh.SizeOfOptionalHeader;
  // 64-bit arithmetic keeps NumberOfSections * 40 from overflowing the check.
  if (sectionsAt + uint64_t{fh.NumberOfSections} * sizeof(SectionHeader) > file.size())
    return cut("the section table");
  std::vector<SectionHeader> sections(fh.NumberOfSections);
  // With no sections, data() may be null, which memcpy must not get.
  if (!sections.empty())
    memcpy(sections.data(), file.data() + sectionsAt, sections.size() * sizeof(SectionHeader));

  auto image = std::unique_ptr<KernelImage>(new KernelImage);
  // Rounded up to whole pages: SizeOfImage 0x5100 with 0x1000 pages maps 0x6000.
  image->size_ = (oh.SizeOfImage + page - 1) / page * page;
  // Anonymous pages start zeroed, so any part of a section beyond its file data reads as zero.
  void* mapping =
      mmap(nullptr, image->size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    *error =
        std::string("cannot map ") + std::to_string(image->size_) + " bytes: " + strerror(errno);
    return nullptr;
  }
  // Stored at once so the destructor unmaps on every later failure return.
  image->mapping_ = mapping;
  auto* base = static_cast<uint8_t*>(mapping);
  memcpy(base, file.data(), oh.SizeOfHeaders);

  for (const SectionHeader& s : sections) {
    const std::string name = SectionName(s);
    // A section asking for write and execute together is refused outright.
    if ((s.Characteristics & kSectionWrite) && (s.Characteristics & kSectionExecute)) {
      *error = "section " + name + " is writable and executable";
      return nullptr;
    }
    // A section must start on a page, end within the mapping and not overlap the headers.
    if (s.VirtualAddress % page != 0 || uint64_t{s.VirtualAddress} + s.VirtualSize > image->size_ ||
        s.VirtualAddress < oh.SizeOfHeaders) {
      *error = "section " + name + " lies outside the image or off a page boundary";
      return nullptr;
    }
    // Copies no more than the section's virtual size: raw 0x400 with virtual 0x200 copies 0x200,
    // and any shortfall stays zero.
    const uint32_t raw = std::min(s.SizeOfRawData, s.VirtualSize);
    if (raw != 0) {
      if (uint64_t{s.PointerToRawData} + raw > file.size()) {
        *error = "truncated or corrupt: section " + name + " ends at " +
                 Hex(uint64_t{s.PointerToRawData} + raw) + ", past the end of the file (" +
                 Hex(file.size()) + ")";
        return nullptr;
      }
      memcpy(base + s.VirtualAddress, file.data() + s.PointerToRawData, raw);
    }
  }

  const Mapped mapped(base, image->size_);
  // The unsigned difference reinterpreted as signed; Relocate adds it back as unsigned.
  const int64_t delta = static_cast<int64_t>(reinterpret_cast<uintptr_t>(base) - oh.ImageBase);
  // Relocation and binding both write into the image, so they run before any protection is
  // applied.
  if (!Relocate(mapped, oh.Directory[kDirectoryBaseReloc], delta, error)) return nullptr;
  if (!BindImports(mapped, oh.Directory[kDirectoryImport], error)) return nullptr;

  // The entry point must be code.
  bool entryInCode = false;
  // The entry RVA must fall in the half-open virtual range of some executable section.
  for (const SectionHeader& s : sections)
    if ((s.Characteristics & kSectionExecute) && oh.AddressOfEntryPoint >= s.VirtualAddress &&
        oh.AddressOfEntryPoint < s.VirtualAddress + s.VirtualSize)
      entryInCode = true;
  if (!entryInCode) {
    *error = "entry point " + Hex(oh.AddressOfEntryPoint) + " is not in an executable section";
    return nullptr;
  }

  // Protections last: headers and everything between sections read-only, each section as its
  // characteristics say.
  if (mprotect(base, image->size_, PROT_READ) != 0) {
    *error = std::string("cannot protect the image: ") + strerror(errno);
    return nullptr;
  }
  // After the whole image is made read-only, each section gets the access its flags ask for.
  // Sections with no virtual size keep read-only, and the rounded tail of each section's last page
  // shares its protection.
  for (const SectionHeader& s : sections) {
    if (s.VirtualSize == 0) continue;
    int protection = PROT_NONE;
    if (s.Characteristics & kSectionRead) protection |= PROT_READ;
    // Write or execute each implies read; a section with none of the three flags becomes
    // PROT_NONE.
    if (s.Characteristics & kSectionWrite) protection |= PROT_READ | PROT_WRITE;
    if (s.Characteristics & kSectionExecute) protection |= PROT_READ | PROT_EXEC;
    // Example: VirtualSize 0x1801 protects 0x2000 bytes.
    const size_t length = (s.VirtualSize + page - 1) / page * page;
    if (mprotect(base + s.VirtualAddress, length, protection) != 0) {
      *error = "cannot protect section " + SectionName(s) + ": " + strerror(errno);
      return nullptr;
    }
  }
  // Set only on full success; enter() adds this RVA to the mapping base.
  image->entryPoint_ = oh.AddressOfEntryPoint;
  return image;
}

// mapping_ stays null when mmap was never reached, so there is nothing to unmap.
KernelImage::~KernelImage() {
  if (mapping_ != nullptr) munmap(mapping_, size_);
}

// Runs the entry at most once: a second call returns STATUS_INVALID_DEVICE_STATE, whatever the
// first returned. The image fills driver_, which is why driverObject() is meaningful only
// afterwards.
NTSTATUS KernelImage::enter() {
  if (entered_) return STATUS_INVALID_DEVICE_STATE;
  entered_ = true;
  using Entry = NTSTATUS(NTAPI*)(DRIVER_OBJECT*, UNICODE_STRING*);
  static constexpr WCHAR kService[] =
      u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\vidrel";
  UNICODE_STRING registryPath = RtlConstantString(kService);
  const auto entry = reinterpret_cast<Entry>(reinterpret_cast<uintptr_t>(mapping_) + entryPoint_);
  return entry(&driver_, &registryPath);
}

// Delegates to the import layer, which keeps the fault record for all images.
ImageFaults KernelImage::Faults() {
  return image::Faults();
}

}  // namespace usermode
