// Text-field controls: editing keys on the focused field's text, kept in
// place in the instance's element list, and the commit that hands the text
// to the mousedrag handler.

#include "ov/text_fields.h"

#include <cstring>

#include "builtins/io/numfmt.h"
#include "engine/errors.h"
#include "figures/element_kinds.h"
#include "figures/hit_record.h"
#include "figures/plot_memory.h"
#include "ov/dispatch.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/lifecycle.h"
#include "ov/ov_errors.h"
#include "ov/undo_area.h"

namespace orv {

namespace {

constexpr int64_t kLabelWord = 10;  // payload word where the label starts

// The focused field as it lies in the element list. Addresses are good
// until the next call that may change plot memory or grow the block.
struct Field {
    double* list = nullptr;
    int64_t position = 0;  // word position of the element's header
    int64_t kind = 0;
    int64_t id = 0, index = 0;
    int64_t base = 0;
    char* text = nullptr;     // NUL-terminated
    int64_t length = 0;       // bytes of the text
    int64_t room = 0;         // the most bytes the text may have
    int64_t textOffset = 0;   // byte position of the text in the list
};

// Finds the element at the word position and reads it as a field. 0; 12
// when it is no field or its words cannot hold what they claim; -1 when
// the instance has no element list.
int readField(OVMemory* m, int64_t id, int64_t position, Field* f) {
    double* data = nullptr;
    int64_t words = 0;
    if (!findElementList(m, id, &data, &words)) return -1;
    if (position < 0 || position > words - 4) return zem::kErrIllegal;
    const double* h = data + position;
    const double count = h[3];
    if (!(count >= 0) || count > double(words - position - 4)) return zem::kErrIllegal;
    const int64_t n = int64_t(count);
    const int64_t kind = int64_t(h[0]);
    if ((kind != kPlotKindNumberField && kind != kPlotKindTextField) || n < kLabelWord + 1) {
        return zem::kErrIllegal;
    }
    const double* payload = h + 4;
    f->list = data;
    f->position = position;
    f->kind = kind;
    f->id = int64_t(h[1]);
    f->index = int64_t(h[2]);
    f->base = payload[7] == 8 ? 8 : payload[7] == 16 ? 16 : 10;
    char* bytes = reinterpret_cast<char*>(data + position + 4 + kLabelWord);
    const int64_t available = (n - kLabelWord) * 8;
    const void* labelEnd = std::memchr(bytes, 0, size_t(available));
    if (labelEnd == nullptr) return zem::kErrIllegal;
    const int64_t label = static_cast<const char*>(labelEnd) - bytes;
    // Room after the label's NUL, keeping one byte for the text's NUL.
    int64_t room = available - label - 2;
    if (room < 0) return zem::kErrIllegal;
    const double capacity = payload[8];
    if (capacity >= 0 && capacity < double(room)) room = int64_t(capacity);
    f->text = bytes + label + 1;
    const void* textEnd = std::memchr(f->text, 0, size_t(available - label - 1));
    f->length = textEnd != nullptr ? static_cast<const char*>(textEnd) - f->text
                                   : available - label - 1;
    // A text longer than the field may hold (or without its NUL) is cut.
    if (f->length > room) {
        f->length = room;
        f->text[room] = '\0';
    }
    f->room = room;
    f->textOffset = (position + 4 + kLabelWord) * 8 + label + 1;
    return 0;
}

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Start of the UTF-8 character before byte c.
int64_t previousCharacter(const char* text, int64_t c) {
    int64_t p = c - 1;
    if (static_cast<unsigned char>(text[p]) & 0x80) {
        while (p > 0 && (static_cast<unsigned char>(text[p]) & 0x40) == 0) --p;
    }
    return p;
}

void deleteBytes(Field& f, int64_t from, int64_t to) {
    std::memmove(f.text + from, f.text + to, size_t(f.length - to + 1));
    f.length -= to - from;
}

// UTF-8 of a key code; 0 for a code that is no character.
int encodeUtf8(int64_t code, char out[4]) {
    if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    if (code < 0x80) {
        out[0] = char(code);
        return 1;
    }
    if (code < 0x800) {
        out[0] = char(0xC0 | (code >> 6));
        out[1] = char(0x80 | (code & 0x3F));
        return 2;
    }
    if (code < 0x10000) {
        out[0] = char(0xE0 | (code >> 12));
        out[1] = char(0x80 | ((code >> 6) & 0x3F));
        out[2] = char(0x80 | (code & 0x3F));
        return 3;
    }
    out[0] = char(0xF0 | (code >> 18));
    out[1] = char(0x80 | ((code >> 12) & 0x3F));
    out[2] = char(0x80 | ((code >> 6) & 0x3F));
    out[3] = char(0x80 | (code & 0x3F));
    return 4;
}

bool acceptedByNumberField(int64_t base, int64_t code) {
    if (code >= '0' && code <= '7') return true;
    if (base == 8) return false;
    if (code >= '8' && code <= '9') return true;
    if (base == 16) return (code >= 'a' && code <= 'f') || (code >= 'A' && code <= 'F');
    return code == '-' || code == '.' || code == 'e' || code == 'E';
}

void dropFocus(OVInstance* r) {
    r->textSelectionEnd = -1;
    r->textCaret = -1;
    r->focusElement = -1;
    r->focusSubplot = -1;
    if (r->idleState == 1) r->idleState = 2;
}

// After Enter with a successful commit, and after Escape.
int redrawAfterEdit(OVMemory** memory, int64_t id) {
    const int rc = redrawInstance(memory, id);
    runWatchHandlers(memory, id);
    if (OVInstance* r = findInstance(*memory, id)) r->flags |= kInstVariablesChanged;
    return rc;
}

// The next field after the element at `from` in the subplot's part of the
// list, then from the start of that part; -1 when none.
int64_t nextField(OVMemory* m, int64_t id, int64_t subplot, int64_t from) {
    double* data = nullptr;
    int64_t words = 0;
    if (!findElementList(m, id, &data, &words)) return -1;
    auto scan = [&](int64_t p, bool skipFirst) -> int64_t {
        bool first = true;
        while (p >= 0 && p <= words - 4) {
            const double count = data[p + 3];
            if (!(count >= 0) || count > double(words - p - 4)) return -1;
            const int64_t kind = int64_t(data[p]);
            if (!first || !skipFirst) {
                if (kind == kPlotKindSubplotStart && !first) return -1;
                if (kind == kPlotKindNumberField || kind == kPlotKindTextField) return p;
            }
            first = false;
            p += 4 + int64_t(count);
        }
        return -1;
    };
    int64_t found = scan(from, true);
    if (found >= 0) return found;
    int64_t start = 0;
    if (!findSubplotStart(m, id, subplot, &start)) return -1;
    return scan(start, false);
}

}  // namespace

bool textFieldValue(const char* text, int64_t length, int64_t base, double* value) {
    double v = 0;
    if (base == 8) {
        for (int64_t i = 0; i < length; ++i) v = v * 8 + double(text[i] - '0');
    } else if (base == 16) {
        for (int64_t i = 0; i < length; ++i) {
            const char b = text[i];
            int d = b - 55;
            if (b >= '0' && b <= '9') d = b - '0';
            if (b >= 'a' && b <= 'f') d = b - 87;
            v = v * 16 + double(d);
        }
    } else if (!zem::parseDecimalNumber(text, length, &v)) {
        return false;
    }
    *value = v;
    return true;
}

int commitTextField(OVMemory** memory, int64_t id, bool requestRedraw) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    double* data = nullptr;
    int64_t words = 0;
    if (!findElementList(m, id, &data, &words)) return 0;
    m->dragSubplot = -1;
    const int64_t subplot = r->focusSubplot;
    if (subplot < 0 || subplot >= kMaxSubplots) return 0;
    const int64_t handler = r->subplots[subplot].handlers[kHandlerMouseDrag];
    if (handler < 0) return 0;
    Field f;
    if (readField(m, id, r->focusElement, &f) != 0) return 0;
    double value = 0;
    if (f.kind == kPlotKindNumberField && !textFieldValue(f.text, f.length, f.base, &value)) {
        return 0;
    }
    HitRecord& h = m->hitRecord;
    h.flags = kHitElementId | kHitElementIndex | kHitCommittedText;
    if (f.kind == kPlotKindNumberField) {
        h.flags |= kHitX1;
        h.x1 = value;
    }
    h.elementId = f.id;
    h.elementIndex = f.index;
    // A position, not an address: the handler may grow and move the block.
    h.committedText = f.textOffset;
    pushUndoLevel(undoBufferOf(m), id);
    HandlerCall call;
    call.event = 32;
    call.drag = true;
    call.subplot = subplot;
    call.name = "mousedrag";
    const int rc = runHandlerPayload(memory, id, handler, call);
    if (rc != 0) {
        popUndoLevel(undoBufferOf(*memory), id);
    } else if (requestRedraw) {
        if (OVInstance* after = findInstance(*memory, id)) after->flags |= kInstRedrawRequested;
    }
    return rc;
}

int editTextFieldKey(OVMemory** memory, int64_t id, int64_t key) {
    OVMemory* m = *memory;
    OVInstance* r = findInstance(m, id);
    if (r == nullptr) return kOvNonexistentInstance;
    if (r->focusSubplot < 0) return 0;
    Field f;
    if (int rc = readField(m, id, r->focusElement, &f)) return rc < 0 ? 0 : rc;
    int64_t c = r->textCaret < 0 ? 0 : r->textCaret > f.length ? f.length : r->textCaret;
    const int64_t s = r->textSelectionEnd < f.length ? r->textSelectionEnd : f.length;
    const bool selected = c < s;
    switch (key) {
        case kKeyBackspace:
            if (selected) {
                deleteBytes(f, c, s);
            } else if (c > 0) {
                const int64_t p = previousCharacter(f.text, c);
                deleteBytes(f, p, c);
                c = p;
            }
            break;
        case kKeyTab: {
            if (int rc = commitTextField(memory, id, false)) return rc;
            m = *memory;
            r = findInstance(m, id);
            if (r == nullptr) return kOvNonexistentInstance;
            const int64_t next = nextField(m, id, r->focusSubplot, r->focusElement);
            if (next < 0) return zem::kErrIllegal;
            r->focusElement = next;
            r->textCaret = 0;
            r->textSelectionEnd = 32000;
            r->flags |= kInstRepaint;
            return 0;
        }
        case kKeyLineFeed:
        case kKeyReturn: {
            const int rc = commitTextField(memory, id, true);
            r = findInstance(*memory, id);
            if (r == nullptr) return rc != 0 ? rc : kOvNonexistentInstance;
            dropFocus(r);
            if (r->flags & kInstRedrawRequested) return redrawAfterEdit(memory, id);
            return rc;
        }
        case kKeyEscape:
            dropFocus(r);
            return redrawAfterEdit(memory, id);
        case kKeyLeft:
            if (!selected && c > 0) c = previousCharacter(f.text, c);
            break;
        case kKeyRight:
            if (selected) {
                c = s;
            } else if (c < f.length) {
                ++c;
                while (c < f.length && isContinuation(f.text[c])) ++c;
            }
            break;
        default: {
            char bytes[4];
            const int n = encodeUtf8(key, bytes);
            // A refused character changes nothing, the selection included.
            if (n == 0) return 0;
            if (f.kind == kPlotKindNumberField && !acceptedByNumberField(f.base, key)) return 0;
            if (selected) deleteBytes(f, c, s);
            if (f.length + n <= f.room) {
                std::memmove(f.text + c + n, f.text + c, size_t(f.length - c + 1));
                std::memcpy(f.text + c, bytes, size_t(n));
                f.length += n;
                c += n;
            }
            break;
        }
    }
    r->flags |= kInstRepaint;
    r->textCaret = c;
    r->textSelectionEnd = c;
    return 0;
}

}  // namespace orv
