// Result codes of the media layer, in the form the window's handlers test and show them.
#pragma once

#include <QString>
#include <cstdint>

namespace media {

using HRESULT = int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
// The graph has no source bound, or nothing was rendered from it.
constexpr HRESULT VFW_E_NOT_CONNECTED = static_cast<HRESULT>(0x80040209u);
constexpr HRESULT VFW_E_NO_CAPTURE_HARDWARE = static_cast<HRESULT>(0x80040263u);

inline bool SUCCEEDED(HRESULT hr) {
  return hr >= 0;
}
inline bool FAILED(HRESULT hr) {
  return hr < 0;
}

// A driver status carried as a result: the facility bit marks it as one.
inline HRESULT HRESULT_FROM_NT(int32_t status) {
  return static_cast<HRESULT>(static_cast<uint32_t>(status) | 0x10000000u);
}

// A sentence for a result, as an error box shows it before the code.
QString errorText(HRESULT hr);

// "<text> ($<hex>)." — the text of an error that a handler does not catch.
QString errorMessage(HRESULT hr);

}  // namespace media
