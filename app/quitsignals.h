// The system asking the program to end (SIGTERM, SIGINT, SIGHUP) becomes an ordinary call on the
// UI thread, so the window closes as it does when the user closes it and saves what it keeps.
//
// A signal handler may do next to nothing: it writes the signal's number into a pipe, and a
// socket notifier on the pipe's other end runs `quit` from the event loop. One instance at a time.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

class QuitSignals : public QObject {
 public:
  explicit QuitSignals(std::function<void()> quit, QObject* parent = nullptr);
  ~QuitSignals() override;

 private:
  std::function<void()> quit_;
  QSocketNotifier* notifier_ = nullptr;
};
