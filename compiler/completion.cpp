/*
 * Extends a partly typed word by reading the command line from its start to the caret with a small
 * state machine, so that text in strings, numbers and after dots is told apart from names. If the
 * caret ends a word, candidate names are offered one by one to an accumulator that keeps what
 * their remainders share. A field word is tried against the name pool alone, any other word
 * against variables, functions, builtins and keywords. The terminal variant runs the same search
 * and copies the result out.
 */
#include "compiler/completion.h"

#include <cstring>

#include "compiler/functions.h"
#include "compiler/introspection.h"
#include "compiler/opcodes.h"
#include "engine/interp.h"

namespace zem {

namespace {

// afterIdentifier is separate from identifier because of the quote: in "a'" it follows the name
// directly and opens no string, while in "disp 'x" the blank in between makes it open one.
enum class ScanState { outside, identifier, afterIdentifier, afterDot, field, number, string };

bool isLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// The shared continuation of every candidate beginning with the prefix.
struct Continuation {
    const char* prefix;
    int64_t prefixLength;
    const char* text = nullptr;
    int64_t length = 0;
    bool any = false;

    // The first match fixes text, and later ones can only shorten length. With prefix "db",
    // "dbstop" gives "stop" and "dbstep" then cuts it to "st".
    void offer(const char* name, int64_t nameLength) {
        // A name equal to the prefix passes this test with an empty remainder. It brings the
        // shared length to 0, so nothing is inserted even if longer names match too.
        if (name == nullptr || nameLength < prefixLength) return;
        if (std::memcmp(name, prefix, size_t(prefixLength)) != 0) return;
        const char* rest = name + prefixLength;
        const int64_t restLength = nameLength - prefixLength;
        if (!any) {
            any = true;
            text = rest;
            length = restLength;
            return;
        }
        int64_t shared = 0;
        while (shared < length && shared < restLength && text[shared] == rest[shared]) ++shared;
        length = shared;
    }
};

// Bounded because a name may fill its fixed-size field and leave no terminator.
int64_t boundedLength(const char* name, int64_t max) {
    int64_t n = 0;
    while (n < max && name[n] != '\0') ++n;
    return n;
}

}  // namespace

int completeName(EngineContext* ctx, const char* text, int64_t length, int64_t caret,
                 const char** outText, int64_t* outLength) {
    *outText = nullptr;
    *outLength = 0;
    if (ctx == nullptr || text == nullptr || length <= 0) return 0;
    if (caret > length) caret = length;
    if (caret <= 0) return 0;
    ScanState state = ScanState::outside;
    int64_t wordStart = 0;
    for (int64_t i = 0; i < caret; ++i) {
        const uint8_t c = uint8_t(text[i]);
        // A line break resets every state, so a string left open on one line does not hide words
        // on the next.
        if (c == '\n' || c == '\r') {
            state = ScanState::outside;
            continue;
        }
        const bool letter = isLetter(c);
        const bool digit = isDigit(c);
        const bool blank = c == ' ' || c == '\t';
        switch (state) {
        case ScanState::outside:
            if (letter) { state = ScanState::identifier; wordStart = i; }
            else if (digit) state = ScanState::number;
            else if (c == '\'') state = ScanState::string;
            break;
        case ScanState::identifier:
        case ScanState::field:
            // Leaves only the switch: the word goes on and wordStart stays at its first byte.
            if (letter || digit) break;
            if (blank) state = ScanState::afterIdentifier;
            else if (c == '.') state = ScanState::afterDot;
            else state = ScanState::outside;
            break;
        case ScanState::afterIdentifier:
            if (letter) { state = ScanState::identifier; wordStart = i; }
            else if (digit) state = ScanState::number;
            else if (blank) break;
            else if (c == '.') state = ScanState::afterDot;
            else if (c == '\'') state = ScanState::string;
            else state = ScanState::outside;
            break;
        case ScanState::afterDot:
            if (letter) { state = ScanState::field; wordStart = i; }
            else if (digit) state = ScanState::number;
            else if (c == '\'') state = ScanState::string;
            else state = ScanState::outside;
            break;
        case ScanState::number:
            // Letters are swallowed here, so the "e" of "1e3" does not begin an identifier.
            if (letter || digit || c == '.') break;
            state = ScanState::outside;
            break;
        case ScanState::string:
            if (c == '\'') state = ScanState::outside;
            else if (c == '\\') ++i;  // the escaped byte stays in the string
            break;
        }
    }
    // The caret must touch the word: after "ab " the state is afterIdentifier and nothing is
    // offered.
    if (state != ScanState::identifier && state != ScanState::field) return 0;
    // Both a field name and an identifier end at the caret: the continuation
    // is inserted there, so text after the caret must not take part.
    const int64_t end = caret;
    Continuation k{text + wordStart, end - wordStart};

    if (state == ScanState::field) {
        // Ids in the pool are negative and run up to 0. Each step passes the name's n bytes and
        // one more, so n must come from the entry just read, and a failed read has to end the
        // walk.
        for (int64_t id = ctx->namePoolSize; id < 0;) {
            const char* name = nullptr;
            int64_t n = 0;
            if (getNameText(ctx, id, &name, &n) != 0) break;
            k.offer(name, n);
            id += n + 1;
        }
    } else {
        // Local variables of the frame that holds the command's variables.
        const int64_t frameIndex = findSlotFrame(ctx);
        if (frameIndex >= 0) {
            const int64_t slots = frameAt(ctx, frameIndex)[kFrameLocalCount];
            for (int64_t s = 0; s < slots; ++s) {
                const char* name = getLocalVariableName(ctx, s);
                if (name != nullptr) k.offer(name, boundedLength(name, kMaxNameLength));
            }
        }
        // Functions, libraries and global or persistent variables.
        for (int64_t i = 0; i < ctx->functionCount; ++i) {
            const FunctionEntry* e = getFunctionEntry(ctx, i);
            // Relation entries share the function table but are not offered as names.
            if (e == nullptr || e->kindName == kEntryRelation) continue;
            const char* name = nullptr;
            int64_t n = 0;
            if (getFunctionName(ctx, i, &name, &n) == 0) k.offer(name, n);
        }
        for (int64_t n = 0;; ++n) {
            const char* name = enumerateBuiltinName(ctx, n, nullptr, nullptr);
            if (name == nullptr) break;
            k.offer(name, boundedLength(name, int64_t(sizeof(BuiltinRecord{}.name))));
        }
        for (const char* keyword : keywordTable) k.offer(keyword, int64_t(std::strlen(keyword)));
    }
    // An empty continuation is answered like no match, with null and 0.
    if (k.any && k.length > 0) {
        *outText = k.text;
        *outLength = k.length;
    }
    return 0;
}

bool completeNameForTerminal(void* data, const char* text, int64_t length, int64_t caret,
                             std::string* out) {
    if (data == nullptr) return false;
    EngineContext* ctx = *static_cast<EngineContext**>(data);
    const char* continuation = nullptr;
    int64_t n = 0;
    completeName(ctx, text, length, caret, &continuation, &n);
    if (continuation == nullptr || n <= 0) return false;
    // Copied, because the continuation points into the engine's own name storage.
    out->assign(continuation, size_t(n));
    return true;
}

}  // namespace zem
