// Records from one camera until killed, telling how many frames are in the file: the other
// side of the crash tests. Usage: tavisk3_record_probe SOCKET SUBTYPE OUT.avi [FILE-SIZE-LIMIT]
// Prints "frames N" every 50 ms; "failed MESSAGE" and exit 3 when the recording ends in error.
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "media/capturesource.h"
#include "media/filtergraph.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 4) return 2;
  if (argc > 4) {
    // A full disk, as far as this process can tell.
    std::signal(SIGXFSZ, SIG_IGN);
    const rlim_t limit = std::strtoull(argv[4], nullptr, 10);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  media::FilterGraph graph(nullptr, nullptr);
  graph.bindSource({"", "", QString::fromLocal8Bit(argv[1])});
  if (!graph.source()) return 2;
  bool found = false;
  for (const media::MediaType& t : graph.source()->mediaTypes())
    if (!found && t.subType == QLatin1String(argv[2]))
      found = media::SUCCEEDED(graph.source()->setFormat(t));
  if (!found) return 2;
  graph.activate();
  graph.setOutputFileName(QString::fromLocal8Bit(argv[3]));
  graph.renderPreview(false);
  graph.renderCapture();
  QObject::connect(&graph, &media::FilterGraph::recordingFailed, [&](const QString& message) {
    printf("failed %s\n", qPrintable(message));
    fflush(stdout);
    graph.deactivate();
    _exit(3);
  });
  if (media::FAILED(graph.run())) return 2;
  QTimer report;
  QObject::connect(&report, &QTimer::timeout, [&] {
    printf("frames %llu\n", static_cast<unsigned long long>(graph.framesRecorded()));
    fflush(stdout);
  });
  report.start(50);
  return app.exec();
}
