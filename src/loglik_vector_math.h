// Element-wise exp, expm1 and log over arrays, for the likelihood's block
// pass.  Where the build found glibc's vector maths library and the CPU runs
// AVX2 and FMA, four elements go through one call of the library's AVX2
// routine; otherwise, or when VORTELLE_SCALAR_MATH is set (for testing the
// scalar path), every element goes through the standard math library.  The
// choice is made once per process.
//
// Every element, the tail of an array included, is computed by the same
// routine, so a value depends only on its argument: equal arguments give
// bit-identical results wherever they sit in an array.
//
// The vector routines differ from the scalar ones by a few units in the last
// place.  Measured on glibc 2.36 over 3e5 arguments in the ranges the engine
// uses (exp and expm1 of -beta * dt for beta * dt from 1e-300 to 1e300, log
// of intensities from the smallest subnormal to 1e300): exp at most 3 ulp
// (4.4e-16 relative), the integrated decay formed from expm1 at most 2 ulp,
// log at most 1 ulp.  kVectorMathUlpBound states 4 ulp for all three, with a
// margin.  Special arguments (zero, infinities, negative or NaN intensities)
// give the scalar results; nothing overflows where the scalar functions are
// finite.
#ifndef VORTELLE_LOGLIK_VECTOR_MATH_H
#define VORTELLE_LOGLIK_VECTOR_MATH_H

#include <cstddef>

namespace vortelle {

constexpr int kVectorMathUlpBound = 4;

// True when the vector routines are in use in this process.
bool vector_math_active();

// out[e] = exp(x[e]), expm1(x[e]), log(x[e]) for e < size; `out` may be `x`.
void exp_array(const double* x, double* out, std::size_t size);
void expm1_array(const double* x, double* out, std::size_t size);
void log_array(const double* x, double* out, std::size_t size);

}  // namespace vortelle

#endif
