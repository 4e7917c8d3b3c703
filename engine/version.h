#pragma once
// The product's and the engine's version strings: the terminal's banner,
// the creator entry of exported EPS and PDF files, the About box.

namespace zem {

// The product: banner, EPS %%Creator, PDF /Creator.
inline constexpr char kProductVersion[] = "Orvaline 6.5";

// The engine ("ZEM 7.5"), also answered by the version builtins.
const char* getEngineVersion();

// The notice lines under the versions in the banner and the About box.
inline constexpr char kProductNotice1[] = "Numerical computation and the design of dynamic systems.";
inline constexpr char kProductNotice2[] = "Free to use, study and change; no warranty.";

}  // namespace zem
