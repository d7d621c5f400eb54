/*
 * Writes a recording's frames into an AVI file through libavformat's muxer, one packet per frame,
 * and afterwards corrects the finished file's frame counts. create sets up the muxer, stream and
 * packet in a Context that frees whatever was allocated, then writes the header. write and skipTo
 * both go through send, which stamps each packet with its slot and flushes it to disk; after a
 * failed send or a close, send refuses everything. close writes the trailer and, when slots were
 * lost, rewrites the frame counts in place by walking the file's chunks.
 */
#include "media/aviwriter.h"

#include <QFile>
#include <cstring>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace media {

struct AviWriter::Context {
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
  // Frees only what exists, so each early return in create leaves nothing behind; avio_closep
  // nulls pb, so a file already closed by close is not closed again.
  ~Context() {
    av_packet_free(&packet);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }
};

namespace {

QString avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof(text));
  return QString::fromUtf8(text);
}

}  // namespace

std::unique_ptr<AviWriter> AviWriter::create(const QString& path, const AviFormat& f,
                                             QString* error) {
  // The writer and its Context exist before the first step that can fail, so returning nullptr
  // frees every partial allocation.
  std::unique_ptr<AviWriter> w(new AviWriter);
  w->c_ = std::make_unique<Context>();
  w->path_ = path;
  w->format_ = f;
  Context& c = *w->c_;
  const QByteArray file = path.toUtf8();
  int r = avformat_alloc_output_context2(&c.format, nullptr, "avi", file.constData());
  if (r < 0 || !c.format) {
    if (error) *error = QStringLiteral("Cannot record to %1: %2").arg(path, avError(r));
    return nullptr;
  }
  c.stream = avformat_new_stream(c.format, nullptr);
  c.packet = av_packet_alloc();
  if (!c.stream || !c.packet) {
    if (error) *error = QStringLiteral("Cannot record to %1: out of memory").arg(path);
    return nullptr;
  }
  AVCodecParameters* p = c.stream->codecpar;
  p->codec_type = AVMEDIA_TYPE_VIDEO;
  p->width = f.width;
  p->height = f.height;
  switch (f.codec) {
    case AviFormat::Codec::Rgb24:
      p->codec_id = AV_CODEC_ID_RAWVIDEO;
      p->format = AV_PIX_FMT_BGR24;
      p->bits_per_coded_sample = 24;
      p->codec_tag = 0;  // BI_RGB
      break;
    case AviFormat::Codec::Uyvy:
      p->codec_id = AV_CODEC_ID_RAWVIDEO;
      p->format = AV_PIX_FMT_UYVY422;
      p->bits_per_coded_sample = 16;
      p->codec_tag = MKTAG('U', 'Y', 'V', 'Y');
      break;
    case AviFormat::Codec::Mjpg:
      p->codec_id = AV_CODEC_ID_MJPEG;
      p->format = AV_PIX_FMT_YUVJ422P;
      p->bits_per_coded_sample = 24;
      p->codec_tag = MKTAG('M', 'J', 'P', 'G');
      break;
  }
  int num = 0, den = 0;
  // The time base is one frame interval in seconds, reduced: interval 400000 gives 1/25, a frame
  // rate of 25/1; a non-positive interval uses 333333.
  av_reduce(&num, &den, f.interval > 0 ? f.interval : 333333, 10000000, INT_MAX);
  c.stream->time_base = AVRational{num, den};
  c.stream->avg_frame_rate = AVRational{den, num};
  c.stream->r_frame_rate = c.stream->avg_frame_rate;

  r = avio_open(&c.format->pb, file.constData(), AVIO_FLAG_WRITE);
  if (r < 0) {
    if (error) *error = QStringLiteral("Cannot create %1: %2").arg(path, avError(r));
    return nullptr;
  }
  AVDictionary* options = nullptr;
  // Our RGB24 frames are DIBs: bottom row first.
  av_dict_set(&options, "flipped_raw_rgb", "1", 0);
  r = avformat_write_header(c.format, &options);
  av_dict_free(&options);
  if (r < 0) {
    if (error) *error = QStringLiteral("Cannot record to %1: %2").arg(path, avError(r));
    return nullptr;
  }
  // The header reaches the file at once, so a program killed right after create still leaves a
  // readable start.
  avio_flush(c.format->pb);
  return w;
}

AviWriter::~AviWriter() {
  close(nullptr);
}

bool AviWriter::write(const uint8_t* data, size_t size, int64_t slot, QString* error) {
  // A repeated or earlier slot moves to the next one, so timestamps always rise: after slot 7, a
  // frame given slot 5 is written as slot 8.
  if (slot <= lastSlot_) slot = lastSlot_ + 1;
  if (!send(data, size, slot, error)) return false;
  // Only frames with data are counted; empty packets from skipTo are not.
  ++frames_;
  return true;
}

bool AviWriter::skipTo(int64_t slot, QString* error) {
  // Nothing to mark when the slot is already covered; the result only reports whether the writer
  // still works.
  if (slot <= lastSlot_) return !failed_;
  // An empty packet: the muxer writes the empty chunks before it, then its own.
  return send(nullptr, 0, slot, error);
}

bool AviWriter::send(const uint8_t* data, size_t size, int64_t slot, QString* error) {
  if (failed_ || closed_) return false;
  Context& c = *c_;
  const int64_t interval = format_.interval > 0 ? format_.interval : 333333;
  AVPacket* packet = c.packet;
  packet->data = const_cast<uint8_t*>(data);
  packet->size = static_cast<int>(size);
  packet->stream_index = 0;
  // The muxer fills the slots between the last packet and this one with empty chunks.
  packet->pts = packet->dts =
      av_rescale_q(slot, AVRational{static_cast<int>(interval), 10000000}, c.stream->time_base);
  packet->duration = 0;
  packet->flags = AV_PKT_FLAG_KEY;
  int r = av_write_frame(c.format, packet);
  if (r >= 0) {
    // Flushing after each packet hands the frame to the system at once; pb->error reports a write
    // failure that the flush itself does not return.
    avio_flush(c.format->pb);
    r = c.format->pb->error;
  }
  av_packet_unref(packet);
  if (r < 0) {
    failed_ = true;
    if (error) *error = QStringLiteral("Recording to %1 stopped: %2").arg(path_, avError(r));
    return false;
  }
  // lastSlot_ moves only on success, so framesLost counts the empty slots up to it: slots 0..9
  // with 7 frames written leave 3 lost.
  lastSlot_ = slot;
  return true;
}

namespace {

uint32_t readU32(const uchar* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

bool writeU32(QFile& file, qint64 at, uint32_t value) {
  const char bytes[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                         static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  return file.seek(at) && file.write(bytes, 4) == 4;
}

// The muxer counts every chunk, the empty ones of lost frames too, in the headers' frame
// counts; readers count the frames with a picture. Sets the headers to what a reader finds:
// avih the frames in the first RIFF (an OpenDML file counts the rest in dmlh), strh and dmlh
// all of them.
bool setFrameCounts(const QString& path, uint32_t frames) {
  QFile file(path);
  if (!file.open(QIODevice::ReadWrite)) return false;
  uchar head[12];
  if (file.read(reinterpret_cast<char*>(head), 12) != 12 || memcmp(head, "RIFF", 4) != 0 ||
      memcmp(head + 8, "AVI ", 4) != 0)
    return false;
  // The RIFF size counts from byte 8; a size larger than the file is clipped to the file's length.
  const qint64 riffEnd = std::min<qint64>(8 + qint64{readU32(head + 4)}, file.size());
  qint64 avih = -1, strh = -1, dmlh = -1;
  uint32_t firstRiffFrames = 0;
  // Walks the chunks in [from, to); lists are entered.
  std::function<bool(qint64, qint64, bool)> walk = [&](qint64 from, qint64 to, bool movi) {
    for (qint64 at = from; at + 8 <= to;) {
      uchar h[12];
      if (!file.seek(at) || file.read(reinterpret_cast<char*>(h), 12) < 8) return false;
      const qint64 size = readU32(h + 4);
      const qint64 data = at + 8;
      if (memcmp(h, "LIST", 4) == 0 && size >= 4) {
        // A list's children are walked within both the list's own size and the enclosing range;
        // only a list named movi counts frames.
        if (!walk(data + 4, std::min(data + size, to), memcmp(h + 8, "movi", 4) == 0)) return false;
      } else if (movi) {
        // Within movi, a picture chunk has an id ending in dc or db and a nonzero size; the empty
        // chunks of lost slots have size 0 and are left out.
        if (size > 0 && (memcmp(h + 2, "dc", 2) == 0 || memcmp(h + 2, "db", 2) == 0))
          ++firstRiffFrames;
      } else if (memcmp(h, "avih", 4) == 0 && size >= 20) {
        avih = data + 16;  // dwTotalFrames
      } else if (memcmp(h, "strh", 4) == 0 && size >= 36 && strh < 0) {
        // Only the first stream header is patched; create adds a single stream.
        strh = data + 32;  // dwLength
      } else if (memcmp(h, "dmlh", 4) == 0 && size >= 4) {
        dmlh = data;  // dwTotalFrames
      }
      // Chunks are padded to an even size: a 5-byte chunk at offset 100 puts the next one at 114.
      at = data + size + (size & 1);
    }
    return true;
  };
  if (!walk(12, riffEnd, false) || avih < 0 || strh < 0) return false;
  // avih gets only the frames found in the first RIFF, since the walk stops at riffEnd; strh and
  // dmlh get every frame written.
  bool ok = writeU32(file, avih, firstRiffFrames) && writeU32(file, strh, frames);
  if (dmlh >= 0) ok = ok && writeU32(file, dmlh, frames);
  return file.flush() && ok;
}

}  // namespace

bool AviWriter::close(QString* error) {
  // A second close, or the destructor after a close, does nothing and reports success.
  if (closed_ || !c_) return true;
  closed_ = true;
  Context& c = *c_;
  // The trailer adds the index; when it fails the file is still closed, but the trailer's error is
  // the one reported.
  int r = av_write_trailer(c.format);
  if (r >= 0) avio_flush(c.format->pb);
  const int closing = avio_closep(&c.format->pb);
  if (r >= 0) r = closing;
  if (r < 0) {
    if (error) *error = QStringLiteral("Cannot finish %1: %2").arg(path_, avError(r));
    return false;
  }
  // Without lost slots every chunk holds a picture, so the muxer's counts already match and the
  // file is not reopened.
  if (framesLost() > 0 && !setFrameCounts(path_, static_cast<uint32_t>(frames_))) {
    if (error) *error = QStringLiteral("Cannot finish %1: its frame counts").arg(path_);
    return false;
  }
  return true;
}

}  // namespace media
