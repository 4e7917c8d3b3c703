// The variables of an instance on the engine stack: the standard variables
// computed from the hit record, instance variables read from and written to
// the undo set, the instance texts and the subplot parameters.

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/errors.h"
#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/hit_test.h"
#include "ov/ov_errors.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

int pushRow(zem::EngineContext* ctx, const double* values, int64_t n) {
    double* re = nullptr;
    const int rc = zem::pushNewMatrix(ctx, 1, n, &re, nullptr);
    if (rc != 0) return rc;
    for (int64_t k = 0; k < n; ++k) re[k] = values[k];
    return 0;
}

// (x1 + i y1) / (x + i y) by scaling with the larger part of the divisor.
void complexQuotient(double x1, double y1, double x, double y, double* re, double* im) {
    // Dividing by the larger part keeps the ratio r at most 1 in size and avoids squaring the
    // divisor, which could overflow. For (1 + 2i) / (3 + 4i), r = 0.75 and d = 6.25, giving 0.44 +
    // 0.08i. For a zero divisor, a real numerator gives x1 / 0, an infinity or NaN, and any other
    // gives NaN in both parts.
    if (std::fabs(x) > std::fabs(y)) {
        const double r = y / x;
        const double d = y * r + x;
        *re = (x1 + y1 * r) / d;
        *im = (y1 - x1 * r) / d;
    } else if (y != 0) {
        const double r = x / y;
        const double d = x * r + y;
        *re = (x1 * r + y1) / d;
        *im = (y1 * r - x1) / d;
    } else if (y1 == 0) {
        *re = x1 / x;
        *im = 0;
    } else {
        *re = std::numeric_limits<double>::quiet_NaN();
        *im = *re;
    }
}

// The bits decide the length of the row: x alone, x and y, or all three. A z without a y is left
// out, since the row has no way to mark a gap.
int pushPoint(zem::EngineContext* ctx, const HitRecord& h, double x, double y, double z,
              int64_t yBit, int64_t zBit) {
    const double values[3] = {x, y, z};
    int64_t n = 1;
    if ((h.flags & yBit) != 0) n = (h.flags & zBit) != 0 ? 3 : 2;
    return pushRow(ctx, values, n);
}

// The fields of _v: every variable of the set with history and an id above
// 108 that has a value at the current level, named as in the name slots.
int pushVariableStructure(OVMemory** memory, int64_t id, int64_t back) {
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    int64_t count = 0;
    int rc = undoVariableCount(undoBufferOf(m), id, &count);
    if (rc != 0) return rc;
    rc = zem::pushEmptyStruct(ctx);
    if (rc != 0) return rc;
    for (int64_t n = 0; n < count; ++n) {
        int64_t variable = 0;
        // The buffer address is fetched anew on each turn, because the pushes of the previous turn
        // may have moved the memory.
        const int64_t* buffer = undoBufferOf(m);
        // Failing to get the next variable ends the loop without an error, and the structure keeps
        // the fields gathered so far.
        if (getUndoVariable(buffer, id, n, true, &variable) != 0) break;
        if (variable <= kVarOvdPath || !undoCellHasValue(buffer, id, 0, variable)) continue;
        const char* name = nullptr;
        int64_t length = 0;
        if (!nameOfVariable(nameArea(m), variable, &name, &length)) rc = kOvVarNotFound;
        int64_t nameId = 0;
        if (rc == 0) rc = zem::internName(ctx, name, length, 32, &nameId);
        if (rc == 0) rc = pushVariable(memory, id, back, variable);
        if (rc == 0) rc = zem::appendNamedElement(ctx, nameId);
        if (rc != 0) {
            zem::popValue(ctx);
            return rc;
        }
    }
    return 0;
}

}  // namespace

// Leaves one value on the stack on success. Quantities the hit record does not hold come out as an
// empty matrix instead of an error, so a handler can ask for any of them whatever the event.
int pushStandardVariable(OVMemory** memory, int64_t id, int64_t standardId, bool previousLevel) {
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    const HitRecord& h = m->hitRecord;
    const int64_t back = previousLevel ? 1 : 0;
    auto has = [&](int64_t bits) { return hitHas(&h, bits); };
    // The value is computed by the caller before the bits are tested. A ratio or angle of unset
    // fields may thus be meaningless, but it is then dropped in favour of the empty matrix.
    auto real = [&](int64_t bits, double value) {
        return has(bits) ? zem::pushRealScalar(ctx, value) : zem::pushEmptyMatrix(ctx);
    };
    auto complex = [&](int64_t bits, double re, double im) {
        return has(bits) ? zem::pushComplexScalar(ctx, re, im) : zem::pushEmptyMatrix(ctx);
    };
    switch (standardId) {
        case kVarZ: return complex(kHitX | kHitY, h.x, h.y);
        case kVarZ0: return complex(kHitX0 | kHitY0, h.x0, h.y0);
        case kVarZ1: return complex(kHitX1 | kHitY1, h.x1, h.y1);
        case kVarX: return real(kHitX, h.x);
        case kVarX0: return real(kHitX0, h.x0);
        case kVarX1: return real(kHitX1, h.x1);
        case kVarY: return real(kHitY, h.y);
        case kVarY0: return real(kHitY0, h.y0);
        case kVarY1: return real(kHitY1, h.y1);
        case kVarTheta: return real(kHitX | kHitY, std::atan2(h.y, h.x));
        case kVarTheta0: return real(kHitX0 | kHitY0, std::atan2(h.y0, h.x0));
        case kVarTheta1: return real(kHitX1 | kHitY1, std::atan2(h.y1, h.x1));
        case kVarRho: return real(kHitX | kHitY, std::sqrt(h.x * h.x + h.y * h.y));
        case kVarRho0: return real(kHitX0 | kHitY0, std::sqrt(h.x0 * h.x0 + h.y0 * h.y0));
        case kVarRho1: return real(kHitX1 | kHitY1, std::sqrt(h.x1 * h.x1 + h.y1 * h.y1));
        case kVarP0:
            if (!has(kHitX0)) return zem::pushEmptyMatrix(ctx);
            return pushPoint(ctx, h, h.x0, h.y0, h.z0, kHitY0, kHitZ0);
        case kVarP1:
            if (!has(kHitX1)) return zem::pushEmptyMatrix(ctx);
            return pushPoint(ctx, h, h.x1, h.y1, h.z1, kHitY1, kHitZ1);
        // The scale factor from the first point to the current one: x = 4 and x1 = 6 give 1.5. A
        // zero x gives an infinity or NaN under floating-point rules, not an error.
        case kVarKx: return real(kHitX | kHitX1, h.x1 / h.x);
        case kVarKy: return real(kHitY | kHitY1, h.y1 / h.y);
        // The same factor taken in the complex plane, z1 / z, so that its modulus is the zoom and
        // its argument the rotation.
        case kVarKz: {
            if (!has(kHitX | kHitY | kHitX1 | kHitY1)) return zem::pushEmptyMatrix(ctx);
            double re = 0, im = 0;
            complexQuotient(h.x1, h.y1, h.x, h.y, &re, &im);
            return zem::pushComplexScalar(ctx, re, im);
        }
        case kVarDx:
            // Wheel events carry their steps in extraX and extraY, which take precedence over the
            // difference of the two points here and in the next two cases.
            if (has(kHitWheelSteps)) return zem::pushRealScalar(ctx, h.extraX);
            return real(kHitX | kHitX1, h.x1 - h.x);
        case kVarDy:
            if (has(kHitWheelSteps)) return zem::pushRealScalar(ctx, h.extraY);
            return real(kHitY | kHitY1, h.y1 - h.y);
        case kVarDz:
            if (has(kHitWheelSteps)) return zem::pushComplexScalar(ctx, h.extraX, h.extraY);
            return complex(kHitX | kHitY | kHitX1 | kHitY1, h.x1 - h.x, h.y1 - h.y);
        case kVarQ:
            if (!has(kHitQ)) return zem::pushEmptyMatrix(ctx);
            // Two numbers in q are given as a 1 by 2 row, not as a complex scalar.
            if (has(kHitQComplex)) {
                const double pair[2] = {h.q, h.q2};
                return pushRow(ctx, pair, 2);
            }
            return zem::pushRealScalar(ctx, h.q);
        case kVarV: return pushVariableStructure(memory, id, back);
        case kVarText:
            if (has(kHitCommittedText)) {
                const char* text = nullptr;
                int64_t length = 0;
                // The record holds a position in the element list, not an address, so the text is
                // looked up at the moment it is pushed. If that fails, the result is null, as for
                // an event without text.
                if (resolveCommittedText(m, id, h, &text, &length))
                    return zem::pushUtf8String(ctx, length, text);
            }
            return zem::pushNull(ctx);
        // Unlike most of the others this has a value for every event: a missing Shift bit means
        // false, not empty.
        case kVarM: return zem::pushLogicalScalar(ctx, has(kHitShift) ? 1 : 0);
        case kVarId: return real(kHitElementId, double(h.elementId));
        case kVarNb: return real(kHitElementIndex, double(h.elementIndex));
        case kVarIx: return real(kHitPointNumber, double(h.pointNumber));
        case kVarParam: return pushSubplotParam(memory, id, h.subplotIndex, previousLevel);
        default: return zem::pushEmptyMatrix(ctx);
    }
}

int pushVariable(OVMemory** memory, int64_t id, int64_t back, int64_t variable) {
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    // Identifiers beyond the limit are not variables but small integers in disguise:
    // kVariableIdLimit + 5 pushes 5 and -kVariableIdLimit - 2 pushes -2. They are answered before
    // the undo set is consulted.
    if (variable < -kVariableIdLimit) return zem::pushRealScalar(ctx, double(variable + kVariableIdLimit));
    if (variable > kVariableIdLimit - 1) return zem::pushRealScalar(ctx, double(variable - kVariableIdLimit));
    int64_t words = 0;
    int64_t* data = nullptr;
    const int rc = readUndoCell(undoBufferOf(m), id, back, variable, &words, &data);
    if (rc != 0) {
        const char* name = nullptr;
        int64_t length = 0;
        // On failure the name of the variable goes into errorLocation, cut to fit and with its
        // final NUL, so that the error can tell which variable was meant.
        if (nameOfVariable(nameArea(m), variable, &name, &length)) {
            const int64_t n = length < zem::kErrorLocationSize - 1 ? length : zem::kErrorLocationSize - 1;
            std::memcpy(ctx->errorLocation, name, size_t(n));
            ctx->errorLocation[n] = '\0';
        }
        return rc;
    }
    // A cell that reads without error but has no data counts as empty, so callers cannot tell it
    // from a stored empty matrix by the return code.
    if (data == nullptr) return zem::pushEmptyMatrix(ctx);
    return zem::pushValueRecord(ctx, data);
}

// Copies the value at the given stack depth into the undo set and leaves it on the stack, so
// removing it is up to the caller. The size is asked first because the cell must be made large
// enough before the record is copied.
int writeVariable(OVMemory** memory, int64_t id, int64_t back, int64_t variable, int64_t depth) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    zem::EngineContext* ctx = engineOf(m);
    int64_t words = 0;
    int rc = zem::getValueRecordSize(ctx, depth, &words);
    if (rc != 0) return rc;
    int64_t* data = nullptr;
    rc = writeUndoCell(undoBufferOf(m), id, back, variable, words, &data);
    if (rc != 0) return rc;
    if (data != nullptr) rc = zem::copyValueRecord(ctx, depth, data);
    // Set even if the copy failed, because the cell itself has been written by then.
    r->flags |= kInstStateChanged;
    return rc;
}

namespace {

// An unknown selector gives -1, which both text functions turn into kErrIllegal before touching
// the instance.
int64_t textVariable(char selector) {
    switch (selector) {
        case 't': return kVarTitle;
        case 'v': return kVarVersion;
        case 'h': return kVarHelp;
        case 's': return kVarOvPath;
        case 'd': return kVarOvdPath;
        default: return -1;
    }
}

}  // namespace

// Without a text in the variable, the declaration of the OV file gives it
// (title, version, help, path); a missing declaration gives an empty text.
int getInstanceText(OVMemory** memory, int64_t id, char selector, bool required) {
    OVMemory* m = *memory;
    const int64_t variable = textVariable(selector);
    if (variable < 0) return zem::kErrIllegal;
    if (findInstance(m, id) == nullptr) return kOvNonexistentInstance;
    zem::EngineContext* ctx = engineOf(m);
    if (undoCellHasValue(undoBufferOf(m), id, 0, variable)) {
        const int rc = pushVariable(memory, id, 0, variable);
        if (rc != 0) return rc;
        // A value that is not a string is removed and the declaration is used instead, even when
        // the text is required; required only rejects a variable without any value.
        if (zem::isChar(ctx, 0)) return 0;
        zem::popValue(ctx);
    } else if (required) {
        return kOvUndefElement;
    }
    // No declaration stands behind selector 'd', so without a string in the variable it is an
    // error.
    if (selector == 'd') return kOvUndefElement;
    const int64_t kind = selector == 't' ? kDeclTitle : selector == 'v' ? kDeclVersion
                         : selector == 'h' ? kDeclHelp : kDeclPath;
    int64_t payload = 0, length = 0;
    if (findInstanceDeclaration(m, id, kind, &payload, &length) == 0 && length > 0) {
        return zem::pushUtf8String(ctx, length, reinterpret_cast<const char*>(declWords(m) + payload));
    }
    return zem::pushCString(ctx, 0, "");
}

int setInstanceText(OVMemory** memory, int64_t id, const char* text, int64_t length,
                    char selector) {
    OVMemory* m = *memory;
    const int64_t variable = textVariable(selector);
    if (variable < 0) return zem::kErrIllegal;
    if (findInstance(m, id) == nullptr) return kOvNonexistentInstance;
    zem::EngineContext* ctx = engineOf(m);
    // A null text stores an empty matrix and not an empty string. Since that is not a char value,
    // getInstanceText passes over it, whereas an empty string would be returned as the text.
    int rc = text == nullptr ? zem::pushEmptyMatrix(ctx) : zem::pushUtf8String(ctx, length, text);
    if (rc != 0) return rc;
    rc = writeVariable(memory, id, -1, variable, 0);
    // The pushed value is removed whether or not the write succeeded, through an engine pointer
    // fetched again after the write.
    zem::popValue(engineOf(*memory));
    return rc;
}

// Pushes the element of _ppl for a zero-based subplot. A missing variable, a value that is no list
// or a list too short all give an empty matrix.
int pushSubplotParam(OVMemory** memory, int64_t id, int64_t subplot, bool previousLevel) {
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    const int64_t back = previousLevel ? 1 : 0;
    if (subplot < 0 || !undoCellHasValue(undoBufferOf(m), id, back, kVarPpl)) {
        return zem::pushEmptyMatrix(ctx);
    }
    int rc = pushVariable(memory, id, back, kVarPpl);
    if (rc != 0) return rc;
    int64_t count = 0;
    if (zem::isListOrCell(ctx, 0) && zem::getListItems(ctx, 0, &count, nullptr) == 0 &&
        subplot < count) {
        rc = zem::getListItem(ctx, 0, subplot + 1);
        if (rc == 0) {
            // Removes the list from below the element just fetched, so that exactly one value
            // remains.
            zem::dropValues(ctx, 1, 1);
            return 0;
        }
    }
    // Here the list is still on top and has to go before the error is returned or the empty matrix
    // pushed.
    zem::popValue(ctx);
    return rc != 0 ? rc : zem::pushEmptyMatrix(ctx);
}

// Replaces one element of _ppl with the value on top of the stack by building a whole new list,
// and takes the value off the stack on success. A negative subplot just discards it.
int storeSubplotParam(OVMemory** memory, int64_t id, int64_t subplot) {
    OVMemory* m = *memory;
    zem::EngineContext* ctx = engineOf(m);
    if (subplot < 0) {
        zem::popValue(ctx);
        return 0;
    }
    if (findInstance(m, id) == nullptr) return kOvNonexistentInstance;
    // Stack: value, then the present list (or an empty one).
    int rc = 0;
    if (undoCellHasValue(undoBufferOf(m), id, 0, kVarPpl)) {
        rc = pushVariable(memory, id, 0, kVarPpl);
        if (rc != 0) return rc;
        // Anything but a list is treated as no parameters at all and replaced by an empty list.
        if (!zem::isListOrCell(ctx, 0)) {
            zem::popValue(ctx);
            rc = zem::packList(ctx, 0, 0, nullptr, 0);
        }
    } else {
        rc = zem::packList(ctx, 0, 0, nullptr, 0);
    }
    if (rc != 0) return rc;
    int64_t count = 0;
    rc = zem::getListItems(ctx, 0, &count, nullptr);
    // The list grows when needed: with 2 elements and subplot 4 the total is 5, elements 1 and 2
    // are kept, 3 and 4 become empty matrices and 5 is the value.
    const int64_t total = count > subplot + 1 ? count : subplot + 1;
    // Elements 1..total pushed above the list; element subplot + 1 is the value.
    int64_t pushed = 0;
    for (int64_t k = 1; rc == 0 && k <= total; ++k) {
        if (k == subplot + 1) {
            // Each pushed element buries the two originals deeper: the old list lies at depth
            // pushed and the value just below it, at pushed + 1.
            rc = zem::duplicateValues(ctx, pushed + 1, 1);
        } else if (k <= count) {
            rc = zem::getListItem(ctx, pushed, k);
        } else {
            rc = zem::pushEmptyMatrix(ctx);
        }
        if (rc == 0) ++pushed;
    }
    if (rc == 0) rc = zem::packList(ctx, pushed, 0, nullptr, 0);
    if (rc != 0) {
        zem::dropValues(ctx, 0, pushed + 1);
        return rc;
    }
    // Stack: value, old list, new list.
    rc = writeVariable(memory, id, -1, kVarPpl, 0);
    // Value, old list and new list go together, also when the write failed, which is why rc is
    // returned only afterwards.
    zem::dropValues(engineOf(*memory), 0, 3);
    return rc;
}

}  // namespace orv
