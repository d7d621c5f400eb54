/*
 * Turns the three quit signals into a call of `quit` on the event loop's thread. The handler
 * writes one byte into a pipe. A socket notifier on the read end drains the pipe and runs `quit`.
 * The pipe ends live in file-scope storage that the handler can reach, which is why only one
 * instance may exist.
 */
#include "quitsignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int pipeEnds[2] = {-1, -1};

void onSignal(int number) {
  // `write` may change errno under the code the signal interrupted, so it is put back.
  const int saved = errno;
  const char byte = static_cast<char>(number);
  // A full pipe already holds a request to end; nothing is lost by dropping this one.
  [[maybe_unused]] const ssize_t written = write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
  // Non-blocking, so a full pipe makes the handler's write fail instead of hanging, and the drain
  // loop ends when the pipe is empty. If the pipe cannot be made, no handler is installed and the
  // signals keep their default action.
  if (pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    // Everything is drained, so several signals arriving together give one call of `quit`.
    while (read(pipeEnds[0], bytes, sizeof(bytes)) > 0) {
    }
    if (quit_) quit_();
  });
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kSignals) sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  if (pipeEnds[0] < 0) return;
  // The default actions come back before the pipe is closed, so no handler writes to a closed
  // descriptor.
  for (int number : kSignals) signal(number, SIG_DFL);
  delete notifier_;
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  pipeEnds[0] = pipeEnds[1] = -1;
}
