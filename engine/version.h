#pragma once
// The product's and the engine's version strings: the terminal's banner,
// the creator entry of exported EPS and PDF files, the About box.

namespace zem {

// The product: banner, EPS %%Creator, PDF /Creator.
inline constexpr char kProductVersion[] = "Orvaline 6.5";

// The engine ("ZEM 7.5"), also answered by the version builtins.
const char* getEngineVersion();

}  // namespace zem
