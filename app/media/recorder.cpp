#include "media/recorder.h"

#include "ksmedia/formats.h"

#include <algorithm>
#include <cstring>

namespace media {

std::unique_ptr<Recorder> Recorder::create(const QString& path, const AviFormat& format,
                                           size_t frameBytes, QString* error, size_t queueBytes) {
  std::unique_ptr<Recorder> r(new Recorder);
  r->writer_ = AviWriter::create(path, format, error);
  if (!r->writer_) return nullptr;
  r->format_ = format;
  const int64_t interval = format.interval > 0 ? format.interval : 333333;
  const size_t perSecond = static_cast<size_t>((10000000 + interval - 1) / interval);
  const size_t fit = queueBytes / std::max<size_t>(frameBytes, 1);
  // Buffers are taken as the queue first needs them, so a recording that keeps up holds few.
  r->entries_.resize(std::max<size_t>(2, std::min(perSecond, fit)));
  for (Entry& s : r->entries_) r->free_.push_back(&s);
  r->thread_ = std::thread([p = r.get()] { p->writeLoop(); });
  return r;
}

Recorder::~Recorder() {
  finish(nullptr);
}

bool Recorder::push(const uint8_t* data, size_t size, int64_t timestamp, QString* error) {
  {
    std::lock_guard lock(mutex_);
    if (failed_ || finished_) {
      if (error) *error = error_;
      return false;
    }
  }
  if (format_.codec == AviFormat::Codec::Mjpg) size = ksmedia::JpegLength(data, size);
  const int64_t interval = format_.interval > 0 ? format_.interval : 333333;
  const int64_t rounded = (std::max<int64_t>(timestamp, 0) + interval / 2) / interval;
  settle(rounded);

  std::unique_lock lock(mutex_);
  Entry* s = nullptr;
  // With the queue full the writer is a queue behind: this frame is lost, its slot stays empty.
  if (!free_.empty()) {
    s = free_.back();
    free_.pop_back();
    lock.unlock();
    s->data.resize(std::max(s->data.size(), size));
    memcpy(s->data.data(), data, size);
    s->size = size;
    s->slot = -1;  // settled by the next frame
    lock.lock();
    queued_.push_back(s);
  }
  pending_ = Pending{true, rounded, s};
  return true;
}

void Recorder::settle(int64_t nextRounded) {
  if (!pending_.valid) return;
  // A frame's slot is its time in frame intervals, but the host stamps a frame when it starts
  // to wait for it, up to an interval late when it comes to the camera late. The next frame
  // shows that: two frames are never less than an interval apart. Slots skipped were lost on
  // the way (the camera's stream skipped frames); a frame never shares its slot with the one
  // before.
  int64_t slot = pending_.rounded;
  if (nextRounded >= 0) slot = std::min(slot, nextRounded - 1);
  slot = std::max(slot, lastSlot_ + 1);
  const uint64_t lost = static_cast<uint64_t>(slot - lastSlot_ - 1) + (pending_.frame ? 0 : 1);
  lastSlot_ = slot;
  if (lost) lost_ += lost;
  if (pending_.frame) {
    std::lock_guard lock(mutex_);
    pending_.frame->slot = slot;
    wake_.notify_one();
  }
  pending_ = Pending{};
}

void Recorder::writeLoop() {
  for (;;) {
    Entry* s;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] {
        return (!held_ && !queued_.empty() && queued_.front()->slot >= 0) || stopping_;
      });
      if (queued_.empty()) return;  // stopping, and all written
      s = queued_.front();
    }
    QString error;
    const bool ok = writer_->write(s->data.data(), s->size, s->slot, &error);
    std::lock_guard lock(mutex_);
    queued_.pop_front();
    free_.push_back(s);
    if (ok) {
      ++written_;
    } else {
      failed_ = true;
      error_ = error;
      // What is still queued is lost with the file.
      for (Entry* q : queued_) free_.push_back(q);
      queued_.clear();
      return;
    }
  }
}

void Recorder::holdWriter(bool hold) {
  std::lock_guard lock(mutex_);
  held_ = hold;
  wake_.notify_one();
}

bool Recorder::finish(QString* error) {
  if (finished_) return finishedOk_;
  settle(-1);  // the last frame has no next one
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    held_ = false;
    wake_.notify_one();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  finished_ = true;
  QString problem;
  bool ok = !failed_;
  if (!ok) problem = error_;
  // Frames lost at the very end: their slots are marked too, so the file's empty frames are
  // the frames counted as lost.
  if (ok && lastSlot_ >= 0) ok = writer_->skipTo(lastSlot_, &problem);
  if (!writer_->close(ok ? &problem : nullptr)) ok = false;
  finishedOk_ = ok;
  if (!ok && error) *error = problem;
  return ok;
}

}  // namespace media
