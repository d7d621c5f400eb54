// The ks message decoder and the host's request handling: the input is a run of datagrams
// (each a 16-bit length and its bytes) sent by one client to a camera's session, which serves
// them as vidreld does; the replies are read and checked to frame. Requests that start the
// camera streaming are turned into stops: the camera runs on the wall clock, and its programs'
// delays would only slow the fuzzer down.
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/input.h"
#include "ks/protocol.h"
#include "ks/transport.h"
#include "vidreld/session.h"

namespace {

std::shared_ptr<vidreld::Attachment> Camera() {
  static std::shared_ptr<vidreld::Attachment> camera = [] {
    vidreld::CameraConfig config;
    config.deviceId = "fuzz";
    config.friendlyName = "Fuzz Camera";
    config.model = 14;
    auto a = std::make_shared<vidreld::Attachment>(config, std::string());
    if (!NT_SUCCESS(a->start())) abort();
    return a;
  }();
  return camera;
}

void CheckReplies(int fd) {
  ks::Datagram d;
  while (ks::ReceiveDatagram(fd, d, 0) > 0) {
    ks::Header h;
    if (d.truncated || !ks::ParseHeader(d.bytes(), h)) abort();  // the host frames what it sends
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) abort();
  ks::UniqueFd client(pair[1]);
  auto session = std::make_shared<vidreld::Session>(ks::UniqueFd(pair[0]), Camera());

  fuzzing::Input in(data, size);
  bool open = true;
  while (open && in.left() > 0) {
    const size_t length = std::min<size_t>(in.u16() % 4096, in.left());
    std::vector<uint8_t> message(in.rest(), in.rest() + length);
    for (size_t i = 0; i < length; ++i) in.byte();
    // SetState to acquire, pause or run becomes a stop.
    if (message.size() >= ks::kHeaderSize + 8 && message[6] == 8 && message[7] == 0)
      message[ks::kHeaderSize + 4] = 0;
    if (::send(client.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0)
      break;
    open = session->serve() != vidreld::Connection::Served::kOver;
    CheckReplies(client.get());
  }
  session->finish();
  CheckReplies(client.get());
  return 0;
}
