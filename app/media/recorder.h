// The capture stream's way into its AVI file. The streaming thread copies each frame off the
// device's buffer into a queue and gives the buffer straight back to the camera; a thread of
// the recording's own writes the queue to disk. A disk that stalls for a moment then costs
// nothing: the queue takes up the slack. Only when the queue is full is a frame lost.
//
// Lost frames are counted, whether the camera's stream skipped them (the host had no buffer
// ready, the driver refused a damaged frame: the frame times jump) or the queue had no room,
// and they stay in the file as empty frames in their slots (see AviWriter), so the file keeps
// time and its frame count is what a reader finds.
#pragma once

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/aviwriter.h"

namespace media {

class Recorder {
 public:
  // Frames the queue holds at most: about a second of video within `queueBytes`, at least two.
  static std::unique_ptr<Recorder> create(const QString& path, const AviFormat& format,
                                          size_t frameBytes, QString* error,
                                          size_t queueBytes = size_t{128} << 20);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Streaming thread: one frame, `timestamp` in 100-ns units since the recording started. An
  // MJPG frame is kept at the length of its picture. False once the recording has failed,
  // with the writer's error in `error`.
  bool push(const uint8_t* data, size_t size, int64_t timestamp, QString* error);
  // Writes what is queued and finishes the file. Returns at once when already finished.
  bool finish(QString* error);

  uint64_t framesWritten() const { return written_.load(); }
  // Runs a frame behind while recording: a frame's slot is settled when the next one comes.
  uint64_t framesLost() const { return lost_.load(); }
  size_t queueCapacity() const { return entries_.size(); }

  // Tests hold the writer to fill the queue; releasing it lets the queue drain.
  void holdWriter(bool hold);

 private:
  struct Entry {
    std::vector<uint8_t> data;
    size_t size = 0;
    int64_t slot = -1;  // not yet settled
  };
  // The latest frame, whose slot waits for the next frame's time; `frame` is null when the
  // queue had no room for it.
  struct Pending {
    bool valid = false;
    int64_t rounded = 0;  // its time in frame intervals, rounded
    Entry* frame = nullptr;
  };

  Recorder() = default;
  void settle(int64_t nextRounded);
  void writeLoop();

  std::unique_ptr<AviWriter> writer_;
  AviFormat format_;
  int64_t lastSlot_ = -1;  // streaming thread
  Pending pending_;        // streaming thread

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> entries_;
  std::vector<Entry*> free_;
  std::deque<Entry*> queued_;
  bool held_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  QString error_;

  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> lost_{0};
  std::thread thread_;
  bool finished_ = false;
  bool finishedOk_ = true;
};

}  // namespace media
