// Case 1 in C++: the same double accumulation loop, -O2. The bound is read
// through a volatile and the sum is printed, so nothing is folded away.
#include <chrono>
#include <cstdio>

int main() {
    volatile double bound = 1e7;
    const double n = bound;
    double s = 0;
    long reps = 0;
    const auto t0 = std::chrono::steady_clock::now();
    double t = 0;
    for (;;) {
        s = 0;
        for (double i = 1; i <= n; i += 1) s = s + i;
        ++reps;
        t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (t >= 0.1) break;
    }
    std::printf("BENCH scalar_loop %.17g %ld %.17g\n", t, long(reps * n), s);
    return 0;
}
