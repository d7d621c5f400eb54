// The settings key file: any bytes load without harm (damage costs only the values it hits),
// and whatever loaded is written back in a form that loads again whole.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/platform/usermode/registry_store.h"

namespace {

std::string KeyFilePath() {
  static const std::string path = [] {
    char folder[] = "/tmp/vidrel-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr) abort();
    return std::string(folder) + "/camera.reg";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = KeyFilePath();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) abort();
  if (size != 0 && fwrite(data, 1, size, f) != size) abort();
  fclose(f);

  usermode::RegistryStore store(path);
  store.get("Settings", "Brightness");
  store.hasKey("Settings");
  if (!store.set("Settings", "FuzzMark", {4, {1, 2, 3, 4}})) abort();
  usermode::RegistryStore again(path);
  if (!again.loadProblem().empty()) {
    fprintf(stderr, "a written key file does not load whole: %s\n", again.loadProblem().c_str());
    abort();
  }
  const auto mark = again.get("Settings", "FuzzMark");
  if (!mark || mark->type != 4 || mark->data != std::vector<uint8_t>{1, 2, 3, 4}) abort();
  return 0;
}
