#pragma once
// Text-field controls: number fields (element kind 75) and text fields
// (kind 76) of a figure. A click gives a field the keyboard focus (hit
// testing sets the instance's focusSubplot, focusElement, caret and
// selection); the keys of the figure window then edit its text in place in
// the element list, and Enter, Tab or a press in the figure commit it: the
// field's subplot's mousedrag handler runs, inside an undo level, with the
// field's id, index and text (and a number field's value as x1) in the hit
// record. Escape drops the edit.
//
// Payload words of a field element (after its four header words): 7 the
// number base (8 octal, 16 hexadecimal, else decimal; 0 in a text field),
// 8 the capacity in bytes, from 10 on the NUL-terminated label followed by
// the NUL-terminated text.

#include <cstdint>

#include "ov/ov_memory.h"

namespace orv {

// Key codes with an editing meaning; every other code is a character.
constexpr int64_t kKeyBackspace = 8;
constexpr int64_t kKeyTab = 9;
constexpr int64_t kKeyLineFeed = 10;
constexpr int64_t kKeyReturn = 13;
constexpr int64_t kKeyEscape = 27;
constexpr int64_t kKeyLeft = 0xF702;
constexpr int64_t kKeyRight = 0xF703;

// One key for the focused field. 0 (also without focus or element list);
// 10043 for no instance; 12 when the focused element is no text field or
// Tab finds none; the error of the commit or of the redraw after Enter and
// Escape.
int editTextFieldKey(OVMemory** memory, int64_t id, int64_t key);

// Commits the focused field: runs its subplot's mousedrag handler with the
// text in the hit record, popping the undo level it pushed when the handler
// fails; with requestRedraw a success sets the instance's redraw flag 0x2.
// 0 when there is nothing to commit (no focus, no mousedrag handler, a
// decimal field without a number), 10043, or the handler's error.
int commitTextField(OVMemory** memory, int64_t id, bool requestRedraw);

// The value of a number field's text in a base (8, 16, anything else
// decimal). False when a decimal text holds no number.
bool textFieldValue(const char* text, int64_t length, int64_t base, double* value);

}  // namespace orv
