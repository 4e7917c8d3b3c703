#pragma once
// Dense matrix arguments of the numerical builtins, and the scratch space
// their working copies live in.
//
// A builtin reads a double matrix argument into a DenseMatrix: a working
// copy stored row after row, with the imaginary block only when the value
// is complex. The copies' storage comes from the free end of the data stack
// while a ScratchScope is open (one per builtin call, declared before any
// DenseMatrix of the call): ScratchVector is a std::vector whose allocator
// takes its elements from the open scope, last-in first-out, and falls back
// to the heap only when the free data stack cannot hold them. Pushing a
// value while a scope holds scratch must leave the scratch alone:
// pushDenseMatrix and checkPushRoom compare the push with the room below it.
//
// The block does not move during a builtin call, so the scratch pointers
// stay valid for the call; nothing in a scope outlives it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <vector>

#include "engine/engine.h"

namespace zem {

// Lends words from the free end of the data stack for one builtin call.
class ScratchScope {
public:
    explicit ScratchScope(EngineContext* ctx);
    ~ScratchScope();
    ScratchScope(const ScratchScope&) = delete;
    ScratchScope& operator=(const ScratchScope&) = delete;

    // Words lent out by this scope and the enclosing ones of its engine (a
    // push must stay below them).
    int64_t lentWords() const;
    EngineContext* context() const { return ctx_; }
    // The scope open on this thread (innermost), or null.
    static ScratchScope* current();

    // Null when the words do not fit below the end of the free area.
    void* take(int64_t words);
    // Gives back a block; only the most recent block is reclaimed at once,
    // the others when the scope closes.
    void give(void* p, int64_t words);
    // Whether p lies in the words lent by this scope or an enclosing one;
    // *owner receives the scope.
    static bool findOwner(const void* p, ScratchScope** owner);

private:
    EngineContext* ctx_;
    int64_t base_ = 0;    // data-stack index one past this scope's words
    int64_t used_ = 0;    // words lent, counted back from base_
    int64_t lowest_ = 0;  // the most ever lent (for ownership tests)
    ScratchScope* outer_;
};

// Allocator of ScratchVector: the open scope's words, else the heap.
template <class T>
struct ScratchAllocator {
    using value_type = T;
    ScratchAllocator() = default;
    template <class U>
    ScratchAllocator(const ScratchAllocator<U>&) {}

    static int64_t wordsFor(std::size_t n) {
        return int64_t((n * sizeof(T) + sizeof(Word) - 1) / sizeof(Word));
    }
    T* allocate(std::size_t n) {
        if (n > std::size_t(INT64_MAX) / sizeof(T) / 2) throw std::bad_alloc();
        if (ScratchScope* scope = ScratchScope::current()) {
            if (void* p = scope->take(wordsFor(n))) return static_cast<T*>(p);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) {
        ScratchScope* owner = nullptr;
        if (ScratchScope::findOwner(p, &owner)) {
            owner->give(p, wordsFor(n));
        } else {
            ::operator delete(p);
        }
    }
    template <class U>
    bool operator==(const ScratchAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const ScratchAllocator<U>&) const { return false; }
};

template <class T>
using ScratchVector = std::vector<T, ScratchAllocator<T>>;

// A builtin whose call opens a ScratchScope around its body.
template <BuiltinFn F>
int withScratch(EngineContext* ctx, int64_t nargin, int64_t nargout, intptr_t data) {
    ScratchScope scope(ctx);
    return F(ctx, nargin, nargout, data);
}

// 0 when a push of `words` data words fits below the open scope's scratch,
// else kErrDataOverflow.
int checkPushRoom(EngineContext* ctx, int64_t words);
// 0 when a*b doubles fit the free data stack (the product checked for
// overflow); *out (optional) receives a*b.
int checkRoom(EngineContext* ctx, int64_t a, int64_t b, int64_t* out = nullptr);

// A dense matrix stored row after row, complex when `cx` is set (the
// imaginary block `im` is empty for a real matrix).
struct DenseMatrix {
    int64_t m = 0;
    int64_t n = 0;
    bool cx = false;
    ScratchVector<double> re;
    ScratchVector<double> im;

    void init(int64_t rows, int64_t cols, bool complex) {
        m = rows;
        n = cols;
        cx = complex;
        re.assign(std::size_t(rows * cols), 0.0);
        im.assign(complex ? std::size_t(rows * cols) : 0, 0.0);
    }
    void makeComplex() {
        if (!cx) {
            cx = true;
            im.assign(re.size(), 0.0);
        }
    }
    int64_t count() const { return m * n; }
    bool square() const { return m == n; }
    bool empty() const { return m == 0 || n == 0; }
    bool isVector() const { return m <= 1 || n <= 1; }
    double& r(int64_t i, int64_t j) { return re[std::size_t(i * n + j)]; }
    double& iref(int64_t i, int64_t j) { return im[std::size_t(i * n + j)]; }
    double rv(int64_t i, int64_t j) const { return re[std::size_t(i * n + j)]; }
    double i(int64_t row, int64_t col) const { return cx ? im[std::size_t(row * n + col)] : 0.0; }
    // Element k in storage order: real and imaginary part (0 when real).
    double reAt(int64_t k) const { return re[std::size_t(k)]; }
    double imAt(int64_t k) const { return cx ? im[std::size_t(k)] : 0.0; }
    double* imData() { return cx ? im.data() : nullptr; }
};

// Reads the plain double matrix at depth into *out; any other kind of value
// (typed arrays such as char, logical, integer or N-D arrays, lists,
// structures) answers wrongType.
int readDenseMatrix(EngineContext* ctx, int64_t depth, DenseMatrix* out, int wrongType);

// Pushes a copy of a. An empty matrix with rows or columns (n-by-0 ...)
// keeps its shape as a 2-D array; the plain empty matrix has neither.
int pushDenseMatrix(EngineContext* ctx, const DenseMatrix& a);

// Replaces the nargin arguments by the outputs (outs[0], the first output,
// left on top).
int replaceArgsWith(EngineContext* ctx, int64_t nargin, std::initializer_list<const DenseMatrix*> outs);

}  // namespace zem
