/*
 * Turns fault text into a Fault and gives it to a simulated camera. ParseFault splits the text at
 * its first colon into a name and the rest, then reads the rest by kind. ApplyFault maps each kind
 * to one SimCamera call. Request counts are taken from the camera's current count, so a count of 1
 * means the next request.
 */
#include "vidreld/faults.h"

#include <atomic>
#include <charconv>
#include <memory>

namespace vidreld {
namespace {

template <typename T>
bool Number(std::string_view text, T& out, int base = 10) {
  // Only hex accepts a 0x prefix; from_chars must use up the whole text, and empty text fails.
  if (base == 16 && (text.starts_with("0x") || text.starts_with("0X"))) text.remove_prefix(2);
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out, base);
  return !text.empty() && ec == std::errc() && p == end;
}

}  // namespace

bool ParseFault(const std::string& faultText, Fault& out, std::string& error) {
  const size_t colon = faultText.find(':');
  const std::string name = faultText.substr(0, colon);
  // With no colon the rest is empty, so "unplug-at-request" alone fails the count check.
  const std::string_view rest =
      colon == std::string::npos ? std::string_view() : std::string_view(faultText).substr(colon + 1);
  Fault f;
  auto count = [&](std::string_view text) {
    if (Number(text, f.count) && f.count >= 1) return true;
    error = "fault '" + faultText + "': the request count is a number from 1";
    return false;
  };
  if (name == "fail-request") {
    f.kind = Fault::Kind::FailRequest;
    // For "fail-request:3:0xC0000001" the count is "3" and the status is "0xC0000001"; with no
    // second colon the status keeps its default.
    const size_t second = rest.find(':');
    if (!count(rest.substr(0, second))) return false;
    if (second != std::string_view::npos) {
      uint32_t status;
      // A status that NT_SUCCESS takes as success, such as 0, is refused.
      if (!Number(rest.substr(second + 1), status, 16) || NT_SUCCESS(static_cast<NTSTATUS>(status))) {
        error = "fault '" + faultText + "': the status is an error status in hex (0xC000009C)";
        return false;
      }
      f.status = static_cast<NTSTATUS>(status);
    }
  } else if (name == "unplug-at-request") {
    f.kind = Fault::Kind::UnplugAtRequest;
    if (!count(rest)) return false;
  } else if (name == "silent" || name == "garbage-id") {
    f.kind = name == "silent" ? Fault::Kind::Silent : Fault::Kind::GarbageId;
    // Even "silent:" with an empty value has a colon, so it is refused.
    if (colon != std::string::npos) {
      error = "fault '" + name + "' takes no value";
      return false;
    }
  } else if (name == "refuse-alternate") {
    f.kind = Fault::Kind::RefuseAlternate;
    // The setting is read into a uint8_t, so 256 is out of range and fails.
    if (!Number(rest, f.setting)) {
      error = "fault '" + faultText + "': the alternate setting is a number 0 to 255";
      return false;
    }
  } else {
    error = "unknown fault '" + faultText +
            "' (fail-request:N[:STATUS], unplug-at-request:N, silent, garbage-id, "
            "refuse-alternate:S)";
    return false;
  }
  // `out` is only written when parsing succeeds.
  out = f;
  return true;
}

void ApplyFault(simcam::SimCamera& camera, const Fault& fault, std::function<void()> unplug) {
  switch (fault.kind) {
    case Fault::Kind::FailRequest:
      // This is an absolute request number: with 10 requests done and a count of 3, request 13
      // fails.
      camera.failRequest(camera.requestCount() + fault.count, fault.status);
      break;
    case Fault::Kind::UnplugAtRequest: {
      // From the Nth request on, the camera is gone for the driver; the host hears of it at the
      // Nth and unplugs it as a person pulling the cable would.
      auto left = std::make_shared<std::atomic<uint64_t>>(fault.count);
      // The counter is shared, so every copy of the predicate counts down the same value. With a
      // count of 2, the first request passes, the second calls unplug and fails, and every request
      // after that fails too.
      camera.failMatching(
          [left, unplug = std::move(unplug)](const simcam::Request&) {
            uint64_t n = left->load();
            if (n == 0) return true;
            left->store(n - 1);
            if (n == 1) unplug();
            return n == 1;
          },
          STATUS_DEVICE_NOT_CONNECTED);
      break;
    }
    case Fault::Kind::Silent: camera.silenceDevices(); break;
    case Fault::Kind::GarbageId: camera.garbleReads(); break;
    case Fault::Kind::RefuseAlternate: camera.refuseAlternateSetting(fault.setting); break;
  }
}

}  // namespace vidreld
