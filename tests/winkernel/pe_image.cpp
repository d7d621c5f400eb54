/*
 * Parses a PE32+ file from disk into a pe::Image and computes x64 stack frame sizes from unwind
 * codes. Read loads the whole file, then walks the headers, section table, import directory,
 * exception directory (following chained unwind records) and COFF symbol table. Every read goes
 * through one Bytes reader whose bad flag latches on any out-of-range access, so a single check at
 * the end rejects a truncated image. The lookup methods on Image scan their vectors linearly.
 * functionAt names an RVA by the nearest function symbol at or below it in the same section.
 */
#include "tests/winkernel/pe_image.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace pe {

namespace {

// Bounds-checked little-endian reads over the file; any read past the end sets `bad`.
struct Bytes {
  const std::vector<uint8_t>& data;
  bool bad = false;

  // Assembles the value from the highest byte down, so the bytes 4D 5A at `at` give 0x5A4D. A
  // short read returns 0 and marks the reader bad rather than stopping parsing.
  uint64_t Le(size_t at, int n) {
    if (at + n > data.size()) {
      bad = true;
      return 0;
    }
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | data[at + i];
    return v;
  }
  uint16_t U16(size_t at) { return static_cast<uint16_t>(Le(at, 2)); }
  uint32_t U32(size_t at) { return static_cast<uint32_t>(Le(at, 4)); }
  uint64_t U64(size_t at) { return Le(at, 8); }
  // Stops at a NUL, at the end of the data or after `max` characters. Only running off the end
  // marks the reader bad, so an eight-character section name with no terminator is accepted.
  std::string Str(size_t at, size_t max = 256) {
    std::string s;
    while (at < data.size() && data[at] != 0 && s.size() < max) s.push_back(char(data[at++]));
    if (at >= data.size()) bad = true;
    return s;
  }
};

// The PE checksum: 16-bit one's-complement sum of the file with the checksum field taken as
// zero, plus the file length.
uint32_t CheckSum(const std::vector<uint8_t>& data, size_t checkSumAt) {
  uint64_t sum = 0;
  for (size_t i = 0; i < data.size(); i += 2) {
    // Two consecutive words starting at `checkSumAt` are skipped, which counts the four-byte field
    // as zero. This assumes the field sits at an even offset.
    if (i >= checkSumAt && i < checkSumAt + 4) continue;
    uint32_t word = data[i];
    // A trailing odd byte counts as a word whose high byte is zero.
    if (i + 1 < data.size()) word |= uint32_t(data[i + 1]) << 8;
    sum += word;
    // The carry is folded back in on every step so the running sum stays near 16 bits and cannot
    // overflow.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + data.size());
}

// Unwind operations of version 1 unwind data.
enum UnwindOp : uint8_t {
  kPushNonvol = 0,      // push of a register: 8 bytes
  kAllocLarge = 1,      // size in the next slot (x 8) or the next two slots (info 1)
  kAllocSmall = 2,      // info x 8 + 8 bytes
  kSetFpreg = 3,        // frame pointer set: no bytes
  kSaveNonvol = 4,      // register saved into the frame: one more slot
  kSaveNonvolFar = 5,   // two more slots
  kSaveXmm128 = 8,      // one more slot
  kSaveXmm128Far = 9,   // two more slots
  kPushMachframe = 10,  // the processor's interrupt frame: 40 bytes, 48 with an error code
};

// Chained unwind data could loop; no compiler chains more than a few records.
constexpr int kMaxChain = 32;

}  // namespace

std::optional<uint64_t> FrameSize(const std::vector<uint8_t>& codes, std::string* error) {
  if (codes.size() % 2 != 0) {
    *error = "unwind codes end inside a slot";
    return std::nullopt;
  }
  // Each slot is two bytes: the prologue offset, then the operation in the low nibble and its info
  // in the high nibble.
  const size_t slots = codes.size() / 2;
  auto slot = [&](size_t i) { return uint32_t(codes[2 * i]) | uint32_t(codes[2 * i + 1]) << 8; };
  uint64_t size = 0;
  for (size_t i = 0; i < slots;) {
    // Save operations add nothing to the size because they store into space that an allocation
    // already counted. They only consume extra slots.
    const uint8_t op = codes[2 * i + 1] & 0xF, info = codes[2 * i + 1] >> 4;
    size_t used = 1;
    switch (op) {
      case kPushNonvol:
        size += 8;
        break;
      case kAllocLarge:
        if (info > 1) {
          *error = "large allocation with operation info " + std::to_string(info);
          return std::nullopt;
        }
        used = info == 0 ? 2 : 3;
        // A missing size slot is reported by the cut-short check below, not here.
        if (i + used > slots) break;
        // With info 0, {07 01 00 02} reads slot 0x0200 and gives 0x0200 x 8 = 4096 bytes. With
        // info 1, slots 0x1008 and 0x0001 combine into the 32-bit size 0x11008.
        size += info == 0 ? uint64_t(slot(i + 1)) * 8 : slot(i + 1) | uint64_t(slot(i + 2)) << 16;
        break;
      case kAllocSmall:
        // For example, 0x42 is operation 2 with info 4, which gives 4 x 8 + 8 = 40 bytes, a sub of
        // 0x28 from rsp.
        size += info * 8u + 8;
        break;
      case kSetFpreg:
        break;
      case kSaveNonvol:
      case kSaveXmm128:
        used = 2;
        break;
      case kSaveNonvolFar:
      case kSaveXmm128Far:
        used = 3;
        break;
      case kPushMachframe:
        if (info > 1) {
          *error = "machine frame with operation info " + std::to_string(info);
          return std::nullopt;
        }
        size += info == 0 ? 40 : 48;
        break;
      default:
        *error = "unknown unwind operation " + std::to_string(op);
        return std::nullopt;
    }
    if (i + used > slots) {
      *error = "unwind operation " + std::to_string(op) + " cut short";
      return std::nullopt;
    }
    i += used;
  }
  return size;
}

std::optional<uint32_t> Image::symbol(const std::string& name) const {
  for (const Symbol& s : symbols)
    if (s.name == name) return s.rva;
  return std::nullopt;
}

std::string Image::functionAt(uint32_t rva) const {
  const Symbol* best = nullptr;
  const Section* section = sectionAt(rva);
  for (const Symbol& s : symbols)
    if (s.function && s.rva <= rva && sectionAt(s.rva) == section && (!best || s.rva > best->rva))
      best = &s;
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", rva);
  std::string name = std::string("RVA ") + hex;
  if (!best) return name;
  name = " (" + name + ")";
  if (best->rva == rva) return best->name + name;
  std::snprintf(hex, sizeof hex, "0x%x", rva - best->rva);
  return best->name + "+" + hex + name;
}

const Section* Image::sectionAt(uint32_t rva) const {
  for (const Section& s : sections)
    if (rva >= s.virtualAddress && rva < s.virtualAddress + s.virtualSize) return &s;
  return nullptr;
}

std::optional<Image> Read(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = "cannot open " + path;
    return std::nullopt;
  }
  const std::vector<uint8_t> data{std::istreambuf_iterator<char>(file), {}};
  Bytes b{data};
  if (b.U16(0) != 0x5A4D) {
    *error = "no MZ header";
    return std::nullopt;
  }
  // The word at 0x3C holds the file offset of the PE signature. The magic 0x20B at the start of
  // the optional header marks PE32+.
  const size_t pe = b.U32(0x3C);
  if (b.U32(pe) != 0x00004550 || b.U16(pe + 24) != 0x20B) {
    *error = "no PE32+ header";
    return std::nullopt;
  }
  const size_t coff = pe + 4, opt = pe + 24;
  Image image{};
  image.machine = b.U16(coff);
  const uint16_t sectionCount = b.U16(coff + 2);
  const uint32_t symbolTable = b.U32(coff + 8), symbolCount = b.U32(coff + 12);
  // The section table follows the optional header, whose size is stored in the COFF header.
  const size_t sectionTable = opt + b.U16(coff + 16);
  image.entryPoint = b.U32(opt + 16);
  image.checkSum = b.U32(opt + 64);
  image.computedCheckSum = CheckSum(data, opt + 64);
  image.subsystem = b.U16(opt + 68);
  image.dllCharacteristics = b.U16(opt + 70);
  const size_t directories = opt + 112;
  const uint32_t directoryCount = b.U32(opt + 108);
  // Data directories beyond the count the header declares read as address 0 and size 0.
  auto directory = [&](uint32_t i, uint32_t* size) {
    *size = i < directoryCount ? b.U32(directories + 8 * i + 4) : 0;
    return i < directoryCount ? b.U32(directories + 8 * i) : 0;
  };

  struct Raw {
    uint32_t va, size, rawSize, rawAt;
  };
  std::vector<Raw> raw;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t at = sectionTable + 40 * size_t(i);
    Section s{b.Str(at, 8), b.U32(at + 12), b.U32(at + 8), b.U32(at + 36)};
    raw.push_back({s.virtualAddress, s.virtualSize, b.U32(at + 16), b.U32(at + 20)});
    image.sections.push_back(std::move(s));
  }
  // Only bytes present in the file are mapped, so an RVA in the zero-filled tail of a section
  // (past its raw size) counts as bad. The returned offset is data.size(), so reads through it
  // also fail.
  auto fileOffset = [&](uint32_t rva) -> size_t {
    for (const Raw& r : raw)
      if (rva >= r.va && rva < r.va + r.rawSize) return r.rawAt + (rva - r.va);
    b.bad = true;
    return data.size();
  };

  directory(5, &image.relocationsSize);
  directory(9, &image.tlsSize);
  uint32_t importSize = 0;
  const uint32_t importRva = directory(1, &importSize);
  // Import descriptors are 20 bytes each, and the list ends at a descriptor whose name RVA is
  // zero.
  for (size_t d = importSize != 0 ? fileOffset(importRva) : data.size();
       !b.bad && b.U32(d + 12) != 0; d += 20) {
    const std::string dll = b.Str(fileOffset(b.U32(d + 12)));
    // The lookup table is used when present, otherwise the address table.
    const uint32_t lookup = b.U32(d) != 0 ? b.U32(d) : b.U32(d + 16);
    for (size_t t = fileOffset(lookup); !b.bad && b.U64(t) != 0; t += 8) {
      const uint64_t entry = b.U64(t);
      // When the top bit is set the import is by ordinal, held in the low 16 bits. Otherwise the
      // entry is an RVA to a two-byte hint followed by the name.
      image.imports.push_back({dll, entry >> 63 ? "#" + std::to_string(entry & 0xFFFF)
                                                : b.Str(fileOffset(uint32_t(entry)) + 2)});
    }
  }

  // The exception directory: twelve bytes a function; each record's unwind data starts with a
  // four-byte header, then its codes, padded to an even count, then the record it chains to.
  uint32_t exceptionSize = 0;
  const uint32_t exceptionRva = directory(3, &exceptionSize);
  for (uint32_t e = 0; e + 12 <= exceptionSize && !b.bad; e += 12) {
    const size_t at = fileOffset(exceptionRva + e);
    RuntimeFunction f{b.U32(at), b.U32(at + 4), {}};
    uint32_t unwindRva = b.U32(at + 8);
    for (int link = 0; link < kMaxChain && !b.bad; ++link) {
      const size_t u = fileOffset(unwindRva);
      const uint8_t first = uint8_t(b.Le(u, 1)), count = uint8_t(b.Le(u + 2, 1)),
                    frame = uint8_t(b.Le(u + 3, 1));
      // Byte 0 packs the version in its low three bits and the flags in the high five. Byte 3
      // packs the frame register and its offset.
      UnwindInfo info{uint8_t(first & 7),   uint8_t(first >> 3), uint8_t(b.Le(u + 1, 1)),
                      uint8_t(frame & 0xF), uint8_t(frame >> 4), {}};
      for (size_t i = 0; i < 2 * size_t(count) && !b.bad; ++i)
        info.codes.push_back(uint8_t(b.Le(u + 4 + i, 1)));
      f.unwind.push_back(std::move(info));
      if (!(f.unwind.back().flags & kUnwindChainInfo)) break;
      // The chained record follows the codes padded to an even count. With 3 codes, 4 + 2 x 4 = 12
      // bytes precede it, and its unwind RVA is 8 bytes into it, so it is read at u + 20.
      unwindRva = b.U32(u + 4 + 2 * ((size_t(count) + 1) & ~size_t(1)) + 8);
    }
    image.functions.push_back(std::move(f));
  }

  // The string table for long names starts right after the last 18-byte symbol record.
  const size_t strings = size_t(symbolTable) + 18 * size_t(symbolCount);
  for (uint32_t i = 0; symbolTable != 0 && i < symbolCount && !b.bad; ++i) {
    const size_t at = symbolTable + 18 * size_t(i);
    // Section numbers are 1-based. Zero and negative values (undefined, absolute, debug) are
    // skipped below.
    const int16_t sectionNumber = static_cast<int16_t>(b.U16(at + 12));
    const std::string name = b.U32(at) == 0 ? b.Str(strings + b.U32(at + 4)) : b.Str(at, 8);
    const bool function = (b.U16(at + 14) >> 4 & 3) == 2;  // derived type: function
    if (sectionNumber > 0 && sectionNumber <= sectionCount)
      image.symbols.push_back(
          {name, image.sections[sectionNumber - 1].virtualAddress + b.U32(at + 8), function});
    // The auxiliary records of a symbol occupy symbol slots, so they are skipped along with the
    // loop's own increment.
    i += data.size() > at + 17 ? data[at + 17] : 0;  // auxiliary entries
  }

  if (b.bad) {
    *error = "image cut short or a table points outside it";
    return std::nullopt;
  }
  return image;
}

}  // namespace pe
