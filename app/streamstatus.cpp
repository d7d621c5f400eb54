/*
 * Refreshes the stream panel from a one-second timer. On each refresh it reads the capture graph's
 * counters and turns the frames delivered since the previous refresh into a rate. It hides the
 * panel while no graph is running and rendered.
 */
#include "streamstatus.h"

#include <QLabel>
#include <QTimer>

#include "camerasession.h"
#include "media/filtergraph.h"

QString streamStatusText(const QString& format, QSize size, double fps, uint64_t dropped,
                         const QString& extra) {
  QString text = QStringLiteral("%1 %2x%3  %4 fps  %5 dropped")
                     .arg(format)
                     .arg(size.width())
                     .arg(size.height())
                     .arg(fps, 0, 'f', 1)
                     .arg(dropped);
  if (!extra.isEmpty()) text += QStringLiteral("  ") + extra;
  return text;
}

StreamStatus::StreamStatus(const CameraSession& session, QLabel* panel)
    : session_(session), panel_(panel), timer_(new QTimer(this)) {
  timer_->setInterval(1000);
  connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
  timer_->start();
  clock_.start();
}

void StreamStatus::refresh() {
  const media::FilterGraph* graph = session_.captureGraph();
  // `restart()` returns the milliseconds since the previous refresh, so the rate spans exactly the
  // interval its count covers.
  const qint64 elapsed = clock_.restart();
  if (!graph || graph->state() != media::GraphState::Running || !graph->rendered()) {
    panel_->clear();
    panel_->hide();
    // Kept current while stopped, so the first running refresh counts only frames delivered since
    // this one.
    if (graph) lastDelivered_ = graph->framesDelivered();
    return;
  }
  const uint64_t delivered = graph->framesDelivered();
  // The first refresh of a run counts from a start it did not see; it shows no rate yet.
  const uint64_t frames = delivered >= lastDelivered_ ? delivered - lastDelivered_ : 0;
  lastDelivered_ = delivered;
  // 30 frames over 1000 ms gives 30.0 fps; a zero interval shows 0.
  const double fps = elapsed > 0 ? frames * 1000.0 / elapsed : 0.0;
  const media::MediaType& format = graph->streamFormat();
  panel_->setText(streamStatusText(format.subType, QSize(format.width, format.height), fps,
                                   graph->framesDropped(), extra_ ? extra_() : QString()));
  panel_->show();
}
