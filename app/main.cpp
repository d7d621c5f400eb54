#include <QApplication>

#include "videoform.h"

int main(int argc, char* argv[]) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tavisk3");
  TVideoForm form;
  form.show();
  return app.exec();
}
