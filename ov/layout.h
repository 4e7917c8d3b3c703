#pragma once
// The figure layout of an instance: up to 25 subplots in a grid of equal
// cells or in a free layout (each subplot its own rectangle with six spring
// parameters), the figure each subplot shows, scale synchronisation groups,
// drawing an instance through the current device, and the layout variables
// (_pl, _ssync, _3d) that make every layout change undoable and saveable.
//
// Every operation takes the address of the block pointer and an instance id
// and finds the record again after anything that may move values; ids that
// no instance has make the operations do nothing (or answer 10043).
// Row or column -1 means "the selected subplots" (or the only subplot of a
// 1 x 1 grid).

#include <cstdint>

#include "figures/device.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"

namespace orv {

// Figure positions (SubplotRecord::figureIndex).
constexpr int64_t kFigureNone = -3;
constexpr int64_t kFigureUndefined = -2;

// The springs of a subplot: (1, 1, 0, 1, 1, 0) keeps the size fixed, all
// 0.5 makes every segment follow in proportion.
constexpr double kFixedSprings[6] = {1, 1, 0, 1, 1, 0};
constexpr double kProportionalSprings[6] = {0.5, 0.5, 0.5, 0.5, 0.5, 0.5};

// Parts of a size change taken by three consecutive segments of lengths
// P, Q, T with spring parameters p, q, t: the first share moves the near
// edge, the second the far edge.
double firstSpringShare(double P, double Q, double T, double p, double q, double t);
double secondSpringShare(double P, double Q, double T, double p, double q, double t);

// Number of subplots of the record: rows x columns (in free layout the
// columns are 1).
int64_t subplotCount(const OVInstance& r);
// Whether subplot k counts as selected (bit k mod 32 of the selection; the
// one subplot of a 1 x 1 grid always).
bool isSubplotSelected(const OVInstance& r, int64_t k);
// Resets one place: no figure, no handlers, a fresh scale record, no
// synchronisation.
void resetSubplotPlace(SubplotRecord& s);

// ---------------------------------------------------------------------------
// Rectangles

void layoutSubplots(OVInstance& r);
void setInstanceRect(OVMemory** memory, int64_t id, double x0, double x1, double y0, double y1);
void setNominalSize(OVMemory** memory, int64_t id, double width, double height);
void invalidateSubplotMargins(OVMemory** memory, int64_t id);

// ---------------------------------------------------------------------------
// Grid and free layout

void setSubplotGrid(OVMemory** memory, int64_t id, int64_t rows, int64_t columns);
int setSubplotGridWithUndo(OVMemory** memory, int64_t id, int64_t rows, int64_t columns);
// The grid keys of a figure window: one row (dRows) or column (dColumns)
// more or fewer, within 1 to 4. At a bound the grid stays as it is, but an
// undo level is still pushed and the instance redrawn.
int stepSubplotGrid(OVMemory** memory, int64_t id, int64_t dRows, int64_t dColumns);
void setFreeLayout(OVMemory** memory, int64_t id, bool fixed);
// False when not in free layout; else whether every subplot has fixed-size
// springs and whether every one has proportional springs.
bool getFreeLayoutKind(OVMemory** memory, int64_t id, bool* allFixed, bool* allProportional);
void resetFigureLayout(OVMemory** memory, int64_t id, bool unitRect);

// ---------------------------------------------------------------------------
// Figures shown by the subplots

struct FigureHandlers {
    int64_t handlers[kFigureHandlerCount];  // positions of the handler payloads, -2 none
    uint8_t mouseOverFilter;                // the mouseover handler names an element
    uint8_t figHandler;                     // a "fighandler" declaration set them all
    uint8_t figHandlerHasOutputs;
};

// The handlers that the figure at position F declares for the element v
// (all -2 for F < 0).
void findFigureHandlers(OVMemory** memory, int64_t id, int64_t figure, int64_t element,
                        FigureHandlers* out);
bool figureHasMouseHandlers(OVMemory** memory, int64_t id, int64_t figure);
bool hasFigureDeclarations(OVMemory** memory, int64_t id);
// The label of the figure declared at position F: its bytes in the block
// (valid until the block changes) and length; false when F is no figure.
bool figureLabel(OVMemory* memory, int64_t id, int64_t figure, const char** text,
                 int64_t* length);
// The position of the first active figure declaration whose label has
// exactly these bytes; -2 when none.
int64_t findFigureByLabel(OVMemory** memory, int64_t id, const char* label, int64_t length);

int setSubplotFigure(OVMemory** memory, int64_t id, int64_t row, int64_t column, int64_t figure,
                     bool force);
int choosePlot(OVMemory** memory, int64_t id, int64_t figure);
int64_t getSubplotFigure(OVMemory** memory, int64_t id, int64_t row, int64_t column);
// The label of the figure the subplot shows when it has a draw handler;
// false otherwise.
bool getSubplotFigureTitle(OVMemory** memory, int64_t id, int64_t row, int64_t column,
                           const char** text, int64_t* length);
void clearSubplotFigures(OVMemory** memory, int64_t id);

// ---------------------------------------------------------------------------
// Selection and arrangement (free layout)

void removeSelectedSubplots(OVMemory** memory, int64_t id);
void bringSelectedSubplotsToFront(OVMemory** memory, int64_t id, int64_t* focus);
int64_t singleSelectedSubplot(OVMemory** memory, int64_t id);
void getSubplotsExtent(OVMemory** memory, int64_t id, double* left, double* right, double* top,
                       double* bottom);

// ---------------------------------------------------------------------------
// Scale synchronisation

void setSubplotScaleSync(OVMemory** memory, int64_t id, int64_t subplot, int64_t group,
                         int64_t mode);
void copySubplotScale(OVMemory** memory, int64_t id, int64_t source, int64_t target,
                      int64_t mode);
int64_t newScaleSyncGroup(OVMemory** memory, int64_t id);

// ---------------------------------------------------------------------------
// Drawing

// Draws the subplot whose start element lies at *position of the
// instance's element list and advances the position to the next one.
bool drawSubplot(OVMemory** memory, int64_t id, int64_t* position, const DeviceOps* ops,
                 intptr_t context);
void drawInstance(OVMemory** memory, int64_t id, bool withBackground);
int drawSelectedSubplotOrInstance(OVMemory** memory, int64_t id, double x0, double x1,
                                  double y0, double y1);

// ---------------------------------------------------------------------------
// Layout variables _pl, _ssync, _3d

int storeLayoutVariables(OVMemory** memory, int64_t id);
void loadLayoutVariables(OVMemory** memory, int64_t id);

// Words of the values: F of _pl (6, 10 or 14) and the whole count.
int64_t layoutWordsPerSubplot(const OVInstance& r);

// The flags word of a _pl entry and of subplotprops: log axes, grids, frame,
// label, legend, margin and math bits of the subplot's scale record.
// (_pl adds the equal, selection, pixel and overview bits.)
int64_t subplotFlagsWord(const ScaleRecord& s);
// A _pl entry at e applied to a subplot's scale record: its scale and option
// flags, its limits (the scale unlocked) and, with overview, the overview
// rectangle at e + 6.
void applyPlEntry(ScaleRecord& s, const double* e, bool overview);
// A _3d row at c (index, camera flags, projection, aspect, view point,
// target, up vector, zoom, data aspect) applied to a subplot's scale record.
void apply3DRow(ScaleRecord& s, const double* c);

// ---------------------------------------------------------------------------
// Builtins and streams

// The table of the layout builtins, the embedded-stream builtin efopen and
// the streams' hooks, in the section "!Orvaline".
const zem::BuiltinRecord* layoutBuiltinTable();

}  // namespace orv
