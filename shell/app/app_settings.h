#pragma once
// The graphical program's settings: the values of its section "1.0" in the
// registry store, read once at start-up with their defaults and limits.

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::platform {
class SettingsStore;
}

namespace orv::gui {

// The limits of the block sizes.
constexpr int32_t kLeastMemMin = 0x7E8000;
constexpr int32_t kLargestMem = 0x7FF00000;
// The sizes without a setting: a first block of 1 GiB, whose engine holds a
// value of 1e7 numbers and its copies and whose plot memory a line of 1e7
// points, growing after an overflow up to the largest block there is. The
// block is mapped, not filled: only the pages written become resident.
constexpr int32_t kDefaultMemMin = 0x40000000;
constexpr int32_t kDefaultMemMax = kLargestMem;

struct AppSettings {
    int32_t oleServer = 0;
    int32_t memMin = kDefaultMemMin;
    int32_t memMax = kDefaultMemMax;
    int32_t codeOptimization = 1;
    int32_t ignorePrivate = 0;
    int32_t limitMouseRate = 1;
    int32_t discardAssert = 0;
    int32_t maxOVFileWin = 0;
    int32_t interactiveHilight = 1;
    int32_t thickLines = 0;
    uint32_t backgroundColor = 0xE5E5E5;  // 0x00BBGGRR
    int32_t ovStandardPath = 1;
    std::string ovPath;                    // one folder per line (CR LF)
    std::string startupCommands = "use stdlib";
    uint8_t defaultSandbox = 0;
    uint8_t possibleErrorWarnings = 0;     // read, kept and written back only
    uint8_t askBeforeClosing = 0;
    char formatLetter = 'g';
    char imaginaryUnit = 'j';
    int32_t formatLoose = 0;
    int32_t formatDigits = 4;
    int32_t cmdWindowHidden = 0;
};

// The clamps of the block sizes: memMin into kLeastMemMin..kLargestMem,
// memMax into memMin..kLargestMem (after memMin's clamp).
int32_t clampMemMin(int32_t memMin);
int32_t clampMemMax(int32_t memMax, int32_t clampedMemMin);
// The format letter: the first character when it is an ASCII letter, else
// 'g'. The imaginary unit: the first character when 'i' or 'j', else 'j'.
char formatLetterOf(std::string_view formatType);
char imaginaryUnitOf(std::string_view symbol);

// Reads every setting of the key (applicationSettingsKey of the program),
// a missing or malformed value taking its default.
AppSettings readAppSettings(const platform::SettingsStore& store, std::string_view key);

// Writes back the values the program keeps (OVPossibleErrorWarnings).
void writeKeptSettings(platform::SettingsStore* store, std::string_view key,
                       const AppSettings& settings);

}  // namespace orv::gui
