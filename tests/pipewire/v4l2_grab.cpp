// A V4L2 capture program of the plainest kind, for running under pw-v4l2: opens the device,
// lists its formats, sets one, maps buffers, streams a few frames and checks their size.
// Usage: v4l2_grab DEVICE FOURCC WIDTH HEIGHT FRAMES   (exit 0 when every frame came whole)
#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs the four bytes low byte first, the reverse of the v4l2_fourcc call below, so
// 'M','J','P','G' packed there prints back as "MJPG".
std::string FourccText(uint32_t f) {
  return {static_cast<char>(f & 0xff), static_cast<char>((f >> 8) & 0xff),
          static_cast<char>((f >> 16) & 0xff), static_cast<char>((f >> 24) & 0xff)};
}

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno; its 1 becomes main's exit code.
int Fail(const char* what) {
  fprintf(stderr, "v4l2_grab: %s: %s\n", what, strerror(errno));
  return 1;
}

// Retries an ioctl that a signal interrupted (EINTR), so a signal arriving during a blocking
// request is not reported as a device failure.
int Ioctl(int fd, unsigned long request, void* arg) {
  int r;
  do r = ioctl(fd, request, arg);
  while (r < 0 && errno == EINTR);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit code 2 means bad usage, kept apart from 1, which means the device or its frames failed.
  if (argc != 6 || strlen(argv[2]) != 4) {
    fprintf(stderr, "usage: v4l2_grab DEVICE FOURCC WIDTH HEIGHT FRAMES\n");
    return 2;
  }
  const uint32_t fourcc = v4l2_fourcc(argv[2][0], argv[2][1], argv[2][2], argv[2][3]);
  // atoi yields 0 for text that is not a number; such a size is left for the device and the check
  // after VIDIOC_S_FMT to settle.
  const uint32_t width = static_cast<uint32_t>(atoi(argv[3]));
  const uint32_t height = static_cast<uint32_t>(atoi(argv[4]));
  const int frames = atoi(argv[5]);

  const int fd = open(argv[1], O_RDWR);
  if (fd < 0) return Fail(argv[1]);
  v4l2_capability cap{};
  if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) < 0) return Fail("VIDIOC_QUERYCAP");
  printf("card: %s\n", reinterpret_cast<const char*>(cap.card));
  // Asks for formats by index until the driver refuses one, which marks the end of the list.
  for (v4l2_fmtdesc d{.index = 0, .type = V4L2_BUF_TYPE_VIDEO_CAPTURE};
       Ioctl(fd, VIDIOC_ENUM_FMT, &d) == 0; ++d.index)
    printf("format: %s\n", FourccText(d.pixelformat).c_str());

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.pixelformat = fourcc;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  // VIDIOC_S_FMT may adjust the request to what the device can do and writes its choice back into
  // `format`, so the checks below read the result, not the request.
  if (Ioctl(fd, VIDIOC_S_FMT, &format) < 0) return Fail("VIDIOC_S_FMT");
  const v4l2_pix_format& pix = format.fmt.pix;
  printf("set: %s %ux%u, %u bytes per line, %u bytes\n", FourccText(pix.pixelformat).c_str(),
         pix.width, pix.height, pix.bytesperline, pix.sizeimage);
  if (pix.pixelformat != fourcc || pix.width != width || pix.height != height) {
    fprintf(stderr, "v4l2_grab: the device chose another format\n");
    return 1;
  }

  v4l2_requestbuffers request{};
  // Four buffers are only asked for; the driver writes the number it granted back into
  // request.count, and the loop maps that many.
  request.count = 4;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (Ioctl(fd, VIDIOC_REQBUFS, &request) < 0) return Fail("VIDIOC_REQBUFS");
  std::vector<std::pair<void*, size_t>> maps;
  for (uint32_t i = 0; i < request.count; ++i) {
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    b.index = i;
    if (Ioctl(fd, VIDIOC_QUERYBUF, &b) < 0) return Fail("VIDIOC_QUERYBUF");
    // Each buffer is mapped at the offset VIDIOC_QUERYBUF reported and queued at once, so every
    // buffer waits in the driver before streaming starts.
    void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, b.m.offset);
    if (p == MAP_FAILED) return Fail("mmap");
    maps.emplace_back(p, b.length);
    if (Ioctl(fd, VIDIOC_QBUF, &b) < 0) return Fail("VIDIOC_QBUF");
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (Ioctl(fd, VIDIOC_STREAMON, &type) < 0) return Fail("VIDIOC_STREAMON");

  // A raw frame fills its picture; a JPEG one is a whole picture from SOI to EOI.
  int whole = 0;
  for (int n = 0; n < frames; ++n) {
    pollfd pfd{fd, POLLIN, 0};
    // A timeout (0) and an error (below 0) both end the run, so a stalled stream fails after 5 s
    // instead of hanging.
    if (poll(&pfd, 1, 5000) <= 0) {
      fprintf(stderr, "v4l2_grab: no frame within 5 s\n");
      return 1;
    }
    v4l2_buffer b{};
    b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    b.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(fd, VIDIOC_DQBUF, &b) < 0) return Fail("VIDIOC_DQBUF");
    // VIDIOC_DQBUF fills in b.index, which picks the mapping that holds this frame.
    const auto* data = static_cast<const uint8_t*>(maps[b.index].first);
    bool ok;
    // The bytesused > 4 guard keeps every index inside the frame; for a 1000-byte frame,
    // data[0..1] must be FF D8 and data[998..999] FF D9.
    if (fourcc == V4L2_PIX_FMT_MJPEG)
      ok = b.bytesused > 4 && data[0] == 0xff && data[1] == 0xd8 && data[b.bytesused - 2] == 0xff &&
           data[b.bytesused - 1] == 0xd9;
    else
      ok = b.bytesused == pix.sizeimage;
    printf("frame %u: %u bytes%s\n", b.sequence, b.bytesused, ok ? "" : " (not whole)");
    whole += ok ? 1 : 0;
    // Queues the buffer again; without this, the four buffers run out after four frames and poll
    // times out.
    if (Ioctl(fd, VIDIOC_QBUF, &b) < 0) return Fail("VIDIOC_QBUF");
  }
  // Cleanup ignores errors, since the frame count alone decides the exit code.
  Ioctl(fd, VIDIOC_STREAMOFF, &type);
  for (auto& [p, length] : maps) munmap(p, length);
  close(fd);
  // Exit 0 only when every frame passed; FRAMES of 0 passes trivially.
  return whole == frames ? 0 : 1;
}
