// Recordings: the capture pin's frames as delivered (RGB24 DIB, UYVY, or MJPG as it comes,
// never re-encoded) in an AVI file, through libavformat.
//
// Safe against a crash: every frame goes to the operating system as soon as it is written (the
// muxer's buffer is flushed after each), so a killed program or a lost camera leaves a file
// whose frames are all there; readers that find no index scan the 'movi' list (ffmpeg and
// ffprobe read every frame, past the first gigabyte too). Closing adds the index and the frame
// counts. A write that fails (disk full) ends the recording; the frames before it stay readable.
//
// Each frame has its slot: its time in frame intervals since the recording started. A slot
// with no frame (one the recording lost) is an empty chunk with its own index entry, as AVI
// has always marked dropped frames, so every later frame keeps its time. Readers skip empty
// chunks when they count frames, so the headers' frame counts (avih and strh) are the frames
// with a picture: what a reader finds.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>

namespace media {

struct AviFormat {
  enum class Codec { Rgb24, Uyvy, Mjpg };
  Codec codec = Codec::Rgb24;
  int width = 0;
  int height = 0;
  int64_t interval = 333333;  // 100-ns units per frame
};

class AviWriter {
 public:
  static std::unique_ptr<AviWriter> create(const QString& path, const AviFormat& format,
                                           QString* error);
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // One frame in its slot; a slot not later than the last one written takes the next. The
  // slots skipped become empty chunks. False with `error` when it could not be written; the
  // writer then takes no more frames.
  bool write(const uint8_t* data, size_t size, int64_t slot, QString* error);
  // Marks the slots up to and including `slot` that have no frame as lost: the end of a
  // recording whose last frames were lost.
  bool skipTo(int64_t slot, QString* error);
  // Finishes the file (its index and frame counts); false with `error` when that failed.
  bool close(QString* error);

  int64_t framesWritten() const { return frames_; }
  // Slots before the last one written that hold no frame.
  int64_t framesLost() const { return lastSlot_ + 1 - frames_; }
  const QString& path() const { return path_; }

 private:
  AviWriter() = default;
  bool send(const uint8_t* data, size_t size, int64_t slot, QString* error);

  struct Context;
  std::unique_ptr<Context> c_;
  QString path_;
  AviFormat format_;
  int64_t frames_ = 0;
  int64_t lastSlot_ = -1;
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace media
