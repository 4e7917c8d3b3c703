#pragma once
// The undo buffer: the variables of every instance, one cell per variable
// and undo level, the values shared between levels through reference
// counts. It is a structure of int64 words addressed by word index, so it
// moves as a block:
//   word 0  size of the area in bytes
//   word 1  levels per set (16)
//   word 2  capacity of the set area in words: (size - 72) / 64
//   word 3  number of sets
//   word 4  words of the value area, V = (size - 8 * word 2 - 72) / 8
//   word 5  start of the value area: size / 8 - V
//   word 6  compacted flag: 1 after initialisation and after a compaction,
//           0 once a value block has been freed since
// Sets follow from word 7, one after the other:
//   {length, instance id, n, levels in use, current level,
//    n pairs {variable id, flags}, 16 rows of {header 0, n cells}}
// A set has no rows from its creation until its first reset; variables are
// added only then. Cells: >= 0 the position of a value block (relative to
// the value area), -1 no value (an empty value was assigned), -2 empty,
// -3 marked for recomputation. The value area holds blocks
// {reference count, size in words, data}; a count of 0 marks a free block.
// "back" counts levels back from the current one (0 = current).

#include <cstdint>

namespace orv {

constexpr int64_t kUndoLevels = 16;
constexpr int64_t kUndoNoValue = -1;
constexpr int64_t kUndoEmpty = -2;
constexpr int64_t kUndoMarked = -3;
// Flag bit 0 of a variable: no history, and left out of _v.
constexpr int64_t kUndoNoHistory = 1;

// An empty undo buffer over bytes bytes (at least 8192): no sets, the value
// area one free block.
void initUndoBuffer(int64_t* area, int64_t bytes);

// Copies the buffer to another place of the same size (the two may
// overlap): the header, the sets and the used value blocks; the free value
// words after the last used block become one free block, uncopied.
void moveUndoBuffer(const int64_t* from, int64_t* to);

// Adopts a larger size after the area grew in place: the value area moves
// to the new end (positions in it are relative, so cells stay valid), the
// set area's capacity grows and the new value words become free. 0, or
// 10005 when the new size is smaller than the old one.
int growUndoBuffer(int64_t* area, int64_t newBytes);

// A value block of words data words: its position. 10009 when no block
// fits even after compacting.
int allocUndoValue(int64_t* area, int64_t words, int64_t* outPosition);

// Appends an empty set (no variables, no rows) for the instance: 10008 when
// the set area would keep fewer than 128 free words.
int appendUndoSet(int64_t* area, int64_t id);
int addUndoVariable(int64_t* area, int64_t id, int64_t variable, int64_t flags);
int removeUndoSet(int64_t* area, int64_t id);
// Gives a set without rows its rows; empties every cell of a set with rows.
// One level in use afterwards.
int resetUndoSet(int64_t* area, int64_t id);

bool undoSetHasVariable(const int64_t* area, int64_t id, int64_t variable);
// The n-th variable of the set (from 0); with unflaggedOnly the n-th of the
// variables whose flag bit 0 is clear.
int getUndoVariable(const int64_t* area, int64_t id, int64_t n, bool unflaggedOnly,
                    int64_t* outVariable);
int undoVariableCount(const int64_t* area, int64_t id, int64_t* outCount);

int pushUndoLevel(int64_t* area, int64_t id);
int popUndoLevel(int64_t* area, int64_t id);

// The cell's value: words and the address of its data (0 words and null for
// a cell without a block).
int readUndoCell(int64_t* area, int64_t id, int64_t back, int64_t variable, int64_t* outWords,
                 int64_t** outData);
// Prepares the cell to receive words data words (back -1: the current
// level); the caller writes the data at *outData. words < 1 stores "no
// value" and gives null.
int writeUndoCell(int64_t* area, int64_t id, int64_t back, int64_t variable, int64_t words,
                  int64_t** outData);

int markUndoCell(int64_t* area, int64_t id, int64_t back, int64_t variable);
bool undoCellHasValue(const int64_t* area, int64_t id, int64_t back, int64_t variable);
bool undoCellIsMarked(const int64_t* area, int64_t id, int64_t back, int64_t variable);
int clearUndoMarks(int64_t* area, int64_t id, int64_t back);

// Levels of a set: in use and current (false for a missing set).
bool undoLevels(const int64_t* area, int64_t id, int64_t* outInUse, int64_t* outCurrent);
// Moves the current level by delta within the levels in use: true when it
// moved.
bool moveUndoLevel(int64_t* area, int64_t id, int64_t delta);

}  // namespace orv
