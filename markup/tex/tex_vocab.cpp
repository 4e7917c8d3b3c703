// Vocabulary tables of the TeX converter.

#include "markup/tex/tex_vocab.h"

#include <cstring>

namespace tex {

namespace {

using A = WordAction;

// Control words in lookup order. The private code points of constructs,
// matrices and fractions are the ones the MathML templates test for.
const ControlWord kWords[] = {
    {"atop", A::Atop, 0xE000, nullptr, false},
    {"over", A::Over, 0xE00E, nullptr, false},
    {"bf", A::Bold, 0xE005, nullptr, false},
    {"rm", A::Roman, 0xE01F, nullptr, false},
    {"mit", A::MathItalic, 0xE00C, nullptr, false},
    {"color", A::Color, 0xE006, nullptr, false},
    {"cr", A::Cr, 0xE007, nullptr, false},
    {"\\", A::Cr, 0xE007, nullptr, false},
    {"frac", A::Frac, 0xE00E, nullptr, false},
    {"hbox", A::Hbox, 0xE00A, nullptr, false},
    {"left", A::Left, 0xE00B, nullptr, false},
    {"right", A::Right, 0xE01E, nullptr, false},
    {"not", A::Not, 0xE00D, nullptr, false},
    {"root", A::Root, 0xE013, nullptr, false},
    {"of", A::Of, 0xE00F, nullptr, false},
    {"operatorname", A::OperatorName, 0xE011, nullptr, false},
    {"overset", A::Overset, 0xE012, nullptr, false},
    {"underset", A::Underset, 0xE019, nullptr, false},
    {"limits", A::Limits, 0xE014, nullptr, false},
    {"nolimits", A::NoLimits, 0xE015, nullptr, false},
    {"matrix", A::Matrix, 0xE009, nullptr, false},
    {"pmatrix", A::Matrix, 0xE010, nullptr, false},
    {"bmatrix", A::Matrix, 0xE002, nullptr, false},
    {"Bmatrix", A::Matrix, 0xE003, nullptr, false},
    {"vmatrix", A::Matrix, 0xE017, nullptr, false},
    {"Vmatrix", A::Matrix, 0xE018, nullptr, false},
    {"begin", A::Begin, 0xE004, nullptr, false},
    {"end", A::End, 0xE008, nullptr, false},
    {"sb", A::Sub, 0xE016, nullptr, false},
    {"sp", A::Sup, 0xE01A, nullptr, false},
    {"{", A::LeftBrace, 0xE01B, nullptr, false},
    {"}", A::RightBrace, 0xE01C, nullptr, false},
    {"backslash", A::Backslash, 0xE001, nullptr, false},
    {"acute", A::Construct, 0xE041, nullptr, false},
    {"bar", A::Construct, 0xE042, nullptr, false},
    {"breve", A::Construct, 0xE043, nullptr, false},
    {"check", A::Construct, 0xE044, nullptr, false},
    {"dddot", A::Construct, 0xE045, nullptr, false},
    {"ddot", A::Construct, 0xE046, nullptr, false},
    {"dot", A::Construct, 0xE047, nullptr, false},
    {"grave", A::Construct, 0xE048, nullptr, false},
    {"hat", A::Construct, 0xE049, nullptr, false},
    {"overline", A::Construct, 0xE04A, nullptr, false},
    {"phantom", A::Construct, 0xE04B, nullptr, false},
    {"sqrt", A::Construct, 0xE04C, nullptr, false},
    {"tilde", A::Construct, 0xE04D, nullptr, false},
    {"underline", A::Construct, 0xE04E, nullptr, false},
    {"vec", A::Construct, 0xE04F, nullptr, false},
    {"widehat", A::Construct, 0xE050, nullptr, false},
    {"widetilde", A::Construct, 0xE051, nullptr, false},
    {"arccos", A::Function, 0xE020, "arccos", false},
    {"arcsin", A::Function, 0xE021, "arcsin", false},
    {"arctan", A::Function, 0xE022, "arctan", false},
    {"arg", A::Function, 0xE023, "arg", false},
    {"cos", A::Function, 0xE024, "cos", false},
    {"cosh", A::Function, 0xE025, "cosh", false},
    {"cot", A::Function, 0xE026, "cot", false},
    {"coth", A::Function, 0xE027, "coth", false},
    {"csc", A::Function, 0xE028, "csc", false},
    {"deg", A::Function, 0xE029, "deg", false},
    {"det", A::Function, 0xE02A, "det", false},
    {"dim", A::Function, 0xE02B, "dim", false},
    {"exp", A::Function, 0xE02C, "exp", false},
    {"gcd", A::Function, 0xE02D, "gcd", true},
    {"hom", A::Function, 0xE02E, "hom", false},
    {"inf", A::Function, 0xE02F, "inf", true},
    {"injlim", A::Function, 0xE030, "inj lim", false},
    {"ker", A::Function, 0xE031, "ker", false},
    {"lg", A::Function, 0xE032, "lg", false},
    {"lim", A::Function, 0xE033, "lim", true},
    {"liminf", A::Function, 0xE034, "lim inf", true},
    {"limsup", A::Function, 0xE035, "lim sup", true},
    {"ln", A::Function, 0xE036, "ln", false},
    {"log", A::Function, 0xE037, "log", false},
    {"max", A::Function, 0xE038, "max", true},
    {"min", A::Function, 0xE039, "min", true},
    {"Pr", A::Function, 0xE03A, "Pr", true},
    {"projlim", A::Function, 0xE03B, "proj lim", false},
    {"sec", A::Function, 0xE03C, "sec", false},
    {"sin", A::Function, 0xE03D, "sin", false},
    {"sinh", A::Function, 0xE03E, "sinh", false},
    {"sup", A::Function, 0xE03F, "sup", true},
    {"tan", A::Function, 0xE040, "tan", false},
    {"tanh", A::Function, 0xE052, "tanh", false},
};

// One-letter aliases keep the kSymbols rows short enough to pack several on a line. The class
// belongs to a row, not to a character, so a name and a character that look alike may differ: the
// name ":" gives the space 0xE064 with class SP, while the character ':' has its own nameless row
// with class R. The same split holds for "," and ";", and the name "|" gives 0x2016 as a relation
// while the character '|' has class S.
constexpr uint8_t O = kClassOrdinary, L = kClassLarge, M = kClassMultiplicative,
                  P = kClassAdditive, S = kClassSlash, R = kClassRelation, U = kClassPunctuation,
                  OP = kClassOpen, CL = kClassClose, SP = kClassSpace;

// Symbols in lookup order; entries without a name are characters only.
const Symbol kSymbols[] = {
    {"aleph", 0x2135, O}, {"hbar", 0x210F, O}, {"imath", 0x0131, O}, {"jmath", 0x0237, O},
    {"ell", 0x2113, O}, {"wp", 0x2118, O}, {"Re", 0x211C, O}, {"Im", 0x2111, O},
    {"partial", 0x2202, O}, {"infty", 0x221E, O}, {"prime", 0x2032, O},
    {"emptyset", 0x2205, O}, {"nabla", 0x2207, O}, {"surd", 0x221A, O}, {"top", 0x22A4, O},
    {"bot", 0x22A5, O}, {"perp", 0x22A5, O}, {"angle", 0x2220, O}, {"triangle", 0x25B3, O},
    {"forall", 0x2200, O}, {"exists", 0x2203, O}, {"neg", 0x00AC, O}, {"flat", 0x266D, O},
    {"natural", 0x266E, O}, {"sharp", 0x266F, O}, {"clubsuit", 0x2663, O},
    {"diamondsuit", 0x2662, O}, {"heartsuit", 0x2661, O}, {"spadesuit", 0x2660, O},
    {"%", 0x0025, O},
    {"alpha", 0x03B1, O}, {"beta", 0x03B2, O}, {"gamma", 0x03B3, O}, {"delta", 0x03B4, O},
    {"varepsilon", 0x03B5, O}, {"zeta", 0x03B6, O}, {"eta", 0x03B7, O}, {"theta", 0x03B8, O},
    {"iota", 0x03B9, O}, {"kappa", 0x03BA, O}, {"lambda", 0x03BB, O}, {"mu", 0x03BC, O},
    {"nu", 0x03BD, O}, {"xi", 0x03BE, O}, {"omicron", 0x03BF, O}, {"pi", 0x03C0, O},
    {"rho", 0x03C1, O}, {"varsigma", 0x03C2, O}, {"sigma", 0x03C3, O}, {"tau", 0x03C4, O},
    {"upsilon", 0x03C5, O}, {"varphi", 0x03C6, O}, {"chi", 0x03C7, O}, {"psi", 0x03C8, O},
    {"omega", 0x03C9, O}, {"vartheta", 0x03D1, O}, {"phi", 0x03D5, O}, {"varrho", 0x03F1, O},
    {"epsilon", 0x03F5, O}, {"Alpha", 0x0391, O}, {"Beta", 0x0392, O}, {"Gamma", 0x0393, O},
    {"Delta", 0x0394, O}, {"Epsilon", 0x0395, O}, {"Zeta", 0x0396, O}, {"Eta", 0x0397, O},
    {"Theta", 0x0398, O}, {"Iota", 0x0399, O}, {"Kappa", 0x039A, O}, {"Lambda", 0x039B, O},
    {"Mu", 0x039C, O}, {"Nu", 0x039D, O}, {"Xi", 0x039E, O}, {"Omicron", 0x039F, O},
    {"Pi", 0x03A0, O}, {"Rho", 0x03A1, O}, {"Sigma", 0x03A3, O}, {"Tau", 0x03A4, O},
    {"Upsilon", 0x03A5, O}, {"Phi", 0x03A6, O}, {"Chi", 0x03A7, O}, {"Psi", 0x03A8, O},
    {"Omega", 0x03A9, O},
    {"lbrack", 0x005B, OP}, {"rbrack", 0x005D, CL}, {"lfloor", 0x230A, OP},
    {"rfloor", 0x230B, CL}, {"lceil", 0x2308, OP}, {"rceil", 0x2309, CL},
    {"langle", 0x27E8, OP}, {"rangle", 0x27E9, CL}, {"lbrace", 0x007B, OP},
    {"rbrace", 0x007D, CL},
    {",", 0xE062, SP}, {"!", 0xE063, SP}, {":", 0xE064, SP}, {";", 0xE065, SP},
    {"quad", 0xE066, SP}, {"qquad", 0xE067, SP},
    {"int", 0x222B, L}, {"iint", 0x222C, L}, {"iiint", 0x222D, L}, {"iiiint", 0x2A0C, L},
    {"oint", 0x222E, L}, {"oiint", 0x222F, L}, {"sum", 0x2211, L}, {"prod", 0x220F, L},
    {"coprod", 0x2210, L}, {"bigcap", 0x22C2, L}, {"bigcup", 0x22C3, L},
    {"bigsqcup", 0x2A06, L}, {"bigvee", 0x22C1, L}, {"bigwedge", 0x22C0, L},
    {"bigodot", 0x2A00, L}, {"bigotimes", 0x2A02, L}, {"bigoplus", 0x2A01, L},
    {"biguplus", 0x2A04, L},
    {nullptr, '*', M}, {"cdot", 0x22C5, M}, {"times", 0x00D7, M}, {"ast", 0x2217, M},
    {"star", 0x22C6, M}, {"diamond", 0x22C4, M}, {"circ", 0x2218, M}, {"bullet", 0x2219, M},
    {"div", 0x00F7, M}, {"lhd", 0x22B2, M}, {"cap", 0x2229, M}, {"cup", 0x222A, M},
    {"sqcap", 0x2293, M}, {"sqcup", 0x2294, M}, {"triangleleft", 0x25C1, M},
    {"triangleright", 0x25B7, M}, {"wr", 0x2240, M}, {"bigcirc", 0x25EF, M},
    {"bigtriangleup", 0x25B3, M}, {"bigtriangledown", 0x25BD, M}, {"rhd", 0x22B3, M},
    {"vee", 0x2228, M}, {"wedge", 0x2227, M}, {"otimes", 0x2297, M}, {nullptr, 0x2298, M},
    {"odot", 0x2299, M}, {"dagger", 0x2020, M}, {"ddagger", 0x2021, M}, {"amalg", 0x2A3F, M},
    {"unlhd", 0x22B4, M}, {"unrhd", 0x22B5, M},
    {nullptr, '+', P}, {nullptr, '-', P}, {"pm", 0x00B1, P}, {"mp", 0x2213, P},
    {"setminus", 0x2216, P}, {"uplus", 0x228E, P}, {"oplus", 0x2295, P}, {"ominus", 0x2296, P},
    {nullptr, '/', S}, {nullptr, '|', S}, {nullptr, '\\', S},
    {nullptr, ':', R}, {nullptr, '=', R}, {nullptr, '<', R}, {nullptr, '>', R},
    {"|", 0x2016, R}, {"leq", 0x2264, R}, {"le", 0x2264, R}, {"prec", 0x227A, R},
    {"preceq", 0x227C, R}, {"ll", 0x226A, R}, {"subset", 0x2282, R}, {"subseteq", 0x2286, R},
    {"sqsubseteq", 0x2291, R}, {"in", 0x2208, R}, {"vdash", 0x22A2, R}, {"smile", 0x2323, R},
    {"frown", 0x2322, R}, {"sqsubset", 0x228F, R}, {"geq", 0x2265, R}, {"ge", 0x2265, R},
    {"succ", 0x227B, R}, {"succeq", 0x227D, R}, {"gg", 0x226B, R}, {"supset", 0x2283, R},
    {"supseteq", 0x2287, R}, {"sqsupseteq", 0x2292, R}, {"ni", 0x220B, R},
    {"dashv", 0x22A3, R}, {"mid", 0x2223, R}, {"parallel", 0x2225, R},
    {"sqsupset", 0x2290, R}, {"equiv", 0x2261, R}, {"sim", 0x223C, R}, {"simeq", 0x2243, R},
    {"asymp", 0x224D, R}, {"approx", 0x2248, R}, {"cong", 0x2245, R}, {"bowtie", 0x22C8, R},
    {"propto", 0x221D, R}, {"models", 0x22A8, R}, {"doteq", 0x2250, R}, {"Join", 0x2A1D, R},
    {"eqslantless", 0x2A95, R}, {"eqslantgtr", 0x2A96, R}, {"leqslant", 0x2A7D, R},
    {"geqslant", 0x2A7E, R}, {"neq", 0x2260, R}, {"ne", 0x2260, R}, {"nsim", 0x2241, R},
    {"ncong", 0x2247, R}, {"nless", 0x226E, R}, {"ngtr", 0x226F, R}, {"nprec", 0x2280, R},
    {"nsucc", 0x2281, R}, {"notin", 0x2209, R}, {"leftarrow", 0x2190, R},
    {"gets", 0x2190, R}, {"uparrow", 0x2191, R}, {"rightarrow", 0x2192, R},
    {"to", 0x2192, R}, {"downarrow", 0x2193, R}, {"leftrightarrow", 0x2194, R},
    {"updownarrow", 0x2195, R}, {"nwarrow", 0x2196, R}, {"nearrow", 0x2197, R},
    {"searrow", 0x2198, R}, {"swarrow", 0x2199, R}, {"mapsto", 0x21A6, R},
    {"hookleftarrow", 0x21A9, R}, {"hookrightarrow", 0x21AA, R},
    {"Longleftrightarrow", 0x27FA, R}, {"longmapsto", 0x27FC, R}, {"Leftarrow", 0x21D0, R},
    {"Uparrow", 0x21D1, R}, {"Rightarrow", 0x21D2, R}, {"Downarrow", 0x21D3, R},
    {"Leftrightarrow", 0x21D4, R}, {"Updownarrow", 0x21D5, R},
    {nullptr, 0x22E0, R}, {nullptr, 0x2288, R}, {nullptr, 0x22E1, R}, {nullptr, 0x2289, R},
    {nullptr, 0x220C, R}, {nullptr, 0x2262, R}, {nullptr, 0x2244, R}, {nullptr, 0x2249, R},
    {nullptr, 0x2270, R}, {nullptr, 0x2271, R}, {nullptr, 0x2284, R}, {nullptr, 0x2285, R},
    {nullptr, ';', U}, {nullptr, ',', U}, {"ldots", 0x2026, U}, {"vdots", 0x22EE, U},
    {"cdots", 0x22EF, U}, {"ddots", 0x22F1, U},
    {nullptr, '(', OP}, {nullptr, '[', OP}, {nullptr, 0x2308, OP}, {nullptr, 0x230A, OP},
    {nullptr, 0x27E8, OP}, {nullptr, ')', CL}, {nullptr, ']', CL}, {nullptr, 0x2309, CL},
    {nullptr, 0x230B, CL}, {nullptr, 0x27E9, CL},
};

// One row of the colour table, tying a name to the packed value that findColor hands out.
struct ColorName {
    // NUL-terminated ASCII and never null, because sameName takes its length with strlen.
    const char* name;
    // Packed with red in the top byte, then green, blue and alpha in the lowest. Orange,
    // 0xFF8000FF, is red 0xFF, green 0x80, blue 0x00, alpha 0xFF. Each row has alpha 0xFF, so a
    // new colour written as plain 0xRRGGBB would have its channels shifted by one byte.
    uint32_t rgba;
};

// Names are matched whole and with their case, so "gray" does not match the "darkgray" row and
// "Red" finds nothing. The order of rows has no effect on the result, since no name occurs twice.
const ColorName kColors[] = {
    {"white", 0xFFFFFFFF}, {"black", 0x000000FF}, {"red", 0xFF0000FF},
    {"green", 0x00FF00FF}, {"blue", 0x0000FFFF}, {"cyan", 0x00FFFFFF},
    {"magenta", 0xFF00FFFF}, {"yellow", 0xFFFF00FF}, {"orange", 0xFF8000FF},
    {"violet", 0x800080FF}, {"purple", 0xBF0040FF}, {"brown", 0xBF8040FF},
    {"darkgray", 0x404040FF}, {"gray", 0x808080FF}, {"lightgray", 0xBFBFBFFF},
};

// Each pair is a relation and its negated character. Only the first column is searched, and no
// negated character appears there, so a relation that is already negated has no further negation.
// Every character of the second column also has a relation row in kSymbols, some of them nameless
// rows such as 0x2288. A pair added here needs such a row too, or symbolClassOf will report its
// result as ordinary.
const uint32_t kNotPairs[][2] = {
    {'<', 0x226E}, {'>', 0x226F}, {'=', 0x2260}, {0x2248, 0x2249}, {0x2261, 0x2262},
    {0x2264, 0x2270}, {0x2265, 0x2271}, {0x2208, 0x2209}, {0x220B, 0x220C}, {0x223C, 0x2241},
    {0x2243, 0x2244}, {0x2282, 0x2284}, {0x2283, 0x2285}, {0x2286, 0x2288}, {0x2287, 0x2289},
    {0x2245, 0x2247}, {0x227A, 0x2280}, {0x227B, 0x2281}, {0x227C, 0x22E0}, {0x227D, 0x22E1},
};

// Twelve of the eighteen characters that kSymbols gives class L. The six left out are the
// integrals, 0x222B to 0x222F and 0x2A0C. Nothing ties the two tables together, so a new large
// operator that takes limits has to be entered in both.
const uint32_t kLimitOps[] = {0x2211, 0x220F, 0x2210, 0x22C2, 0x22C3, 0x2A06,
                              0x22C1, 0x22C0, 0x2A00, 0x2A02, 0x2A01, 0x2A04};

// Compares a table name with a run of code points that needs no terminator, since length alone
// bounds it. The match is exact and case-sensitive, which keeps pairs such as "bmatrix" and
// "Bmatrix" or "sigma" and "Sigma" apart.
bool sameName(const char* ascii, const uint32_t* name, int64_t length) {
    // ascii must not be null here; strlen has no defined result for it.
    const size_t n = std::strlen(ascii);
    // Testing the length first keeps the loop inside name and rules out prefixes: "in" against
    // "int" fails on 2 != 3. A negative length can never equal n, and an empty name matches
    // nothing because no table holds an empty string.
    if (int64_t(n) != length) return false;
    for (size_t i = 0; i < n; ++i) {
        // The table byte is widened rather than the code point narrowed, so 0x0161 does not pass
        // for 'a' (0x61) through its low byte. Going through unsigned char avoids sign extension
        // on platforms where char is signed.
        if (uint32_t(static_cast<unsigned char>(ascii[i])) != name[i]) return false;
    }
    return true;
}

}  // namespace

const ControlWord* findControlWord(const uint32_t* name, int64_t length) {
    for (const ControlWord& w : kWords) {
        if (sameName(w.name, name, length)) return &w;
    }
    return nullptr;
}

// Finds a symbol by its control name, again as a pointer into a static table. Several names may
// lead to one character, as "le" and "leq" both give 0x2264, but each name has one row.
const Symbol* findSymbolByName(const uint32_t* name, int64_t length) {
    for (const Symbol& s : kSymbols) {
        // The null test has to come first, because nameless rows such as '+' would otherwise reach
        // strlen with a null pointer.
        if (s.name != nullptr && sameName(s.name, name, length)) return &s;
    }
    return nullptr;
}

// Classifies a bare character, whatever name it may have. When a character has several rows the
// first one decides: 0x25B3 is ordinary here through "triangle", although findSymbolByName gives
// class M for "bigtriangleup" with the same character. Moving rows in kSymbols can therefore
// change the result.
uint8_t symbolClassOf(uint32_t ch) {
    for (const Symbol& s : kSymbols) {
        // Space rows are passed over, so this function never returns kClassSpace; 0xE062 to 0xE067
        // have no other row and come out as ordinary.
        if (s.ch == ch && s.cls != kClassSpace) return s.cls;
    }
    // Characters without a row, such as letters and digits, need no table entry because they end
    // up here.
    return kClassOrdinary;
}

// Writes *colour only on a match and leaves it untouched otherwise, so the caller has to test the
// result before using the value. For "blue" it stores 0x0000FFFF and returns true.
bool findColor(const uint32_t* name, int64_t length, uint32_t* colour) {
    for (const ColorName& c : kColors) {
        if (sameName(c.name, name, length)) {
            *colour = c.rgba;
            return true;
        }
    }
    return false;
}

// Maps a relation to its single negated character: 0x2208 gives 0x2209, and '=' gives 0x2260. An
// arrow such as 0x2192 has no pair and gives 0.
uint32_t negateRelation(uint32_t ch) {
    for (const auto& p : kNotPairs) {
        if (p[0] == ch) return p[1];
    }
    // Zero can stand for "no negated form" because no pair has 0 as its second value.
    return 0;
}

// True for 0x2211 and false for the integral 0x222B. The character's class is not checked, so
// false does not tell an integral from a character that is no large operator at all, such as '+'.
bool largeOpHasLimits(uint32_t ch) {
    for (uint32_t c : kLimitOps) {
        if (c == ch) return true;
    }
    return false;
}

}  // namespace tex
