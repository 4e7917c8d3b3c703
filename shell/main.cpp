// orvaline: the command window in a terminal.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/engine.h"

int main() {
    std::vector<zem::Word> block(size_t(32) << 20 >> 3);
    zem::EngineContext* ctx = nullptr;
    int rc = zem::createEngine(block.data(), int64_t(block.size() * sizeof(zem::Word)), &ctx);
    if (rc != 0) {
        std::fprintf(stderr, "engine could not be created (%d)\n", rc);
        return 1;
    }
    std::printf("%s\n", zem::getEngineVersion());
    return 0;
}
