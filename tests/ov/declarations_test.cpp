// The declarations area: record layout of texts, sections of several
// instances, removal, the walk over language blocks, names and libraries.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "ov/declarations.h"
#include "ov/instance.h"
#include "ov/ov_memory.h"

namespace {

using orv::OVMemory;

// Builds a declarations area by hand and checks what the readers, searches and removal make of it.
// The area is a packed array of 64-bit words in which each record starts with its kind and its
// total word count. Helpers append at the end, so the records after a header belong to that
// instance until the next header, and sections must be built in order. The returned positions are
// word offsets and hold until a section before them is removed.
class Declarations : public ::testing::Test {
protected:
    OVMemory* memory = nullptr;
    void* block = nullptr;
    void TearDown() override { std::free(block); }
    void SetUp() override {
        const int64_t size = 400000;
        block = std::malloc(size_t(size));
        ASSERT_EQ(orv::createOVMemory(&memory, block, size, 0, 0, nullptr, 1), 0);
    }
    int64_t* w() { return orv::declWords(memory); }
    int64_t newInstance() {
        int64_t id = -1;
        EXPECT_EQ(orv::createInstance(&memory, &id), 0);
        return id;
    }
    int64_t header(int64_t id, const char* name, int64_t lib = 0) {
        // Starts at -1 so that a failed append cannot pass for offset 0, the valid position of the
        // first header.
        int64_t pos = -1;
        EXPECT_EQ(orv::appendDeclHeader(memory, id, lib, name, -1, &pos), 0);
        return pos;
    }
    int64_t text(int64_t kind, const std::string& s) {
        int64_t pos = -1;
        EXPECT_EQ(orv::appendDeclTextRecord(memory, kind, s.data(), int64_t(s.size()), &pos), 0);
        return pos;
    }
    // A record with a minimal handler payload (no inputs, no outputs, one
    // code word standing for the value record).
    int64_t handler(int64_t kind) {
        int64_t pos = -1;
        EXPECT_EQ(orv::beginDeclRecord(memory, kind, &pos), 0);
        // Input count, output count, then code: with both counts 0 the code word follows at once,
        // and the record has 5 words.
        const int64_t words[] = {0, 0, 77};
        EXPECT_EQ(orv::appendDeclWords(memory, pos, words, 3), 0);
        return pos;
    }
    int64_t bare(int64_t kind, int64_t payload = -1) {
        int64_t pos = -1;
        EXPECT_EQ(orv::beginDeclRecord(memory, kind, &pos), 0);
        if (payload != -1) {
            EXPECT_EQ(orv::appendDeclWord(memory, pos, payload), 0);
        }
        return pos;
    }
};

TEST_F(Declarations, TextFieldsHaveTheirWordCounts) {
    header(-1, "a.ov");
    // An 8-byte title: kind, length, count 8, 8 bytes, one word with the NUL.
    const int64_t t = text(orv::kDeclTitle, "12345678");
    EXPECT_EQ(w()[t], orv::kDeclTitle);
    EXPECT_EQ(w()[t + 1], 5);
    EXPECT_EQ(w()[t + 2], 8);
    EXPECT_EQ(std::memcmp(&w()[t + 3], "12345678", 8), 0);
    // Eight bytes fill word t + 3 exactly, so the NUL needs a word of its own, and the record has
    // 2 + 3 = 5 words.
    EXPECT_EQ(w()[t + 4], 0);
    // One count word plus n / 8 + 1 words of bytes, which leaves room for the NUL at any length: 7
    // gives 2, 8 gives 3, 16 gives 4.
    struct { int64_t n; int64_t words; } cases[] = {{0, 2}, {1, 2}, {7, 2}, {8, 3}, {15, 3}, {16, 4}};
    for (auto c : cases) EXPECT_EQ(orv::declTextWords(c.n), c.words) << c.n;
    // An empty second string of docopen is the pair of zero words.
    int64_t pos = -1;
    ASSERT_EQ(orv::beginDeclRecord(memory, orv::kDeclDocOpen, &pos), 0);
    ASSERT_EQ(orv::appendDeclText(memory, pos, "txt", 3), 0);
    ASSERT_EQ(orv::appendDeclText(memory, pos, nullptr, 0), 0);
    EXPECT_EQ(w()[pos + 4], 0);
    EXPECT_EQ(w()[pos + 5], 0);
    EXPECT_EQ(w()[pos + 1], 6);
    EXPECT_EQ(memory->declUsed, pos + 6);
    const orv::DeclText first = orv::readDeclText(memory, pos + 2);
    EXPECT_EQ(std::string(first.bytes, size_t(first.length)), "txt");
}

TEST_F(Declarations, HeaderCutsTheNameAt31Bytes) {
    // The name field has 4 words, 32 bytes, so 31 characters and the NUL fit: 26 letters and
    // 01234. With kind, length, instance and library the header takes 8 words.
    const int64_t h = header(5, "abcdefghijklmnopqrstuvwxyz0123456789.ov", 4);
    EXPECT_EQ(w()[h], 1);
    EXPECT_EQ(w()[h + 1], 8);
    EXPECT_EQ(w()[h + 2], 5);
    EXPECT_EQ(w()[h + 3], 4);
    EXPECT_STREQ(orv::declSectionName(memory, h), "abcdefghijklmnopqrstuvwxyz01234");
}

TEST_F(Declarations, RemovingTheFirstSectionMovesTheSecondDown) {
    const int64_t a = newInstance(), b = newInstance();
    header(a, "a.ov", 3);
    text(orv::kDeclTitle, "first");
    // The first section starts at 0 and has 8 header words and 4 title words, so hb is 12.
    const int64_t hb = header(b, "b.ov", 9);
    const int64_t tb = text(orv::kDeclTitle, "second");
    const int64_t used = memory->declUsed;
    int64_t pos = -1;
    ASSERT_EQ(orv::findDeclarationSection(memory, b, &pos), 0);
    EXPECT_EQ(pos, hb);
    orv::removeDeclarationSection(memory, a);
    EXPECT_EQ(memory->declUsed, used - hb);
    ASSERT_EQ(orv::findDeclarationSection(memory, b, &pos), 0);
    EXPECT_EQ(pos, 0);
    // 10043 says that the instance has no section; 10042 says that its section has no further
    // match.
    EXPECT_EQ(orv::findDeclarationSection(memory, a, &pos), 10043);
    int64_t cursor = -1;
    ASSERT_EQ(orv::findDeclaration(memory, b, &cursor, orv::kDeclTitle), 0);
    // Removal shifts the later records by the 12 words taken out, so this title goes from 20 to 8.
    EXPECT_EQ(cursor, tb - hb);
    EXPECT_EQ(orv::getInstanceLibrary(memory, b), 9);
    EXPECT_EQ(orv::getInstanceLibrary(memory, a), 0);
    EXPECT_EQ(orv::getInstanceLibrary(memory, -1), 0);
    // Removing what is not there changes nothing.
    orv::removeDeclarationSection(memory, a);
    EXPECT_EQ(memory->declUsed, used - hb);
}

TEST_F(Declarations, WalkStaysInsideTheSection) {
    const int64_t a = newInstance(), b = newInstance();
    header(a, "a.ov");
    const int64_t d1 = handler(orv::kDeclDraw);
    const int64_t d2 = handler(orv::kDeclDraw);
    header(b, "b.ov");
    handler(orv::kDeclDraw);
    // A cursor of -1 starts the walk; a hit leaves it on the record found, and the next call goes
    // on behind it.
    int64_t cursor = -1;
    ASSERT_EQ(orv::findDeclaration(memory, a, &cursor, orv::kDeclDraw), 0);
    EXPECT_EQ(cursor, d1);
    ASSERT_EQ(orv::findDeclaration(memory, a, &cursor, orv::kDeclDraw), 0);
    EXPECT_EQ(cursor, d2);
    // The third draw handler belongs to b, so the walk has to end at the header before it.
    EXPECT_EQ(orv::findDeclaration(memory, a, &cursor, orv::kDeclDraw), 10042);
    cursor = -1;
    ASSERT_EQ(orv::findDeclaration(memory, a, &cursor, orv::kDeclHeader), 0);
    EXPECT_EQ(cursor, 0);
    cursor = -1;
    EXPECT_EQ(orv::findDeclaration(memory, 99, &cursor, orv::kDeclDraw), 10043);
    const int64_t c = newInstance();  // an instance without a section
    EXPECT_EQ(orv::findDeclaration(memory, c, &cursor, orv::kDeclDraw), 10043);
}

TEST_F(Declarations, LanguageBlocksFollowTheInstanceLanguage) {
    const int64_t a = newInstance();
    const int64_t h = header(a, "a.ov");
    const int64_t init0 = handler(orv::kDeclInit);
    const int64_t en = text(orv::kDeclBeginLanguage, "English");
    const int64_t initEn = handler(orv::kDeclInit);
    bare(orv::kDeclEndLanguage);
    const int64_t fr = text(orv::kDeclBeginLanguage, "Francais");
    const int64_t initFr = handler(orv::kDeclInit);
    bare(orv::kDeclEndLanguage);
    // The payload is the distance of the English record from the section header, so the block
    // reopens English and the reference stays right when the section moves.
    bare(orv::kDeclLanguageAgain, en - h);
    const int64_t initEn2 = handler(orv::kDeclInit);
    bare(orv::kDeclEndLanguage);
    const int64_t initLast = handler(orv::kDeclInit);

    auto all = [&](int64_t kind) {
        std::vector<int64_t> found;
        int64_t cursor = -1;
        while (orv::findDeclaration(memory, a, &cursor, kind) == 0) found.push_back(cursor);
        return found;
    };
    // The language is stored as the same kind of distance, here that of the French record.
    orv::findInstance(memory, a)->language = fr - h;
    EXPECT_EQ(all(orv::kDeclInit), (std::vector<int64_t>{init0, initFr, initLast}));
    orv::findInstance(memory, a)->language = en - h;
    EXPECT_EQ(all(orv::kDeclInit), (std::vector<int64_t>{init0, initEn, initEn2, initLast}));
    // Kind 54 skips what lies before the first language record.
    EXPECT_EQ(all(orv::kDeclLanguageInit), (std::vector<int64_t>{initEn, initEn2, initLast}));
    // Beginlanguage records are found whatever the language.
    EXPECT_EQ(all(orv::kDeclBeginLanguage), (std::vector<int64_t>{en, fr}));
    // No block lies at -2, so the records outside the blocks remain.
    orv::findInstance(memory, a)->language = -2;
    EXPECT_EQ(all(orv::kDeclInit), (std::vector<int64_t>{init0, initLast}));
}

TEST_F(Declarations, InstanceLevelSearchStopsAtMenusAndFigures) {
    const int64_t a = newInstance();
    header(a, "a.ov");
    const int64_t title = text(orv::kDeclTitle, "T");
    text(orv::kDeclFigure, "fig");
    text(orv::kDeclHelp, "late");
    int64_t payload = 0, first = 0;
    ASSERT_EQ(orv::findInstanceDeclaration(memory, a, orv::kDeclTitle, &payload, &first), 0);
    // The offset points at the bytes of the text, behind kind, length and count.
    EXPECT_EQ(payload, title + 3);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(orv::findInstanceDeclaration(memory, a, orv::kDeclHelp, &payload, &first), 10042);
}

TEST_F(Declarations, NamesScriptsAndRoom) {
    const int64_t a = newInstance(), b = newInstance();
    header(a, "plot.ov");
    header(b, "plotting");
    text(orv::kDeclScript, "x = 1");
    // The .ov ending may be left out, but the rest must match in full, so plot finds plot.ov and
    // not plotting.
    EXPECT_EQ(orv::findInstanceByName(memory, "plot", -1), a);
    EXPECT_EQ(orv::findInstanceByName(memory, "plot.ov", -1), a);
    EXPECT_EQ(orv::findInstanceByName(memory, "plotting", -1), b);
    EXPECT_EQ(orv::findInstanceByName(memory, "plo", -1), -1);
    EXPECT_FALSE(orv::isScriptInstance(memory, a));
    EXPECT_TRUE(orv::isScriptInstance(memory, b));
    // A record that does not fit is refused whole.
    const int64_t used = memory->declUsed;
    // The text alone would fill the whole area, so with its count, NUL and head words it cannot
    // fit.
    const std::string big(size_t(orv::declCapacity(memory)) * 8, 'x');
    EXPECT_EQ(orv::appendDeclTextRecord(memory, orv::kDeclData, big.data(), int64_t(big.size()), nullptr),
              10006);
    EXPECT_EQ(memory->declUsed, used);
    orv::truncateDeclarations(memory, 8);
    EXPECT_EQ(memory->declUsed, 8);
}

TEST_F(Declarations, HandlerPayloadFollowsTheKindsFields) {
    header(-1, "x");
    int64_t pos = -1;
    ASSERT_EQ(orv::beginDeclRecord(memory, orv::kDeclMouseDown, &pos), 0);
    ASSERT_EQ(orv::appendDeclWord(memory, pos, -1), 0);
    // The counts come as inputs 1, outputs 2, but the lists the other way round: outputs 200 and
    // 201, then input 150, then code 9.
    const int64_t payload[] = {1, 2, 200, 201, 150, 9};
    ASSERT_EQ(orv::appendDeclWords(memory, pos, payload, 6), 0);
    // One extra word, the -1, precedes the payload of this kind, so it starts at pos + 3.
    const int64_t at = orv::handlerPayloadOffset(memory, pos);
    EXPECT_EQ(at, pos + 3);
    const orv::HandlerPayload h = orv::readHandlerPayload(memory, at);
    EXPECT_EQ(h.nin, 1);
    EXPECT_EQ(h.nout, 2);
    EXPECT_EQ(w()[h.outputs + 1], 201);
    EXPECT_EQ(w()[h.inputs], 150);
    EXPECT_EQ(w()[h.code], 9);
    const int64_t k = text(orv::kDeclKeyDown, "up");
    // Here a text comes first, 2 words for up, so the payload starts at k + 4; a figure has no
    // handler and gives -1.
    EXPECT_EQ(orv::handlerPayloadOffset(memory, k), k + 4);
    EXPECT_EQ(orv::handlerPayloadOffset(memory, text(orv::kDeclFigure, "f")), -1);
}

TEST_F(Declarations, HandlerAndKeptSourceWriters) {
    header(-1, "x");
    int64_t pos = -1;
    ASSERT_EQ(orv::beginDeclRecord(memory, orv::kDeclMake, &pos), 0);
    const int64_t outs[] = {120}, ins[] = {110, 111}, code[] = {5, 6, 7, 0, 8};
    ASSERT_EQ(orv::appendDeclHandler(memory, pos, 2, 1, outs, ins, code, 5), 0);
    EXPECT_EQ(w()[pos + 1], 2 + 2 + 1 + 2 + 5);
    const orv::HandlerPayload h = orv::readHandlerPayload(memory, orv::handlerPayloadOffset(memory, pos));
    EXPECT_EQ(w()[h.outputs], 120);
    EXPECT_EQ(w()[h.inputs + 1], 111);
    EXPECT_EQ(w()[h.code + 4], 8);
    int64_t kept = -1;
    ASSERT_EQ(orv::appendDeclKeptSource(memory, 4, 10, 2, "abc\nfunction", 12, &kept), 0);
    // Three numbers precede the text, which thus begins at kept + 5; its 12 bytes take 3 words,
    // making 8 in all.
    EXPECT_EQ(w()[kept + 1], 2 + 3 + orv::declTextWords(12));
    EXPECT_EQ(orv::readDeclText(memory, kept + 5).length, 12);
    EXPECT_EQ(memory->declUsed, kept + w()[kept + 1]);
}

}  // namespace
