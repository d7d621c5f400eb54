// A small reader of 64-bit PE images: what the checks on the kernel image need, no more.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pe {

struct Section {
  std::string name;
  uint32_t virtualAddress;
  uint32_t virtualSize;
  uint32_t characteristics;
};

constexpr uint32_t kSectionExecute = 0x20000000;
constexpr uint32_t kSectionWrite = 0x80000000;

struct Import {
  std::string dll;
  std::string function;  // "#n" for an import by ordinal
};

struct Image {
  uint16_t machine;
  uint16_t subsystem;
  uint16_t dllCharacteristics;
  uint32_t entryPoint;  // RVA
  uint32_t checkSum;
  uint32_t computedCheckSum;  // what the loader computes over the file
  uint32_t relocationsSize;   // base relocation directory
  uint32_t tlsSize;           // TLS directory
  std::vector<Section> sections;
  std::vector<Import> imports;
  // Symbol table entries with a section, by name: RVA of each.
  std::vector<std::pair<std::string, uint32_t>> symbols;

  std::optional<uint32_t> symbol(const std::string& name) const;
  const Section* sectionAt(uint32_t rva) const;
};

// Reads the image; an error message instead when the file is no 64-bit PE image or is cut short.
std::optional<Image> Read(const std::string& path, std::string* error);

}  // namespace pe
