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

struct Symbol {
  std::string name;
  uint32_t rva;
  bool function;  // the symbol's type says function
};

// One record of the unwind data in .xdata: its header and its unwind codes as stored, two bytes
// a slot.
struct UnwindInfo {
  uint8_t version;
  uint8_t flags;
  uint8_t prologSize;
  uint8_t frameRegister;
  uint8_t frameOffset;
  std::vector<uint8_t> codes;
};

constexpr uint8_t kUnwindChainInfo = 0x4;

// A function the exception directory (.pdata) describes: its code range and its unwind data,
// the function's own record first, then each record it chains to.
struct RuntimeFunction {
  uint32_t begin;  // RVA
  uint32_t end;    // RVA, exclusive
  std::vector<UnwindInfo> unwind;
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
  std::vector<Symbol> symbols;  // symbol table entries with a section
  std::vector<RuntimeFunction> functions;

  std::optional<uint32_t> symbol(const std::string& name) const;
  // How a message names the code at `rva`: the function symbol nearest at or below it, with the
  // distance from it when not at it, and the RVA.
  std::string functionAt(uint32_t rva) const;
  const Section* sectionAt(uint32_t rva) const;
};

// The bytes a function's prologue takes from the stack, as one record's unwind codes describe
// them (pushes, allocations, a machine frame; saves into the frame take none), or an error
// message when a code is unknown or cut short.
std::optional<uint64_t> FrameSize(const std::vector<uint8_t>& codes, std::string* error);

// Reads the image; an error message instead when the file is no 64-bit PE image or is cut short.
std::optional<Image> Read(const std::string& path, std::string* error);

}  // namespace pe
