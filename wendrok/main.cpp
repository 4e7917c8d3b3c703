// Wendrok: deletes the registry keys listed in wendrok.cfg beside the
// executable from the registry store, asking before each one.
//   --text     talk on standard error and standard input, not in message boxes
//   --dry-run  ask the same questions but only list what would be deleted
#include <QApplication>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "wendrok/app.h"
#include "wendrok/files.h"
#include "wendrok/ui.h"

namespace {

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && value[0]) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing the store past the file-size limit fails with EFBIG, which is
  // reported (the old store stays), instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  bool text = false;
  wendrok::RunSettings settings;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--text") == 0) {
      text = true;
    } else if (std::strcmp(argv[i], "--dry-run") == 0) {
      settings.dryRun = true;
    } else {
      std::cerr << "usage: wendrok [--text] [--dry-run]\n";
      return 2;
    }
  }
  settings.configFolder = wendrok::executableFolder();
  settings.store = wendrok::storePath();
  settings.backupFolder = wendrok::backupFolder();
  wendrok::StoreFiles files;
  if (text || !hasDisplay()) {
    wendrok::TextUi ui(std::cin, std::cerr);
    return wendrok::run(settings, ui, files, std::cout);
  }
  QApplication app(argc, argv);
  wendrok::QtUi ui;
  return wendrok::run(settings, ui, files, std::cout);
}
