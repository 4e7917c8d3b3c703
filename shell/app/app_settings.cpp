/*
 * Fills an AppSettings from one key of the settings store and writes a single value of it back.
 * Each value is read with its own fallback; the block sizes, the format letter and the imaginary
 * unit then pass through small functions without state that force them into their allowed values.
 * The minimum block size has to be settled before the maximum, because it is the maximum's lower
 * limit.
 */
#include "shell/app/app_settings.h"

#include "platform/settings_store.h"

namespace orv::gui {

int32_t clampMemMin(int32_t memMin) {
    if (memMin < kLeastMemMin) return kLeastMemMin;
    if (memMin > kLargestMem) return kLargestMem;
    return memMin;
}

int32_t clampMemMax(int32_t memMax, int32_t clampedMemMin) {
    // With a clamped minimum of 0x40000000, a memMax of 0x10000000 comes back as 0x40000000. The
    // second argument must have gone through clampMemMin, else the result could lie above
    // kLargestMem.
    if (memMax < clampedMemMin) return clampedMemMin;
    if (memMax > kLargestMem) return kLargestMem;
    return memMax;
}

char formatLetterOf(std::string_view formatType) {
    if (formatType.empty()) return 'g';
    const char c = formatType[0];
    // Explicit ranges keep the locale out of the test. "short" gives 's', while "5g" gives the
    // fallback because the characters after the first are not looked at.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ? c : 'g';
}

char imaginaryUnitOf(std::string_view symbol) {
    if (symbol.empty()) return 'j';
    return symbol[0] == 'i' || symbol[0] == 'j' ? symbol[0] : 'j';
}

AppSettings readAppSettings(const platform::SettingsStore& store, std::string_view key) {
    AppSettings s;
    auto readInt = [&](std::string_view name, int32_t fallback) {
        return store.readInt(key, name, fallback);
    };
    s.oleServer = readInt("OLEServer", 0);
    s.memMin = clampMemMin(readInt("MemMin", kDefaultMemMin));
    s.memMax = clampMemMax(readInt("MemMax", kDefaultMemMax), s.memMin);
    s.codeOptimization = readInt("CodeOptimization", 1);
    s.ignorePrivate = readInt("IgnorePrivate", 0);
    s.limitMouseRate = readInt("LimitMouseRate", 1);
    s.discardAssert = readInt("DiscardAssert", 0);
    s.maxOVFileWin = readInt("MaxOVFileWin", 0);
    s.interactiveHilight = readInt("InteractiveHilight", 1);
    s.thickLines = readInt("ThickLines", 0);
    s.backgroundColor = uint32_t(readInt("BkColor", 0xE5E5E5));
    s.ovStandardPath = readInt("OVStandardPath", 1);
    s.ovPath = store.readString(key, "OVPath", "");
    s.startupCommands = store.readString(key, "StartupCmd", "use stdlib");
    s.defaultSandbox = uint8_t(readInt("DefSandboxMode", 0));
    s.possibleErrorWarnings = uint8_t(readInt("OVPossibleErrorWarnings", 0));
    s.askBeforeClosing = uint8_t(readInt("AskBeforeClosing", 0));
    s.formatLetter = formatLetterOf(store.readString(key, "FormatType", "g"));
    s.imaginaryUnit = imaginaryUnitOf(store.readString(key, "FormatImagSymbol", "j"));
    s.formatLoose = readInt("FormatLoose", 0);
    s.formatDigits = readInt("FormatNDigits", 4);
    s.cmdWindowHidden = readInt("CmdWindowHidden", 0);
    return s;
}

void writeKeptSettings(platform::SettingsStore* store, std::string_view key,
                       const AppSettings& settings) {
    // A null store makes the call do nothing.
    if (store == nullptr) return;
    store->setInt(key, "OVPossibleErrorWarnings", settings.possibleErrorWarnings);
}

}  // namespace orv::gui
