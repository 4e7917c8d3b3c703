#pragma once
// Test helper: builds ZEM bytecode from opcode names and operands.
//
//   BytecodeAsm a;
//   a.op("pushrealint", {2}).real(2.5).op("plus").label("top")
//    .op("jumpiffalse", {to("end")}).op("jump", {to("top")}).label("end").op("retexpr");
//   std::vector<int16_t> code = a.code();
//
// A label operand becomes the offset of the label from the end of the
// instruction that holds it (the unit after the instruction), which is how
// jumps and setcatch count. Double operands (-pushreal and its kin) are put
// on 8-byte boundaries by nop units in front of the instruction; the
// boundary is taken relative to an origin: the code is assumed to start
// `origin` units past an 8-byte-aligned address.
//
// assemble() reads the same instructions from text, one per line, in the
// form that disasm.h prints: `name operands`, `label:` lines, `@label`
// operands, quoted texts, bracketed hex bytes and `native K nargin nargout`
// for a call of global builtin K.

#include <cctype>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/opcodes.h"

namespace zem_test {

// An instruction operand: a number or a label reference.
struct Operand {
    template <std::integral T>
    Operand(T v) : value(int64_t(v)) {}  // NOLINT: implicit on purpose
    int64_t value = 0;
    std::string label;  // non-empty: offset of this label from the instruction's end
};

// A label operand.
inline Operand to(std::string label) {
    Operand o(0);
    o.label = std::move(label);
    return o;
}

class BytecodeAsm {
public:
    explicit BytecodeAsm(int64_t origin = 0) : origin_(origin) {}

    // An instruction with 16-bit operands (kind 0 or 1), 32-bit operands
    // (kind 3) or 64-bit integer operands (kind 4), checked against the
    // opcode's record. Kinds 5 to 8 have their own calls below.
    BytecodeAsm& op(std::string_view name, std::initializer_list<Operand> operands = {}) {
        return op(opcodeOf(name), operands);
    }
    BytecodeAsm& op(int opcode, std::initializer_list<Operand> operands = {}) {
        if (opcode < 0) fail("negative opcode");
        if (opcode >= zem::kFirstNativeOpcode) {
            if (operands.size() != 2) fail("a native call takes nargin and nargout");
            int64_t start = size();
            unit(opcode);
            for (const Operand& o : operands) shortOperand(o, start, 3);
            return *this;
        }
        const zem::OpcodeInfo& info = zem::kOpcodeInfo[opcode];
        int64_t count = info.kind == zem::kOperandNone ? 0 : info.count;
        if (int64_t(operands.size()) != count) {
            fail(std::string(zem::kOpcodeNames[opcode]) + ": wrong operand count");
        }
        int64_t start = size();
        switch (info.kind) {
        case zem::kOperandNone:
        case zem::kOperandShort:
            unit(opcode);
            for (const Operand& o : operands) shortOperand(o, start, 1 + count);
            break;
        case zem::kOperandInt32:
            unit(opcode);
            for (const Operand& o : operands) {
                if (!o.label.empty() || o.value < INT32_MIN || o.value > UINT32_MAX) {
                    fail("32-bit operand out of range");
                }
                uint32_t v = uint32_t(o.value);
                unit(int16_t(uint16_t(v & 0xFFFF)));
                unit(int16_t(uint16_t(v >> 16)));
            }
            break;
        case zem::kOperandInt64:
            unit(opcode);
            for (const Operand& o : operands) {
                if (!o.label.empty()) fail("label as 64-bit operand");
                put8(&o.value);
            }
            break;
        default:
            fail(std::string(zem::kOpcodeNames[opcode]) +
                 ": use real(), text(), wtext() or bytes()");
        }
        return *this;
    }

    // A call of the native builtin with this global index.
    BytecodeAsm& native(int64_t builtinIndex, int nargin, int nargout) {
        return op(int(zem::kFirstNativeOpcode + builtinIndex), {nargin, nargout});
    }

    // A double literal: nop units until the double lies on an 8-byte
    // boundary, then the opcode (-pushreal, -pushimag, -pushsinglereal,
    // -pushsingleimag) and the double in memory order.
    BytecodeAsm& real(double x, std::string_view name = "-pushreal") {
        int opcode = opcodeOf(name);
        if (zem::kOpcodeInfo[opcode].kind != zem::kOperandDouble) fail("not a double literal");
        while ((origin_ + size() + 1) % 4 != 0) unit(zem::kOpNop);
        unit(opcode);
        put8(&x);
        return *this;
    }
    BytecodeAsm& imag(double x) { return real(x, "-pushimag"); }

    // An 8-bit text operand: byte count, then the bytes padded with a zero
    // byte to an even count.
    BytecodeAsm& text(std::string_view bytes, std::string_view name = "-pushstring") {
        int opcode = opcodeOf(name);
        if (zem::kOpcodeInfo[opcode].kind != zem::kOperandText8) fail("not an 8-bit text opcode");
        if (bytes.size() > 32767) fail("text too long");
        unit(opcode);
        unit(int16_t(bytes.size()));
        putBytes(bytes);
        return *this;
    }

    // A 16-bit text operand: character count, then one unit per character.
    BytecodeAsm& wtext(std::u16string_view chars, std::string_view name = "pushwstring") {
        int opcode = opcodeOf(name);
        if (zem::kOpcodeInfo[opcode].kind != zem::kOperandText16) fail("not a 16-bit text opcode");
        if (chars.size() > 32767) fail("text too long");
        unit(opcode);
        unit(int16_t(chars.size()));
        for (char16_t c : chars) unit(int16_t(uint16_t(c)));
        return *this;
    }

    // A byte-array operand: 32-bit byte count (low unit, high unit), then
    // the bytes as for text().
    BytecodeAsm& bytes(std::string_view data, std::string_view name = "pushuint8array") {
        int opcode = opcodeOf(name);
        if (zem::kOpcodeInfo[opcode].kind != zem::kOperandBytes) fail("not a byte-array opcode");
        uint32_t n = uint32_t(data.size());
        unit(opcode);
        unit(int16_t(uint16_t(n & 0xFFFF)));
        unit(int16_t(uint16_t(n >> 16)));
        putBytes(data);
        return *this;
    }
    BytecodeAsm& bytes(const std::vector<uint8_t>& data, std::string_view name = "pushuint8array") {
        std::string_view view(reinterpret_cast<const char*>(data.data()), data.size());
        return bytes(view, name);
    }

    // Raw units, unchecked (for malformed code).
    BytecodeAsm& raw(std::initializer_list<int64_t> units) {
        for (int64_t u : units) unit(int16_t(uint16_t(u)));
        return *this;
    }

    // Defines a label at the current position.
    BytecodeAsm& label(const std::string& name) {
        if (!labels_.emplace(name, size()).second) fail("label defined twice: " + name);
        return *this;
    }

    int64_t size() const { return int64_t(units_.size()); }
    int64_t position(const std::string& name) const {
        auto it = labels_.find(name);
        if (it == labels_.end()) fail("unknown label: " + name);
        return it->second;
    }

    // The code with every label operand filled in.
    std::vector<int16_t> code() const {
        std::vector<int16_t> out = units_;
        for (const Fixup& f : fixups_) {
            int64_t d = position(f.label) - f.instructionEnd;
            if (d < INT16_MIN || d > INT16_MAX) fail("jump too far: " + f.label);
            out[size_t(f.at)] = int16_t(d);
        }
        return out;
    }

    [[noreturn]] static void fail(const std::string& message) {
        throw std::invalid_argument("bytecode assembler: " + message);
    }

    static int opcodeOf(std::string_view name) {
        int opcode = zem::findOpcodeByName(name.data(), int64_t(name.size()));
        if (opcode < 0) fail("unknown opcode " + std::string(name));
        return opcode;
    }

private:
    struct Fixup {
        int64_t at;
        int64_t instructionEnd;
        std::string label;
    };

    void unit(int64_t u) { units_.push_back(int16_t(u)); }

    void shortOperand(const Operand& o, int64_t start, int64_t length) {
        if (!o.label.empty()) {
            fixups_.push_back({size(), start + length, o.label});
            unit(0);
            return;
        }
        // Name ids and other unsigned 16-bit values are accepted as well.
        if (o.value < INT16_MIN || o.value > UINT16_MAX) fail("16-bit operand out of range");
        unit(int16_t(uint16_t(o.value)));
    }

    void put8(const void* value) {
        int16_t four[4];
        std::memcpy(four, value, 8);
        for (int16_t u : four) units_.push_back(u);
    }

    void putBytes(std::string_view data) {
        size_t first = units_.size();
        units_.resize(first + (data.size() + 1) / 2, 0);
        if (!data.empty()) std::memcpy(&units_[first], data.data(), data.size());
    }

    int64_t origin_;
    std::vector<int16_t> units_;
    std::vector<Fixup> fixups_;
    std::map<std::string, int64_t> labels_;
};

namespace asm_detail {

inline int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    BytecodeAsm::fail(std::string("bad hex digit '") + c + "'");
}

inline int64_t parseInteger(std::string_view token) {
    int64_t v = 0;
    const char* begin = token.data();
    if (!token.empty() && token[0] == '+') ++begin;
    auto [end, ec] = std::from_chars(begin, token.data() + token.size(), v);
    if (ec != std::errc() || end != token.data() + token.size()) {
        BytecodeAsm::fail("bad integer " + std::string(token));
    }
    return v;
}

// A quoted text starting at s[i] == '"'; i ends after the closing quote.
// \xHH gives one byte (8-bit texts), \uHHHH one unit (16-bit texts).
inline std::u16string parseQuoted(std::string_view s, size_t& i) {
    std::u16string out;
    ++i;
    while (true) {
        if (i >= s.size()) BytecodeAsm::fail("unterminated text");
        char c = s[i++];
        if (c == '"') return out;
        if (c != '\\') {
            out.push_back(char16_t(uint8_t(c)));
            continue;
        }
        if (i >= s.size()) BytecodeAsm::fail("unterminated escape");
        char e = s[i++];
        int digits = 0;
        switch (e) {
        case 'n': out.push_back(u'\n'); break;
        case 't': out.push_back(u'\t'); break;
        case 'r': out.push_back(u'\r'); break;
        case '"': out.push_back(u'"'); break;
        case '\\': out.push_back(u'\\'); break;
        case 'x': digits = 2; break;
        case 'u': digits = 4; break;
        default: BytecodeAsm::fail(std::string("bad escape \\") + e);
        }
        if (digits > 0) {
            if (i + size_t(digits) > s.size()) BytecodeAsm::fail("short escape");
            unsigned v = 0;
            for (int k = 0; k < digits; ++k) v = v * 16 + unsigned(hexDigit(s[i++]));
            out.push_back(char16_t(v));
        }
    }
}

inline std::vector<std::string_view> splitTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t i = 0;
    while (i < line.size()) {
        if (std::isspace(uint8_t(line[i]))) {
            ++i;
            continue;
        }
        size_t start = i;
        if (line[i] == '"') {
            parseQuoted(line, i);
        } else if (line[i] == '[') {
            i = line.find(']', i);
            if (i == std::string_view::npos) BytecodeAsm::fail("unterminated byte list");
            ++i;
        } else {
            while (i < line.size() && !std::isspace(uint8_t(line[i]))) ++i;
        }
        tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

inline std::string narrow(const std::u16string& chars) {
    std::string out;
    for (char16_t c : chars) {
        if (c > 0xFF) BytecodeAsm::fail("\\u escape in an 8-bit text");
        out.push_back(char(uint8_t(c)));
    }
    return out;
}

}  // namespace asm_detail

// Assembles text: one instruction or `label:` per line; blank lines are
// skipped.
inline std::vector<int16_t> assemble(std::string_view source, int64_t origin = 0) {
    using namespace asm_detail;
    BytecodeAsm a(origin);
    size_t lineStart = 0;
    while (lineStart <= source.size()) {
        size_t lineEnd = source.find('\n', lineStart);
        if (lineEnd == std::string_view::npos) lineEnd = source.size();
        std::string_view line = source.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
        std::vector<std::string_view> t = splitTokens(line);
        if (t.empty()) continue;
        if (t.size() == 1 && t[0].size() > 1 && t[0].back() == ':') {
            a.label(std::string(t[0].substr(0, t[0].size() - 1)));
            continue;
        }
        if (t[0] == "native") {
            if (t.size() != 4) BytecodeAsm::fail("native K nargin nargout");
            a.native(parseInteger(t[1]), int(parseInteger(t[2])), int(parseInteger(t[3])));
            continue;
        }
        int opcode = BytecodeAsm::opcodeOf(t[0]);
        const zem::OpcodeInfo& info = zem::kOpcodeInfo[opcode];
        auto single = [&]() -> std::string_view {
            if (t.size() != 2) BytecodeAsm::fail(std::string(t[0]) + " takes one operand");
            return t[1];
        };
        switch (info.kind) {
        case zem::kOperandDouble: {
            std::string_view v = single();
            double x = 0;
            auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
            if (ec != std::errc() || end != v.data() + v.size()) {
                BytecodeAsm::fail("bad double " + std::string(v));
            }
            a.real(x, t[0]);
            break;
        }
        case zem::kOperandText8:
        case zem::kOperandText16: {
            std::string_view v = single();
            size_t i = 0;
            if (v.empty() || v[0] != '"') BytecodeAsm::fail("text operand expected");
            std::u16string chars = parseQuoted(v, i);
            if (info.kind == zem::kOperandText8) {
                a.text(narrow(chars), t[0]);
            } else {
                a.wtext(chars, t[0]);
            }
            break;
        }
        case zem::kOperandBytes: {
            std::string_view v = single();
            if (v.size() < 2 || v.front() != '[' || v.back() != ']') {
                BytecodeAsm::fail("byte list expected");
            }
            std::string data;
            for (std::string_view b : splitTokens(v.substr(1, v.size() - 2))) {
                if (b.size() != 2) BytecodeAsm::fail("bytes are two hex digits");
                data.push_back(char(hexDigit(b[0]) * 16 + hexDigit(b[1])));
            }
            a.bytes(data, t[0]);
            break;
        }
        default: {
            std::vector<Operand> operands;
            for (size_t k = 1; k < t.size(); ++k) {
                if (t[k][0] == '@') {
                    operands.push_back(to(std::string(t[k].substr(1))));
                } else {
                    operands.push_back(parseInteger(t[k]));
                }
            }
            // op() takes an initializer list; dispatch on the count.
            switch (operands.size()) {
            case 0: a.op(opcode); break;
            case 1: a.op(opcode, {operands[0]}); break;
            case 2: a.op(opcode, {operands[0], operands[1]}); break;
            case 3: a.op(opcode, {operands[0], operands[1], operands[2]}); break;
            default: BytecodeAsm::fail("too many operands");
            }
        }
        }
    }
    return a.code();
}

}  // namespace zem_test
