#pragma once
// Response plots of linear systems: the common frame that reads a system
// (transfer function rows or a state-space model), its options, style and
// id, writes one system-definition record per system and hands it to a
// compute callback; the frequency responses (bodemag, bodephase, sigma and
// their discrete forms) and the time responses (step, impulse, initial and
// their discrete forms). The curves are computed again at every redraw
// over the range that the subplot shows, or returned as arrays when
// outputs are requested.

#include <cstdint>

#include "engine/engine.h"
#include "engine/options.h"
#include "figures/scale.h"
#include "figures/style.h"

namespace orv {

// The system handed to a compute callback; its arrays lie on the value
// stack (the arguments) and stay there while the callback runs.
struct ResponseSystem {
    bool stateSpace;
    // Transfer function: num (degree numDegree) over den (degree denDegree),
    // leading zeros removed.
    const double* num;
    const double* den;
    int64_t numDegree;
    int64_t denDegree;
    // State space, row by row: A n x n, B n x m, C p x n, D p x m (D may be
    // null: zero).
    const double* a;
    const double* b;
    const double* c;
    const double* d;
    int64_t n, m, p;
};

// Everything a compute callback receives.
struct ResponseCall {
    zem::EngineContext* ctx;
    int64_t nargout;         // >= 1: push results; < 1: append records
    double* list;            // the plot list (the frame's scratch list without a subplot)
    int64_t capacity;        // in doubles
    int64_t* position;       // write position, advanced past the records
    const ResponseSystem* sys;
    bool discrete;
    double t;                // sampling period (1 when the builtin takes none)
    int64_t optionDepth;     // depth of the option structure, -1 when none
    const double* userVector;
    int64_t userCount;
    const DrawStyle* styles;  // one per curve
    double id;
    double index;
    SubplotRecord* record;    // null without a current subplot
};

using ResponseCallback = int (*)(const ResponseCall& call);

// The responseset option table: Delay, NegFreq, Offset, Range, tOnly.
extern const zem::OptionRecord kResponseOptionTable[];

// Reads the wanted options (null: not wanted) of the option structure at
// depth (negative: none, every output 0). A non-zero Delay of a discrete
// response writes a warning to fd 2 and is still returned.
int parseResponseOptions(zem::EngineContext* ctx, int64_t depth, bool discrete, double* delay,
                         double* offset, uint8_t* negFreq, uint8_t* tOnly, double* range);

// Frequency responses ('m' magnitude, 'p' phase, 's' singular values).
int computeFreqResponse(const ResponseCall& call, char mode);
int bodemagResponse(const ResponseCall& call);
int bodephaseResponse(const ResponseCall& call);
int sigmaResponse(const ResponseCall& call);

// Time responses.
int computeTimeResponse(const ResponseCall& call, bool impulse);
int stepResponseCallback(const ResponseCall& call);
int impulseResponseCallback(const ResponseCall& call);

// Nyquist and Nichols curves (complex-curve records, kind 2).
int nyquistResponse(const ResponseCall& call);
int nicholsResponse(const ResponseCall& call);

// Root locus (polyline-set record, kind 9).
int computeRlocus(const ResponseCall& call);
// P_t = (1 - t) den + t num / |num_0| into out (dd + 1 coefficients, dn <= dd).
void buildRlocusPolynomial(const double* den, int64_t dd, const double* num, int64_t dn, double t,
                           double* out);
// Minimum-distance assignments of nn new roots to np previous points:
// assign[i] is the previous point of new root i; *largest the largest
// distance of a pair that is not real on both sides. used: np bytes.
double matchRootsGreedy(const double* pRe, const double* pIm, int64_t np, const double* nRe,
                        const double* nIm, int64_t nn, int64_t* assign, uint8_t* used,
                        double* largest);
double matchRootsOptimal(const double* pRe, const double* pIm, int64_t np, const double* nRe,
                         const double* nIm, int64_t nn, int64_t* assign, uint8_t* used,
                         double* largest);
// The branch set (per branch: count, real parts, imaginary parts; then -1)
// into out; returns the doubles written, or -1 when the host of ctx (null:
// none asked) requested a stop, which is asked before each root set.
int64_t computeRlocusBranches(const double* den, int64_t dd, const double* num, int64_t dn,
                              double tol, double xmin, double xmax, double ymin, double ymax,
                              double* out, int64_t capacity, int64_t budget,
                              zem::EngineContext* ctx = nullptr);

// plotroots: per row a definition record (kind 45, or 46 for complex
// coefficients) and a line record of the roots.
int plotRootsElement(zem::EngineContext* ctx, int64_t nargin, SubplotRecord* record, double* list,
                     int64_t capacity, int64_t* position, const DrawStyle& defaultStyle);
int appendPolynomialRoots(double* list, int64_t capacity, int64_t* position, const double* re,
                          const double* im, int64_t d, const DrawStyle& style, double id,
                          double index, SubplotRecord* record);

// Body of lsim (discrete false) and dlsim (true).
int plotLsim(bool discrete, zem::EngineContext* ctx, int64_t nargin, int64_t nargout,
             SubplotRecord* record, double* list, int64_t capacity, int64_t* position,
             const DrawStyle& defaultStyle);

// hstep: the body, and one line of a discrete system driving a continuous
// one through a zero-order hold.
int plotHstep(zem::EngineContext* ctx, int64_t nargin, SubplotRecord* record, double* list,
              int64_t capacity, int64_t* position, const DrawStyle& defaultStyle);
int computeHybridStepResponse(double* list, int64_t capacity, int64_t* position,
                              const double* numd, int64_t nd, const double* dend, int64_t dd,
                              const double* numc, int64_t nc, const double* denc, int64_t dc,
                              double ts, const DrawStyle& style, double id, double index,
                              SubplotRecord* record);

// erlocus: the element of kind 48 (polynomial, weight matrix, colours); the
// renderer draws its image (render/erlocus_image.h).
int computeErlocus(zem::EngineContext* ctx, int64_t nargin, SubplotRecord* record, double* list,
                   int64_t capacity, int64_t* position);

// Stem base of a line record: the automatic y axis in use takes in 0 (1 on
// a logarithmic or dB axis); the factors are recomputed in every case.
void applyStemsBaseline(ScaleRecord& s);

// Builtins.
int responsesetBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int bodemagBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int bodephaseBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int sigmaBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dbodemagBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dbodephaseBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dsigmaBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int stepBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dstepBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int impulseBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dimpulseBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int nyquistBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int nicholsBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dnyquistBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dnicholsBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int rlocusBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int plotrootsBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int lsimBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dlsimBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int hstepBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int erlocusBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int initialBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);
int dinitialBuiltin(zem::EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data);

// The table of the response plots: the "!control" marker (callable from
// sandboxed code, as draw handlers call them), then the rows. Not in the
// worker table: they need a figure.
const zem::BuiltinRecord* responseBuiltinTable();

}  // namespace orv
