#pragma once
// Test helper: turns ZEM bytecode into text, one line per instruction,
// `name operands`, in the form that bytecode_asm.h's assemble() reads back:
//
//   pushrealint 2          16-bit operands as signed numbers (jump offsets raw)
//   pushint32wide 100000   32- and 64-bit integers as numbers
//   -pushreal 2.5          doubles in shortest round-trip form
//   -pushstring "a\x00b"   8-bit texts quoted; ", \ and bytes outside 32..126 escaped
//   pushwstring "\u00e9"   16-bit texts quoted; units outside 32..126 as \uHHHH
//   pushuint8array [01 ff] byte arrays as hex bytes
//   native 5 2 1           call of global builtin 5 (opcode 365), nargin, nargout
//
// Instruction lengths come from getInstructionLength; an instruction that
// runs past the end of the code prints as `name <truncated>` and ends the
// listing.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/opcodes.h"

namespace zem_test {

namespace disasm_detail {

inline std::string hex(unsigned v, int digits) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%0*x", digits, v);
    return buffer;
}

inline void appendQuoted(std::string& out, const uint16_t* chars, int64_t n, bool wide) {
    out += '"';
    for (int64_t i = 0; i < n; ++i) {
        unsigned c = chars[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c >= 32 && c < 127) {
            out += char(c);
        } else if (wide) {
            out += "\\u" + hex(c, 4);
        } else {
            out += "\\x" + hex(c, 2);
        }
    }
    out += '"';
}

// Bytes of an operand stored from the given unit on.
inline std::vector<uint16_t> bytesAt(const int16_t* units, int64_t n) {
    std::vector<uint8_t> b(size_t(n) + 1, 0);
    if (n > 0) std::memcpy(b.data(), units, size_t(n));
    return std::vector<uint16_t>(b.begin(), b.begin() + n);
}

// Units an instruction needs before its length can be read.
inline int64_t headUnits(const int16_t* p) {
    if (p[0] < 0 || p[0] >= zem::kFirstNativeOpcode) return 1;
    switch (zem::kOpcodeInfo[p[0]].kind) {
    case zem::kOperandText8:
    case zem::kOperandText16:
        return 2;
    case zem::kOperandBytes:
        return 3;
    default:
        return 1;
    }
}

}  // namespace disasm_detail

// The text of the one instruction at p (at most `available` units are read).
inline std::string disassembleInstruction(const int16_t* p, int64_t available, int64_t* outLength) {
    using namespace disasm_detail;
    int64_t opcode = p[0];
    std::string out;
    if (opcode >= zem::kFirstNativeOpcode) {
        out = "native " + std::to_string(opcode - zem::kFirstNativeOpcode);
    } else if (opcode < 0) {
        out = "<bad opcode " + std::to_string(opcode) + ">";
    } else {
        out = zem::kOpcodeNames[opcode];
    }
    if (headUnits(p) > available) {
        *outLength = available;
        return out + " <truncated>";
    }
    int64_t length = zem::getInstructionLength(p);
    if (length > available) {
        *outLength = available;
        return out + " <truncated>";
    }
    *outLength = length;
    if (opcode < 0) return out;
    if (opcode >= zem::kFirstNativeOpcode) {
        return out + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
    }
    const zem::OpcodeInfo& info = zem::kOpcodeInfo[opcode];
    switch (info.kind) {
    case zem::kOperandShort:
        for (int64_t i = 1; i < length; ++i) out += " " + std::to_string(p[i]);
        break;
    case zem::kOperandInt32:
        for (int64_t i = 1; i < length; i += 2) {
            uint32_t v = uint32_t(uint16_t(p[i])) | (uint32_t(uint16_t(p[i + 1])) << 16);
            out += " " + std::to_string(int32_t(v));
        }
        break;
    case zem::kOperandWord:
    case zem::kOperandInt64:
        for (int64_t i = 1; i < length; i += 4) {
            int64_t v;
            std::memcpy(&v, p + i, 8);
            out += " " + std::to_string(v);
        }
        break;
    case zem::kOperandDouble:
        for (int64_t i = 1; i < length; i += 4) {
            double v;
            std::memcpy(&v, p + i, 8);
            char buffer[64];
            auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
            out += " " + std::string(buffer, r.ptr);
        }
        break;
    case zem::kOperandText8: {
        int64_t n = uint16_t(p[1]);
        std::vector<uint16_t> chars = bytesAt(p + 2, n);
        out += " ";
        appendQuoted(out, chars.data(), n, false);
        break;
    }
    case zem::kOperandText16: {
        int64_t n = uint16_t(p[1]);
        std::vector<uint16_t> chars(static_cast<size_t>(n));
        if (n > 0) std::memcpy(chars.data(), p + 2, size_t(n) * 2);
        out += " ";
        appendQuoted(out, chars.data(), n, true);
        break;
    }
    case zem::kOperandBytes: {
        int64_t n = int64_t(uint16_t(p[1])) + 65536 * int64_t(uint16_t(p[2]));
        std::vector<uint16_t> b = bytesAt(p + 3, n);
        out += " [";
        for (int64_t i = 0; i < n; ++i) out += (i ? " " : "") + hex(b[size_t(i)], 2);
        out += "]";
        break;
    }
    default:
        break;
    }
    return out;
}

// One line per instruction, without line ends.
inline std::vector<std::string> disassembleLines(const int16_t* code, int64_t length) {
    std::vector<std::string> lines;
    int64_t at = 0;
    while (at < length) {
        int64_t n = 0;
        lines.push_back(disassembleInstruction(code + at, length - at, &n));
        at += n;
    }
    return lines;
}
inline std::vector<std::string> disassembleLines(const std::vector<int16_t>& code) {
    return disassembleLines(code.data(), int64_t(code.size()));
}

// The listing as one text, each line ended by '\n'.
inline std::string disassemble(const int16_t* code, int64_t length) {
    std::string out;
    for (const std::string& line : disassembleLines(code, length)) out += line + "\n";
    return out;
}
inline std::string disassemble(const std::vector<int16_t>& code) {
    return disassemble(code.data(), int64_t(code.size()));
}

}  // namespace zem_test
