#include "media/aviwriter.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

namespace media {

struct AviWriter::Context {
  AVFormatContext* format = nullptr;
  AVStream* stream = nullptr;
  AVPacket* packet = nullptr;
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
  avio_flush(c.format->pb);
  return w;
}

AviWriter::~AviWriter() {
  close(nullptr);
}

bool AviWriter::write(const uint8_t* data, size_t size, int64_t timestamp, QString* error) {
  if (failed_ || closed_) return false;
  Context& c = *c_;
  // Frame times in frame intervals; a frame never shares its slot with the one before.
  const int64_t interval = format_.interval > 0 ? format_.interval : 333333;
  int64_t pts = (timestamp + interval / 2) / interval;
  if (pts <= lastPts_) pts = lastPts_ + 1;
  AVPacket* packet = c.packet;
  packet->data = const_cast<uint8_t*>(data);
  packet->size = static_cast<int>(size);
  packet->stream_index = 0;
  packet->pts = packet->dts =
      av_rescale_q(pts, AVRational{static_cast<int>(interval), 10000000}, c.stream->time_base);
  packet->duration = 0;
  packet->flags = AV_PKT_FLAG_KEY;
  int r = av_write_frame(c.format, packet);
  if (r >= 0) {
    avio_flush(c.format->pb);
    r = c.format->pb->error;
  }
  av_packet_unref(packet);
  if (r < 0) {
    failed_ = true;
    if (error) *error = QStringLiteral("Recording to %1 stopped: %2").arg(path_, avError(r));
    return false;
  }
  lastPts_ = pts;
  ++frames_;
  return true;
}

bool AviWriter::close(QString* error) {
  if (closed_ || !c_) return true;
  closed_ = true;
  Context& c = *c_;
  int r = av_write_trailer(c.format);
  if (r >= 0) avio_flush(c.format->pb);
  const int closing = avio_closep(&c.format->pb);
  if (r >= 0) r = closing;
  if (r < 0) {
    if (error) *error = QStringLiteral("Cannot finish %1: %2").arg(path_, avError(r));
    return false;
  }
  return true;
}

}  // namespace media
