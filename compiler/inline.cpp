// inline: source generation around an expression and compilation into an
// inline-function value; exist: variables, user functions and builtins.

#include "compiler/inline.h"

#include <cstring>

#include "compiler/codegen.h"
#include "compiler/expr.h"
#include "compiler/functions.h"
#include "compiler/lexer.h"
#include "compiler/opcodes.h"
#include "compiler/parser.h"
#include "engine/calls.h"
#include "engine/interp.h"
#include "engine/raise.h"

namespace zem {

namespace {

// Function index of an inline function while it is compiled (errors are
// shown at "(inline)").
constexpr int64_t kInlineFunctionIndex = -2;

// Goes through an unsigned type so that bytes above 127 do not turn negative where char is signed,
// which would upset range tests.
inline uint8_t byteOf(const char* text, int64_t p) { return static_cast<uint8_t>(text[p]); }
inline bool isLower(uint8_t c) { return c >= 'a' && c <= 'z'; }

// Appends bytes to a bounded buffer; remembers an overflow.
struct SourceWriter {
    char* buffer;
    int64_t capacity;
    // Bytes written so far. No terminating zero is added, so the text has to be used together with
    // this length.
    int64_t length = 0;
    // Stays set once a piece did not fit, and later pieces are dropped even if they would fit. The
    // text thus has no gaps in the middle, and one check after the last put is enough.
    bool overflow = false;

    void put(const char* text, int64_t n) {
        // A negative n means that text ends with a zero.
        if (n < 0) n = int64_t(std::strlen(text));
        if (overflow || n > capacity - length) {
            overflow = true;
            return;
        }
        std::memcpy(buffer + length, text, size_t(n));
        length += n;
    }
    void put(const char* text) { put(text, -1); }
    void putNumber(int64_t value) {
        // A 64-bit number has at most 20 decimal digits. They arise lowest first and are written
        // backwards: 12 is stored as "2", "1". The loop runs at least once, so 0 gives "0", and
        // negative values are written as 0 too.
        char digits[24];
        int n = 0;
        uint64_t v = value < 0 ? 0 : uint64_t(value);
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v != 0 && n < 24);
        for (int k = n - 1; k >= 0; --k) put(&digits[k], 1);
    }
};

// True when some registered table has a row of this name with a function behind it; a row without
// a function does not count. The comparison is bounded by the size of the name field.
bool hasHookRecord(EngineContext* ctx, const char* name) {
    for (int64_t t = 0; t < ctx->tableCount; ++t) {
        const RegisteredTable& table = ctx->tableList[t];
        for (int64_t k = 0; k < table.recordCount; ++k) {
            const BuiltinRecord& r = table.table[k];
            if (r.function != nullptr && std::strncmp(r.name, name, sizeof(r.name)) == 0) {
                return true;
            }
        }
    }
    return false;
}

// Low bytes of the char array at depth, appended to the writer.
int putCharArg(EngineContext* ctx, int64_t depth, SourceWriter* w) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (int rc = getWideString(ctx, depth, &chars, &length)) return rc;
    // Only the low byte of each 16-bit character is kept. Lack of room does not show in the result
    // code but in the writer's overflow flag, which the caller checks at the end.
    for (int64_t i = 0; i < length; ++i) {
        const char c = static_cast<char>(chars[i] & 0xFF);
        w->put(&c, 1);
    }
    return 0;
}

// N when the char array at depth is "_" followed by decimal digits, else -1.
int64_t underscoreNumber(EngineContext* ctx, int64_t depth) {
    uint16_t* chars = nullptr;
    int64_t length = 0;
    if (getWideString(ctx, depth, &chars, &length) != 0 || length < 2 || chars[0] != '_') {
        return -1;
    }
    int64_t value = 0;
    for (int64_t i = 1; i < length; ++i) {
        if (chars[i] < '0' || chars[i] > '9') return -1;
        // The test comes before the multiplication, so value stays below about ten times the limit
        // and cannot overflow.
        if (value > 100000000) return -1;  // far beyond any useful name
        value = value * 10 + (chars[i] - '0');
    }
    return value;
}

// Field name n (1-based) of the structure at depth.
int fieldName(EngineContext* ctx, int64_t depth, int64_t n, const char** outText,
              int64_t* outLength) {
    int64_t nameId = 0;
    if (int rc = getFieldNameId(ctx, depth, n, &nameId)) return rc;
    return getNameText(ctx, nameId, outText, outLength);
}

// Compiles the source (function index -2) into a new inline value on top
// of the stacks: {R, code, L, source, padding}. source lies in the free
// data stack above sourceFloor (a word index); nothing is pushed when it
// fails.
int compileInlineValue(EngineContext* ctx, int64_t library, const char* source,
                       int64_t sourceLength, int64_t sourceFloor) {
    if (!descriptorRoom(ctx, 1)) return kErrStackOverflow;
    // Words free between the top of the data stack and the source. They have to hold both the new
    // value and the parser's records, since running into the source would destroy the text being
    // compiled.
    const int64_t room = sourceFloor - ctx->dataTop - 1;
    if (room < 8) return kErrDataOverflow;
    // Half the room goes to the value and the rest to the records. With a room of 1000 words the
    // value gets 500, that is 4000 bytes or (4000 - 2) / 2 = 1999 code units. The value is cut to
    // its real size at the end.
    const int64_t valueWords = room / 2;
    void* payload = nullptr;
    if (int rc = pushOpaqueValue(ctx, kKindInline, valueWords * 8, &payload)) return rc;
    ctx->errorFunction = kInlineFunctionIndex;

    // The first two bytes are kept for R, the code length, which is known only after code
    // generation.
    int16_t* code = reinterpret_cast<int16_t*>(static_cast<uint8_t*>(payload) + 2);
    int64_t codeCapacity = (valueWords * 8 - 2) / 2;
    if (codeCapacity > kMaxCompilationUnits) codeCapacity = kMaxCompilationUnits;
    // Taken after the push, so the records start behind the new value. They lie in unreserved
    // space and are needed until generateCode returns; a value pushed on the data stack before
    // then would overwrite them.
    Word* records = ctx->dataBase + ctx->dataTop;
    const int64_t recordCapacity = sourceFloor - ctx->dataTop - 1;

    // Takes the unfinished value off again, so after a failure the arguments are on top as before
    // the call.
    auto fail = [&](int rc) {
        popValue(ctx);
        return rc;
    };
    if (codeCapacity < kCodeHeaderUnits || recordCapacity < 1) return fail(kErrDataOverflow);
    // The parser writes the function header at the start of the code, and generateCode puts its
    // code behind it.
    CodeHeader* header = reinterpret_cast<CodeHeader*>(code);
    int64_t recordWords = 0;
    int64_t headerLength = 0;
    int rc = parseStatements(ctx, records, recordCapacity, &recordWords, source, sourceLength, 0,
                             header, codeCapacity, &headerLength, nullptr, nullptr, 0,
                             kInlineFunctionIndex, 0, 1);
    if (rc != 0) return fail(rc);
    // The header length is the starting point for all code that follows, so it is checked before
    // it is used.
    if (headerLength < kCodeHeaderUnits || headerLength > codeCapacity) {
        return fail(kErrCodeOverflow);
    }
    const char* localNames = nullptr;
    int64_t localCount = header->variableCount;
    if ((header->flags & kCodeNoNames) == 0) {
        // The names of the local variables follow the fixed header and one unit for each input
        // argument. When the header has no names, the count is set to 0 to go with the null
        // pointer.
        localNames = reinterpret_cast<const char*>(code + kCodeHeaderUnits + header->nargin);
    } else {
        localCount = 0;
    }
    const uint8_t expressionFunction = (header->flags & kCodeDefine) != 0;
    // Goes in as the length of the header and comes back as the length of header and code
    // together.
    int64_t codeLength = headerLength;
    // The unused part of the descriptor stack serves as scratch space for code generation, so that
    // the data stack is left to the value and the records.
    Word* scratch = ctx->descriptorBase + ctx->descriptorTop;
    const int64_t scratchCapacity = ctx->descriptorCapacity - ctx->descriptorTop;
    rc = generateCode(ctx, library, records, recordWords, scratch, scratchCapacity, code,
                      codeCapacity, &codeLength, kInlineFunctionIndex, expressionFunction,
                      expressionFunction ? 1 : 0, nullptr, localNames, localCount, 0, 0,
                      hasHookRecord(ctx, "+readfn") ? 1 : 0);
    if (rc != 0) return fail(rc);
    if (ctx->optimizationLevel > 1) {
        // The jumps are optimised only in the code behind the header, whose units are no
        // instructions.
        optimiseJumps(code + headerLength, codeLength - headerLength, ctx->optimizationLevel > 2);
    }
    // Compilation has succeeded, so the error location set before it is cleared; otherwise a later
    // error could be shown at the inline function.
    ctx->errorFunction = -1;
    ctx->errorLine = 0;
    ctx->errorFlag = 0;
    ctx->errorLocation[0] = '\0';

    // {R, code, L, source}: the source is copied from above the value.
    if (codeLength > 32767 || sourceLength > 32767) return fail(kErrDataOverflow);
    // Both lengths are stored in 16 bits, hence the limit above. With 20 code units and 15 source
    // bytes this is 2 + 40 + 2 + 15 = 59 bytes, rounded up to 8 words with 5 bytes of padding.
    const int64_t bytes = 2 + 2 * codeLength + 2 + sourceLength;
    const int64_t words = (bytes + 7) / 8;
    if (words > valueWords) return fail(kErrDataOverflow);
    uint8_t* data = static_cast<uint8_t*>(payload);
    const int16_t r = int16_t(codeLength);
    const int16_t l = int16_t(sourceLength);
    std::memcpy(data, &r, 2);
    std::memcpy(data + 2 + 2 * codeLength, &l, 2);
    std::memmove(data + 4 + 2 * codeLength, source, size_t(sourceLength));
    // The padding is cleared so that no bytes of earlier stack contents stay in the value.
    std::memset(data + bytes, 0, size_t(words * 8 - bytes));
    // Shrink the value to its size.
    ctx->dataTop -= valueWords - words;
    // The size in the descriptor has to follow the top of the data stack; if the two differed,
    // values pushed later would be misplaced.
    descriptorAt(ctx, 0)[1] = words;
    // Made by sandboxed code: it runs sandboxed wherever it is called.
    if (ctx->frameIndex >= 0 && currentFrame(ctx)[kFrameSandbox] != 0) {
        markInlineValueSandboxed(ctx, 0);
    }
    return 0;
}

}  // namespace

// Chooses the lower-case letter nearest to "x" that stands alone, leaving out "i" and "j". In
// "sin(t)" the letters of "sin" have lower-case neighbours, so "t" is chosen; an expression
// without such a letter gives "x".
char findInlineArgumentLetter(const char* text, int64_t length) {
    char best = 'x';
    int64_t bestDistance = -1;
    for (int64_t p = 0; p < length; ++p) {
        const uint8_t c = byteOf(text, p);
        if (!isLower(c) || c == 'i' || c == 'j') continue;
        if (p > 0 && isLower(byteOf(text, p - 1))) continue;
        if (p + 1 < length && isLower(byteOf(text, p + 1))) continue;
        const int64_t distance = c > 'x' ? c - 'x' : 'x' - c;
        // A strict comparison, so the first of two equally near letters wins: "w+y" gives "w".
        if (bestDistance < 0 || distance < bestDistance) {
            best = char(c);
            bestDistance = distance;
        }
    }
    return best;
}

int inlineFunction(EngineContext* ctx, int64_t library, int64_t nargin) {
    if (nargin < 1 || nargin > stackValueCount(ctx)) return kErrWrongType;
    if (checkArgSignature(ctx, nargin, "S*") != 0) return kErrWrongType;
    // Number of arguments still on the stack. It shrinks when an optional last argument is popped,
    // and the depth of the text is n - 1 throughout.
    int64_t n = nargin;

    // The text's bytes go to the far end of the free data stack.
    uint16_t* chars = nullptr;
    int64_t textUnits = 0;
    if (int rc = getWideString(ctx, n - 1, &chars, &textUnits)) return rc;
    const int64_t freeWords = freeDataWords(ctx) - 1;
    if (freeWords < 8 || textUnits > freeWords * 2) return kErrDataOverflow;
    // Allows three bytes for each 16-bit unit plus some spare: 10 units give (30 + 8) / 8 + 1 = 5
    // words, or 40 bytes.
    const int64_t textRoomWords = (3 * textUnits + 8) / 8 + 1;
    // The text may take a third of the free space at most; the rest is needed for the generated
    // source, the value and the parser's records.
    if (textRoomWords * 3 > freeWords) return kErrDataOverflow;
    const int64_t textFloor = ctx->dataCapacity - 1 - textRoomWords;
    char* text = reinterpret_cast<char*>(ctx->dataBase + textFloor);
    int64_t textLength = 0;
    if (!encodeChars(ctx, chars, textUnits, 0, reinterpret_cast<uint8_t*>(text),
                     textRoomWords * 8, &textLength)) {
        return kErrDataOverflow;
    }
    // Blanks, comments and continuations before the text, the context's
    // comment marker counting as a comment to the end of its line.
    int64_t p = 0;
    // The marker field may be filled completely without a terminating zero, so its length is
    // measured within the field.
    const int64_t markerLength =
        int64_t(strnlen(ctx->commentOpenMarker, sizeof ctx->commentOpenMarker));
    // Blanks and marker comments can alternate, so both are skipped in turn until neither moves p.
    // An empty marker ends the loop after the first pass.
    for (;;) {
        skipBlanksAndComments(ctx, text, textLength, &p, 1, 0, nullptr);
        if (markerLength == 0 || p + markerLength > textLength ||
            std::memcmp(text + p, ctx->commentOpenMarker, size_t(markerLength)) != 0) {
            break;
        }
        while (p < textLength && text[p] != '\n' && text[p] != '\r') ++p;
    }
    // A text of nothing but blanks and comments defines no function.
    if (p >= textLength) return kErrBadArg;
    const char* expression = text + p;
    const int64_t expressionLength = textLength - p;

    // The keyword is looked for with a copy of the position, so that p still marks the start of
    // the expression.
    int64_t q = p;
    const bool definition = matchKeyword(text, textLength, &q, "function") ||
                            matchKeyword(text, textLength, &q, "define");
    uint8_t variableOutputs = 0;
    int64_t sourceFloor = 0;
    const char* source = nullptr;
    int64_t sourceLength = 0;
    bool captured = false;
    bool capturedExpands = false;  // expression: the structure becomes its values
    int64_t capturedFields = 0;

    // A complete definition is compiled as it stands, with the comments before it. Only a captured
    // value may follow, and it is attached unchanged.
    if (definition) {
        if (n > 2) return kErrTooManyArgin;
        captured = n == 2;
        source = text;
        sourceLength = textLength;
        sourceFloor = textFloor;
    } else {
        // A logical last argument chooses between one output and a variable number of them. It is
        // popped, so that a captured structure, if there is one, is then on top.
        if (n >= 2 && isLogical(ctx, 0)) {
            uint8_t truth = 0;
            if (int rc = getTruthValue(ctx, 0, &truth)) return rc;
            popValue(ctx);
            --n;
            variableOutputs = truth;
        }
        if (n > 1 && !isChar(ctx, 0)) {
            if (!isStruct(ctx, 0)) return kErrWrongType;
            int64_t count = 0;
            if (int rc = getListItems(ctx, 0, &count, nullptr)) return rc;
            // An empty structure captures nothing and is treated as if it had not been given.
            if (count == 0) {
                popValue(ctx);
                --n;
            } else {
                captured = true;
                capturedExpands = true;
                capturedFields = count;
            }
        }
        // What lies between the text and the captured structure are argument names. Later
        // arguments are nearer the top: with the text, "a" and "b" on the stack n is 3, and k = 0
        // finds "a" at depth 1 and k = 1 finds "b" at depth 0.
        const int64_t nameCount = n - 1 - (captured ? 1 : 0);
        for (int64_t k = 0; k < nameCount; ++k) {
            if (!isChar(ctx, n - 2 - k)) return kErrWrongType;
        }
        // Number of the last argument name of the form "_N". The list of captured values is then
        // called "_N+1", so that after "_1" and "_2" it becomes "_3" and does not clash with them.
        int64_t lastNumber = -1;
        for (int64_t k = 0; k < nameCount; ++k) {
            const int64_t number = underscoreNumber(ctx, n - 2 - k);
            if (number >= 0) lastNumber = number;
        }

        // The source goes below the text, in at most a third of the room.
        const int64_t sourceRoomWords = (textFloor - ctx->dataTop) / 3;
        if (sourceRoomWords < 8) return kErrDataOverflow;
        sourceFloor = textFloor - sourceRoomWords;
        SourceWriter w{reinterpret_cast<char*>(ctx->dataBase + sourceFloor),
                       sourceRoomWords * 8 - 32};
        // For the expression "x+1" alone the finished source is "function y=f(x);y=x+1;".
        w.put(variableOutputs ? "function varargout=f(" : "function y=f(");
        const int64_t capturedDepth = 0;
        // Without argument names the argument is a letter of the
        // expression; a letter that names a captured value is that value
        // (an anonymous function without parameters), never a parameter.
        char letter = 0;
        if (nameCount == 0) {
            letter = findInlineArgumentLetter(expression, expressionLength);
            for (int64_t f = 1; captured && f <= capturedFields; ++f) {
                const char* name = nullptr;
                int64_t length = 0;
                if (int rc = fieldName(ctx, capturedDepth, f, &name, &length)) return rc;
                if (length == 1 && name[0] == letter) letter = 0;
            }
        }
        // Captured values come first in the parameter list. A single one is passed under its own
        // field name, several as one list that the body takes apart.
        if (captured) {
            if (capturedFields > 1) {
                w.put("_");
                if (lastNumber >= 0) w.putNumber(lastNumber + 1);
            } else {
                const char* name = nullptr;
                int64_t length = 0;
                if (int rc = fieldName(ctx, capturedDepth, 1, &name, &length)) return rc;
                w.put(name, length);
            }
            // The comma is written only when a parameter follows; a function with captured values
            // alone has none.
            if (nameCount > 0 || letter != 0) w.put(",");
        }
        if (nameCount == 0) {
            if (letter != 0) w.put(&letter, 1);
        } else {
            for (int64_t k = 0; k < nameCount; ++k) {
                if (k > 0) w.put(",");
                if (int rc = putCharArg(ctx, n - 2 - k, &w)) return rc;
            }
        }
        w.put(");");
        // Gives the list's elements their field names again. With fields a and b and the
        // expression "a*x+b" the source becomes "function y=f(_,x);(a,b)=deal(_{:});y=a*x+b;".
        if (captured && capturedFields > 1) {
            w.put("(");
            for (int64_t f = 1; f <= capturedFields; ++f) {
                const char* name = nullptr;
                int64_t length = 0;
                if (int rc = fieldName(ctx, capturedDepth, f, &name, &length)) return rc;
                if (f > 1) w.put(",");
                w.put(name, length);
            }
            w.put(")=deal(_");
            if (lastNumber >= 0) w.putNumber(lastNumber + 1);
            w.put("{:});");
        }
        // Only a bare name or a single call can pass the number of outputs on. "max(v)" becomes
        // "varargout=apply(@max,{v},nargout);", and a bare name gets an empty argument list.
        if (variableOutputs) {
            // A call (or a bare name): varargout=apply(@name,{args},nargout);
            int64_t e = 0;
            if (e >= expressionLength || !isNameStart(byteOf(expression, e))) {
                return kErrInlineVarOutArgs;
            }
            while (e < expressionLength && isIdentifierChar(byteOf(expression, e))) ++e;
            const int64_t nameEnd = e;
            int64_t end = expressionLength;
            while (end > nameEnd && (expression[end - 1] == ' ' || expression[end - 1] == '\t' ||
                                     expression[end - 1] == '\n' || expression[end - 1] == '\r')) {
                --end;
            }
            const char* arguments = expression;
            int64_t argumentsLength = 0;
            if (end > nameEnd) {
                if (expression[nameEnd] != '(') return kErrInlineVarOutArgs;
                // The closing parenthesis is looked for from the end, so nested calls stay whole:
                // "f(g(x))" has the arguments "g(x)".
                int64_t close = end - 1;
                while (close > nameEnd && expression[close] != ')') --close;
                if (close <= nameEnd) return kErrInlineVarOutArgs;
                arguments = expression + nameEnd + 1;
                argumentsLength = close - nameEnd - 1;
            }
            w.put("varargout=apply(@");
            w.put(expression, nameEnd);
            w.put(",{");
            w.put(arguments, argumentsLength);
            w.put("},nargout);");
        } else {
            w.put("y=");
            w.put(expression, expressionLength);
            w.put(";");
        }
        // Stands for all the put calls above, because the flag stays set after the first piece
        // that did not fit.
        if (w.overflow) return kErrDataOverflow;
        source = w.buffer;
        sourceLength = w.length;
    }

    // The captured structure of an expression becomes its field values, and
    // several values one list; the room below the source must take them.
    if (captured && capturedExpands) {
        const int64_t words = descriptorAt(ctx, 0)[1];
        // The source lies in space that the stack does not know to be in use. Expanding the
        // structure pushes values towards it, so the room is checked with twice the structure's
        // size first.
        if (ctx->dataTop + 2 * words + 8 >= sourceFloor) return kErrDataOverflow;
        int64_t count = 0;
        if (int rc = expandList(ctx, &count)) return rc;
        // Matches the generated parameter list: several values are packed for the one list
        // parameter, while a single value stays as it is under its own name.
        if (count > 1) {
            if (int rc = packList(ctx, count, 0, nullptr, 0)) return rc;
        }
    }

    int rc = compileInlineValue(ctx, library, source, sourceLength, sourceFloor);
    if (rc != 0) {
        // With variable outputs, errors in the generated source are reported under one common code
        // with the message reset. Lack of space keeps its own code.
        if (variableOutputs && rc != kErrDataOverflow && rc != kErrStackOverflow) {
            setErrorMessage(ctx, 0, nullptr, 0, 0);
            return kErrInline;
        }
        return rc;
    }
    // The inline value is on top; the arguments lie below it.
    if (captured) {
        // The captured value is at depth 1 now, below the inline value. Its record is its data
        // plus four more words.
        const int64_t recordWords = descriptorAt(ctx, 1)[1] + 4;
        if (!dataRoom(ctx, recordWords)) {
            popValue(ctx);
            return kErrDataOverflow;
        }
        Word* end = ctx->dataBase + ctx->dataTop;
        copyValueRecord(ctx, 1, end);
        // The record directly follows the inline value's data, so raising the top and the value's
        // size by the same amount makes it part of that value.
        ctx->dataTop += recordWords;
        descriptorAt(ctx, 0)[1] += recordWords;
    }
    // Removes the remaining arguments from below the result, which stays on top.
    dropValues(ctx, 1, n);
    return 0;
}

int existName(EngineContext* ctx, int64_t library, int64_t nargin) {
    if (nargin < 1 || nargin > 2 || nargin > stackValueCount(ctx)) return kErrWrongType;
    char kind = 0;
    if (nargin == 2) {
        if (!isChar(ctx, 0)) return kErrWrongType;
        uint16_t* chars = nullptr;
        int64_t length = 0;
        if (int rc = getWideString(ctx, 0, &chars, &length)) return rc;
        // Only the first character counts. An empty text leaves kind at 0, which searches
        // everywhere, as does a missing argument.
        if (length > 0) kind = static_cast<char>(chars[0] & 0xFF);
    }
    if (!isChar(ctx, nargin - 1)) return kErrWrongType;
    constexpr int64_t kNameRoom = 64;
    char name[kNameRoom + 1];
    int64_t nameLength = 0;
    {
        uint16_t* chars = nullptr;
        int64_t length = 0;
        if (int rc = getWideString(ctx, nargin - 1, &chars, &length)) return rc;
        nameLength = length < kNameRoom ? length : kNameRoom;
        for (int64_t i = 0; i < nameLength; ++i) name[i] = static_cast<char>(chars[i] & 0xFF);
        name[nameLength] = '\0';
        if (length > kNameRoom) nameLength = kNameRoom + 1;  // too long for anything
    }
    // The name has been copied, so the arguments can go before the result is pushed.
    dropValues(ctx, 0, nargin);

    // Any letter other than "v", "f" and "b" also means all three kinds. They are searched in this
    // order, and the first hit ends the search.
    const bool all = kind != 'v' && kind != 'f' && kind != 'b';
    bool found = false;
    if ((all || kind == 'v') && nameLength <= kMaxNameLength && nameLength > 0) {
        // The nearest frame that has variables, and only that one.
        int64_t index = ctx->frameIndex;
        // Frames without local variables are passed over towards the caller, so the question is
        // answered for the code that has variables.
        while (index >= 0 && frameAt(ctx, index)[kFrameLocalCount] <= 0) {
            index = callerFrameIndex(ctx, index);
        }
        if (index >= 0) {
            const int64_t saved = ctx->frameIndex;
            // getLocalVariableName takes no frame argument and works on the current one, so the
            // index is switched for the search. No return lies between here and the line that
            // restores it.
            ctx->frameIndex = index;
            const Word* frame = frameAt(ctx, index);
            const int64_t count = frame[kFrameLocalCount];
            for (int64_t s = 0; s < count && !found; ++s) {
                const char* stored = getLocalVariableName(ctx, s);
                if (stored == nullptr) break;
                if (std::memcmp(stored, name, size_t(nameLength)) != 0) continue;
                // A shorter stored name must end where the given one does, or "ab" would be found
                // in "abc". A name of full length has no terminating zero to test.
                if (nameLength < kMaxNameLength && stored[nameLength] != '\0') continue;
                // A name whose slot holds no value is no variable (yet).
                found = frameSlots(frameAt(ctx, index))[s] > 0;
            }
            ctx->frameIndex = saved;
        }
    }
    if (!found && (all || kind == 'f') && nameLength <= kNameRoom) {
        // Only the leading identifier is looked up, so text after it does not count for functions.
        int64_t cut = 0;
        while (cut < nameLength && isIdentifierChar(static_cast<uint8_t>(name[cut]))) ++cut;
        const int64_t index = findFunctionEntry(ctx, name, cut, nullptr, 0, library, 1, nullptr);
        const FunctionEntry* e = getFunctionEntry(ctx, index);
        // An entry counts only when it is a function and has code; a name that is merely known is
        // not enough.
        found = e != nullptr && isFunctionKind(*e) && e->code > 0;
    }
    if (!found && (all || kind == 'b') && nameLength > 0 && nameLength <= kMaxNameLength) {
        const BuiltinRecord* record = findBuiltin(ctx, name, nullptr, 0, nullptr);
        // Rows that start with one of these characters are special table entries, not builtins
        // that can be called by name.
        found = record != nullptr && record->function != nullptr && name[0] != '@' &&
                name[0] != '!' && name[0] != '=' && name[0] != '+' && name[0] != '^';
        // Builtins that are compiled inline have no need of a table row, so they are looked up
        // separately.
        if (!found) found = findInlineBuiltin(name, nameLength) != nullptr;
    }
    return pushLogicalScalar(ctx, found ? 1 : 0);
}

}  // namespace zem
