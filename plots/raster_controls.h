#pragma once
// Images, pseudocolour and colour maps; 3-D polygons, meshes, lights,
// materials and sensors; the camera commands; and the figure controls
// (sliders, buttons, menus, text fields, tab stops). Their rows form a table
// of their own in the "!plots" section, and a few helpers are shared by the
// files that write them.

#include <cstdint>

#include "engine/engine.h"

namespace orv {

struct PlotFrame;

// Doubles that hold bytes: ceil(bytes / 8), bytes >= 0.
inline int64_t packedWords(int64_t bytes) { return bytes / 8 + (bytes % 8 != 0 ? 1 : 0); }
// Writes bytes packed 8 to a double, first byte lowest, the last double
// zero-padded; writes packedWords(count) doubles.
void packPlotBytes(double* out, const uint8_t* bytes, int64_t count);
// 10001 unless position + words is below the capacity (no start record
// counted: the callers write it before they test).
int checkWordsAfterStart(const PlotFrame& f, int64_t words);

// Image samples: the low 8 bits of the integer part of v x 255.9; 0 for NaN
// and infinities.
uint8_t imageSampleByte(double v);

int imageBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int pcolorBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int colormapBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

int plotpolyBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int meshBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int surfBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int lightangleBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int materialBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int sensor3Builtin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

int camposBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camtargetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camupBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camprojBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camvaBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camdollyBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camorbitBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int campanBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camrollBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int camzoomBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

int sliderBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int buttonBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int pushbuttonBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int popupmenuBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int textfieldBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int settabsBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int vertcontrolsBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The table: the "!plots" marker, then the rows above.
const zem::BuiltinRecord* rasterControlsBuiltinTable();

}  // namespace orv
