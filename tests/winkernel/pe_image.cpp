#include "tests/winkernel/pe_image.h"

#include <fstream>
#include <iterator>

namespace pe {

namespace {

// Bounds-checked little-endian reads over the file; any read past the end sets `bad`.
struct Bytes {
  const std::vector<uint8_t>& data;
  bool bad = false;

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
    if (i >= checkSumAt && i < checkSumAt + 4) continue;
    uint32_t word = data[i];
    if (i + 1 < data.size()) word |= uint32_t(data[i + 1]) << 8;
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + data.size());
}

}  // namespace

std::optional<uint32_t> Image::symbol(const std::string& name) const {
  for (const auto& [n, rva] : symbols)
    if (n == name) return rva;
  return std::nullopt;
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
  const size_t sectionTable = opt + b.U16(coff + 16);
  image.entryPoint = b.U32(opt + 16);
  image.checkSum = b.U32(opt + 64);
  image.computedCheckSum = CheckSum(data, opt + 64);
  image.subsystem = b.U16(opt + 68);
  image.dllCharacteristics = b.U16(opt + 70);
  const size_t directories = opt + 112;
  const uint32_t directoryCount = b.U32(opt + 108);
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
  for (size_t d = importSize != 0 ? fileOffset(importRva) : data.size();
       !b.bad && b.U32(d + 12) != 0; d += 20) {
    const std::string dll = b.Str(fileOffset(b.U32(d + 12)));
    const uint32_t lookup = b.U32(d) != 0 ? b.U32(d) : b.U32(d + 16);
    for (size_t t = fileOffset(lookup); !b.bad && b.U64(t) != 0; t += 8) {
      const uint64_t entry = b.U64(t);
      image.imports.push_back({dll, entry >> 63 ? "#" + std::to_string(entry & 0xFFFF)
                                                : b.Str(fileOffset(uint32_t(entry)) + 2)});
    }
  }

  const size_t strings = size_t(symbolTable) + 18 * size_t(symbolCount);
  for (uint32_t i = 0; symbolTable != 0 && i < symbolCount && !b.bad; ++i) {
    const size_t at = symbolTable + 18 * size_t(i);
    const int16_t sectionNumber = static_cast<int16_t>(b.U16(at + 12));
    const std::string name = b.U32(at) == 0 ? b.Str(strings + b.U32(at + 4)) : b.Str(at, 8);
    if (sectionNumber > 0 && sectionNumber <= sectionCount)
      image.symbols.emplace_back(name,
                                 image.sections[sectionNumber - 1].virtualAddress + b.U32(at + 8));
    i += data.size() > at + 17 ? data[at + 17] : 0;  // auxiliary entries
  }

  if (b.bad) {
    *error = "image cut short or a table points outside it";
    return std::nullopt;
  }
  return image;
}

}  // namespace pe
