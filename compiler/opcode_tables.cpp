// The static tables of the instruction set: opcode names, the opcode
// property table, the inline-builtin table, the operator table and the
// opcodes allowed in safe code.

#include "compiler/opcodes.h"

namespace zem {

namespace {

// io field of a builtin-like opcode; kIoOperand marks a count given by an operand.
constexpr int32_t io(int32_t nargin, int32_t nargout) { return nargin * 16 + nargout; }
// Stands in for a count in either half of the io value, so io(kIoOperand, 1) reads its input count
// from the instruction and always leaves one result, while io(2, 1) packs to 2 * 16 + 1 = 33. The
// output count fills the low four bits, so a value above 15 there would spill into the input
// count. A row with one kIoOperand has one operand, and a row with two, such as size, has two. The
// reverse does not hold: isdefined and str2funincontext carry an operand although both their
// counts are fixed at 1, so the operand count alone doesn't tell whether the stack effect varies.
constexpr int32_t kIoOperand = kIoCountOperand;
// Short name for the flag in the last column of kOpcodeInfo. Rows that store variables, transfer
// control, evaluate text or work on files leave it out, and so do rand, randn, randi and rng,
// because drawing a number advances the generator and two equal calls differ. Neighbours can
// differ for this reason: fread and fwrite have flags 0, but sread and swrite carry the flag.
// Likewise subsasgn carries it because it turns three stack values into one result, while setvar,
// which changes a variable, does not. Choose the flag for a new opcode by what it changes, not by
// its name.
constexpr int32_t kNoEffect = kOpcodeNoSideEffect;
// In kOpcodeInfo this flag is set only together with kNoEffect, so a row's flags are 0, kNoEffect
// or both: setvar has neither, strfind has kNoEffect alone and minus has both. It can't be derived
// from the other columns. pushpi and null share io(0, 1) and take no operand, yet only pushpi has
// it; sum and cross also have identical operand and io columns, yet only sum has it. A new row
// therefore needs its own decision, and copying the flags of a row with the same stack effect can
// give the wrong answer.
constexpr int32_t kValueOp = kOpcodeValueOperation;

}  // namespace

// The position of a name is its opcode number, and the number in front of each line is that of the
// line's first name: the line marked 251 starts with strtrim, so plus is 253, matching row 253 of
// kOpcodeInfo and the record {253, 2, 1, "plus"} in kInlineBuiltins. Inserting or removing a name
// shifts all later ones, so the tables must change together. Too few names would leave null
// pointers at the end without a compile error. The leading minus in names such as "-call" is part
// of the string. Source names can differ: opcode 44 is "show" here but is called as "disp".
const char* const kOpcodeNames[kOpcodeCount] = {
    /*   0 */ "nop", "push0", "push1", "pushj", "pushpi", "pushgoldenratio", "pushinf",
    /*   7 */ "pushnan", "realmin", "realmax", "flintmax", "eps", "null", "pushtrue",
    /*  14 */ "pushfalse", "pushrealint", "pushintimag", "-pushreal", "-pushimag",
    /*  19 */ "-pushsinglereal", "-pushsingleimag", "pushint8", "pushint16", "pushint32",
    /*  24 */ "pushuint8", "pushuint16", "pushuint32", "pushint32wide", "pushuint32wide",
    /*  29 */ "pushint64", "pushuint64", "pushint64wide", "pushuint64wide", "pushintrange",
    /*  34 */ "-pushstring", "pushwstring", "pushuint8array", "pushvoid", "pushkey",
    /*  39 */ "-dispstring", "-dispwstring", "pop", "pickn", "rolln", "show", "rat", "format",
    /*  47 */ "sprintf", "fprintf", "sscanf", "fscanf", "fgetl", "fgets", "fread", "sread",
    /*  55 */ "fwrite", "swrite", "bwrite", "fclose", "redirect", "fflush", "fseek", "frewind",
    /*  63 */ "ftell", "feof", "clc", "pushemptya", "horzcat", "vertcat", "cat", "structmerge",
    /*  71 */ "makelist", "addtolist", "prependtolist", "join", "cell", "ndims", "size",
    /*  78 */ "length", "numel", "reshape", "squeeze", "permute", "ipermute", "zeros", "ones",
    /*  86 */ "eye", "rand", "randn", "randi", "rng", "magic", "colon", "sub2ind", "ind2sub",
    /*  95 */ "global", "clear", "getvar", "subsref", "setvar", "subsasgn", "showvar",
    /* 102 */ "setshowvar", "showwithvarname", "inc", "dec", "clearop", "-extractfield",
    /* 108 */ "extractindfield", "extractmat", "extractlistel", "extractstructarrayel",
    /* 112 */ "extractstructarrayelind", "getexprbeg", "getexprend", "getexprmatrixrow",
    /* 116 */ "getexprmatrixcol", "pushvarrefget", "pushvarrefset", "getvarfromref",
    /* 120 */ "getvarindfromref", "setvarfromref", "setvarindfromref", "nargin", "nargout",
    /* 125 */ "deal", "var2struct", "uplus", "uminus", "conj", "complex", "real", "imag", "abs",
    /* 134 */ "angle", "sign", "ctranspose", "transpose", "fliplr", "flipud", "flipdim",
    /* 141 */ "rot90", "sort", "unique", "union", "intersect", "setdiff", "setxor", "ismember",
    /* 149 */ "fix", "floor", "ceil", "round", "roundn", "exp", "expm1", "log", "log10",
    /* 158 */ "log1p", "log2", "reallog", "sin", "cos", "tan", "sec", "csc", "cot", "sinh",
    /* 168 */ "cosh", "tanh", "sech", "csch", "coth", "asin", "acos", "atan", "asec", "acsc",
    /* 178 */ "acot", "atan2", "asinh", "acosh", "atanh", "asech", "acsch", "acoth", "sinc",
    /* 187 */ "sqrt", "realsqrt", "det", "sum", "prod", "mean", "median", "var", "std",
    /* 196 */ "moment", "skewness", "kurtosis", "cov", "cumsum", "cumprod", "cummax", "cummin",
    /* 204 */ "diag", "tril", "triu", "repmat", "ndgrid", "meshgrid", "linspace", "logspace",
    /* 212 */ "trace", "diff", "kron", "ischar", "setstr", "char", "double", "single", "int8",
    /* 221 */ "int16", "int32", "uint8", "uint16", "uint32", "int64", "uint64", "isnumeric",
    /* 229 */ "isfloat", "isinteger", "isscalar", "isvector", "iscolumn", "isrow", "ismatrix",
    /* 236 */ "swapbytes", "cast", "typecast", "isletter", "isdefined", "isdigit", "isspace",
    /* 243 */ "upper", "lower", "strcmp", "strcmpi", "strfind", "strmatch", "strrep", "deblank",
    /* 251 */ "strtrim", "strtok", "plus", "minus", "mtimes", "mrdivide", "mldivide", "times",
    /* 259 */ "rdivide", "ldivide", "rem", "mod", "conv", "conv2", "deconv", "filter", "addpol",
    /* 268 */ "mpower", "power", "realpow", "inv", "eq", "ne", "same", "unsame", "isequal",
    /* 277 */ "lt", "gt", "le", "ge", "and", "or", "xor", "not", "any", "all", "min", "max",
    /* 289 */ "cross", "dot", "find", "nnz", "isempty", "islogical", "logical", "isfinite",
    /* 297 */ "isinf", "isnan", "exist", "num2list", "num2cell", "list2num", "islist", "iscell",
    /* 305 */ "replist", "struct", "structarray", "struct2cell", "cell2struct", "isstruct",
    /* 311 */ "isfield", "getfield", "setfield", "rmfield", "fieldname", "orderfields", "class",
    /* 318 */ "isobject", "isa", "methods", "superclasses", "inferiorto", "superiorto",
    /* 324 */ "isnull", "eval", "feval", "builtin", "inline", "str2fun", "str2funincontext",
    /* 331 */ "fun2str", "isfun", "jump", "jumpiftrue", "jumpiffalse", "donotjump",
    /* 337 */ "jumpifdiff", "getfor", "getcount", "makevec", "discardcount", "jumpor",
    /* 343 */ "jumpand", "-call", "-calllocal", "fevalfreelistargs", "ret", "retexpr", "error",
    /* 350 */ "warning", "rethrow", "lasterr", "lasterror", "pushcaughterror", "setcatch",
    /* 356 */ "stmtinfo", "info", "assert", "abort",
};

// {opcode, operand kind, operand count, io, flags}
const OpcodeInfo kOpcodeInfo[kOpcodeCount] = {
    {0, 0, 0, io(0, 0), kNoEffect},  // nop
    {1, 0, 0, io(0, 1), kNoEffect | kValueOp},  // push0
    {2, 0, 0, io(0, 1), kNoEffect | kValueOp},  // push1
    {3, 0, 0, io(0, 1), kNoEffect | kValueOp},  // pushj
    {4, 0, 0, io(0, 1), kNoEffect | kValueOp},  // pushpi
    {5, 0, 0, io(0, 1), kNoEffect | kValueOp},  // pushgoldenratio
    {6, 1, 1, io(kIoOperand, 1), kNoEffect},  // pushinf
    {7, 1, 1, io(kIoOperand, 1), kNoEffect},  // pushnan
    {8, 1, 1, io(kIoOperand, 1), kNoEffect},  // realmin
    {9, 1, 1, io(kIoOperand, 1), kNoEffect},  // realmax
    {10, 1, 1, io(kIoOperand, 1), kNoEffect},  // flintmax
    {11, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // eps
    {12, 0, 0, io(0, 1), kNoEffect},  // null
    {13, 1, 1, io(kIoOperand, 1), kNoEffect},  // pushtrue
    {14, 1, 1, io(kIoOperand, 1), kNoEffect},  // pushfalse
    {15, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushrealint
    {16, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushintimag
    {17, 5, 1, kIoNone, kNoEffect | kValueOp},  // -pushreal
    {18, 5, 1, kIoNone, kNoEffect | kValueOp},  // -pushimag
    {19, 5, 1, kIoNone, kNoEffect | kValueOp},  // -pushsinglereal
    {20, 5, 1, kIoNone, kNoEffect | kValueOp},  // -pushsingleimag
    {21, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushint8
    {22, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushint16
    {23, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushint32
    {24, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushuint8
    {25, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushuint16
    {26, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushuint32
    {27, 3, 1, kIoNone, kNoEffect | kValueOp},  // pushint32wide
    {28, 3, 1, kIoNone, kNoEffect | kValueOp},  // pushuint32wide
    {29, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushint64
    {30, 1, 1, kIoNone, kNoEffect | kValueOp},  // pushuint64
    {31, 4, 1, kIoNone, kNoEffect | kValueOp},  // pushint64wide
    {32, 4, 1, kIoNone, kNoEffect | kValueOp},  // pushuint64wide
    {33, 1, 3, kIoNone, kNoEffect},  // pushintrange
    {34, 6, 1, kIoNone, kNoEffect},  // -pushstring
    {35, 7, 1, kIoNone, kNoEffect},  // pushwstring
    {36, 8, 2, kIoNone, kNoEffect},  // pushuint8array
    {37, 0, 0, kIoNone, kNoEffect},  // pushvoid
    {38, 1, 1, kIoNone, kNoEffect},  // pushkey
    {39, 6, 1, kIoNone, 0},  // -dispstring
    {40, 7, 1, kIoNone, 0},  // -dispwstring
    {41, 0, 0, io(1, 0), kNoEffect},  // pop
    {42, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // pickn
    {43, 1, 2, kIoNone, kNoEffect},  // rolln
    {44, 1, 1, io(kIoOperand, 0), 0},  // show
    {45, 1, 2, io(kIoOperand, kIoOperand), kNoEffect | kValueOp},  // rat
    {46, 1, 1, io(kIoOperand, 0), 0},  // format
    {47, 1, 1, io(kIoOperand, 1), 0},  // sprintf
    {48, 1, 2, io(kIoOperand, kIoOperand), 0},  // fprintf
    {49, 1, 1, io(2, kIoOperand), kNoEffect},  // sscanf
    {50, 1, 2, io(kIoOperand, kIoOperand), 0},  // fscanf
    {51, 1, 1, io(kIoOperand, 1), 0},  // fgetl
    {52, 1, 1, io(kIoOperand, 1), 0},  // fgets
    {53, 1, 2, io(kIoOperand, kIoOperand), 0},  // fread
    {54, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // sread
    {55, 1, 1, io(kIoOperand, 1), 0},  // fwrite
    {56, 1, 1, io(kIoOperand, 1), kNoEffect},  // swrite
    {57, 1, 1, io(kIoOperand, 1), kNoEffect},  // bwrite
    {58, 0, 0, io(1, 0), 0},  // fclose
    {59, 1, 2, io(kIoOperand, kIoOperand), 0},  // redirect
    {60, 0, 0, io(1, 0), 0},  // fflush
    {61, 1, 2, io(kIoOperand, kIoOperand), 0},  // fseek
    {62, 0, 0, io(1, 0), 0},  // frewind
    {63, 0, 0, io(1, 1), 0},  // ftell
    {64, 0, 0, io(1, 1), 0},  // feof
    {65, 1, 1, io(kIoOperand, 0), 0},  // clc
    {66, 0, 0, io(0, 1), kNoEffect},  // pushemptya
    {67, 1, 1, io(kIoOperand, 1), kNoEffect},  // horzcat
    {68, 1, 1, io(kIoOperand, 1), kNoEffect},  // vertcat
    {69, 1, 1, io(kIoOperand, 1), kNoEffect},  // cat
    {70, 0, 0, io(2, 1), kNoEffect},  // structmerge
    {71, 1, 1, io(kIoOperand, 1), kNoEffect},  // makelist
    {72, 0, 0, io(2, 1), kNoEffect},  // addtolist
    {73, 1, 1, io(kIoOperand, 1), kNoEffect},  // prependtolist
    {74, 1, 1, io(kIoOperand, 1), kNoEffect},  // join
    {75, 1, 1, io(kIoOperand, 1), kNoEffect},  // cell
    {76, 0, 0, io(1, 1), kNoEffect},  // ndims
    {77, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // size
    {78, 0, 0, io(1, 1), kNoEffect | kValueOp},  // length
    {79, 0, 0, io(1, 1), kNoEffect | kValueOp},  // numel
    {80, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // reshape
    {81, 0, 0, io(1, 1), kNoEffect | kValueOp},  // squeeze
    {82, 0, 0, io(2, 1), kNoEffect},  // permute
    {83, 0, 0, io(2, 1), kNoEffect},  // ipermute
    {84, 1, 1, io(kIoOperand, 1), kNoEffect},  // zeros
    {85, 1, 1, io(kIoOperand, 1), kNoEffect},  // ones
    {86, 1, 1, io(kIoOperand, 1), kNoEffect},  // eye
    {87, 1, 1, io(kIoOperand, 1), 0},  // rand
    {88, 1, 1, io(kIoOperand, 1), 0},  // randn
    {89, 1, 1, io(kIoOperand, 1), 0},  // randi
    {90, 1, 2, io(kIoOperand, kIoOperand), 0},  // rng
    {91, 0, 0, io(1, 1), kNoEffect},  // magic
    {92, 1, 1, io(kIoOperand, 1), kNoEffect},  // colon
    {93, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // sub2ind
    {94, 1, 1, io(2, kIoOperand), kNoEffect},  // ind2sub
    {95, 1, 2, kIoNone, 0},  // global
    {96, 1, 1, kIoNone, 0},  // clear
    {97, 1, 1, kIoNone, kNoEffect},  // getvar
    {98, 0, 0, io(2, 1), kNoEffect},  // subsref
    {99, 1, 1, kIoNone, 0},  // setvar
    {100, 0, 0, io(3, 1), kNoEffect},  // subsasgn
    {101, 1, 1, kIoNone, 0},  // showvar
    {102, 1, 1, kIoNone, 0},  // setshowvar
    {103, 1, 1, kIoNone, 0},  // showwithvarname
    {104, 1, 1, kIoNone, 0},  // inc
    {105, 1, 1, kIoNone, 0},  // dec
    {106, 1, 1, kIoNone, 0},  // clearop
    {107, 1, 1, kIoNone, kNoEffect},  // -extractfield
    {108, 0, 0, io(2, 1), kNoEffect},  // extractindfield
    {109, 1, 3, kIoNone, kNoEffect},  // extractmat
    {110, 1, 2, kIoNone, kNoEffect},  // extractlistel
    {111, 1, 3, kIoNone, kNoEffect},  // extractstructarrayel
    {112, 1, 2, kIoNone, kNoEffect},  // extractstructarrayelind
    {113, 1, 3, kIoNone, kNoEffect},  // getexprbeg
    {114, 1, 3, kIoNone, kNoEffect},  // getexprend
    {115, 1, 3, kIoNone, kNoEffect},  // getexprmatrixrow
    {116, 1, 3, kIoNone, kNoEffect},  // getexprmatrixcol
    {117, 1, 1, kIoNone, kNoEffect},  // pushvarrefget
    {118, 1, 1, kIoNone, kNoEffect},  // pushvarrefset
    {119, 0, 0, kIoNone, kNoEffect},  // getvarfromref
    {120, 1, 3, kIoNone, kNoEffect},  // getvarindfromref
    {121, 0, 0, kIoNone, 0},  // setvarfromref
    {122, 1, 2, kIoNone, 0},  // setvarindfromref
    {123, 1, 1, io(kIoOperand, 1), kNoEffect},  // nargin
    {124, 1, 1, io(kIoOperand, 1), kNoEffect},  // nargout
    {125, 1, 2, io(kIoOperand, kIoOperand), kNoEffect | kValueOp},  // deal
    {126, 0, 0, io(0, 1), kNoEffect},  // var2struct
    {127, 0, 0, io(1, 1), kNoEffect | kValueOp},  // uplus
    {128, 0, 0, io(1, 1), kNoEffect | kValueOp},  // uminus
    {129, 0, 0, io(1, 1), kNoEffect | kValueOp},  // conj
    {130, 0, 0, io(2, 1), kNoEffect | kValueOp},  // complex
    {131, 0, 0, io(1, 1), kNoEffect | kValueOp},  // real
    {132, 0, 0, io(1, 1), kNoEffect | kValueOp},  // imag
    {133, 0, 0, io(1, 1), kNoEffect | kValueOp},  // abs
    {134, 0, 0, io(1, 1), kNoEffect | kValueOp},  // angle
    {135, 0, 0, io(1, 1), kNoEffect | kValueOp},  // sign
    {136, 0, 0, io(1, 1), kNoEffect | kValueOp},  // ctranspose
    {137, 0, 0, io(1, 1), kNoEffect | kValueOp},  // transpose
    {138, 0, 0, io(1, 1), kNoEffect | kValueOp},  // fliplr
    {139, 0, 0, io(1, 1), kNoEffect | kValueOp},  // flipud
    {140, 0, 0, io(2, 1), kNoEffect | kValueOp},  // flipdim
    {141, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // rot90
    {142, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // sort
    {143, 1, 1, io(1, kIoOperand), kNoEffect | kValueOp},  // unique
    {144, 1, 1, io(2, kIoOperand), kNoEffect | kValueOp},  // union
    {145, 1, 1, io(2, kIoOperand), kNoEffect | kValueOp},  // intersect
    {146, 1, 1, io(2, kIoOperand), kNoEffect | kValueOp},  // setdiff
    {147, 1, 1, io(2, kIoOperand), kNoEffect | kValueOp},  // setxor
    {148, 1, 1, io(2, kIoOperand), kNoEffect | kValueOp},  // ismember
    {149, 0, 0, io(1, 1), kNoEffect | kValueOp},  // fix
    {150, 0, 0, io(1, 1), kNoEffect | kValueOp},  // floor
    {151, 0, 0, io(1, 1), kNoEffect | kValueOp},  // ceil
    {152, 0, 0, io(1, 1), kNoEffect | kValueOp},  // round
    {153, 0, 0, io(2, 1), kNoEffect | kValueOp},  // roundn
    {154, 0, 0, io(1, 1), kNoEffect | kValueOp},  // exp
    {155, 0, 0, io(1, 1), kNoEffect | kValueOp},  // expm1
    {156, 0, 0, io(1, 1), kNoEffect | kValueOp},  // log
    {157, 0, 0, io(1, 1), kNoEffect | kValueOp},  // log10
    {158, 0, 0, io(1, 1), kNoEffect | kValueOp},  // log1p
    {159, 0, 0, io(1, 1), kNoEffect | kValueOp},  // log2
    {160, 0, 0, io(1, 1), kNoEffect | kValueOp},  // reallog
    {161, 0, 0, io(1, 1), kNoEffect | kValueOp},  // sin
    {162, 0, 0, io(1, 1), kNoEffect | kValueOp},  // cos
    {163, 0, 0, io(1, 1), kNoEffect | kValueOp},  // tan
    {164, 0, 0, io(1, 1), kNoEffect | kValueOp},  // sec
    {165, 0, 0, io(1, 1), kNoEffect | kValueOp},  // csc
    {166, 0, 0, io(1, 1), kNoEffect | kValueOp},  // cot
    {167, 0, 0, io(1, 1), kNoEffect | kValueOp},  // sinh
    {168, 0, 0, io(1, 1), kNoEffect | kValueOp},  // cosh
    {169, 0, 0, io(1, 1), kNoEffect | kValueOp},  // tanh
    {170, 0, 0, io(1, 1), kNoEffect | kValueOp},  // sech
    {171, 0, 0, io(1, 1), kNoEffect | kValueOp},  // csch
    {172, 0, 0, io(1, 1), kNoEffect | kValueOp},  // coth
    {173, 0, 0, io(1, 1), kNoEffect | kValueOp},  // asin
    {174, 0, 0, io(1, 1), kNoEffect | kValueOp},  // acos
    {175, 0, 0, io(1, 1), kNoEffect | kValueOp},  // atan
    {176, 0, 0, io(1, 1), kNoEffect | kValueOp},  // asec
    {177, 0, 0, io(1, 1), kNoEffect | kValueOp},  // acsc
    {178, 0, 0, io(1, 1), kNoEffect | kValueOp},  // acot
    {179, 0, 0, io(2, 1), kNoEffect | kValueOp},  // atan2
    {180, 0, 0, io(1, 1), kNoEffect | kValueOp},  // asinh
    {181, 0, 0, io(1, 1), kNoEffect | kValueOp},  // acosh
    {182, 0, 0, io(1, 1), kNoEffect | kValueOp},  // atanh
    {183, 0, 0, io(1, 1), kNoEffect | kValueOp},  // asech
    {184, 0, 0, io(1, 1), kNoEffect | kValueOp},  // acsch
    {185, 0, 0, io(1, 1), kNoEffect | kValueOp},  // acoth
    {186, 0, 0, io(1, 1), kNoEffect | kValueOp},  // sinc
    {187, 0, 0, io(1, 1), kNoEffect | kValueOp},  // sqrt
    {188, 0, 0, io(1, 1), kNoEffect | kValueOp},  // realsqrt
    {189, 0, 0, io(1, 1), kNoEffect | kValueOp},  // det
    {190, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // sum
    {191, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // prod
    {192, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // mean
    {193, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // median
    {194, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // var
    {195, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // std
    {196, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // moment
    {197, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // skewness
    {198, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // kurtosis
    {199, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // cov
    {200, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // cumsum
    {201, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // cumprod
    {202, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // cummax
    {203, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // cummin
    {204, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // diag
    {205, 1, 1, io(kIoOperand, 1), kNoEffect},  // tril
    {206, 1, 1, io(kIoOperand, 1), kNoEffect},  // triu
    {207, 1, 1, io(kIoOperand, 1), kNoEffect},  // repmat
    {208, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // ndgrid
    {209, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // meshgrid
    {210, 1, 1, io(kIoOperand, 1), kNoEffect},  // linspace
    {211, 1, 1, io(kIoOperand, 1), kNoEffect},  // logspace
    {212, 0, 0, io(1, 1), kNoEffect},  // trace
    {213, 1, 1, io(kIoOperand, 1), kNoEffect},  // diff
    {214, 0, 0, io(2, 1), kNoEffect},  // kron
    {215, 0, 0, io(1, 1), kNoEffect | kValueOp},  // ischar
    {216, 0, 0, io(1, 1), kNoEffect | kValueOp},  // setstr
    {217, 1, 1, io(kIoOperand, 1), kNoEffect},  // char
    {218, 0, 0, io(1, 1), kNoEffect | kValueOp},  // double
    {219, 0, 0, io(1, 1), kNoEffect | kValueOp},  // single
    {220, 0, 0, io(1, 1), kNoEffect | kValueOp},  // int8
    {221, 0, 0, io(1, 1), kNoEffect | kValueOp},  // int16
    {222, 0, 0, io(1, 1), kNoEffect | kValueOp},  // int32
    {223, 0, 0, io(1, 1), kNoEffect | kValueOp},  // uint8
    {224, 0, 0, io(1, 1), kNoEffect | kValueOp},  // uint16
    {225, 0, 0, io(1, 1), kNoEffect | kValueOp},  // uint32
    {226, 0, 0, io(1, 1), kNoEffect | kValueOp},  // int64
    {227, 0, 0, io(1, 1), kNoEffect | kValueOp},  // uint64
    {228, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isnumeric
    {229, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isfloat
    {230, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isinteger
    {231, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isscalar
    {232, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isvector
    {233, 0, 0, io(1, 1), kNoEffect | kValueOp},  // iscolumn
    {234, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isrow
    {235, 0, 0, io(1, 1), kNoEffect | kValueOp},  // ismatrix
    {236, 0, 0, io(1, 1), kNoEffect | kValueOp},  // swapbytes
    {237, 0, 0, io(2, 1), kNoEffect},  // cast
    {238, 0, 0, io(2, 1), kNoEffect},  // typecast
    {239, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isletter
    {240, 1, 1, io(1, 1), kNoEffect},  // isdefined
    {241, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isdigit
    {242, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isspace
    {243, 0, 0, io(1, 1), kNoEffect},  // upper
    {244, 0, 0, io(1, 1), kNoEffect},  // lower
    {245, 1, 1, io(kIoOperand, 1), kNoEffect},  // strcmp
    {246, 1, 1, io(kIoOperand, 1), kNoEffect},  // strcmpi
    {247, 0, 0, io(2, 1), kNoEffect},  // strfind
    {248, 1, 1, io(kIoOperand, 1), kNoEffect},  // strmatch
    {249, 0, 0, io(3, 1), kNoEffect},  // strrep
    {250, 0, 0, io(1, 1), kNoEffect},  // deblank
    {251, 0, 0, io(1, 1), kNoEffect},  // strtrim
    {252, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // strtok
    {253, 0, 0, io(2, 1), kNoEffect | kValueOp},  // plus
    {254, 0, 0, io(2, 1), kNoEffect | kValueOp},  // minus
    {255, 0, 0, io(2, 1), kNoEffect | kValueOp},  // mtimes
    {256, 0, 0, io(2, 1), kNoEffect | kValueOp},  // mrdivide
    {257, 0, 0, io(2, 1), kNoEffect | kValueOp},  // mldivide
    {258, 0, 0, io(2, 1), kNoEffect | kValueOp},  // times
    {259, 0, 0, io(2, 1), kNoEffect | kValueOp},  // rdivide
    {260, 0, 0, io(2, 1), kNoEffect | kValueOp},  // ldivide
    {261, 0, 0, io(2, 1), kNoEffect | kValueOp},  // rem
    {262, 0, 0, io(2, 1), kNoEffect | kValueOp},  // mod
    {263, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // conv
    {264, 1, 1, io(kIoOperand, 1), kNoEffect},  // conv2
    {265, 1, 1, io(2, kIoOperand), kNoEffect},  // deconv
    {266, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // filter
    {267, 0, 0, io(2, 1), kNoEffect | kValueOp},  // addpol
    {268, 0, 0, io(2, 1), kNoEffect | kValueOp},  // mpower
    {269, 0, 0, io(2, 1), kNoEffect | kValueOp},  // power
    {270, 0, 0, io(2, 1), kNoEffect | kValueOp},  // realpow
    {271, 0, 0, io(1, 1), kNoEffect | kValueOp},  // inv
    {272, 0, 0, io(2, 1), kNoEffect | kValueOp},  // eq
    {273, 0, 0, io(2, 1), kNoEffect | kValueOp},  // ne
    {274, 0, 0, io(2, 1), kNoEffect | kValueOp},  // same
    {275, 0, 0, io(2, 1), kNoEffect | kValueOp},  // unsame
    {276, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // isequal
    {277, 0, 0, io(2, 1), kNoEffect | kValueOp},  // lt
    {278, 0, 0, io(2, 1), kNoEffect | kValueOp},  // gt
    {279, 0, 0, io(2, 1), kNoEffect | kValueOp},  // le
    {280, 0, 0, io(2, 1), kNoEffect | kValueOp},  // ge
    {281, 0, 0, io(2, 1), kNoEffect | kValueOp},  // and
    {282, 0, 0, io(2, 1), kNoEffect | kValueOp},  // or
    {283, 0, 0, io(2, 1), kNoEffect | kValueOp},  // xor
    {284, 0, 0, io(1, 1), kNoEffect | kValueOp},  // not
    {285, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // any
    {286, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // all
    {287, 1, 2, io(kIoOperand, kIoOperand), kNoEffect | kValueOp},  // min
    {288, 1, 2, io(kIoOperand, kIoOperand), kNoEffect | kValueOp},  // max
    {289, 1, 1, io(kIoOperand, 1), kNoEffect},  // cross
    {290, 1, 1, io(kIoOperand, 1), kNoEffect | kValueOp},  // dot
    {291, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // find
    {292, 0, 0, io(1, 1), kNoEffect},  // nnz
    {293, 0, 0, io(1, 1), kNoEffect},  // isempty
    {294, 0, 0, io(1, 1), kNoEffect | kValueOp},  // islogical
    {295, 0, 0, io(1, 1), kNoEffect | kValueOp},  // logical
    {296, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isfinite
    {297, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isinf
    {298, 0, 0, io(1, 1), kNoEffect | kValueOp},  // isnan
    {299, 1, 1, io(kIoOperand, 1), kNoEffect},  // exist
    {300, 1, 1, io(kIoOperand, 1), kNoEffect},  // num2list
    {301, 1, 1, io(kIoOperand, 1), kNoEffect},  // num2cell
    {302, 0, 0, io(1, 1), kNoEffect},  // list2num
    {303, 0, 0, io(1, 1), kNoEffect},  // islist
    {304, 0, 0, io(1, 1), kNoEffect},  // iscell
    {305, 0, 0, io(2, 1), kNoEffect},  // replist
    {306, 1, 1, io(kIoOperand, 1), kNoEffect},  // struct
    {307, 1, 1, io(kIoOperand, 1), kNoEffect},  // structarray
    {308, 0, 0, io(1, 1), kNoEffect},  // struct2cell
    {309, 1, 1, io(kIoOperand, 1), kNoEffect},  // cell2struct
    {310, 0, 0, io(1, 1), kNoEffect},  // isstruct
    {311, 0, 0, io(2, 1), kNoEffect},  // isfield
    {312, 0, 0, io(2, 1), kNoEffect},  // getfield
    {313, 0, 0, io(3, 1), kNoEffect},  // setfield
    {314, 0, 0, io(2, 1), kNoEffect},  // rmfield
    {315, 0, 0, io(1, 1), kNoEffect},  // fieldname
    {316, 1, 2, io(kIoOperand, kIoOperand), kNoEffect},  // orderfields
    {317, 1, 1, io(kIoOperand, 1), kNoEffect},  // class
    {318, 0, 0, io(1, 1), kNoEffect},  // isobject
    {319, 0, 0, io(2, 1), kNoEffect},  // isa
    {320, 1, 1, io(1, kIoOperand), kNoEffect},  // methods
    {321, 0, 0, io(1, 1), kNoEffect},  // superclasses
    {322, 1, 1, io(kIoOperand, 0), 0},  // inferiorto
    {323, 1, 1, io(kIoOperand, 0), 0},  // superiorto
    {324, 0, 0, io(1, 1), kNoEffect},  // isnull
    {325, 1, 1, io(1, kIoOperand), 0},  // eval
    {326, 1, 2, io(kIoOperand, kIoOperand), 0},  // feval
    {327, 1, 2, io(kIoOperand, kIoOperand), 0},  // builtin
    {328, 1, 1, io(kIoOperand, 1), kNoEffect},  // inline
    {329, 0, 0, io(1, 1), 0},  // str2fun
    {330, 1, 1, io(1, 1), 0},  // str2funincontext
    {331, 0, 0, io(1, 1), kNoEffect},  // fun2str
    {332, 0, 0, io(1, 1), kNoEffect},  // isfun
    {333, 1, 1, kIoNone, 0},  // jump
    {334, 1, 1, kIoNone, 0},  // jumpiftrue
    {335, 1, 1, kIoNone, 0},  // jumpiffalse
    {336, 1, 1, kIoNone, 0},  // donotjump
    {337, 1, 1, kIoNone, 0},  // jumpifdiff
    {338, 1, 1, kIoNone, 0},  // getfor
    {339, 1, 1, kIoNone, 0},  // getcount
    {340, 1, 1, kIoNone, kNoEffect},  // makevec
    {341, 0, 0, kIoNone, 0},  // discardcount
    {342, 1, 1, kIoNone, 0},  // jumpor
    {343, 1, 1, kIoNone, 0},  // jumpand
    {344, 1, 3, kIoNone, 0},  // -call
    {345, 1, 3, kIoNone, 0},  // -calllocal
    {346, 1, 2, kIoNone, 0},  // fevalfreelistargs
    {347, 0, 0, kIoNone, 0},  // ret
    {348, 0, 0, kIoNone, 0},  // retexpr
    {349, 1, 1, kIoNone, 0},  // error
    {350, 1, 1, kIoNone, 0},  // warning
    {351, 1, 1, kIoNone, 0},  // rethrow
    {352, 1, 1, kIoNone, kNoEffect},  // lasterr
    {353, 0, 0, kIoNone, kNoEffect},  // lasterror
    {354, 0, 0, kIoNone, kNoEffect},  // pushcaughterror
    {355, 1, 2, kIoNone, 0},  // setcatch
    {356, 1, 2, kIoNone, kNoEffect},  // stmtinfo
    {357, 0, 0, io(0, 1), kNoEffect},  // info
    {358, 1, 1, kIoNone, kNoEffect},  // assert
    {359, 0, 0, kIoNone, 0},  // abort
};

// {opcode, nargin spec, nargout spec, name}; variable specs are
// 0x8000 | minimum | maximum << 7 (127: any number) | 0x4000 for named arguments.
const InlineBuiltinRecord kInlineBuiltins[kInlineBuiltinCount + 1] = {
    {133, 1, 1, "abs"},
    {174, 1, 1, "acos"},
    {181, 1, 1, "acosh"},
    {178, 1, 1, "acot"},
    {185, 1, 1, "acoth"},
    {177, 1, 1, "acsc"},
    {184, 1, 1, "acsch"},
    {267, 2, 1, "addpol"},
    {286, 0x8101, 1, "all"},
    {281, 2, 1, "and"},
    {134, 1, 1, "angle"},
    {285, 0x8101, 1, "any"},
    {176, 1, 1, "asec"},
    {183, 1, 1, "asech"},
    {173, 1, 1, "asin"},
    {180, 1, 1, "asinh"},
    {358, 0xBF81, 0, "assert"},
    {175, 1, 1, "atan"},
    {179, 2, 1, "atan2"},
    {182, 1, 1, "atanh"},
    {327, 0xBF80, 0xBF80, "builtin"},
    {57, 0x8101, 1, "bwrite"},
    {237, 2, 1, "cast"},
    {69, 0xBF81, 1, "cat"},
    {217, 0xBF80, 1, "char"},
    {151, 1, 1, "ceil"},
    {75, 0x8801, 1, "cell"},
    {309, 0x8182, 1, "cell2struct"},
    {317, 0xBF81, 1, "class"},
    {65, 0x8080, 0, "clc"},
    {96, 0xBF80, 0, "clear"},
    {92, 0x8182, 1, "colon"},
    {130, 2, 1, "complex"},
    {129, 1, 1, "conj"},
    {263, 0x8182, 1, "conv"},
    {264, 0x8182, 1, "conv2"},
    {162, 1, 1, "cos"},
    {168, 1, 1, "cosh"},
    {166, 1, 1, "cot"},
    {172, 1, 1, "coth"},
    {199, 0x8101, 1, "cov"},
    {289, 0x8182, 1, "cross"},
    {165, 1, 1, "csc"},
    {171, 1, 1, "csch"},
    {136, 1, 1, "ctranspose"},
    {202, 0x8181, 1, "cummax"},
    {203, 0x8181, 1, "cummin"},
    {201, 0x8181, 1, "cumprod"},
    {200, 0x8181, 1, "cumsum"},
    {250, 1, 1, "deblank"},
    {265, 2, 0x8101, "deconv"},
    {189, 1, 1, "det"},
    {204, 0x8101, 1, "diag"},
    {213, 0x8181, 1, "diff"},
    {44, 0xFF80, 0, "disp"},
    {290, 0x8182, 1, "dot"},
    {218, 1, 1, "double"},
    {11, 0x8080, 1, "eps"},
    {272, 2, 1, "eq"},
    {349, 0xFF80, 0, "error"},
    {325, 1, 0xBF80, "eval"},
    {299, 0x8101, 1, "exist"},
    {154, 1, 1, "exp"},
    {155, 1, 1, "expm1"},
    {86, 0x8181, 1, "eye"},
    {14, 0x8800, 1, "false"},
    {58, 1, 0, "fclose"},
    {64, 1, 1, "feof"},
    {326, 0xBF80, 0xBF80, "feval"},
    {60, 1, 0, "fflush"},
    {51, 0x8101, 1, "fgetl"},
    {52, 0x8101, 1, "fgets"},
    {315, 1, 1, "fieldnames"},
    {266, 0x8283, 0x8101, "filter"},
    {291, 0x8181, 0x8181, "find"},
    {296, 1, 1, "isfinite"},
    {149, 1, 1, "fix"},
    {10, 0x8080, 1, "flintmax"},
    {140, 2, 1, "flipdim"},
    {138, 1, 1, "fliplr"},
    {139, 1, 1, "flipud"},
    {150, 1, 1, "floor"},
    {46, 0x8100, 0, "format"},
    {48, 0xFF80, 0x8080, "fprintf"},
    {53, 0x8181, 0x8100, "fread"},
    {62, 1, 0, "frewind"},
    {50, 0x8101, 0x8101, "fscanf"},
    {61, 0x8182, 0x8080, "fseek"},
    {63, 1, 1, "ftell"},
    {331, 1, 1, "fun2str"},
    {55, 0x8182, 1, "fwrite"},
    {280, 2, 1, "ge"},
    {312, 2, 1, "getfield"},
    {5, 0, 1, "goldenratio"},
    {278, 2, 1, "gt"},
    {67, 0xBF80, 1, "horzcat"},
    {3, 0, 1, "i"},
    {132, 1, 1, "imag"},
    {94, 2, 0x8801, "ind2sub"},
    {6, 0x8880, 1, "inf"},
    {6, 0x8880, 1, "Inf"},
    {322, 0xBF80, 0, "inferiorto"},
    {357, 0, 1, "info"},
    {328, 0xBF81, 1, "inline"},
    {271, 1, 1, "inv"},
    {221, 1, 1, "int16"},
    {222, 1, 1, "int32"},
    {226, 1, 1, "int64"},
    {220, 1, 1, "int8"},
    {145, 2, 0x8181, "intersect"},
    {83, 2, 1, "ipermute"},
    {319, 2, 1, "isa"},
    {304, 1, 1, "iscell"},
    {215, 1, 1, "ischar"},
    {233, 1, 1, "iscolumn"},
    {240, 1, 1, "isdefined"},
    {241, 1, 1, "isdigit"},
    {293, 1, 1, "isempty"},
    {276, 0xBF81, 1, "isequal"},
    {311, 2, 1, "isfield"},
    {332, 1, 1, "isfun"},
    {297, 1, 1, "isinf"},
    {239, 1, 1, "isletter"},
    {303, 1, 1, "islist"},
    {294, 1, 1, "islogical"},
    {148, 2, 0x8101, "ismember"},
    {298, 1, 1, "isnan"},
    {324, 1, 1, "isnull"},
    {228, 1, 1, "isnumeric"},
    {229, 1, 1, "isfloat"},
    {230, 1, 1, "isinteger"},
    {235, 1, 1, "ismatrix"},
    {318, 1, 1, "isobject"},
    {234, 1, 1, "isrow"},
    {231, 1, 1, "isscalar"},
    {242, 1, 1, "isspace"},
    {310, 1, 1, "isstruct"},
    {232, 1, 1, "isvector"},
    {3, 0, 1, "j"},
    {74, 0xBF80, 1, "join"},
    {214, 2, 1, "kron"},
    {198, 0x8101, 1, "kurtosis"},
    {352, 0, 0x8101, "lasterr"},
    {353, 0, 1, "lasterror"},
    {260, 2, 1, "ldivide"},
    {279, 2, 1, "le"},
    {78, 1, 1, "length"},
    {210, 0x8182, 1, "linspace"},
    {302, 1, 1, "list2num"},
    {156, 1, 1, "log"},
    {157, 1, 1, "log10"},
    {158, 1, 1, "log1p"},
    {159, 1, 1, "log2"},
    {295, 1, 1, "logical"},
    {211, 0x8182, 1, "logspace"},
    {244, 1, 1, "lower"},
    {277, 2, 1, "lt"},
    {91, 1, 1, "magic"},
    {288, 0x8181, 0x8101, "max"},
    {192, 0x8101, 1, "mean"},
    {193, 0x8101, 1, "median"},
    {209, 0x8101, 0x8101, "meshgrid"},
    {320, 1, 0x8080, "methods"},
    {287, 0x8181, 0x8101, "min"},
    {254, 2, 1, "minus"},
    {257, 2, 1, "mldivide"},
    {262, 2, 1, "mod"},
    {196, 0x8182, 1, "moment"},
    {268, 2, 1, "mpower"},
    {256, 2, 1, "mrdivide"},
    {255, 2, 1, "mtimes"},
    {7, 0x8880, 1, "nan"},
    {7, 0x8880, 1, "NaN"},
    {123, 0x8080, 1, "nargin"},
    {124, 0x8080, 1, "nargout"},
    {208, 0x8801, 0x8801, "ndgrid"},
    {125, 0xBF80, 0xBF80, "deal"},
    {126, 0, 1, "variables"},
    {76, 1, 1, "ndims"},
    {273, 2, 1, "ne"},
    {292, 1, 1, "nnz"},
    {284, 1, 1, "not"},
    {12, 0, 1, "null"},
    {301, 0x8101, 1, "num2cell"},
    {300, 0x8101, 1, "num2list"},
    {79, 1, 1, "numel"},
    {85, 0x8801, 1, "ones"},
    {282, 2, 1, "or"},
    {316, 0x8101, 0x8101, "orderfields"},
    {82, 2, 1, "permute"},
    {253, 2, 1, "plus"},
    {4, 0, 1, "pi"},
    {269, 2, 1, "power"},
    {73, 0xBF81, 1, "prependtolist"},
    {191, 0x8101, 1, "prod"},
    {87, 0x8800, 1, "rand"},
    {89, 0x8801, 1, "randi"},
    {88, 0x8800, 1, "randn"},
    {45, 0xFF80, 0x8101, "rat"},
    {259, 2, 1, "rdivide"},
    {131, 1, 1, "real"},
    {160, 1, 1, "reallog"},
    {9, 0x8880, 1, "realmax"},
    {8, 0x8880, 1, "realmin"},
    {270, 2, 1, "realpow"},
    {188, 1, 1, "realsqrt"},
    {59, 0x8180, 0x8080, "redirect"},
    {261, 2, 1, "rem"},
    {305, 2, 1, "replist"},
    {207, 0x8182, 1, "repmat"},
    {80, 0x8881, 1, "reshape"},
    {351, 0xFF80, 0, "rethrow"},
    {314, 2, 1, "rmfield"},
    {90, 0x8100, 0x8080, "rng"},
    {141, 0x8101, 1, "rot90"},
    {152, 1, 1, "round"},
    {153, 2, 1, "roundn"},
    {274, 2, 1, "same"},
    {164, 1, 1, "sec"},
    {170, 1, 1, "sech"},
    {146, 2, 0x8181, "setdiff"},
    {313, 3, 1, "setfield"},
    {216, 1, 1, "setstr"},
    {147, 2, 0x8181, "setxor"},
    {135, 1, 1, "sign"},
    {161, 1, 1, "sin"},
    {186, 1, 1, "sinc"},
    {219, 1, 1, "single"},
    {167, 1, 1, "sinh"},
    {77, 0x8101, 0x8801, "size"},
    {197, 0x8101, 1, "skewness"},
    {142, 0x8181, 0x8100, "sort"},
    {47, 0xFF80, 1, "sprintf"},
    {187, 1, 1, "sqrt"},
    {81, 1, 1, "squeeze"},
    {54, 0x8181, 0x8100, "sread"},
    {49, 2, 0x8181, "sscanf"},
    {195, 0x8181, 1, "std"},
    {329, 1, 1, "str2fun"},
    {245, 0x8182, 1, "strcmp"},
    {246, 0x8182, 1, "strcmpi"},
    {247, 2, 1, "strfind"},
    {248, 0x8182, 1, "strmatch"},
    {249, 3, 1, "strrep"},
    {252, 0x8101, 0x8101, "strtok"},
    {251, 1, 1, "strtrim"},
    {306, 0xFF80, 1, "struct"},
    {308, 1, 1, "struct2cell"},
    {307, 0xFF80, 1, "structarray"},
    {70, 2, 1, "structmerge"},
    {93, 0xBF80, 1, "sub2ind"},
    {100, 3, 1, "subsasgn"},
    {98, 2, 1, "subsref"},
    {190, 0x8101, 1, "sum"},
    {321, 1, 1, "superclasses"},
    {323, 0xBF80, 0, "superiorto"},
    {236, 1, 1, "swapbytes"},
    {56, 0x8101, 1, "swrite"},
    {163, 1, 1, "tan"},
    {169, 1, 1, "tanh"},
    {258, 2, 1, "times"},
    {212, 1, 1, "trace"},
    {137, 1, 1, "transpose"},
    {205, 0x8101, 1, "tril"},
    {206, 0x8101, 1, "triu"},
    {238, 2, 1, "typecast"},
    {13, 0x8800, 1, "true"},
    {224, 1, 1, "uint16"},
    {225, 1, 1, "uint32"},
    {227, 1, 1, "uint64"},
    {223, 1, 1, "uint8"},
    {128, 1, 1, "uminus"},
    {144, 2, 0x8181, "union"},
    {143, 1, 0x8181, "unique"},
    {275, 2, 1, "unsame"},
    {127, 1, 1, "uplus"},
    {243, 1, 1, "upper"},
    {194, 0x8181, 1, "var"},
    {68, 0xBF80, 1, "vertcat"},
    {350, 0xBF81, 0, "warning"},
    {283, 2, 1, "xor"},
    {84, 0x8801, 1, "zeros"},
    {kInlineBuiltinEnd, 0, 0, ""},
};

// {kind, precedence, symbol, implementing function}
const OperatorRecord kOperators[kOperatorCount + 1] = {
    {kOperatorBinary, 8, ";", "vertcat"},
    {kOperatorBinary, 10, ",", "horzcat"},
    {kOperatorBinary, 12, ":", "colon"},
    {kOperatorShortCircuit, 12, "?", "***"},
    {kOperatorShortCircuit, 13, "||", "***"},
    {kOperatorShortCircuit, 14, "&&", "***"},
    {kOperatorBinary, 15, "|", "or"},
    {kOperatorBinary, 17, "&", "and"},
    {kOperatorBinary, 19, "<=", "le"},
    {kOperatorBinary, 19, "<", "lt"},
    {kOperatorBinary, 19, ">=", "ge"},
    {kOperatorBinary, 19, ">", "gt"},
    {kOperatorBinary, 19, "===", "same"},
    {kOperatorBinary, 19, "==", "eq"},
    {kOperatorBinary, 19, "~==", "unsame"},
    {kOperatorBinary, 19, "~=", "ne"},
    {kOperatorBinary, 20, "+", "plus"},
    {kOperatorBinary, 20, "-", "minus"},
    {kOperatorBinary, 21, "*", "mtimes"},
    {kOperatorBinary, 21, "/", "mrdivide"},
    {kOperatorBinary, 21, "\\", "mldivide"},
    {kOperatorBinary, 21, ".*", "times"},
    {kOperatorBinary, 21, "./", "rdivide"},
    {kOperatorBinary, 21, ".\\", "ldivide"},
    {kOperatorBinary, 23, "^", "mpower"},
    {kOperatorBinary, 23, ".^", "power"},
    {kOperatorPrefix, 18, "~", "not"},
    {kOperatorPrefix, 22, "-", "uminus"},
    {kOperatorPrefix, 22, "+", "uplus"},
    {kOperatorPostfix, 24, "'", "ctranspose"},
    {kOperatorPostfix, 24, ".'", "transpose"},
    {kOperatorEnd, 0, "", ""},
};

// A membership list of opcode numbers in no numeric order, so a lookup has to scan it or build a
// set from it, not search by halves. It is kept by hand because the flags in kOpcodeInfo don't
// yield it: str2fun, retexpr and abort are listed with flags 0, while sin has both flags and is
// absent. Constants, concatenation, conversions, struct building and a little arithmetic are in;
// jumps, calls, variable access and file operations are not. Of the two returns only retexpr is
// listed, not ret. Entries are int16_t since opcode numbers run to 359, beyond one byte.
const int16_t kSafeOpcodes[kSafeOpcodeCount] = {
    kOpNop, kOpPush0, kOpPush1, kOpPushj, kOpPushpi, kOpPushgoldenratio, kOpPushemptya,
    kOpSingle, kOpInt8, kOpInt16, kOpInt32, kOpUint8, kOpUint16, kOpUint32, kOpInt64, kOpUint64,
    kOpVertcat, kOpHorzcat, kOpColon, kOpUminus, kOpCtranspose, kOpTranspose, kOpPlus, kOpMinus,
    kOpTimes, kOpMtimes, kOpStr2fun, kOpStr2funincontext, kOpLogical, kOpEps, kOpPushinf,
    kOpPushnan, kOpPushtrue, kOpPushfalse, kOpMakelist, kOpPushrealint, kOpPushintimag,
    kOpPushint8, kOpPushint16, kOpPushint32, kOpPushuint8, kOpPushuint16, kOpPushuint32,
    kOpPushint64, kOpPushuint64, kOpInline, kOpReshape, kOpCat, kOpStructmerge, kOpZeros,
    kOpOnes, kOpEye, kOpDiag, kOpStruct, kOpStructarray, kOpStruct2cell, kOpCell2struct,
    kOpClass, kOpPushreal, kOpPushimag, kOpPushsinglereal, kOpPushsingleimag, kOpPushstring,
    kOpPushwstring, kOpPushuint8array, kOpRetexpr, kOpStmtinfo, kOpAbort,
};

}  // namespace zem
