// orvaline-gui: the graphical program.
#include "shell/app/ov_app.h"

int main(int argc, char** argv) {
    orv::gui::OVApp app(argc, argv);
    return app.run();
}
