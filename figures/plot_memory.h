#pragma once
// Plot memory: the graphic elements of every figure, in the plot area of
// OVMemory (the instance records occupy the end of the same area). All of
// it is 64-bit words; lengths, ids and element fields are doubles holding
// integers.
//
// Layout, for a part of the area of L words:
//   word 0        capacity = L - 5, the words available for blocks
//   word 1        compacted byte (in a word of its own): 1 when no block has
//                 been freed since the last compaction
//   words 2 ..    the blocks, tiling exactly capacity words
//   3 words       spare, never part of a block
// A block: word 0 its length (positive: a used block of that many words, its
// two header words included; negative: a free block of -length words), word
// 1 the owning instance id (used blocks), then length - 2 data words: the
// instance's element list. At most one used block carries a given id;
// adjacent free blocks are merged lazily by the scans.
//
// The free space is also lent out as scratch memory for one operation
// (largestFreePlotArea); the block stays free and may be used only until
// the next change of plot memory.

#include <cstdint>

#include "figures/element_kinds.h"

namespace orv {

struct PlotMemory {
    int64_t capacity;
    uint8_t compacted;
    uint8_t pad[7];
};

constexpr int64_t kPlotMemoryOverheadWords = 5;  // 2 header words, 3 spare
constexpr int64_t kSubplotStartWords = 5;

// The block words (position 0 is the first block's header).
inline double* plotBlocks(PlotMemory* pm) { return reinterpret_cast<double*>(pm + 1); }

// A fresh plot memory over L words: one free block over the whole capacity,
// compacted 1. L must be at least 6.
void initPlotMemory(PlotMemory* pm, int64_t areaWords);

// Sets capacity to L - 5. Growing writes a free block over the new words at
// the old end; shrinking compacts first and answers 10000 when the used
// words would not leave at least one free word (capacity then unchanged).
int setPlotMemoryCapacity(PlotMemory* pm, int64_t areaWords);

// Copies the header and the block words to a new location (the two may
// overlap), then sets the capacity from the new area length. The words
// after the last used block are free: they are not copied (in a large area
// they are mostly pages never written) but become one free block, except
// the first keepWords words, which are copied whatever they hold (the
// region of an open list lies in free space).
int movePlotMemory(PlotMemory* from, PlotMemory* to, int64_t areaWords, int64_t keepWords = 0);

// The block words from the first block to the end of the last used one,
// and not before keepWords (every word when the chain of blocks is broken):
// what a move copies.
int64_t plotMemoryUsedWords(const PlotMemory* pm, int64_t keepWords = 0);

// Moves plot memory as movePlotMemory does and gives it areaWords words,
// fewer or more, without compacting (an open list's region in free space,
// keepWords, stays where it is): the words after the used ones become one
// free block. 10000, with nothing moved, when they would leave no free
// word.
int placePlotMemory(PlotMemory* from, PlotMemory* to, int64_t areaWords, int64_t keepWords);

// Moves all used blocks to the front, one free block after them; sets
// compacted; returns the used words.
int64_t compactPlotMemory(PlotMemory* pm);

// True when a used block with the id exists; gives its data and data length.
bool findPlotBlock(PlotMemory* pm, int64_t id, double** outData, int64_t* outLength);

// Turns the id's used block into a free block and clears compacted; nothing
// when the id has no block.
void freePlotBlock(PlotMemory* pm, int64_t id);

// A writable region that begins with the id's existing data: its data
// position among the block words, the data already there and the words
// available. The region is free space as far as plot memory is concerned
// (the block holding it is marked free) until the list is closed
// (closePlotRegion). When the data do not fit in any free block, the block
// stays where it is with room equal to its data length, so the next append
// reports an overflow. With no region at all, room 0.
void reopenPlotBlock(PlotMemory* pm, int64_t id, int64_t* outStart, int64_t* outLength,
                     int64_t* outRoom);

// The data area of the longest free block after merging and, when useful,
// compacting: its address (null when there is no free block) and its size in
// bytes, negative when no free block of two words or more exists. Also its
// data position when outStart is given.
void largestFreePlotArea(PlotMemory* pm, double** outData, int64_t* outBytes,
                         int64_t* outStart = nullptr);

// Ends writing into a region of free space given by reopenPlotBlock or
// largestFreePlotArea: with length n > 0 the two words before the data
// become {n + 2, id} and the rest of the free block that held the region, if
// any, stays free. 10001 (nothing written) when n exceeds the free block.
int closePlotRegion(PlotMemory* pm, int64_t id, int64_t start, int64_t length);

// Appends the start element {82, -1, -1, 1, subplot} of a subplot at
// *position of a list with room words: false when fewer than 5 words are
// left, else writes it and advances *position by 5.
bool appendSubplotStart(double* list, int64_t room, int64_t* position, int64_t subplot);

}  // namespace orv
