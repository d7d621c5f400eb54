#include <QApplication>
#include <QCommandLineParser>

#include "media/deviceenumerator.h"
#include "videoform.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavisk3");
  QApplication::setApplicationVersion(TAVISK3_VERSION);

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
  form.show();
  return app.exec();
}
