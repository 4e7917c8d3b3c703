#pragma once
// The converter's vocabulary: control words with a meaning of their own,
// symbols with their classes, \color names, \not pairs.

#include <cstdint>

namespace tex {

// What a control word does.
enum class WordAction : uint8_t {
    Atop, Over, Bold, Roman, MathItalic, Color, Cr, Frac, Hbox, Left, Right, Not, Root, Of,
    OperatorName, Overset, Underset, Limits, NoLimits, Matrix, Begin, End, Sub, Sup, LeftBrace,
    RightBrace, Backslash, Construct, Function,
};

struct ControlWord {
    const char* name;
    WordAction action;
    uint32_t code;      // private code point (constructs, matrices, fractions)
    const char* text;   // display text of a function name
    bool limits;        // function names that take limits
};

// Symbol classes.
enum : uint8_t {
    kClassOrdinary = 0,
    kClassLarge = 1,
    kClassMultiplicative = 2,
    kClassAdditive = 3,
    kClassSlash = 4,
    kClassRelation = 5,
    kClassPunctuation = 8,
    kClassOpen = 9,
    kClassClose = 10,
    kClassSpace = 11,
};

struct Symbol {
    const char* name;  // null: the character only
    uint32_t ch;
    uint8_t cls;
};

// Lookups by name (exact, case-sensitive); null when absent.
const ControlWord* findControlWord(const uint32_t* name, int64_t length);
const Symbol* findSymbolByName(const uint32_t* name, int64_t length);
// The class of an input character that is no letter or digit (ordinary
// when no symbol has it).
uint8_t symbolClassOf(uint32_t ch);
// Colour of a \color name as 0xRRGGBBAA; false when unknown.
bool findColor(const uint32_t* name, int64_t length, uint32_t* colour);
// Negation of a relation for \not; 0 when it has none.
uint32_t negateRelation(uint32_t ch);
// Large operators that take limits.
bool largeOpHasLimits(uint32_t ch);

}  // namespace tex
