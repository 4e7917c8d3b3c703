#pragma once
// The instruction set of ZEM bytecode: opcode numbers and names, the layout
// of instructions and of the header of compiled code, and the static tables
// that describe every opcode (operands, builtin-like argument counts,
// flags), the builtins that compile to a single opcode, the operators and
// the opcodes allowed in safe code.
//
// Bytecode is an array of signed 16-bit code units in the machine's
// (little-endian) order: an opcode unit followed by its operand units.
// Opcodes 0 to 359 are engine instructions; an opcode of 360 or more calls
// the native builtin whose global builtin index is opcode - 360 and is
// always 3 units (opcode, nargin, nargout). Jump offsets count from the
// unit after the instruction. Double operands lie on 8-byte boundaries,
// the code being padded with nop before the instruction when needed.

#include <cstdint>

#include "engine/engine.h"

namespace zem {

// ---------------------------------------------------------------------------
// Opcode numbers

constexpr int kOpcodeCount = 360;          // engine opcodes 0 .. 359
constexpr int kFirstNativeOpcode = 360;    // opcode - 360 = global builtin index
constexpr int kNativeCallLength = 3;       // opcode, nargin, nargout

// Every engine opcode: "kOp" and its name (a leading '-' dropped, the first
// letter capitalised).
enum Opcode : int16_t {
    kOpNop = 0,
    kOpPush0 = 1,
    kOpPush1 = 2,
    kOpPushj = 3,
    kOpPushpi = 4,
    kOpPushgoldenratio = 5,
    kOpPushinf = 6,
    kOpPushnan = 7,
    kOpRealmin = 8,
    kOpRealmax = 9,
    kOpFlintmax = 10,
    kOpEps = 11,
    kOpNull = 12,
    kOpPushtrue = 13,
    kOpPushfalse = 14,
    kOpPushrealint = 15,
    kOpPushintimag = 16,
    kOpPushreal = 17,
    kOpPushimag = 18,
    kOpPushsinglereal = 19,
    kOpPushsingleimag = 20,
    kOpPushint8 = 21,
    kOpPushint16 = 22,
    kOpPushint32 = 23,
    kOpPushuint8 = 24,
    kOpPushuint16 = 25,
    kOpPushuint32 = 26,
    kOpPushint32wide = 27,
    kOpPushuint32wide = 28,
    kOpPushint64 = 29,
    kOpPushuint64 = 30,
    kOpPushint64wide = 31,
    kOpPushuint64wide = 32,
    kOpPushintrange = 33,
    kOpPushstring = 34,
    kOpPushwstring = 35,
    kOpPushuint8array = 36,
    kOpPushvoid = 37,
    kOpPushkey = 38,
    kOpDispstring = 39,
    kOpDispwstring = 40,
    kOpPop = 41,
    kOpPickn = 42,
    kOpRolln = 43,
    kOpShow = 44,
    kOpRat = 45,
    kOpFormat = 46,
    kOpSprintf = 47,
    kOpFprintf = 48,
    kOpSscanf = 49,
    kOpFscanf = 50,
    kOpFgetl = 51,
    kOpFgets = 52,
    kOpFread = 53,
    kOpSread = 54,
    kOpFwrite = 55,
    kOpSwrite = 56,
    kOpBwrite = 57,
    kOpFclose = 58,
    kOpRedirect = 59,
    kOpFflush = 60,
    kOpFseek = 61,
    kOpFrewind = 62,
    kOpFtell = 63,
    kOpFeof = 64,
    kOpClc = 65,
    kOpPushemptya = 66,
    kOpHorzcat = 67,
    kOpVertcat = 68,
    kOpCat = 69,
    kOpStructmerge = 70,
    kOpMakelist = 71,
    kOpAddtolist = 72,
    kOpPrependtolist = 73,
    kOpJoin = 74,
    kOpCell = 75,
    kOpNdims = 76,
    kOpSize = 77,
    kOpLength = 78,
    kOpNumel = 79,
    kOpReshape = 80,
    kOpSqueeze = 81,
    kOpPermute = 82,
    kOpIpermute = 83,
    kOpZeros = 84,
    kOpOnes = 85,
    kOpEye = 86,
    kOpRand = 87,
    kOpRandn = 88,
    kOpRandi = 89,
    kOpRng = 90,
    kOpMagic = 91,
    kOpColon = 92,
    kOpSub2ind = 93,
    kOpInd2sub = 94,
    kOpGlobal = 95,
    kOpClear = 96,
    kOpGetvar = 97,
    kOpSubsref = 98,
    kOpSetvar = 99,
    kOpSubsasgn = 100,
    kOpShowvar = 101,
    kOpSetshowvar = 102,
    kOpShowwithvarname = 103,
    kOpInc = 104,
    kOpDec = 105,
    kOpClearop = 106,
    kOpExtractfield = 107,
    kOpExtractindfield = 108,
    kOpExtractmat = 109,
    kOpExtractlistel = 110,
    kOpExtractstructarrayel = 111,
    kOpExtractstructarrayelind = 112,
    kOpGetexprbeg = 113,
    kOpGetexprend = 114,
    kOpGetexprmatrixrow = 115,
    kOpGetexprmatrixcol = 116,
    kOpPushvarrefget = 117,
    kOpPushvarrefset = 118,
    kOpGetvarfromref = 119,
    kOpGetvarindfromref = 120,
    kOpSetvarfromref = 121,
    kOpSetvarindfromref = 122,
    kOpNargin = 123,
    kOpNargout = 124,
    kOpDeal = 125,
    kOpVar2struct = 126,
    kOpUplus = 127,
    kOpUminus = 128,
    kOpConj = 129,
    kOpComplex = 130,
    kOpReal = 131,
    kOpImag = 132,
    kOpAbs = 133,
    kOpAngle = 134,
    kOpSign = 135,
    kOpCtranspose = 136,
    kOpTranspose = 137,
    kOpFliplr = 138,
    kOpFlipud = 139,
    kOpFlipdim = 140,
    kOpRot90 = 141,
    kOpSort = 142,
    kOpUnique = 143,
    kOpUnion = 144,
    kOpIntersect = 145,
    kOpSetdiff = 146,
    kOpSetxor = 147,
    kOpIsmember = 148,
    kOpFix = 149,
    kOpFloor = 150,
    kOpCeil = 151,
    kOpRound = 152,
    kOpRoundn = 153,
    kOpExp = 154,
    kOpExpm1 = 155,
    kOpLog = 156,
    kOpLog10 = 157,
    kOpLog1p = 158,
    kOpLog2 = 159,
    kOpReallog = 160,
    kOpSin = 161,
    kOpCos = 162,
    kOpTan = 163,
    kOpSec = 164,
    kOpCsc = 165,
    kOpCot = 166,
    kOpSinh = 167,
    kOpCosh = 168,
    kOpTanh = 169,
    kOpSech = 170,
    kOpCsch = 171,
    kOpCoth = 172,
    kOpAsin = 173,
    kOpAcos = 174,
    kOpAtan = 175,
    kOpAsec = 176,
    kOpAcsc = 177,
    kOpAcot = 178,
    kOpAtan2 = 179,
    kOpAsinh = 180,
    kOpAcosh = 181,
    kOpAtanh = 182,
    kOpAsech = 183,
    kOpAcsch = 184,
    kOpAcoth = 185,
    kOpSinc = 186,
    kOpSqrt = 187,
    kOpRealsqrt = 188,
    kOpDet = 189,
    kOpSum = 190,
    kOpProd = 191,
    kOpMean = 192,
    kOpMedian = 193,
    kOpVar = 194,
    kOpStd = 195,
    kOpMoment = 196,
    kOpSkewness = 197,
    kOpKurtosis = 198,
    kOpCov = 199,
    kOpCumsum = 200,
    kOpCumprod = 201,
    kOpCummax = 202,
    kOpCummin = 203,
    kOpDiag = 204,
    kOpTril = 205,
    kOpTriu = 206,
    kOpRepmat = 207,
    kOpNdgrid = 208,
    kOpMeshgrid = 209,
    kOpLinspace = 210,
    kOpLogspace = 211,
    kOpTrace = 212,
    kOpDiff = 213,
    kOpKron = 214,
    kOpIschar = 215,
    kOpSetstr = 216,
    kOpChar = 217,
    kOpDouble = 218,
    kOpSingle = 219,
    kOpInt8 = 220,
    kOpInt16 = 221,
    kOpInt32 = 222,
    kOpUint8 = 223,
    kOpUint16 = 224,
    kOpUint32 = 225,
    kOpInt64 = 226,
    kOpUint64 = 227,
    kOpIsnumeric = 228,
    kOpIsfloat = 229,
    kOpIsinteger = 230,
    kOpIsscalar = 231,
    kOpIsvector = 232,
    kOpIscolumn = 233,
    kOpIsrow = 234,
    kOpIsmatrix = 235,
    kOpSwapbytes = 236,
    kOpCast = 237,
    kOpTypecast = 238,
    kOpIsletter = 239,
    kOpIsdefined = 240,
    kOpIsdigit = 241,
    kOpIsspace = 242,
    kOpUpper = 243,
    kOpLower = 244,
    kOpStrcmp = 245,
    kOpStrcmpi = 246,
    kOpStrfind = 247,
    kOpStrmatch = 248,
    kOpStrrep = 249,
    kOpDeblank = 250,
    kOpStrtrim = 251,
    kOpStrtok = 252,
    kOpPlus = 253,
    kOpMinus = 254,
    kOpMtimes = 255,
    kOpMrdivide = 256,
    kOpMldivide = 257,
    kOpTimes = 258,
    kOpRdivide = 259,
    kOpLdivide = 260,
    kOpRem = 261,
    kOpMod = 262,
    kOpConv = 263,
    kOpConv2 = 264,
    kOpDeconv = 265,
    kOpFilter = 266,
    kOpAddpol = 267,
    kOpMpower = 268,
    kOpPower = 269,
    kOpRealpow = 270,
    kOpInv = 271,
    kOpEq = 272,
    kOpNe = 273,
    kOpSame = 274,
    kOpUnsame = 275,
    kOpIsequal = 276,
    kOpLt = 277,
    kOpGt = 278,
    kOpLe = 279,
    kOpGe = 280,
    kOpAnd = 281,
    kOpOr = 282,
    kOpXor = 283,
    kOpNot = 284,
    kOpAny = 285,
    kOpAll = 286,
    kOpMin = 287,
    kOpMax = 288,
    kOpCross = 289,
    kOpDot = 290,
    kOpFind = 291,
    kOpNnz = 292,
    kOpIsempty = 293,
    kOpIslogical = 294,
    kOpLogical = 295,
    kOpIsfinite = 296,
    kOpIsinf = 297,
    kOpIsnan = 298,
    kOpExist = 299,
    kOpNum2list = 300,
    kOpNum2cell = 301,
    kOpList2num = 302,
    kOpIslist = 303,
    kOpIscell = 304,
    kOpReplist = 305,
    kOpStruct = 306,
    kOpStructarray = 307,
    kOpStruct2cell = 308,
    kOpCell2struct = 309,
    kOpIsstruct = 310,
    kOpIsfield = 311,
    kOpGetfield = 312,
    kOpSetfield = 313,
    kOpRmfield = 314,
    kOpFieldname = 315,
    kOpOrderfields = 316,
    kOpClass = 317,
    kOpIsobject = 318,
    kOpIsa = 319,
    kOpMethods = 320,
    kOpSuperclasses = 321,
    kOpInferiorto = 322,
    kOpSuperiorto = 323,
    kOpIsnull = 324,
    kOpEval = 325,
    kOpFeval = 326,
    kOpBuiltin = 327,
    kOpInline = 328,
    kOpStr2fun = 329,
    kOpStr2funincontext = 330,
    kOpFun2str = 331,
    kOpIsfun = 332,
    kOpJump = 333,
    kOpJumpiftrue = 334,
    kOpJumpiffalse = 335,
    kOpDonotjump = 336,
    kOpJumpifdiff = 337,
    kOpGetfor = 338,
    kOpGetcount = 339,
    kOpMakevec = 340,
    kOpDiscardcount = 341,
    kOpJumpor = 342,
    kOpJumpand = 343,
    kOpCall = 344,
    kOpCalllocal = 345,
    kOpFevalfreelistargs = 346,
    kOpRet = 347,
    kOpRetexpr = 348,
    kOpError = 349,
    kOpWarning = 350,
    kOpRethrow = 351,
    kOpLasterr = 352,
    kOpLasterror = 353,
    kOpPushcaughterror = 354,
    kOpSetcatch = 355,
    kOpStmtinfo = 356,
    kOpInfo = 357,
    kOpAssert = 358,
    kOpAbort = 359,
};

// The name of every engine opcode, indexed by opcode ("nop", "pushj",
// "show", "-pushreal", ...). These are the instruction names; the builtin
// names of builtin-like opcodes are in kInlineBuiltins.
extern const char* const kOpcodeNames[kOpcodeCount];

// ---------------------------------------------------------------------------
// Opcode property table

// Operand kinds (OpcodeInfo::kind); c is OpcodeInfo::count.
enum OperandKind : int32_t {
    kOperandNone = 0,    // no operands                               1 unit
    kOperandShort = 1,   // c 16-bit signed integers                  c + 1
    kOperandWord = 2,    // c 64-bit values (unused)                  4c + 1
    kOperandInt32 = 3,   // c 32-bit values, low unit first           2c + 1
    kOperandInt64 = 4,   // c 64-bit integers, memory order           4c + 1
    kOperandDouble = 5,  // c doubles, memory order                   4c + 1
    kOperandText8 = 6,   // byte count n, n bytes padded to even      (n + 1) / 2 + 2
    kOperandText16 = 7,  // character count n, n units                n + 2
    kOperandBytes = 8,   // 32-bit byte count (low, high), the bytes  (n + 1) / 2 + 3
};

// io of an opcode that is not builtin-like (literals, variables, indexing,
// control flow).
constexpr int32_t kIoNone = -2;
// A nibble of io that says the count comes from an operand.
constexpr int32_t kIoCountOperand = 15;

// OpcodeInfo::flags bits.
enum : int32_t {
    // No effect besides its result: an expression statement made only of
    // such instructions may be dropped.
    kOpcodeNoSideEffect = 1,
    // Constants, arithmetic, elementary math, comparisons, conversions and
    // type tests. Informative only.
    kOpcodeValueOperation = 2,
};

struct OpcodeInfo {
    int32_t opcode;  // equals the record's index
    int32_t kind;    // OperandKind
    int32_t count;   // operand count c; 0 for kOperandNone
    int32_t io;      // nargin * 16 + nargout of a builtin-like opcode, or kIoNone
    int32_t flags;
};
static_assert(sizeof(OpcodeInfo) == 20, "OpcodeInfo is five 32-bit integers");

extern const OpcodeInfo kOpcodeInfo[kOpcodeCount];

// ---------------------------------------------------------------------------
// Inline builtins: builtin names that compile to one opcode

constexpr int kInlineBuiltinCount = 282;
constexpr int64_t kInlineBuiltinEnd = 65535;  // opcode of the end record

// Argument specs (narginSpec, nargoutSpec). Without kSpecVariable the value
// is an exact count; with it, bits 0-6 hold the minimum, bits 7-13 the
// maximum (kSpecAnyCount: any number), and kSpecNamedArgs in a nargin spec
// allows name=value arguments. A variable spec makes the count an operand
// of the instruction: nargin first, then nargout.
constexpr int64_t kSpecVariable = 0x8000;
constexpr int64_t kSpecNamedArgs = 0x4000;
constexpr int64_t kSpecAnyCount = 127;

struct InlineBuiltinRecord {
    int64_t opcode;
    int64_t narginSpec;
    int64_t nargoutSpec;
    char name[16];  // NUL-padded
};
static_assert(sizeof(InlineBuiltinRecord) == 40, "InlineBuiltinRecord is 40 bytes");

// 282 records in lookup order, then an end record (opcode kInlineBuiltinEnd,
// empty name). Several names may share an opcode; a lookup takes the first
// record whose name matches exactly.
extern const InlineBuiltinRecord kInlineBuiltins[kInlineBuiltinCount + 1];

constexpr bool isVariableSpec(int64_t spec) { return (spec & kSpecVariable) != 0; }
constexpr int64_t specMinimum(int64_t spec) {
    return isVariableSpec(spec) ? (spec & 0x7F) : spec;
}
// The maximum count; kSpecAnyCount means no limit.
constexpr int64_t specMaximum(int64_t spec) {
    return isVariableSpec(spec) ? ((spec >> 7) & 0x7F) : spec;
}
constexpr bool specAcceptsNamedArgs(int64_t spec) {
    return isVariableSpec(spec) && (spec & kSpecNamedArgs) != 0;
}

// The first inline-builtin record whose name equals the text exactly (case
// matters), or null.
const InlineBuiltinRecord* findInlineBuiltin(const char* text, int64_t length);

// ---------------------------------------------------------------------------
// Operators

constexpr int kOperatorCount = 31;

enum OperatorKind : int32_t {
    kOperatorEnd = -1,           // kind of the end record
    kOperatorBinary = 0,
    kOperatorPrefix = 1,
    kOperatorPostfix = 3,
    kOperatorShortCircuit = 5,   // compiled to jumps; its name is "***"
};

struct OperatorRecord {
    int32_t kind;
    int32_t precedence;
    char symbol[4];  // NUL-padded
    char name[12];   // function that implements the operator, NUL-padded
};
static_assert(sizeof(OperatorRecord) == 24, "OperatorRecord is 24 bytes");

// 31 records, a longer symbol before every shorter one it begins with (the
// first record whose whole symbol matches wins), then an end record.
extern const OperatorRecord kOperators[kOperatorCount + 1];

// ---------------------------------------------------------------------------
// Safe opcodes

constexpr int kSafeOpcodeCount = 68;
// Opcodes that safe code may contain; the last entry (abort) ends the list.
extern const int16_t kSafeOpcodes[kSafeOpcodeCount];

// ---------------------------------------------------------------------------
// Header of compiled code

// Code units, in order: flags, variable count, nargin, nargout, line; then
// nargin input slots (the local slot receiving input i, -1 for "~"); then,
// without kCodeNoNames, variableCount names of 16 units (32 bytes,
// NUL-padded; a 32-character name has no NUL); then the code.
struct CodeHeader {
    int16_t flags;
    int16_t variableCount;  // local slots: outputs, inputs, other locals
    int16_t nargin;         // declared inputs, varargin or namedargin included
    int16_t nargout;        // declared outputs, varargout included
    int16_t line;           // source line of the function header
};
static_assert(sizeof(CodeHeader) == 10, "CodeHeader is 5 code units");

// Unit indexes of the header fields, for code read as an array of units.
enum CodeHeaderUnit : int {
    kHeaderFlags = 0,
    kHeaderVariableCount = 1,
    kHeaderNargin = 2,
    kHeaderNargout = 3,
    kHeaderLine = 4,
    kHeaderInputSlots = 5,  // first of the nargin input slots
};

constexpr int kCodeHeaderUnits = 5;
constexpr int kCodeNameUnits = 16;

// CodeHeader::flags bits.
enum : int16_t {
    kCodeVarargin = 0x01,     // the last input is varargin
    kCodeNamedargin = 0x02,   // the last input is namedargin
    kCodeVarargout = 0x04,    // the last output is varargout
    kCodeDefine = 0x08,       // made with "define": returns its expression's value
    kCodeNoNames = 0x10,      // no name table follows the input slots
    kCodeTrusted = 0x20,      // a call clears the new frame's sandbox state
    kCodeSandboxed = 0x40,    // a call sets the new frame's sandbox state
    kCodeHidden = 0x80,       // hidden implementation
};

// Units from the start of the header to the first instruction.
inline int64_t codeStartOffset(const CodeHeader& header) {
    int64_t units = kCodeHeaderUnits + int64_t(header.nargin);
    if ((header.flags & kCodeNoNames) == 0) units += kCodeNameUnits * int64_t(header.variableCount);
    return units;
}

// ---------------------------------------------------------------------------
// Operations on the tables and on code

// 0 when the property table and the inline-builtin table agree, kErrInit
// otherwise. createEngine refuses to build an engine when this fails.
int checkOpcodeTables();
// The same check on given tables: info holds kOpcodeCount records, builtins
// ends with a record of opcode kInlineBuiltinEnd.
int checkOpcodeTables(const OpcodeInfo* info, const InlineBuiltinRecord* builtins);

// Length in code units of the instruction that starts at the given unit,
// opcode included. Counts of text and byte-array operands are not checked;
// they are read as unsigned units, so even a corrupted count gives a length
// of at least 2.
int64_t getInstructionLength(const int16_t* instruction);

// Fills the 32-byte destination with the NUL-padded name of an opcode: the
// builtin name of its first inline-builtin record, or for opcodes of 360 and
// more the name field of the builtin record (whatever its marker). With
// operatorForm set, a name that an operator record implements becomes that
// operator's symbol ("plus" gives "+"). All 32 bytes are 0 when the opcode
// has no such name (engine opcodes that are not builtins, native indexes
// past the last record). ctx may be null when only opcodes below 360 are
// named.
void getOpcodeName(EngineContext* ctx, int64_t opcode, uint8_t operatorForm, char destination[32]);

// The opcode named name in kOpcodeNames, or -1.
int findOpcodeByName(const char* name, int64_t length);

// The name of the n-th callable builtin: the inline builtins first, then the
// plain records of the registered tables in list order (markers, hooks,
// features and classes are not counted). The library name ("ZEM" for inline
// builtins and records before a library marker) and whether that library may
// be called from sandboxed code are given out when asked for. Null past the
// last.
const char* enumerateBuiltinName(EngineContext* ctx, int64_t n, const char** outLibrary,
                                 uint8_t* outSafe);

// True when every instruction of the range has no effect besides its result
// (a native builtin call never counts as such).
bool isDiscardableCode(const int16_t* code, int64_t length);

}  // namespace zem
