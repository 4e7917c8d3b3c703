#pragma once
// Where an axis gets its minor ticks, major ticks and labels. Pure functions
// of display values (data values times the axis's label factor): the
// drawing code turns its pixel thresholds into display units before the
// call and divides the positions by the label factor afterwards.
//
// Linear axes: computeTickSpacing gives (first, step) pairs; a tick lies at
// first + k * step for k = 0, 1, ...
//
// Logarithmic axes: computeLogTicks picks lists of mantissas (LogTickList)
// from two static tables. A list is a run of doubles: positive entries are
// mantissas within one decade in increasing order (the first is always 1);
// a negative entry -F closes the list and means "multiply the decade by F
// and start the list again". LogTickWalk turns a list into values.

#include <cstdint>

namespace orv {

// Bytes of a buffer that holds any automatic tick label.
constexpr int64_t kTickLabelBytes = 32;

// How the automatic labels of one linear axis are written. Labels lie at
// multiples of a step of one significant digit, so a label shows its value
// when it keeps the digits down to the step's decade. The compact form with
// the axis's usual digits stays whenever it does that for every label; an
// axis whose step lies below those digits (1.02 beside 1.04, 124500 beside
// 125000) writes all its labels in one form with the digits its step needs:
// decimals, or a mantissa and an exponent for values beyond 1e15 or below
// 1e-3.
struct TickLabelForm {
    char conversion;  // 'K' compact, 'f' decimals, 'e' mantissa and exponent
    int64_t digits;   // fraction digits (of the mantissa for 'K' and 'e')
};

// The form of the labels first + k * step (k = 0, 1, ...) below end, whose
// compact form would carry `digits` fraction digits. A label within 0.01
// steps of 0 counts as 0.
TickLabelForm chooseTickLabelForm(double first, double step, double end, int64_t digits);

// Writes v in the form into buffer (kTickLabelBytes bytes); 'f' and 'e'
// leave out the trailing zeros of the fraction. Answers the length.
int64_t formatTickLabel(char* buffer, double v, const TickLabelForm& form);

// Linear axis ticks. lo and hi may come in either order. labelLimit is the
// value the second label must stay below (the axis end less the room of the
// axis label); minTickStep the smallest minor step, minLabelStep the
// smallest label step. firstLabel and labelStep may both be null: then no
// labels are laid out. Answers false for a degenerate range: a NaN range
// gives 1 in every output; a width under 1e-8 or above 1e18 gives the
// midpoint as every first value and 1 as every step.
bool computeTickSpacing(double lo, double hi, double labelLimit, double minTickStep,
                        double minLabelStep, double* firstMinor, double* minorStep,
                        double* firstMajor, double* majorStep, double* firstLabel,
                        double* labelStep);

// The two tables of logarithmic tick lists, coarsest first.
constexpr int kLogTickListCount = 12;   // minor ticks
constexpr int kLogLabelListCount = 14;  // labels
constexpr int kLogDecadeList = 5;       // 1, -10: one tick per decade
constexpr int kLogIntegerList = 8;      // 1 to 9, -10
// List number index of each table (null when out of range).
const double* logTickList(int index);
const double* logLabelList(int index);

// Logarithmic axis ticks. minTickRatio and minLabelRatio are the smallest
// ratios two neighbouring ticks (labels) may have: exp(pixel distance /
// pixels per natural-log unit). *startDecade is the largest power of ten not
// above the smaller limit; the walk of a list starts there. Any output may
// be null.
// Answers false, with the decade list in all three lists, when the range is
// under 1e-8 wide (*startDecade = lo), when the smaller limit is not a
// positive finite number, or when its decade is not a positive normal
// number (*startDecade = 1 in both cases). Callers draw no logarithmic
// ticks, labels or lines then.
bool computeLogTicks(double lo, double hi, double minTickRatio, double minLabelRatio,
                     double* startDecade, const double** minorList, const double** majorList,
                     const double** labelList);

// Walks a logarithmic tick list from a start decade up to an axis end:
//
//     LogTickWalk walk(list, startDecade, end);
//     for (double v; walk.next(&v);) ...
//
// next() gives the values mantissa * decade in order and answers false as
// soon as the decade is no longer below the end (a NaN end ends at once).
// Values are not limited to the end; callers skip what lies outside their
// range. A list or decade that cannot advance ends the walk.
struct LogTickWalk {
    const double* list;
    double decade;
    double end;
    int64_t index = 0;

    LogTickWalk(const double* entries, double start, double axisEnd)
        : list(entries), decade(start), end(axisEnd) {}
    bool next(double* value);
};

}  // namespace orv
