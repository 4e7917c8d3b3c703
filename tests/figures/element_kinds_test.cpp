// Element kinds are stored in plot lists (and in saved figures): their
// numbers must never change, and no two may share one.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "figures/element_kinds.h"

namespace {

// Pins every element-kind constant in the table to a number written out by hand, so a changed
// constant shows up as a test failure. One test walks the table twice over: the first loop
// compares each pair and collects the constants' values in a set, and the second sweeps 1 to 82
// against that set. The first loop catches a changed or shared number. The sweep catches a number
// that has no row, or a row that uses one of the gaps.
struct KindCase {
    int64_t kind;
    int64_t number;
};

// Rows run in ascending number, which makes the gaps at 3, 7, 57 and 58 easy to see. The second
// column must stay literal: taking it from the header would make the comparison compare a constant
// with itself.
const KindCase kKinds[] = {
    {orv::kPlotKindLine2D, 1},          {orv::kPlotKindCurve, 2},
    {orv::kPlotKindArea, 4},            {orv::kPlotKindInfiniteLine, 5},
    {orv::kPlotKindCircles, 6},         {orv::kPlotKindBars, 8},
    {orv::kPlotKindLineSet, 9},         {orv::kPlotKindImage8, 10},
    {orv::kPlotKindImage16, 11},        {orv::kPlotKindPseudoColor, 12},
    {orv::kPlotKindColorMap, 13},       {orv::kPlotKindActiveRegion, 14},
    {orv::kPlotKindLine3D, 15},         {orv::kPlotKindPlaneLine, 16},
    {orv::kPlotKindPolygons, 17},       {orv::kPlotKindMaterial, 18},
    {orv::kPlotKindLightAngle, 19},     {orv::kPlotKindSensor3, 20},
    {orv::kRespBodeMagTf, 21},          {orv::kRespBodePhaseTf, 22},
    {orv::kRespNyquistTf, 23},          {orv::kRespNicholsTf, 24},
    {orv::kRespDBodeMagTf, 25},         {orv::kRespDBodePhaseTf, 26},
    {orv::kRespDNyquistTf, 27},         {orv::kRespDNicholsTf, 28},
    {orv::kRespBodeMagSs, 29},          {orv::kRespBodePhaseSs, 30},
    {orv::kRespDBodeMagSs, 31},         {orv::kRespDBodePhaseSs, 32},
    {orv::kRespSigma, 33},              {orv::kRespDSigma, 34},
    {orv::kRespImpulseTf, 35},          {orv::kRespStepTf, 36},
    {orv::kRespDImpulseTf, 37},         {orv::kRespDStepTf, 38},
    {orv::kRespImpulseSs, 39},          {orv::kRespStepSs, 40},
    {orv::kRespDImpulseSs, 41},         {orv::kRespDStepSs, 42},
    {orv::kRespInitial, 43},            {orv::kRespDInitial, 44},
    {orv::kRespRootsReal, 45},          {orv::kRespRootsComplex, 46},
    {orv::kRespRlocusTf, 47},           {orv::kPlotKindErlocus, 48},
    {orv::kPlotKindZGrid, 49},          {orv::kPlotKindSGrid, 50},
    {orv::kPlotKindHallGrid, 51},       {orv::kPlotKindNicholsGrid, 52},
    {orv::kPlotKindZGridFrequency, 53}, {orv::kPlotKindZGridDamping, 54},
    {orv::kPlotKindSGridFrequency, 55}, {orv::kPlotKindSGridDamping, 56},
    {orv::kPlotKindNicholsMagnitude, 59}, {orv::kPlotKindTextLine, 60},
    {orv::kPlotKindText2D, 61},         {orv::kPlotKindMath2D, 62},
    {orv::kPlotKindText3D, 63},         {orv::kPlotKindMath3D, 64},
    {orv::kPlotKindLegend, 65},         {orv::kPlotKindTicks, 66},
    {orv::kPlotKindTickFormat, 67},     {orv::kPlotKindAltScale, 68},
    {orv::kPlotKindSlider, 69},         {orv::kPlotKindLogSlider, 70},
    {orv::kPlotKindPushButtons, 71},    {orv::kPlotKindCheckBoxes, 72},
    {orv::kPlotKindRadioButtons, 73},   {orv::kPlotKindPopupMenu, 74},
    {orv::kPlotKindNumberField, 75},    {orv::kPlotKindTextField, 76},
    {orv::kPlotKindTabStops, 77},       {orv::kPlotKindVertControls, 78},
    {orv::kPlotKindFont, 79},           {orv::kPlotKindFontReset, 80},
    {orv::kPlotKindSubplotStyle, 81},   {orv::kPlotKindSubplotStart, 82},
};

TEST(ElementKinds, NumbersAreTheStoredOnesAndDistinct) {
    // Holds the constants' values, not the literals. If the constant for 5 became 7, the
    // comparison would fail, and the sweep would then report both 5 (missing) and 7 (present in a
    // gap).
    std::set<int64_t> seen;
    for (const KindCase& c : kKinds) {
        EXPECT_EQ(c.kind, c.number);
        // insert() returns false in second when the value is already in the set, so the later of
        // two rows that share a number is the one reported.
        EXPECT_TRUE(seen.insert(c.kind).second) << "kind " << c.kind << " named twice";
    }
    // Every number from 1 to 82 is named except the four that no command writes.
    for (int64_t k = 1; k <= 82; ++k) {
        const bool unwritten = k == 3 || k == 7 || k == 57 || k == 58;
        // Checks both directions: a number outside the gaps must be in the set, and a gap must not
        // be. For 3 both sides are true, for 4 both are false.
        EXPECT_EQ(seen.count(k) == 0, unwritten) << "kind " << k;
    }
}

}  // namespace
