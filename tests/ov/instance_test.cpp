// Instances: creation defaults, failures that leave nothing behind, open
// plot lists across creation, sandbox and undo, name slots, and the
// standard and instance variables on the engine stack.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "figures/plot_memory.h"
#include "ov/hit_test.h"
#include "ov/instance.h"
#include "ov/ov_errors.h"
#include "ov/ov_memory.h"
#include "ov/plot_list.h"
#include "ov/undo_area.h"

namespace {

using orv::OVInstance;
using orv::OVMemory;

// Each test calls create() to build an OVMemory inside one malloc'd block, then newInstance() for
// records, and reset() where variable values are needed, because a fresh undo set has no rows to
// hold them. The helpers popReal, popRow and popText each take one value off the engine stack, so
// a test that reads a value in another way has to pop it itself to keep the stack level.
class Instances : public ::testing::Test {
protected:
    // Passed by address to calls that may move the block, so the tests go through this member
    // again after such a call and keep no older copy of the pointer.
    OVMemory* memory = nullptr;
    // Start of the allocation that TearDown frees. It is null until create() runs, which free
    // accepts. When the block grows, growByCopy rewrites this member too; otherwise TearDown would
    // free memory that is already gone.
    void* block = nullptr;
    void TearDown() override { std::free(block); }
    // Called by the tests and not from a SetUp, because the size is part of what they check:
    // 400,000 bytes hold several instances, while 100,000 are too few for one.
    void create(int64_t size = 400000) {
        block = std::malloc(size_t(size));
        ASSERT_EQ(orv::createOVMemory(&memory, block, size, 0, 0, nullptr, 1), 0);
    }
    zem::EngineContext* ctx() { return orv::engineOf(memory); }
    // Uses EXPECT since gtest's ASSERT macros cannot be used in a function that returns a value.
    // The id starts at -1, which no successful creation here yields, as ids count up from 0.
    int64_t newInstance() {
        int64_t id = -1;
        EXPECT_EQ(orv::createInstance(&memory, &id), 0);
        return id;
    }
    // Gives the instance's set its rows, as initialisation does.
    void reset(int64_t id) { ASSERT_EQ(orv::resetUndoSet(orv::undoBufferOf(memory), id), 0); }
    double popReal() {
        double x = 0;
        EXPECT_EQ(zem::popRealScalar(ctx(), &x), 0);
        return x;
    }
    // The top value as a double matrix, popped.
    std::vector<double> popRow(int64_t* rows = nullptr, bool* complex = nullptr) {
        // The values are copied out before popValue, because re and im point at the engine's own
        // storage. A complex matrix is flattened as re, im pairs: 1.5 - 2i gives {1.5, -2},
        // exactly as the real row [1.5 -2] would, so a test that must tell the two apart asks for
        // the complex flag or the row count. An empty matrix gives an empty vector.
        int64_t r = 0, c = 0;
        double* re = nullptr;
        // Stays null for a real matrix; that alone marks the value as real below.
        double* im = nullptr;
        EXPECT_EQ(zem::getDoubleMatrix(ctx(), 0, &r, &c, &re, &im), 0);
        std::vector<double> out;
        for (int64_t k = 0; k < r * c; ++k) {
            out.push_back(re[k]);
            if (im != nullptr) out.push_back(im[k]);
        }
        if (rows) *rows = r;
        if (complex) *complex = im != nullptr;
        zem::popValue(ctx());
        return out;
    }
    // Takes the length from n and not from a terminator. It is for byte strings of up to 200
    // bytes; wide strings are read with getWideString instead.
    std::string popText() {
        char buffer[200];
        int64_t n = 0;
        EXPECT_EQ(zem::popByteString(ctx(), buffer, int64_t(sizeof buffer), &n), 0);
        return std::string(buffer, size_t(n));
    }
};

TEST_F(Instances, CreationDefaults) {
    create();
    // Set before the creation, because the new record takes its sandboxed field from this default.
    memory->defaultSandbox = 1;
    // Read before the creation, so that the words taken from plot memory can be measured
    // afterwards.
    const int64_t words = orv::plotMemoryOf(memory)->capacity;
    const int64_t id = newInstance();
    EXPECT_EQ(id, 0);
    EXPECT_EQ(memory->instanceCount, 1);
    EXPECT_EQ(memory->nextInstanceId, 1);
    // The capacity counts 8-byte words: an instance costs 34,416 bytes, so 34416 / 8 = 4302 words
    // leave plot memory.
    EXPECT_EQ(orv::plotMemoryOf(memory)->capacity, words - 34416 / 8);
    const OVInstance* r = orv::findInstance(memory, id);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, 0);
    EXPECT_EQ(r->sandboxed, 1);
    EXPECT_EQ(r->idleEnabled, 1);
    EXPECT_EQ(r->idleNext, 0);
    EXPECT_EQ(r->idleLast, -1);
    EXPECT_EQ(r->subplotCapacity, 25);
    EXPECT_EQ(r->gridRows, 1);
    EXPECT_EQ(r->gridCols, 1);
    EXPECT_EQ(r->rect[1], 1);
    EXPECT_EQ(r->rect[3], 1);
    EXPECT_EQ(r->mouseOverSubplot, -1);
    EXPECT_EQ(r->focusSubplot, -1);
    EXPECT_EQ(r->focusElement, -1);
    EXPECT_EQ(r->textCaret, -1);
    EXPECT_EQ(r->textSelectionEnd, -1);
    EXPECT_EQ(r->progressValue, -1);
    EXPECT_EQ(r->flags, 0x8);
    EXPECT_EQ(r->language, -2);
    EXPECT_EQ(std::memcmp(&r->style, &memory->defaultFigureStyle, sizeof r->style), 0);
    const orv::SubplotRecord& s = r->subplots[0];
    // -3 marks a subplot without a figure. It differs from -2, which subplots() stores for a label
    // that no figure has.
    EXPECT_EQ(s.figureIndex, -3);
    EXPECT_EQ(s.syncGroup, 0);
    EXPECT_EQ(s.syncMode, 1);
    EXPECT_EQ(s.scale.title[0], '\0');
    for (int64_t h : s.handlers) EXPECT_EQ(h, -2);
    // The undo set holds the layout and text variables and _xdata.
    const int64_t order[] = {100, 102, 101, 103, 104, 105, 106, 107, 108, 39};
    // Position in the set matters and not only membership: 102 stands before 101, and 39 comes
    // last, after the block from 100 to 108.
    for (int64_t n = 0; n < 10; ++n) {
        int64_t v = 0;
        ASSERT_EQ(orv::getUndoVariable(orv::undoBufferOf(memory), id, n, false, &v), 0);
        EXPECT_EQ(v, order[n]);
    }
    EXPECT_EQ(orv::setInstanceSandbox(memory, id, false), 0);
    EXPECT_FALSE(orv::isInstanceSandboxed(memory, id));
    // For an id without a record the getter answers false and the flags lookup null, while the
    // setter reports 10043. A caller that must tell "not sandboxed" from "no such instance" cannot
    // use the getter alone.
    EXPECT_FALSE(orv::isInstanceSandboxed(memory, 5));
    EXPECT_EQ(orv::setInstanceSandbox(memory, 5, true), 10043);
    EXPECT_EQ(orv::findInstanceFlags(memory, 5), nullptr);
}

TEST_F(Instances, DeletionAndFailuresLeaveNothingBehind) {
    // 100,000 bytes: the undo area's set capacity cannot take the set's rows.
    create(100000);
    // Kept to show that a failed creation gives back the plot memory it had taken for the record.
    const int64_t words = orv::plotMemoryOf(memory)->capacity;
    int64_t id = -1;
    // Creation has several steps, and here a late one fails. The checks below cover each thing an
    // earlier step could leave behind: the record count, the id counter, the undo set and the plot
    // memory.
    EXPECT_EQ(orv::createInstance(&memory, &id), 10008);
    EXPECT_EQ(memory->instanceCount, 0);
    EXPECT_EQ(memory->nextInstanceId, 0);
    // Word 3 of the undo buffer is the number of sets: 0 after this failure, and 1 in the next
    // test after two creations and one deletion.
    EXPECT_EQ(orv::undoBufferOf(memory)[3], 0);
    EXPECT_EQ(orv::plotMemoryOf(memory)->capacity, words);
}

TEST_F(Instances, DeleteRemovesSetAndRecord) {
    create();
    const int64_t a = newInstance();
    const int64_t b = newInstance();
    // Made current on purpose, so that the deletion has to reset the field to -1 and leaves no id
    // behind that no longer has a record.
    memory->currentInstance = a;
    EXPECT_EQ(orv::deleteInstance(&memory, a), 0);
    EXPECT_EQ(memory->currentInstance, -1);
    EXPECT_EQ(orv::findInstance(memory, a), nullptr);
    ASSERT_NE(orv::findInstance(memory, b), nullptr);
    // Deleting the first record must leave the second reachable under its own id, wherever it is
    // stored now.
    EXPECT_EQ(orv::findInstance(memory, b)->id, b);
    EXPECT_EQ(orv::undoBufferOf(memory)[3], 1);
    EXPECT_FALSE(orv::undoSetHasVariable(orv::undoBufferOf(memory), a, 100));
    EXPECT_TRUE(orv::undoSetHasVariable(orv::undoBufferOf(memory), b, 100));
    EXPECT_EQ(orv::deleteInstance(&memory, a), 10043);
    // Ids are not reused: 0 and 1 were given out and 0 was deleted, yet the next id is 2. An id
    // kept after a deletion therefore fails with 10043 and does not reach another instance.
    EXPECT_EQ(newInstance(), 2);
}

TEST_F(Instances, CreatingAnInstanceKeepsAnotherInstancesOpenList) {
    create();
    const int64_t a = newInstance();
    const int64_t b = newInstance();
    const double big[100] = {};
    orv::openPlotList(memory, a, 0, true);
    // A large block for the first instance, so that freeing it later leaves a wide gap in front of
    // the second one's block.
    ASSERT_EQ(orv::appendPlotElement(memory, 1, 1, 1, big, 100), 0);
    ASSERT_EQ(orv::closePlotList(memory), 0);
    orv::openPlotList(memory, b, 0, true);
    ASSERT_EQ(orv::appendPlotElement(memory, 1, 1, 1, big, 10), 0);
    ASSERT_EQ(orv::closePlotList(memory), 0);
    orv::freePlotBlock(orv::plotMemoryOf(memory), a);  // a hole: the shrink compacts
    // Opened with false, which keeps the elements already stored; the final count includes the
    // earlier 14 words. With true the list starts anew.
    orv::openPlotList(memory, b, 2, false);
    const double one[2] = {4, 5};
    ASSERT_EQ(orv::appendPlotElement(memory, 6, 2, 1, one, 2), 0);
    // Creating an instance shrinks plot memory while the list is open and its block may have to
    // move. The writer must still point at the same instance and subplot, or the next append would
    // go astray.
    const int64_t c = newInstance();
    EXPECT_EQ(memory->plotWriteInstance, b);
    EXPECT_EQ(memory->plotWriteSubplot, 2);
    ASSERT_EQ(orv::appendPlotElement(memory, 6, 3, 1, one, 2), 0);
    // The deletion changes the layout of memory a second time, again before the list is closed.
    ASSERT_EQ(orv::deleteInstance(&memory, c), 0);
    ASSERT_EQ(orv::closePlotList(memory), 0);
    double* data = nullptr;
    int64_t n = 0;
    ASSERT_TRUE(orv::findPlotBlock(orv::plotMemoryOf(memory), b, &data, &n));
    // An element takes 4 header words and then its data: 4 + 10 = 14 words from the first list,
    // and 2 * (4 + 2) = 12 from the two elements appended around the creation.
    ASSERT_EQ(n, 14 + 12);
    // The header holds the three numbers given to appendPlotElement and then the count of data
    // words, so (6, 2, 1) with the data {4, 5} is stored as 6, 2, 1, 2, 4, 5.
    EXPECT_EQ(std::vector<double>(data + 14, data + n),
              (std::vector<double>{6, 2, 1, 2, 4, 5, 6, 3, 1, 2, 4, 5}));
}

TEST_F(Instances, UndoAndRedo) {
    create();
    const int64_t id = newInstance();
    EXPECT_FALSE(orv::canUndo(memory, id));  // no rows yet
    reset(id);
    int64_t* undo = orv::undoBufferOf(memory);
    // The level is pushed before the change. The new text then belongs to the new level, and undo
    // returns to the one without it.
    ASSERT_EQ(orv::pushUndoLevel(undo, id), 0);
    ASSERT_EQ(orv::setInstanceText(&memory, id, "Second", -1, 't'), 0);
    // Cleared so that the flags checked after the undo are those that undo itself sets.
    orv::findInstance(memory, id)->flags = 0;
    EXPECT_TRUE(orv::canUndo(memory, id));
    EXPECT_FALSE(orv::canRedo(memory, id));
    ASSERT_EQ(orv::undo(&memory, id), 0);
    // Variables changed; the layout rebuilt from the level asks for a redraw.
    EXPECT_EQ(orv::findInstance(memory, id)->flags, 0x102);
    // Asked with false because this level has no title: the answer is then an empty text, where
    // true would give 10042.
    ASSERT_EQ(orv::getInstanceText(&memory, id, 't', false), 0);
    EXPECT_EQ(popText(), "");  // the text follows the level
    EXPECT_TRUE(orv::canRedo(memory, id));
    // An undo with nothing left succeeds and changes nothing; the redo right after it still finds
    // its level.
    EXPECT_EQ(orv::undo(&memory, id), 0);  // nothing to undo: still 0
    ASSERT_EQ(orv::redo(&memory, id), 0);
    ASSERT_EQ(orv::getInstanceText(&memory, id, 't', true), 0);
    EXPECT_EQ(popText(), "Second");
    EXPECT_FALSE(orv::canUndo(memory, 77));
}

TEST_F(Instances, NameSlots) {
    create();
    char* names = orv::nameArea(memory);
    int64_t id = 0;
    // A length of 0 means that the name runs to its terminator. A positive length takes that many
    // characters, as with "speedXYZ" and 5 below.
    ASSERT_EQ(orv::findNamedVariable(names, "_kz", 0, &id), 0);
    EXPECT_EQ(id, 21);
    ASSERT_EQ(orv::findNamedVariable(names, "_ovdpath", 0, &id), 0);
    EXPECT_EQ(id, 108);
    EXPECT_EQ(orv::findNamedVariable(names, "_nothing", 0, &id), 10010);
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    ASSERT_EQ(orv::addNamedVariable(names, thirty.c_str(), 0, &id), 0);
    // New names are numbered on from the standard ones: 108 is taken by _ovdpath, so the first
    // added name gets 109.
    EXPECT_EQ(id, 109);
    const char* stored = nullptr;
    int64_t length = 0;
    ASSERT_TRUE(orv::nameOfVariable(names, 109, &stored, &length));
    // Names are cut to 28 characters without an error, so the 30-character name loses its final
    // "23".
    EXPECT_EQ(std::string(stored, size_t(length)), thirty.substr(0, 28));
    int64_t same = 0;
    // The two names differ only from character 29 on, so after the cut they are the same name. The
    // result is 10011, but the id of the existing name is still handed back.
    EXPECT_EQ(orv::addNamedVariable(names, "abcdefghijklmnopqrstuvwxyz01XY", 0, &same), 10011);
    EXPECT_EQ(same, 109);
    ASSERT_EQ(orv::findNamedVariable(names, thirty.c_str(), 28, &same), 0);
    EXPECT_EQ(same, 109);
    ASSERT_EQ(orv::addNamedVariable(names, "speedXYZ", 5, &id), 0);
    EXPECT_EQ(id, 110);
    ASSERT_EQ(orv::findNamedVariable(names, "speed", 0, &id), 0);
    EXPECT_EQ(id, 110);
    // Registration refuses ids out of range, ids and names present.
    struct Case {
        int64_t id;
        const char* name;
        int code;
    } cases[] = {{int64_t(1) << 30, "big", 10011},
                 {-(int64_t(1) << 30) - 1, "small", 10011},
                 {21, "_other", 10011},
                 {500, "_kz", 10011},
                 {-(int64_t(1) << 30), "lowest", 0}};
    // The accepted ids run from -2^30 up to, but not including, 2^30. Numbers outside this range
    // encode constants in pushVariable, so a name registered there could not be told from a
    // number. An id in use is refused even with a new name, and a name in use even with a free id.
    for (const Case& c : cases) EXPECT_EQ(orv::registerStandardName(names, c.id, c.name), c.code) << c.name;
    // A full area.
    auto* header = reinterpret_cast<orv::NameAreaHeader*>(names);
    // Lowering the capacity to the count makes the area full without having to add names until it
    // is.
    header->capacity = header->count;
    EXPECT_EQ(orv::registerStandardName(names, 600, "more"), 10003);
    EXPECT_EQ(orv::addNamedVariable(names, "more", 0, &id), 10003);
}

TEST_F(Instances, VariablesRoundTripAndEncodedConstants) {
    create();
    const int64_t id = newInstance();
    char* names = orv::nameArea(memory);
    int64_t speed = 0;
    ASSERT_EQ(orv::addNamedVariable(names, "speed", 0, &speed), 0);
    // A name alone gives an instance no place for a value; the variable must also join the
    // instance's undo set.
    ASSERT_EQ(orv::addUndoVariable(orv::undoBufferOf(memory), id, speed, 0), 0);
    // Before the set has rows: no level.
    EXPECT_EQ(orv::pushVariable(&memory, id, 0, speed), 10047);
    // The failing call leaves the variable's name in the engine's error location, so that a
    // message can say which variable was meant.
    EXPECT_STREQ(ctx()->errorLocation, "speed");
    reset(id);
    ASSERT_EQ(orv::pushVariable(&memory, id, 0, speed), 0);
    // With rows but no value written yet, the variable reads as an empty matrix and not as an
    // error.
    EXPECT_TRUE(popRow().empty());
    ASSERT_EQ(zem::pushComplexScalar(ctx(), 1.5, -2), 0);
    ASSERT_EQ(orv::writeVariable(&memory, id, -1, speed, 0), 0);
    // writeVariable copies the top value into the set and leaves it on the stack, so the caller
    // pops it.
    zem::popValue(ctx());
    ASSERT_EQ(orv::pushVariable(&memory, id, 0, speed), 0);
    EXPECT_EQ(popRow(), (std::vector<double>{1.5, -2}));
    EXPECT_EQ(orv::pushVariable(&memory, id, 0, 9999), 10010);
    EXPECT_EQ(orv::writeVariable(&memory, 42, -1, speed, 0), 10043);
    const int64_t limit = int64_t(1) << 30;
    // Ids below -2^30 stand for negative integers and ids from 2^30 up for the others, each by its
    // distance from the limit: -2^30 - 5 gives -5 and 2^30 + 7 gives 7. No name or set is needed
    // for them.
    ASSERT_EQ(orv::pushVariable(&memory, id, 0, -limit - 5), 0);
    EXPECT_EQ(popReal(), -5);
    ASSERT_EQ(orv::pushVariable(&memory, id, 0, limit + 7), 0);
    EXPECT_EQ(popReal(), 7);
    // _v: the variables past the standard ones that have a value.
    int64_t empty = 0;
    ASSERT_EQ(orv::addNamedVariable(names, "unset", 0, &empty), 0);
    ASSERT_EQ(orv::pushStandardVariable(&memory, id, orv::kVarV, false), 0);
    EXPECT_TRUE(zem::isStruct(ctx(), 0));
    // The field is pushed on top of the struct. popRow takes the field, and the popValue after it
    // removes the struct.
    ASSERT_EQ(zem::getStructField(ctx(), 0, zem::findName(ctx(), "speed", 5)), 0);
    EXPECT_EQ(popRow(), (std::vector<double>{1.5, -2}));
    zem::popValue(ctx());
}

TEST_F(Instances, SubplotParameters) {
    create();
    const int64_t id = newInstance();
    reset(id);
    ASSERT_EQ(orv::pushSubplotParam(&memory, id, 0, false), 0);
    EXPECT_TRUE(popRow().empty());
    ASSERT_EQ(zem::pushRealScalar(ctx(), 8), 0);
    // The highest index is stored first, so the list has to grow past 0 and 1, which stay empty.
    ASSERT_EQ(orv::storeSubplotParam(&memory, id, 2), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx(), 5), 0);
    // Storing at 0 afterwards must keep the value at 2, which is read back below.
    ASSERT_EQ(orv::storeSubplotParam(&memory, id, 0), 0);
    ASSERT_EQ(zem::pushRealScalar(ctx(), 9), 0);
    ASSERT_EQ(orv::storeSubplotParam(&memory, id, -1), 0);  // only dropped
    // Checks that the three stores, including the dropped one, took their values off the stack and
    // left the descriptor top on a multiple of 3.
    EXPECT_EQ(ctx()->descriptorTop % 3, 0);
    ASSERT_EQ(orv::pushSubplotParam(&memory, id, 0, false), 0);
    EXPECT_EQ(popReal(), 5);
    ASSERT_EQ(orv::pushSubplotParam(&memory, id, 1, false), 0);
    EXPECT_TRUE(popRow().empty());
    ASSERT_EQ(orv::pushSubplotParam(&memory, id, 2, false), 0);
    EXPECT_EQ(popReal(), 8);
    ASSERT_EQ(orv::pushSubplotParam(&memory, id, 3, false), 0);
    // Index 3 lies beyond the last stored one. It reads as empty, just like the gap at index 1.
    EXPECT_TRUE(popRow().empty());
    // _param reads the hit record's subplot.
    memory->hitRecord.subplotIndex = 2;
    ASSERT_EQ(orv::pushStandardVariable(&memory, id, orv::kVarParam, false), 0);
    EXPECT_EQ(popReal(), 8);
}

TEST_F(Instances, TextsOfAnInstance) {
    create();
    const int64_t id = newInstance();
    reset(id);
    // The last argument decides what a missing text means: true gives 10042, false gives an empty
    // string. The kind 'd' below fails with 10042 even with false, and an unknown letter gives 12.
    EXPECT_EQ(orv::getInstanceText(&memory, id, 't', true), 10042);
    ASSERT_EQ(orv::getInstanceText(&memory, id, 'h', false), 0);
    EXPECT_EQ(popText(), "");
    EXPECT_EQ(orv::getInstanceText(&memory, id, 'd', false), 10042);
    EXPECT_EQ(orv::getInstanceText(&memory, id, 'x', false), 12);
    EXPECT_EQ(orv::setInstanceText(&memory, id, "x", 1, 'q'), 12);
    ASSERT_EQ(orv::setInstanceText(&memory, id, "caf\xC3\xA9", -1, 'v'), 0);
    ASSERT_EQ(orv::getInstanceText(&memory, id, 'v', true), 0);
    uint16_t* chars = nullptr;
    int64_t n = 0;
    ASSERT_EQ(zem::getWideString(ctx(), 0, &chars, &n), 0);
    // The input is 5 bytes of UTF-8. The last two form one character, so 4 wide characters come
    // back, the last of them 0xE9.
    ASSERT_EQ(n, 4);
    EXPECT_EQ(chars[3], 0xE9);
    zem::popValue(ctx());
    // A number in _title is not a text.
    ASSERT_EQ(zem::pushRealScalar(ctx(), 3), 0);
    ASSERT_EQ(orv::writeVariable(&memory, id, -1, orv::kVarTitle, 0), 0);
    zem::popValue(ctx());
    // The variable has a value, so even with true there is no 10042; the number just reads as an
    // empty text.
    ASSERT_EQ(orv::getInstanceText(&memory, id, 't', true), 0);
    EXPECT_EQ(popText(), "");
    EXPECT_EQ(orv::getInstanceText(&memory, 9, 't', false), 10043);
}

TEST_F(Instances, StandardVariablesFromTheHitRecord) {
    create();
    const int64_t id = newInstance();
    orv::HitRecord& h = memory->hitRecord;
    auto push = [&](int64_t variable) {
        EXPECT_EQ(orv::pushStandardVariable(&memory, id, variable, false), 0);
        return popRow();
    };
    using V = std::vector<double>;
    // The flags decide what is known, not the fields: with no bit set, each variable pushed here
    // is empty whatever the record holds.
    h.flags = 0;
    EXPECT_EQ(push(orv::kVarX), V{});
    EXPECT_EQ(push(orv::kVarKz), V{});
    EXPECT_EQ(push(orv::kVarQ), V{});
    h.x = 3;
    h.y = 4;
    h.x0 = 1;
    h.y0 = 2;
    h.z0 = 9;
    h.x1 = 6;
    h.y1 = 8;
    // The bits for y0 and z0 are left out although both fields are filled, so that the variables
    // needing them can be seen to stay empty or short until the bits are added.
    h.flags = orv::kHitX | orv::kHitY | orv::kHitX1 | orv::kHitY1 | orv::kHitX0;
    EXPECT_EQ(push(orv::kVarZ), (V{3, 4}));
    EXPECT_EQ(push(orv::kVarRho), V{5});
    EXPECT_EQ(push(orv::kVarTheta), V{std::atan2(4.0, 3.0)});
    // _kx is the ratio x1 / x = 6 / 3 = 2.
    EXPECT_EQ(push(orv::kVarKx), V{2});
    // _dz is the move from (x, y) to (x1, y1): 6 - 3 = 3 and 8 - 4 = 4. The start point (x0, y0)
    // has no part in it.
    EXPECT_EQ(push(orv::kVarDz), (V{3, 4}));
    EXPECT_EQ(push(orv::kVarZ0), V{});  // y0 missing
    // _p0: as many coordinates as are known.
    EXPECT_EQ(push(orv::kVarP0), V{1});
    h.flags |= orv::kHitY0;
    EXPECT_EQ(push(orv::kVarP0), (V{1, 2}));
    h.flags |= orv::kHitZ0;
    EXPECT_EQ(push(orv::kVarP0), (V{1, 2, 9}));
    // Explicit displacements.
    h.extraX = -1;
    h.extraY = 0.5;
    h.flags |= orv::kHitWheelSteps;
    // With the wheel bit set, extraX and extraY replace the differences, so _dx is -1 and no
    // longer 3.
    EXPECT_EQ(push(orv::kVarDx), V{-1});
    EXPECT_EQ(push(orv::kVarDz), (V{-1, 0.5}));
    // _q: a number, or a 1-by-2 row with the pair bit.
    h.q = 7;
    h.q2 = -3;
    h.flags |= orv::kHitQ;
    EXPECT_EQ(push(orv::kVarQ), V{7});
    h.flags |= orv::kHitQComplex;
    int64_t rows = 0;
    // Starts as true, so that the false checked below must have come from popRow.
    bool complex = true;
    ASSERT_EQ(orv::pushStandardVariable(&memory, id, orv::kVarQ, false), 0);
    EXPECT_EQ(popRow(&rows, &complex), (V{7, -3}));
    EXPECT_EQ(rows, 1);
    EXPECT_FALSE(complex);
    // Element numbers, the modifier, the committed text; other ids give [].
    h.elementId = 12;
    h.flags |= orv::kHitElementId;
    EXPECT_EQ(push(orv::kVarId), V{12});
    EXPECT_EQ(push(orv::kVarNb), V{});
    ASSERT_EQ(orv::pushStandardVariable(&memory, id, orv::kVarM, false), 0);
    EXPECT_TRUE(zem::isLogical(ctx(), 0));
    zem::popValue(ctx());
    // The text is found by its byte position in the instance's element list.
    orv::openPlotList(memory, id, 0, true);
    double payload[12] = {};
    // Copies 6 bytes, the five letters and the terminator, into the 11th payload word. Ten words
    // come before the text.
    std::memcpy(payload + 10, "typed", 6);
    ASSERT_EQ(orv::appendPlotElement(memory, 76, 1, 1, payload, 12), 0);
    ASSERT_EQ(orv::closePlotList(memory), 0);
    // A byte position from the start of the list: 4 header words and 10 payload words make 14 * 8
    // = 112.
    h.committedText = (4 + 10) * 8;
    h.flags |= orv::kHitCommittedText;
    ASSERT_EQ(orv::pushStandardVariable(&memory, id, orv::kVarText, false), 0);
    EXPECT_EQ(popText(), "typed");
    EXPECT_EQ(push(orv::kVarMsg), V{});
    // A position outside the list gives no text.
    const char* text = nullptr;
    int64_t length = 0;
    EXPECT_TRUE(orv::resolveCommittedText(memory, id, h, &text, &length));
    EXPECT_EQ(length, 5);
    // The list has 4 + 12 = 16 words, so byte 128 is the first position past its end and must be
    // refused.
    h.committedText = 16 * 8;
    EXPECT_FALSE(orv::resolveCommittedText(memory, id, h, &text, &length));
    h.committedText = 0;
}

// _kz = (x1 + i y1) / (x + i y). Reference quotients: exact values of the
// complex division (the third by (ac + bd) / (c^2 + d^2) and
// (bc - ad) / (c^2 + d^2) with c^2 + d^2 = 9.01; GNU Octave and python3
// give the same doubles), compared to a few units in the last place.
TEST_F(Instances, KzIsTheComplexQuotient) {
    create();
    const int64_t id = newInstance();
    orv::HitRecord& h = memory->hitRecord;
    h.flags = orv::kHitX | orv::kHitY | orv::kHitX1 | orv::kHitY1;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        // Numerator, divisor and expected quotient. For the first row, (3 + 4i) / (1 + 2i) = (3 +
        // 8 + (4 - 6)i) / 5 = 2.2 - 0.4i. With a zero divisor, a real numerator is divided as a
        // real number, giving an infinity or NaN and an imaginary part of 0, while one with an
        // imaginary part gives NaN in both.
        double x1, y1, x, y, re, im;
    } cases[] = {
        {3, 4, 1, 2, 2.2, -0.4},
        {-2.5, 7, 0.1, -3, -21.25 / 9.01, -6.8 / 9.01},
        {5, 0, 0, 2, 0, -2.5},
        {1, 1, 3, 0, 1.0 / 3, 1.0 / 3},
        {1e300, 1e-300, 2, 1e300, 2e-300, -1},  // no overflow in the divisor
        {3, 0, 0, 0, inf, 0},
        {-3, 0, 0, 0, -inf, 0},
        {0, 0, 0, 0, nan, 0},
        {3, 1, 0, 0, nan, nan},
    };
    for (const Case& c : cases) {
        h.x1 = c.x1;
        h.y1 = c.y1;
        h.x = c.x;
        h.y = c.y;
        ASSERT_EQ(orv::pushStandardVariable(&memory, id, orv::kVarKz, false), 0);
        double re = 0, im = 0;
        ASSERT_EQ(zem::getComplexScalar(ctx(), 0, &re, &im), 0);
        zem::popValue(ctx());
        // NaN equals nothing, itself included, so it is tested by kind. Infinity and 0 are
        // compared exactly, as inf - inf is NaN and a tolerance relative to 0 is 0. Other values
        // may differ by 4 epsilon relative to the expected one.
        auto close = [](double got, double want) {
            if (std::isnan(want)) return std::isnan(got);
            if (std::isinf(want) || want == 0) return got == want;
            return std::fabs(got - want) <= 4 * std::numeric_limits<double>::epsilon() * std::fabs(want);
        };
        EXPECT_TRUE(close(re, c.re)) << c.x1 << " " << c.y1 << " / " << c.x << " " << c.y << ": " << re;
        EXPECT_TRUE(close(im, c.im)) << c.x1 << " " << c.y1 << " / " << c.x << " " << c.y << ": " << im;
    }
}

// The block moves to a fresh allocation of the next size, as realloc may.
int64_t gNextSize = 0;
// On failure it returns false before touching the old block. Otherwise it replaces the block
// pointer, the size and, through data, the fixture's own pointer, so that all three describe the
// new allocation. It copies the old size in bytes, so gNextSize must not be smaller than that.
bool growByCopy(OVMemory** block, int64_t* size, int64_t, intptr_t data) {
    void** owned = reinterpret_cast<void**>(data);
    void* grown = std::malloc(size_t(gNextSize));
    if (grown == nullptr) return false;
    std::memcpy(grown, *block, size_t(*size));
    // Overwrites the old block before it is freed, so that a pointer kept into it is less likely
    // to find the old values and pass unnoticed.
    std::memset(*block, 0xA5, size_t(*size));
    std::free(*block);
    *block = static_cast<OVMemory*>(grown);
    *owned = grown;
    *size = gNextSize;
    return true;
}

TEST_F(Instances, VariablesAndRecordsSurviveGrowth) {
    create();
    const int64_t a = newInstance();
    const int64_t b = newInstance();
    reset(a);
    reset(b);
    memory->growBlock = growByCopy;
    memory->growBlockData = reinterpret_cast<intptr_t>(&block);
    ASSERT_EQ(orv::setInstanceText(&memory, a, "first", -1, 't'), 0);
    // Only the second instance gets a level to undo, which canUndo looks for after each growth.
    ASSERT_EQ(orv::pushUndoLevel(orv::undoBufferOf(memory), b), 0);
    ASSERT_EQ(orv::setInstanceText(&memory, b, "second", -1, 'v'), 0);
    // A value other than the default of 1, so that a record rebuilt from defaults would be
    // noticed.
    orv::findInstance(memory, b)->gridRows = 3;
    struct Growth {
        // The block size to grow to and the error code that asks for the growth. The sizes must
        // rise from row to row, starting above the 400,000 bytes of create(), because each copy
        // carries over the whole previous block.
        int64_t size;
        int code;
    } growths[] = {{600000, 10009}, {2000000, 10003}, {3000000, 10001}, {4500000, 5}};
    for (const Growth& g : growths) {
        const int code = g.code;
        gNextSize = g.size;
        ASSERT_TRUE(orv::expandOVMemory(&memory, code)) << code;
        ASSERT_EQ(orv::getInstanceText(&memory, a, 't', true), 0);
        EXPECT_EQ(popText(), "first");
        ASSERT_EQ(orv::getInstanceText(&memory, b, 'v', true), 0);
        EXPECT_EQ(popText(), "second");
        ASSERT_TRUE(orv::canUndo(memory, b));
        ASSERT_NE(orv::findInstance(memory, b), nullptr);
        EXPECT_EQ(orv::findInstance(memory, b)->gridRows, 3);
        int64_t id = 0;
        // The name area must move along with the rest: _ovpath is still found, with its old id.
        EXPECT_EQ(orv::findNamedVariable(orv::nameArea(memory), "_ovpath", 0, &id), 0);
        EXPECT_EQ(id, 107);
    }
    // The grown undo area takes a value larger than the first block's whole undo
    // area (74,496 bytes).
    ASSERT_EQ(zem::pushZeroMatrix(ctx(), 1, 9600, 0), 0);
    EXPECT_EQ(orv::writeVariable(&memory, a, -1, orv::kVarXData, 0), 0);
    zem::popValue(ctx());
}

}  // namespace
