// Basic platform types with the widths of 64-bit Windows: ULONG and LONG are 32 bits,
// pointers and handles 64. Fixed-width types throughout, so layouts hold on any host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "driver/platform/ntstatus.h"

// The Windows x64 calling convention, on every platform function and every callback the driver
// and the platform exchange. The Windows image is built with it anyway; the native build uses it
// too, so that the user-mode platform can serve that image with the same functions and call its
// callbacks through the same pointer types, and a callback written without it fails to compile.
#if defined(__x86_64__) && !defined(_WIN64)
#define NTAPI __attribute__((ms_abi))
#else
#define NTAPI
#endif

using UCHAR = uint8_t;
using USHORT = uint16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using BOOLEAN = uint8_t;
using BOOL = int32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using VOID = void;
using PVOID = void*;
using HANDLE = void*;
using ACCESS_MASK = uint32_t;
using REFERENCE_TIME = int64_t;
using WCHAR = char16_t;

union LARGE_INTEGER {
  struct {
    uint32_t LowPart;
    int32_t HighPart;
  } u;
  int64_t QuadPart;
};
static_assert(sizeof(LARGE_INTEGER) == 8);

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct SIZE {
  LONG cx;
  LONG cy;
};
static_assert(sizeof(SIZE) == 8);

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminator
  USHORT MaximumLength;  // bytes
  const WCHAR* Buffer;
};

// A constant counted string from a literal, like RTL_CONSTANT_STRING.
template <size_t N>
constexpr UNICODE_STRING RtlConstantString(const WCHAR (&s)[N]) {
  return UNICODE_STRING{static_cast<USHORT>((N - 1) * sizeof(WCHAR)),
                        static_cast<USHORT>(N * sizeof(WCHAR)), s};
}

constexpr uint32_t MakeFourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(static_cast<uint8_t>(a)) |
         static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24;
}
