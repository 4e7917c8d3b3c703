// orvaline-gui: the graphical program.
#include <csignal>

#include "shell/app/ov_app.h"

int main(int argc, char** argv) {
    // A write past the file-size limit fails with EFBIG, which every writer
    // reports (a save keeps the old file), instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
    orv::gui::OVApp app(argc, argv);
    return app.run();
}
