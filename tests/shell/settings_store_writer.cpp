// Writes settings of the graphical program into the registry store
// ($XDG_CONFIG_HOME/Halvorn/registry.txt) through the settings store, as
// that program does.
//   settings_store_writer           the usual settings (memory, history,
//                                   bar state, two recent files), saved
//   settings_store_writer --later   reads the store, sets CmdHistory to
//                                   "later", prints "loaded", waits for a
//                                   line on standard input, then saves
//   settings_store_writer --saves N   N saves one after the other, the
//                                   i-th setting "Save<i>" to i (as the
//                                   program's windows save each setting
//                                   they change), each from a store read
//                                   afresh
// Exit status 0, or 1 when the store cannot be read or written.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>

#include "platform/settings_store.h"

int main(int argc, char** argv) {
    using orv::platform::SettingsStore;
    const bool later = argc > 1 && std::strcmp(argv[1], "--later") == 0;
    const std::string app = orv::platform::applicationSettingsKey("orvaline-gui");
    if (argc > 2 && std::strcmp(argv[1], "--saves") == 0) {
        const long count = std::strtol(argv[2], nullptr, 10);
        for (long i = 1; i <= count; ++i) {
            SettingsStore store;
            if (!store.load() || !store.setInt(app, "Save" + std::to_string(i), int32_t(i))) return 1;
            if (int rc = store.save(); rc != 0) {
                std::fprintf(stderr, "save %ld: %s\n", i, std::strerror(rc));
                return 1;
            }
        }
        return 0;
    }
    SettingsStore store;
    if (!store.load()) {
        std::fprintf(stderr, "cannot read %s\n", store.path().c_str());
        return 1;
    }
    bool ok = true;
    if (later) {
        ok = store.setString(app, "CmdHistory", "later");
        std::printf("loaded\n");
        std::fflush(stdout);
        char line[64];
        if (!std::fgets(line, sizeof line, stdin)) return 1;
    } else {
        ok = store.setInt(app, "MemMin", 0x2000000) && store.setInt(app, "MemMax", 0x8000000) &&
             store.setString(app, "CmdHistory", "x = \"a\\b\"\ndisp(x)") &&
             store.setString(app, "BarSettings", "000000ff") &&
             store.setString(app + "\\Recent File List", "File1", "/home/user/a.ov") &&
             store.setString(app + "\\Recent File List", "File2", "/home/user/b.ov");
    }
    if (!ok) return 1;
    if (int rc = store.save(); rc != 0) {
        std::fprintf(stderr, "cannot write %s: %s\n", store.path().c_str(), std::strerror(rc));
        return 1;
    }
    return 0;
}
