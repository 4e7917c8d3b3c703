// Unary minus and complex conjugate, in place on the top value: nothing is
// allocated and no value moves.

#include <cstdint>
#include <cstring>

#include "builtins/core/arith_util.h"
#include "builtins/core/core.h"

namespace zem {

namespace {

using arith::isDoubleMatrix;
using arith::isTypedValue;
using arith::typedCount;

// Inverts the sign bit of count elements of width 4 or 8 bytes.
void flipSignBits(void* data, int64_t count, int64_t width) {
    uint8_t* p = static_cast<uint8_t*>(data);
    if (width == 8) {
        for (int64_t i = 0; i < count; ++i) {
            uint64_t bits;
            std::memcpy(&bits, p + 8 * i, 8);
            bits ^= uint64_t(1) << 63;
            std::memcpy(p + 8 * i, &bits, 8);
        }
    } else {
        for (int64_t i = 0; i < count; ++i) {
            uint32_t bits;
            std::memcpy(&bits, p + 4 * i, 4);
            bits ^= uint32_t(1) << 31;
            std::memcpy(p + 4 * i, &bits, 4);
        }
    }
}

// Negates count integer elements of a width with wraparound.
template <class U>
void negateElements(void* data, int64_t count) {
    uint8_t* p = static_cast<uint8_t*>(data);
    for (int64_t i = 0; i < count; ++i) {
        U v;
        std::memcpy(&v, p + sizeof(U) * i, sizeof(U));
        v = U(uint64_t(0) - uint64_t(v));
        std::memcpy(p + sizeof(U) * i, &v, sizeof(U));
    }
}

// The typed array on top: its element code, count and payload; false when
// the top value is not a numeric, char or logical array.
bool topTypedArray(EngineContext* ctx, Word* outCode, int64_t* outCount, void** outData) {
    const Word* d = descriptorAt(ctx, 0);
    if (!isTypedValue(d) || d[2] < kKindNumeric || d[2] > kKindLogical || d[1] < 2) return false;
    Word* p = valueData(ctx, 0);
    *outCode = p[0];
    *outCount = typedCount(p);
    *outData = p + 2 + p[1];
    return true;
}

}  // namespace

int uminus(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrWrongType47;
    Word* d = descriptorAt(ctx, 0);
    if (isDoubleMatrix(d)) {
        flipSignBits(valueData(ctx, 0), d[1], 8);
        return 0;
    }
    Word code = 0;
    int64_t count = 0;
    void* data = nullptr;
    if (!topTypedArray(ctx, &code, &count, &data)) return kErrWrongType47;
    switch (code) {
    case kCodeDouble: flipSignBits(data, count, 8); return 0;
    case kCodeComplexDouble: flipSignBits(data, 2 * count, 8); return 0;
    case kCodeSingle: flipSignBits(data, count, 4); return 0;
    case kCodeComplexSingle: flipSignBits(data, 2 * count, 4); return 0;
    case kCodeInt8: case kCodeUint8: negateElements<uint8_t>(data, count); break;
    case kCodeInt16: case kCodeUint16: negateElements<uint16_t>(data, count); break;
    case kCodeInt32: case kCodeUint32: negateElements<uint32_t>(data, count); break;
    case kCodeInt64: case kCodeUint64: negateElements<uint64_t>(data, count); break;
    default: return kErrWrongType47;
    }
    // A negated char or logical array is a plain integer array.
    d[2] = kKindNumeric;
    return 0;
}

int conj(EngineContext* ctx) {
    if (ctx->descriptorTop < 3) return kErrWrongType47;
    Word* d = descriptorAt(ctx, 0);
    if (isDoubleMatrix(d)) {
        if (d[0] & kFlagComplex) {
            const int64_t half = d[1] / 2;
            flipSignBits(valueData(ctx, 0) + half, half, 8);
        }
        return 0;
    }
    Word code = 0;
    int64_t count = 0;
    void* data = nullptr;
    if (!topTypedArray(ctx, &code, &count, &data)) return kErrWrongType47;
    if (code == kCodeComplexDouble) {
        flipSignBits(static_cast<uint8_t*>(data) + 8 * count, count, 8);
    } else if (code == kCodeComplexSingle) {
        flipSignBits(static_cast<uint8_t*>(data) + 4 * count, count, 4);
    } else if (elementWidth(code) == 0) {
        return kErrWrongType47;
    }
    return 0;
}

}  // namespace zem
