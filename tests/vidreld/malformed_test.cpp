// Malformed messages to vidreld: each gets an error answer or a closed connection, and the host
// keeps serving. The randomised part is bounded and seeded; under the asan preset the host
// itself runs instrumented, so an out-of-bounds access ends it and fails the test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>

#include <random>

#include "host_process.h"
#include "ks/client.h"

namespace {

using testing_support::HostProcess;
using ks::Msg;

// Milliseconds each reply is awaited; it only bounds a hang and never decides a result.
constexpr int kWait = 10000;

// A bare connection to a camera or control socket: hand-built datagrams go out unchanged, which
// ks::Device would not allow, and the first reply's status comes back.
struct Raw {
  // Reset by the random test when the host hangs up, so the next round connects again.
  ks::UniqueFd fd;
  // The status of the reply, or nullopt when the host closed the connection.
  std::optional<NTSTATUS> exchange(const std::vector<uint8_t>& message, int passFd = -1) {
    // A failed send already means the host has closed this connection, so it reads as nullopt like
    // a close.
    if (!ks::SendDatagram(fd.get(), message, passFd)) return std::nullopt;
    return reply();
  }
  // Sends every descriptor in `fds` in one SCM_RIGHTS control message, which SendDatagram with its
  // single passFd cannot do.
  std::optional<NTSTATUS> exchangeWithFds(const std::vector<uint8_t>& message,
                                          const std::vector<ks::UniqueFd>& fds) {
    iovec iov{const_cast<uint8_t*>(message.data()), message.size()};
    // CMSG_SPACE pads the buffer for alignment, while cmsg_len below takes the unpadded CMSG_LEN;
    // with 12 descriptors the data part is 48 bytes.
    std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    for (size_t i = 0; i < fds.size(); ++i) {
      const int f = fds[i].get();
      memcpy(CMSG_DATA(c) + i * sizeof(int), &f, sizeof(int));
    }
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in
    // the test process.
    if (sendmsg(fd.get(), &msg, MSG_NOSIGNAL) < 0) return std::nullopt;
    return reply();
  }
  // The reply's status; with `body`, the rest of its payload.
  std::optional<NTSTATUS> reply(std::vector<uint8_t>* body = nullptr) {
    ks::Datagram d;
    // Loops so that events arriving before the reply are skipped and not taken as its answer.
    for (;;) {
      const int r = ks::ReceiveDatagram(fd.get(), d, kWait);
      // No datagram within kWait, an error, or the host closing all read as a closed connection.
      if (r <= 0) return std::nullopt;
      ks::Header h;
      // A reply that cannot be parsed is treated like a close too.
      if (!ks::ParseHeader(d.bytes(), h)) return std::nullopt;
      if (!(h.type & ks::kReplyBit)) continue;  // an event
      // The status is the first 32-bit word after the header; whatever follows it goes to `body`.
      ks::Reader in(d.bytes().subspan(ks::kHeaderSize));
      int32_t status;
      if (!in.i32(status)) return std::nullopt;
      if (body != nullptr) body->assign(in.rest().begin(), in.rest().end());
      return status;
    }
  }
};

// Every test in this file talks to the fixture's one camera, "cam".
Raw Open(const HostProcess& host) { return Raw{ks::Connect(host.socket("cam"))}; }

// The cases then patch the framed bytes in place: magic at offset 0, version at 4, the reply bit
// in byte 7, and payload length at 12.
std::vector<uint8_t> Message(Msg type, const std::vector<uint8_t>& payload = {}) {
  ks::Writer w(static_cast<uint16_t>(type), 7);
  w.bytes(payload.data(), payload.size());
  return w.finish();
}

// The Writer here is used only to encode the words in the protocol's byte order; its header is
// dropped by taking just the payload.
std::vector<uint8_t> U32s(std::initializer_list<uint32_t> values) {
  ks::Writer w(0);
  for (uint32_t v : values) w.u32(v);
  auto p = w.payload();
  return {p.begin(), p.end()};
}

// An empty UniqueFd comes back if sizing fails. Sealing against shrink and grow fixes the size;
// the unsealed variant exists so the host's refusal of resizable memory can be tested. The
// F_ADD_SEALS result is not checked.
ks::UniqueFd Memfd(size_t size, bool sealed) {
  ks::UniqueFd fd(memfd_create("test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return {};
  if (sealed) fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  return fd;
}

// Alive alone is not enough: a fresh client must also be able to open the camera and get answers.
bool Serving(HostProcess& host) {
  if (!host.alive()) return false;
  NTSTATUS status;
  return ks::Device::open(host.socket("cam"), &status) != nullptr;
}

// Each test gets its own host with a single model 14 camera named "cam".
class VidreldMalformed : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host_.ready()); }
  HostProcess host_{{"model=14,id=cam"}, {"cam"}};
};

// Every case gets a new connection, because each one is expected to close it.
TEST_F(VidreldMalformed, BrokenFramingClosesTheConnection) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  };
  auto valid = Message(Msg::DeviceInfo);
  auto longer = valid;
  // Declares 200 payload bytes while the datagram carries none.
  longer[12] = 200;  // payload length beyond the datagram
  auto badMagic = valid;
  badMagic[0] ^= 0xFF;
  auto reply = valid;
  reply[7] |= 0x80;  // a client does not send replies
  // Both the declared length and the real size exceed kMaxPayload by 64, so only the limit itself
  // is at fault, not a mismatch between them.
  std::vector<uint8_t> oversized(ks::kHeaderSize + ks::kMaxPayload + 64, 0);
  std::copy(valid.begin(), valid.end(), oversized.begin());
  const uint32_t n = ks::kMaxPayload + 64;
  memcpy(&oversized[12], &n, 4);
  const Case cases[] = {
      {"truncated header", {valid.begin(), valid.begin() + 9}},
      {"length beyond datagram", longer},
      {"bad magic", badMagic},
      {"reply type", reply},
      {"oversized", oversized},
  };
  // Nine bytes of the valid message is shorter than a header, which makes up the first case.
  for (const Case& c : cases) {
    Raw raw = Open(host_);
    EXPECT_EQ(raw.exchange(c.bytes), std::nullopt) << c.what;
  }
  ASSERT_TRUE(Serving(host_));
}

// The mismatch is answered once; after that the connection is closed, so the next valid request
// gets no answer.
TEST_F(VidreldMalformed, WrongVersionIsAnsweredThenClosed) {
  Raw raw = Open(host_);
  auto m = Message(Msg::DeviceInfo);
  m[4] = ks::kVersion + 1;
  EXPECT_EQ(raw.exchange(m), ks::kStatusRevisionMismatch);
  EXPECT_EQ(raw.exchange(Message(Msg::DeviceInfo)), std::nullopt);
  ASSERT_TRUE(Serving(host_));
}

// The device below only negotiates a format. The pin is then opened on `raw`, so the buffer and
// state cases act on a pin that this connection holds.
TEST_F(VidreldMalformed, BadRequestsGetAnErrorAndTheConnectionStays) {
  Raw raw = Open(host_);
  // A pin to hang buffers on.
  auto device = ks::Device::open(host_.socket("cam"));
  std::vector<std::vector<uint8_t>> ranges;
  ASSERT_EQ(device->dataRanges(0, ranges), STATUS_SUCCESS);
  std::vector<uint8_t> format(sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
  uint32_t returned;
  ASSERT_EQ(device->dataIntersection(0, ranges[0].data(), static_cast<uint32_t>(ranges[0].size()),
                                     format.data(), static_cast<uint32_t>(format.size()), &returned),
            STATUS_SUCCESS);
  device.reset();
  // OpenPin's payload is the pin index, 0, followed by the negotiated format bytes.
  auto open = U32s({0});
  open.insert(open.end(), format.begin(), format.end());
  ASSERT_EQ(raw.exchange(Message(Msg::OpenPin, open)), STATUS_SUCCESS);

  KSPROPERTY header = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET);
  // The payload is requestLength and dataLength, then `sent` bytes: up to 24 of the KSPROPERTY
  // header and zeros after that. For example, property(24, 40, 28) declares 64 bytes but carries
  // only 28.
  auto property = [&](uint32_t requestLength, uint32_t dataLength, size_t sent) {
    auto p = U32s({requestLength, dataLength});
    const auto* h = reinterpret_cast<const uint8_t*>(&header);
    p.insert(p.end(), h, h + std::min<size_t>(sent, sizeof(header)));
    p.resize(8 + sent, 0);
    return Message(Msg::Property, p);
  };
  KS_DATAFORMAT_VIDEOINFOHEADER video;
  memcpy(&video, format.data(), sizeof(video));
  // biSizeImage is the picture size; it must exceed 4096 so that the 4096-byte buffer case is too
  // small.
  const uint32_t image = video.VideoInfoHeader.bmiHeader.biSizeImage;
  ASSERT_GT(image, 4096u);
  auto sealed = Memfd(image, true);
  auto unsealed = Memfd(image, false);
  // Sealed, but only 100 bytes, far below the buffer length the case declares.
  auto small = Memfd(100, true);

  struct Case {
    const char* what;
    std::vector<uint8_t> message;
    int fd;
    NTSTATUS expected;
  };
  // All of these go over the one connection; each must be answered with the given error and must
  // not close it.
  const Case cases[] = {
      {"unknown type", Message(static_cast<Msg>(0x77)), -1, STATUS_INVALID_DEVICE_REQUEST},
      {"property data shorter than declared", property(24, 40, 24 + 4), -1, STATUS_INVALID_PARAMETER},
      {"property header shorter than KSPROPERTY", property(8, 0, 8), -1, STATUS_INVALID_PARAMETER},
      {"property lengths overflowing", property(0xFFFFFFF0u, 0x20, 24), -1, STATUS_INVALID_PARAMETER},
      {"data ranges of a missing pin", Message(Msg::DataRanges, U32s({5})), -1, STATUS_INVALID_PARAMETER},
      {"intersection with a huge answer buffer", Message(Msg::DataIntersection, U32s({0, 0x7FFFFFFF})), -1,
       STATUS_INVALID_PARAMETER},
      {"intersection with a short range", Message(Msg::DataIntersection, U32s({0, 152, 296})), -1,
       STATUS_INVALID_PARAMETER},
      {"state out of range", Message(Msg::SetState, U32s({0, 9})), -1, STATUS_INVALID_PARAMETER},
      {"truncated state", Message(Msg::SetState, U32s({0})), -1, STATUS_INVALID_PARAMETER},
      {"buffer without fd", Message(Msg::AddBuffer, U32s({0, 0, 4096, 0})), -1, ks::kStatusInvalidHandle},
      {"buffer index out of range", Message(Msg::AddBuffer, U32s({0, 99, 4096, 0})), sealed.get(),
       STATUS_INVALID_PARAMETER},
      {"buffer larger than its memory", Message(Msg::AddBuffer, U32s({0, 1, image, 0})), small.get(),
       ks::kStatusInvalidHandle},
      {"buffer memory that may shrink", Message(Msg::AddBuffer, U32s({0, 1, image, 0})), unsealed.get(),
       ks::kStatusInvalidHandle},
      {"buffer smaller than the picture", Message(Msg::AddBuffer, U32s({0, 1, 4096, 0})), sealed.get(),
       STATUS_BUFFER_TOO_SMALL},
      {"fd on a request that takes none", Message(Msg::DeviceInfo), sealed.get(), STATUS_INVALID_PARAMETER},
      {"queue a buffer never added", Message(Msg::QueueBuffer, U32s({0, 3})), -1, STATUS_INVALID_PARAMETER},
      {"queue a bad index", Message(Msg::QueueBuffer, U32s({0, 1000})), -1, STATUS_INVALID_PARAMETER},
      {"close a pin not held", Message(Msg::ClosePin, U32s({1})), -1, STATUS_INVALID_DEVICE_STATE},
  };
  // An fd of -1 sends no descriptor.
  for (const Case& c : cases) EXPECT_EQ(raw.exchange(c.message, c.fd), c.expected) << c.what;
  // Still the same connection, still a working pin.
  // More descriptors than any message may carry are closed and refused, not a reason to hang up.
  std::vector<ks::UniqueFd> many;
  // Twelve descriptors are more than any message may carry; they must be refused without dropping
  // the connection.
  for (int i = 0; i < 12; ++i) many.push_back(Memfd(image, true));
  EXPECT_EQ(raw.exchangeWithFds(Message(Msg::AddBuffer, U32s({0, 2, image, 0})), many),
            STATUS_INVALID_PARAMETER);
  // A correct add after all the refusals shows the pin and the connection still work.
  EXPECT_EQ(raw.exchange(Message(Msg::AddBuffer, U32s({0, 0, image, 0})), sealed.get()), STATUS_SUCCESS);
  EXPECT_EQ(raw.exchange(Message(Msg::QueueBuffer, U32s({0, 0}))), STATUS_SUCCESS);
  // Queueing the same buffer again while it is still queued gives DEVICE_BUSY.
  EXPECT_EQ(raw.exchange(Message(Msg::QueueBuffer, U32s({0, 0}))), STATUS_DEVICE_BUSY);
  ASSERT_TRUE(Serving(host_));
}

// The control socket frames as the camera sockets do, and a removed camera answers nothing but
// its removal.
TEST_F(VidreldMalformed, ControlSocketAndRemovedCameraAnswerAsDocumented) {
  // The control socket lives in the host's runtime folder under kControlSocket.
  const std::string control = host_.runtimeDir + "/" + ks::kControlSocket;
  {
    Raw raw{ks::Connect(control)};
    auto reply = Message(Msg::ListSlots);
    // A reply type also closes a control connection.
    reply[7] |= 0x80;
    EXPECT_EQ(raw.exchange(reply), std::nullopt) << "a reply type closes the connection";
  }
  {
    Raw raw{ks::Connect(control)};
    auto m = Message(Msg::ListSlots);
    m[4] = ks::kVersion + 1;
    // Sent directly instead of through exchange, so that reply(&body) can capture the payload that
    // follows the status.
    ASSERT_TRUE(ks::SendDatagram(raw.fd.get(), m));
    std::vector<uint8_t> body;
    EXPECT_EQ(raw.reply(&body), ks::kStatusRevisionMismatch);
    ks::Reader in(body);
    uint32_t version = 0;
    EXPECT_TRUE(in.u32(version));
    EXPECT_EQ(version, ks::kVersion) << "the host says which version it speaks";
    // After the revision mismatch this control connection is closed.
    EXPECT_EQ(raw.exchange(Message(Msg::ListSlots)), std::nullopt);
  }
  {
    Raw raw{ks::Connect(control)};
    // ListSlots takes no payload; a stray word is refused, but the connection stays open.
    EXPECT_EQ(raw.exchange(Message(Msg::ListSlots, U32s({0}))), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(raw.exchange(Message(Msg::ListSlots)), STATUS_SUCCESS);
  }

  // Connected before the unplug: every request but ClosePin answers the removal.
  Raw raw = Open(host_);
  ASSERT_EQ(raw.exchange(Message(Msg::DeviceInfo)), STATUS_SUCCESS);
  // The unplug goes over a separate control connection, while `raw` stays connected to the camera.
  ASSERT_EQ(ks::Control::open(host_.runtimeDir)->unplug("cam"), STATUS_SUCCESS);
  const std::pair<const char*, std::vector<uint8_t>> requests[] = {
      {"device info", Message(Msg::DeviceInfo)},
      {"data ranges", Message(Msg::DataRanges, U32s({0}))},
      {"intersection", Message(Msg::DataIntersection, U32s({0, 152}))},
      {"state", Message(Msg::SetState, U32s({0, 3}))},
  };
  // Each of these requests, however well formed, now gets only DEVICE_REMOVED.
  for (const auto& [what, message] : requests)
    EXPECT_EQ(raw.exchange(message), STATUS_DEVICE_REMOVED) << what;
  ASSERT_EQ(ks::Control::open(host_.runtimeDir)->plug("cam"), STATUS_SUCCESS);
  // After the replug new clients are served again, but the connection made before the unplug still
  // answers only with the removal.
  ASSERT_TRUE(host_.ready());
  EXPECT_EQ(raw.exchange(Message(Msg::DeviceInfo)), STATUS_DEVICE_REMOVED) << "the old connection";
  ASSERT_TRUE(Serving(host_));
}

// Random messages: valid headers with random types and payloads (some with a descriptor), then
// random bytes as a whole. Whatever the answer, the host must live.
TEST_F(VidreldMalformed, RandomMessagesNeverBringTheHostDown) {
  // A fixed seed keeps the sequence repeatable, so a failing message index can be reproduced.
  std::mt19937 random(20240611);
  // Most entries are small type numbers; a few higher values are mixed in.
  const uint16_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0x101, 0x201, 0x7FFF};
  // A sealed 64 KiB memfd goes along with about one message in six.
  auto sealed = Memfd(1 << 16, true);
  Raw raw = Open(host_);
  for (int i = 0; i < 400; ++i) {
    // Reconnects when the previous message made the host hang up.
    if (!raw.fd) raw = Open(host_);
    // Payload lengths run from 0 to 399 bytes.
    std::vector<uint8_t> payload(random() % 400);
    for (auto& b : payload) b = static_cast<uint8_t>(random());
    // Small numbers in the first words make the lengths and indices plausible more often.
    for (size_t w = 0; w + 4 <= payload.size() && w < 16; w += 4)
      if (random() % 2) payload[w + 1] = payload[w + 2] = payload[w + 3] = 0;
    std::vector<uint8_t> message;
    // About one message in eight is raw bytes with no valid header.
    if (random() % 8 == 0) {
      message = payload;  // no valid header at all
    } else {
      message = Message(static_cast<Msg>(types[random() % std::size(types)]), payload);
    }
    const int fd = random() % 6 == 0 ? sealed.get() : -1;
    // A nullopt means the host closed the connection, so the fd is dropped and the next round
    // reconnects.
    if (!raw.exchange(message, fd)) raw.fd.reset();
    // Checked after every message, so a crash is reported with the index of the message that
    // caused it.
    ASSERT_TRUE(host_.alive()) << "host died at message " << i;
  }
  ASSERT_TRUE(Serving(host_));
}

}  // namespace
