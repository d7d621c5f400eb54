// The ks payload decoders, on their own: the first byte picks a payload layout, the rest is the
// payload. The client runs the reply and event decoders on what a host sends, the host the
// request decoders on what any client sends (fuzz_ks_session drives those through a session
// too). Whatever decodes must encode to a payload that decodes to the same encoding again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ks/protocol.h"

namespace {

template <typename M>
void RoundTrip(std::span<const uint8_t> payload) {
  ks::Reader in(payload);
  M first;
  if (!first.decode(in)) return;
  ks::Writer once(0);
  first.encode(once);
  ks::Reader again(once.payload());
  M second;
  if (!second.decode(again)) abort();
  ks::Writer twice(0);
  second.encode(twice);
  if (once.payload().size() != twice.payload().size() ||
      !std::equal(once.payload().begin(), once.payload().end(), twice.payload().begin()))
    abort();
}

using Check = void (*)(std::span<const uint8_t>);
constexpr Check kLayouts[] = {
    RoundTrip<ks::Empty>,
    RoundTrip<ks::DeviceInfo>,
    RoundTrip<ks::PropertyRequest>,
    RoundTrip<ks::DataReply>,
    RoundTrip<ks::StreamRequest>,
    RoundTrip<ks::DataRangesReply>,
    RoundTrip<ks::DataIntersectionRequest>,
    RoundTrip<ks::FormatRequest>,
    RoundTrip<ks::SetStateRequest>,
    RoundTrip<ks::AddBufferRequest>,
    RoundTrip<ks::BufferRequest>,
    RoundTrip<ks::Completion>,
    RoundTrip<ks::PropertyChanged>,
    RoundTrip<ks::SlotList>,
    RoundTrip<ks::DeviceIdRequest>,
    RoundTrip<ks::InjectFaultRequest>,
    RoundTrip<ks::VersionReply>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kLayouts[data[0] % std::size(kLayouts)](std::span<const uint8_t>(data + 1, size - 1));
  return 0;
}
