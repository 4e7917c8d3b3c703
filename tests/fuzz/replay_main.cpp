// Replays fuzz inputs through the harnesses built with the normal compiler:
// `fuzz_replay NAME PATH...` feeds every file named (a folder stands for its
// files, in name order) to harness NAME one by one. A fault shows as a crash
// or a failed check of the harness, as it did under the fuzzer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// fuzz_harnesses.inc lists ORV_FUZZ_HARNESS(name) for every harness; each
// harness's LLVMFuzzerTestOneInput is compiled as orvFuzz_<name>.
#define ORV_FUZZ_HARNESS(name) extern "C" int orvFuzz_##name(const uint8_t* data, size_t size);
#include "fuzz_harnesses.inc"
#undef ORV_FUZZ_HARNESS

namespace {

struct Harness {
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

const Harness kHarnesses[] = {
#define ORV_FUZZ_HARNESS(name) {#name, orvFuzz_##name},
#include "fuzz_harnesses.inc"
#undef ORV_FUZZ_HARNESS
};

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const Harness* harness = nullptr;
    for (const Harness& h : kHarnesses) {
        if (argc > 1 && std::strcmp(argv[1], h.name) == 0) harness = &h;
    }
    if (harness == nullptr) {
        std::fprintf(stderr, "usage: fuzz_replay HARNESS PATH...\n");
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; ++i) {
        const fs::path path(argv[i]);
        if (fs::is_directory(path)) {
            for (const fs::directory_entry& entry : fs::directory_iterator(path)) {
                if (entry.is_regular_file()) files.push_back(entry.path());
            }
        } else if (fs::is_regular_file(path)) {
            files.push_back(path);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "%s\n", file.string().c_str());
        // A copy of exactly the file's size, so that a read past its end is
        // caught by the sanitizers as it is under the fuzzer.
        std::vector<uint8_t> data(bytes.begin(), bytes.end());
        harness->run(data.empty() ? nullptr : data.data(), data.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
