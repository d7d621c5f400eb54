#include <QApplication>
#include <QCommandLineParser>
#include <QSessionManager>

#include "media/deviceenumerator.h"
#include "quitsignals.h"
#include "videoform.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavisk3");
  QApplication::setApplicationVersion(TAVISK3_VERSION);
  // Ended by the system: the window closes as by the user, which saves its state. Caught from
  // the start; a request that comes before the window exists waits for the event loop.
  TVideoForm* window = nullptr;
  QuitSignals quitSignals([&window] {
    if (!window || window->close()) QCoreApplication::quit();
  });

  QCommandLineParser parser;
  parser.setApplicationDescription("Tavisk3: watch, photograph and record a camera.");
  parser.addHelpOption();
  const QCommandLineOption openFirst(
      "open-first-camera", "Open the first camera at start when no camera is remembered.");
  const QCommandLineOption runtimeDir("runtime-dir",
                                      "Find cameras in the device host's folder <dir>.", "dir");
  parser.addOption(openFirst);
  parser.addOption(runtimeDir);
  parser.process(app);

  FormEnvironment environment = FormEnvironment::system();
  environment.openFirstDevice = parser.isSet(openFirst);
  if (parser.isSet(runtimeDir))
    environment.devices = media::createHostDeviceEnumerator(parser.value(runtimeDir));
  TVideoForm form(std::move(environment));
  // The session ending may not wait for the window to close; the state is saved on its request.
  QObject::connect(&app, &QGuiApplication::commitDataRequest, &form,
                   [&form](QSessionManager&) { form.saveSession(); });
  window = &form;
  form.show();
  return app.exec();
}
