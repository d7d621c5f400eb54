// Data intersection and the format check: any data range against each model's pin, any data
// format opened, proposed and set (then closed again).
#include <cstdint>
#include <vector>

#include "fuzz/rig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::Input in(data, size);
  fuzzing::Camera& c = fuzzing::CameraOf(in.byte());
  if (!c.started) return 0;
  const uint8_t op = in.byte();
  const uint32_t stream = op >> 6;  // 0, 1, and streams that do not exist
  const uint32_t answerLength = in.u16() % 1024;
  std::vector<uint8_t> bytes(in.rest(), in.rest() + in.left());
  const auto length = static_cast<uint32_t>(bytes.size());
  switch (op % 3) {
    case 0: {
      std::vector<uint8_t> answer(answerLength);
      uint32_t returned = 0;
      c.device.dataIntersection(stream, bytes.data(), length,
                                answerLength ? answer.data() : nullptr, answerLength, &returned);
      break;
    }
    case 1:
      if (NT_SUCCESS(c.device.openStream(stream, bytes.data(), length))) {
        c.device.proposeFormat(stream, bytes.data(), length);
        c.device.setFormat(stream, bytes.data(), length);
        c.device.closeStream(stream);
      }
      break;
    case 2: {
      // A format the pin offers, then the fuzzer's bytes proposed and set on top of it.
      const auto ranges = c.device.dataRanges(0);
      if (ranges.empty()) break;
      const auto& range = ranges[answerLength % ranges.size()];
      std::vector<uint8_t> format(1024);
      uint32_t returned = 0;
      if (!NT_SUCCESS(c.device.dataIntersection(0, range.data(), static_cast<uint32_t>(range.size()),
                                                format.data(), 1024, &returned)))
        break;
      if (NT_SUCCESS(c.device.openStream(0, format.data(), returned))) {
        c.device.proposeFormat(0, bytes.data(), length);
        c.device.setFormat(0, bytes.data(), length);
        c.device.closeStream(0);
      }
      break;
    }
  }
  return 0;
}
