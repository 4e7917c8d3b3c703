// orvaline: the command window in a terminal.
#include <cstdio>

#include "engine/engine.h"
#include "shell/host.h"

int main() {
    orv::Host host;
    int rc = orv::createHost(&host, orv::kDefaultMemMin, orv::kDefaultMemMax);
    if (rc != 0) {
        std::fprintf(stderr, "orvaline: the engine could not be created (%d)\n", rc);
        return 1;
    }
    std::printf("%s\n", zem::getEngineVersion());
    orv::destroyHost(&host);
    return 0;
}
