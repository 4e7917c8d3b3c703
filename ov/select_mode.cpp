// Selecting and arranging subplots with the mouse (select mode of
// ov/mouse.h): a click selects a subplot (Shift toggles it in a multiple
// selection), a drag moves the selected subplots to other grid cells or, in
// a free layout, moves or resizes them on a pixel grid.

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/engine.h"
#include "figures/device.h"
#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/layout.h"
#include "ov/lifecycle.h"
#include "ov/mouse.h"
#include "ov/ov_errors.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

// Subplots 0 to 31 get a bit each; k = 32 would share bit 0, so callers bound k by kMaxSubplots or
// the grid before asking.
int64_t bitOf(int64_t k) { return int64_t(1) << (k % 32); }

bool near3(double v, double c) { return c - 3 <= v && v <= c + 3; }

// The rectangle is x0, x1, y0, y1, and either pair may be reversed. With y0 = 100, y1 = 20 and y =
// 50 both comparisons are false, hence equal, and the point is inside. The lower value of a pair
// belongs to the rectangle, the higher one does not, and a pair of equal edges contains nothing.
bool inRect(const double* r, double x, double y) {
    return (x >= r[0]) == (x < r[1]) && (y >= r[2]) == (y < r[3]);
}

// Both steps come out positive, 8 standing in for a missing margin, because selectModeDrag divides
// by them.
void snapSteps(const OVMemory* m, double* sx, double* sy) {
    const DeviceOps* d = m->device != nullptr ? m->device : &kEmptyDeviceOps;
    *sx = d->textMarginX > 0 ? d->textMarginX : 8;
    *sy = d->textMarginY > 0 ? d->textMarginY : 8;
}

// A real double matrix variable of the instance at a level back, copied
// out (the value is popped); false when missing or of another type.
bool copyMatrix(OVMemory** memory, int64_t id, int64_t back, int64_t variable, int64_t* rows,
                int64_t* cols, std::vector<double>* out) {
    if (pushVariable(memory, id, back, variable) != 0) return false;
    zem::EngineContext* ctx = engineOf(*memory);
    double* re = nullptr;
    double* im = nullptr;
    // pushVariable gives an empty matrix for a variable without a value, so success here does not
    // promise elements; callers check the dimensions before indexing.
    bool ok = !zem::isChar(ctx, 0) && !zem::isLogical(ctx, 0) &&
              zem::getDoubleMatrix(ctx, 0, rows, cols, &re, &im) == 0 && im == nullptr;
    // The elements must be copied before the pop, since re points into the value on the stack.
    if (ok) out->assign(re, re + (*rows) * (*cols));
    zem::popValue(ctx);
    return ok;
}

// Truncates toward zero (2.9 gives 2). NaN, infinities and magnitudes from 9e15 up give the
// fallback, because converting an out-of-range double to an integer is undefined.
int64_t toInt(double v, int64_t fallback) {
    return std::isfinite(v) && std::fabs(v) < 9e15 ? int64_t(v) : fallback;
}

}  // namespace

void toggleSubplotSelection(OVMemory** memory, int64_t id, int64_t n, bool shift) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || n < 0 || n >= subplotCount(*r) || n >= kMaxSubplots) return;
    // Shift flips one bit. A plain click on an unselected subplot selects it alone, but on a
    // selected one it keeps the whole selection, so that a group can be dragged by any of its
    // members.
    if (shift)
        r->selection ^= bitOf(n);
    else if (!isSubplotSelected(*r, n))
        r->selection = bitOf(n);
    r->flags |= kInstVariablesChanged;
}

// Corners are numbered 1 (x0, y0), 2 (x1, y0), 3 (x0, y1) and 4 (x1, y1), the numbering
// selectModeDrag expects in resizeCorner. Only selected subplots count and the highest index wins;
// the outputs stay untouched when nothing is hit.
bool hitSubplotCorner(const OVInstance& r, double x, double y, int64_t* outSubplot,
                      int64_t* outCorner) {
    const int64_t n = subplotCount(r);
    for (int64_t k = (n < kMaxSubplots ? n : kMaxSubplots) - 1; k >= 0; --k) {
        if (!isSubplotSelected(r, k)) continue;
        const double* o = r.subplots[k].scale.outerRect;
        int64_t corner = 0;
        if (near3(x, o[0]))
            corner = near3(y, o[2]) ? 1 : near3(y, o[3]) ? 3 : 0;
        else if (near3(x, o[1]))
            corner = near3(y, o[2]) ? 2 : near3(y, o[3]) ? 4 : 0;
        if (corner != 0) {
            *outSubplot = k;
            *outCorner = corner;
            return true;
        }
    }
    return false;
}

int selectModePress(OVMemory** memory, int64_t id, int64_t e, double x, double y, bool shift) {
    toggleSubplotSelection(memory, id, e, shift);
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // The drag works from this copy of the selection at the press, because r->selection follows
    // the subplots to their new cells. A target cell of -1 means that no grid move has been
    // applied yet, which selectModeRelease relies on.
    m->dragSelection = r->selection;
    m->moveTargetCell = -1;
    m->moveGhostVisible = 0;
    m->dragAnchorX = m->dragPointX = x;
    m->dragAnchorY = m->dragPointY = y;
    // The layout is stored before the new undo level is pushed, so that the level below keeps the
    // state at the press for undo.
    storeLayoutVariables(memory, id);
    int rc = pushUndoLevel(undoBufferOf(*memory), id);
    m = *memory;
    r = findInstance(m, id);
    if (rc == 0 && r->freeLayout) {
        // Bringing subplots to the front renumbers them, so the pressed index, the selection copy
        // and the stored layout are all taken again afterwards.
        int64_t focus = m->dragSubplot;
        bringSelectedSubplotsToFront(memory, id, &focus);
        m = *memory;
        m->dragSubplot = focus;
        r = findInstance(m, id);
        m->dragSelection = r->selection;
        storeLayoutVariables(memory, id);
        rc = redrawInstance(memory, id);
    } else if (rc == 0) {
        r->flags |= kInstRepaint;
    }
    m = *memory;
    // A Shift click or a press in a script instance ends here: the nonzero code also clears the
    // drag state below, so no drag follows.
    if (rc == 0 && (shift || isScriptInstance(m, id))) rc = kOvNothingToDo;
    if (rc != 0) {
        m->dragSubplot = -1;
        m->dragMode = 0;
    }
    return rc;
}

// In a free layout the selected rectangles change directly. In a grid the mouse position picks a
// cell offset, the layout is rebuilt when the target cell changes, and between changes only a
// ghost follows the mouse.
int selectModeDrag(OVMemory** memory, int64_t id, double x, double y, bool shift) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    if ((r->uiOptions & 0x4) || (x == m->dragPointX && y == m->dragPointY)) return 0;
    m->moveGhostVisible = 0;
    if (r->freeLayout) {
        double sx, sy;
        snapSteps(m, &sx, &sy);
        const double px = m->dragPointX, py = m->dragPointY;
        const int64_t c = m->resizeCorner;
        for (int64_t i = 0; i < kMaxSubplots; ++i) {
            if (!(m->dragSelection & bitOf(i)) || i >= subplotCount(*r)) continue;
            ScaleRecord& s = r->subplots[i].scale;
            double x0 = s.outerRect[0], x1 = s.outerRect[1], y0 = s.outerRect[2], y1 = s.outerRect[3];
            if (c == 0 || c == 1 || c == 3) {
                // Rounds the new left edge, not the mouse, to the grid. With sx = 8, x0 = 16, px =
                // 100 and x = 107, 23 / 8 rounds to 3, x becomes 108 and x0 moves to 24.
                x = std::floor((x + x0 - px) / sx + 0.5) * sx + px - x0;
                // When resizing, the left edge stops one step short of the right edge, so the
                // width cannot drop below sx.
                if (c != 0 && x0 + x - px > x1 - sx) x = x1 - x0 + px - sx;
                x0 += x - px;
                if (c == 0) x1 += x - px;
            }
            if (c == 2 || c == 4) {
                // For the right edge the width is rounded instead of the position: x0 = 16, x1 =
                // px = 56 and x = 61 give a width of 45, rounded to 48, so x1 becomes 64.
                x = std::floor((x1 - x0 + x - px) / sx + 0.5) * sx + x0 - x1 + px;
                if (x0 > x + x1 - px - sx) x = x0 - x1 + px + sx;
                x1 += x - px;
            }
            if (c == 0 || c == 1 || c == 2) {
                y = std::floor((y + y0 - py) / sy + 0.5) * sy + py - y0;
                // y0 may lie above or below y1, so the minimum height of one step is kept
                // separately for each direction and the rectangle does not flip over.
                if (c != 0) {
                    if (y1 >= y0 && y0 + y - py > y1 - sy) y = y1 - y0 + py - sy;
                    if (y1 < y0 && y0 + y - py < y1 + sy) y = y1 - y0 + py + sy;
                }
                y0 += y - py;
                if (c == 0) y1 += y - py;
            }
            if (c == 3 || c == 4) {
                // The height is signed here, so a reversed rectangle keeps its direction through
                // the rounding.
                y = std::floor((y1 - y0 + y - py) / sy + 0.5) * sy + y0 - y1 + py;
                if (y0 <= y1 && y0 > y + y1 - py - sy) y = y0 - y1 + py + sy;
                if (y0 > y1 && y0 < y + y1 - py + sy) y = y0 - y1 + py - sy;
                y1 += y - py;
            }
            setSubplotRect(s, x0, x1, y0, y1);
        }
        // The adjusted position is kept, not the raw one. Movement too small for a step leaves the
        // point where it was and adds up over later events until a step is reached.
        m->dragPointX = x;
        m->dragPointY = y;
        if (c == 0) {
            r->flags |= kInstRepaint;
            return 0;
        }
        return redrawInstance(memory, id);
    }
    const int64_t cols = r->gridCols > 0 ? r->gridCols : 1, rows = r->gridRows > 0 ? r->gridRows : 1;
    const int64_t pressed = m->dragSubplot;
    int64_t n = -1;
    for (int64_t k = (subplotCount(*r) < kMaxSubplots ? subplotCount(*r) : kMaxSubplots) - 1; k >= 0; --k) {
        if (inRect(r->subplots[k].scale.outerRect, x, y)) {
            n = k;
            break;
        }
    }
    // Outside all subplots the pressed cell is the target, which brings the group back to where it
    // started.
    if (n < 0) n = pressed;
    int64_t t = m->moveTargetCell;
    int64_t dr = 0, dc = 0;
    if (n != m->moveTargetCell) {
        // Cells are numbered row by row: with 3 columns, dragging from cell 1 to cell 5 gives dr =
        // 1 and dc = 1.
        dr = n / cols - pressed / cols;
        dc = n % cols - pressed % cols;
        // Cuts the offset until every selected cell stays inside the grid. If cells 1 and 2 of 3
        // columns are selected, dc = 1 would push cell 2 out, so dc becomes 0 and the group moves
        // only down.
        for (int64_t k = 0; k < rows * cols && k < kMaxSubplots; ++k) {
            if (!(m->dragSelection & bitOf(k))) continue;
            const int64_t j = k % cols, i = k / cols;
            if (j + dc < 0) dc = -j;
            if (j + dc >= cols) dc = cols - 1 - j;
            if (i + dr < 0) dr = -i;
            if (i + dr >= rows) dr = rows - 1 - i;
        }
        t = pressed + dc + cols * dr;
    }
    if (t != m->moveTargetCell) {
        int64_t moved = 0;
        for (int64_t k = 0; k < rows * cols && k < kMaxSubplots; ++k)
            if (m->dragSelection & bitOf(k)) moved |= bitOf(k + dc + cols * dr);
        r->selection = moved;
        // Mask and offset both count from the press. The drag does not store _pl before the
        // release, so each new target is worked out from the original layout and not from the
        // previous step.
        applyDragLayoutVariables(memory, id, m->dragSelection, dc, dr, shift);
        m = *memory;
        r = findInstance(m, id);
        if (r == nullptr) return kOvNonexistentInstance;
        layoutSubplots(*r);
        redrawInstanceInteractive(memory, id);
        m = *memory;
        r = findInstance(m, id);
        if (r == nullptr) return kOvNonexistentInstance;
        if (m->moveTargetCell >= 0) {
            // The anchor moves along with the subplot from its old cell to the new one, so the
            // ghost offset stays relative to where the subplot is now drawn.
            m->dragAnchorX += r->subplots[t].scale.outerRect[0] - r->subplots[m->moveTargetCell].scale.outerRect[0];
            m->dragAnchorY += r->subplots[t].scale.outerRect[2] - r->subplots[m->moveTargetCell].scale.outerRect[2];
        }
        m->moveTargetCell = t;
        m->moveGhostVisible = 0;
        r->flags |= kInstVariablesChanged;
        return 0;
    }
    m->dragPointX = x;
    m->dragPointY = y;
    if (x != m->dragAnchorX || y != m->dragAnchorY) {
        m->moveGhostVisible = 1;
        m->moveGhostDX = x - m->dragAnchorX;
        m->moveGhostDY = y - m->dragAnchorY;
    }
    r->flags |= kInstRepaint;
    return 0;
}

int selectModeRelease(OVMemory** memory, int64_t id) {
    OVMemory* m = *memory;
    m->moveGhostVisible = 0;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    // A grid press that never applied a target cell changed no layout, so the undo level pushed by
    // selectModePress is taken back and a plain click leaves no undo step.
    if (r->freeLayout || m->moveTargetCell >= 0)
        storeLayoutVariables(memory, id);
    else
        popUndoLevel(undoBufferOf(m), id);
    r = findInstance(*memory, id);
    if (r != nullptr) r->flags |= kInstRepaint;
    return 0;
}

void applyDragLayoutVariables(OVMemory** memory, int64_t id, int64_t mask, int64_t dc, int64_t dr,
                              bool shift) {
    OVInstance* r = findInstance(*memory, id);
    if (r == nullptr || r->freeLayout) return;
    const int64_t rows = r->gridRows, cols = r->gridCols, n = rows * cols;
    // This bound also protects the source array below, which has kMaxSubplots entries.
    if (n <= 0 || n > kMaxSubplots) return;
    // _pl must describe this grid exactly: rows, columns, then 6 numbers a
    // subplot, or 10 when scale overviews are shown.
    int64_t vr = 0, vc = 0;
    std::vector<double> pl;
    if (!copyMatrix(memory, id, 0, kVarPl, &vr, &vc, &pl)) return;
    const int64_t words = vr * vc;
    if (words < 2 || pl[0] != double(rows) || pl[1] != double(cols)) return;
    int64_t F = 0;
    if (words == 2 + n * 6)
        F = 6;
    else if (words == 2 + n * 10)
        F = 10;
    else
        return;
    std::vector<double> d3, sync;
    int64_t r3 = 0, c3 = 0, rs = 0, cs = 0;
    // Unusable 3D or sync data only sets its row count to 0, and the layout is still applied
    // without it.
    if (!copyMatrix(memory, id, 0, kVar3d, &r3, &c3, &d3) || c3 != 17) r3 = 0;
    if (!copyMatrix(memory, id, 0, kVarSsync, &rs, &cs, &sync) || cs != 2) rs = 0;

    auto masked = [&](int64_t a, int64_t b) {
        return a >= 0 && a < rows && b >= 0 && b < cols && (mask & bitOf(a * cols + b)) != 0;
    };
    // The source cell of every destination cell.
    int64_t source[kMaxSubplots];
    int64_t scan = 0;
    for (int64_t a = 0; a < rows; ++a) {
        for (int64_t b = 0; b < cols; ++b) {
            const int64_t k = a * cols + b;
            source[k] = k;
            // A destination takes the selected subplot moved onto it. Without Shift, a vacated
            // cell takes the next subplot that was pushed out: in one row of three, moving cell 0
            // right gives sources 1, 0, 2. With Shift the vacated cell keeps its own subplot,
            // giving 0, 0, 2, a copy.
            if (masked(a - dr, b - dc)) {
                source[k] = (a - dr) * cols + (b - dc);
            } else if (!shift && masked(a, b)) {
                for (; scan < n; ++scan) {
                    const int64_t qa = scan / cols, qb = scan % cols;
                    if (!masked(qa, qb) && masked(qa - dr, qb - dc)) {
                        source[k] = scan++;
                        break;
                    }
                }
            }
        }
    }

    for (int64_t k = 0; k < n; ++k) {
        const double* e = pl.data() + 2 + source[k] * F;
        setSubplotFigure(memory, id, k / cols, k % cols, toInt(e[0], kFigureUndefined), false);
        r = findInstance(*memory, id);
        if (r == nullptr) return;
        ScaleRecord& s = r->subplots[k].scale;
        applyPlEntry(s, e, F == 10);
        // Column 0 of a 3D row holds the zero-based subplot number; the first matching row is
        // used.
        for (int64_t row = 0; row < r3; ++row) {
            const double* c = d3.data() + row * 17;
            if (c[0] != double(source[k])) continue;
            apply3DRow(s, c);
            break;
        }
        int64_t group = 0, mode = 1;
        if (source[k] < rs) {
            const double code = sync[size_t(2 * source[k])];
            mode = code == 1 ? 2 : code == 2 ? 4 : code == 3 ? 8 : 1;
            group = toInt(sync[size_t(2 * source[k] + 1)], 0);
        }
        setSubplotScaleSync(memory, id, k, group, mode);
    }

    // _ppl one level below the current one: the parameters at the press.
    if (pushVariable(memory, id, 1, kVarPpl) == 0) {
        zem::EngineContext* ctx = engineOf(*memory);
        int64_t count = 0;
        if (zem::isListOrCell(ctx, 0) && zem::getListItems(ctx, 0, &count, nullptr) == 0) {
            for (int64_t k = 0; k < n; ++k) {
                if (source[k] >= count) continue;
                if (zem::getListItem(ctx, 0, source[k] + 1) != 0) break;
                if (storeSubplotParam(memory, id, k) != 0) break;
                ctx = engineOf(*memory);
            }
        }
        zem::popValue(engineOf(*memory));
    }
}

int handleSelectClick(OVMemory** memory, int64_t id, double x, double y) {
    // Mode 5 is set just for a press and release at one point and then put back, also when the
    // press fails; the release runs only after a successful press.
    if ((*memory)->actionMode != 1) sendMouseOut(memory, id, true);
    const int64_t previous = (*memory)->actionMode;
    (*memory)->actionMode = 5;
    int rc = handleMouseDown(memory, id, x, y, false);
    if (rc == 0) rc = handleMouseUp(memory, id, false);
    (*memory)->actionMode = previous;
    return rc;
}

}  // namespace orv
