// Prints which inner kernels the dense routines take on this processor (the
// same run-time choice the programs make), for the benchmark's results files:
//   gemm=avx512 reflector_chain=avx512 fft=avx512
#include <cstdio>

#include "kernels/fft.h"
#include "kernels/gemm.h"
#include "kernels/reflect_chain.h"

int main() {
    const zem::ChainPath chain = zem::activeReflectChainPath();
    const char* chainName = chain == zem::ChainPath::kWide   ? "avx512"
                            : chain == zem::ChainPath::kAvx2 ? "avx2"
                                                             : "plain";
    std::printf("gemm=%s reflector_chain=%s fft=%s\n", zem::gemmPathName(zem::activeGemmPath()),
                chainName, zem::fftPathName(zem::activeFftPath()));
    return 0;
}
