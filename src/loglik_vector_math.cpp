#include "loglik_vector_math.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vortelle {
namespace {

// The scalar path: the standard math library, element by element.
template <double (*f)(double)>
void scalar_array(const double* x, double* out, std::size_t size) {
    for (std::size_t e = 0; e < size; ++e) out[e] = f(x[e]);
}

double scalar_exp(double x) { return std::exp(x); }
double scalar_expm1(double x) { return std::expm1(x); }
double scalar_log(double x) { return std::log(x); }

}  // namespace
}  // namespace vortelle

#if defined(VORTELLE_HAVE_LIBMVEC) && defined(__x86_64__) && defined(__GNUC__)

// Only the functions in this section are compiled for AVX2; they run only
// after the CPU test below has passed, so the package loads on any x86-64.
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#include <immintrin.h>

// glibc's vector maths entry points carry their vector ABI names.
extern "C" {  // NOLINTBEGIN(bugprone-reserved-identifier)
__m256d _ZGVdN4v_exp(__m256d);
__m256d _ZGVdN4v_expm1(__m256d);
__m256d _ZGVdN4v_log(__m256d);
}  // NOLINTEND(bugprone-reserved-identifier)

namespace vortelle {
namespace {

// Four elements per call; a short tail is padded with `pad` (an argument
// with an ordinary result) so that it, too, goes through the vector routine.
template <__m256d (*f)(__m256d)>
void vector_array(const double* x, double* out, std::size_t size, double pad) {
    std::size_t e = 0;
    for (; e + 4 <= size; e += 4) _mm256_storeu_pd(out + e, f(_mm256_loadu_pd(x + e)));
    if (e == size) return;
    double tail[4] = {pad, pad, pad, pad};
    std::memcpy(tail, x + e, (size - e) * sizeof(double));
    _mm256_storeu_pd(tail, f(_mm256_loadu_pd(tail)));
    std::memcpy(out + e, tail, (size - e) * sizeof(double));
}

void vector_exp(const double* x, double* out, std::size_t size) {
    vector_array<_ZGVdN4v_exp>(x, out, size, 0.0);
}
void vector_expm1(const double* x, double* out, std::size_t size) {
    vector_array<_ZGVdN4v_expm1>(x, out, size, 0.0);
}
void vector_log(const double* x, double* out, std::size_t size) {
    vector_array<_ZGVdN4v_log>(x, out, size, 1.0);
}

}  // namespace
}  // namespace vortelle

#pragma GCC pop_options

namespace vortelle {
namespace {

// VORTELLE_SCALAR_MATH set to anything but "" or "0" forces the scalar path
// (for testing it on a machine that has the vector one).
bool scalar_forced() {
    const char* value = std::getenv("VORTELLE_SCALAR_MATH");
    return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

bool choose_vector_math() {
    if (scalar_forced()) return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

}  // namespace

bool vector_math_active() {
    static const bool active = choose_vector_math();
    return active;
}

void exp_array(const double* x, double* out, std::size_t size) {
    if (vector_math_active()) vector_exp(x, out, size);
    else scalar_array<scalar_exp>(x, out, size);
}

void expm1_array(const double* x, double* out, std::size_t size) {
    if (vector_math_active()) vector_expm1(x, out, size);
    else scalar_array<scalar_expm1>(x, out, size);
}

void log_array(const double* x, double* out, std::size_t size) {
    if (vector_math_active()) vector_log(x, out, size);
    else scalar_array<scalar_log>(x, out, size);
}

}  // namespace vortelle

#else  // no vector library: the scalar path only

namespace vortelle {

bool vector_math_active() { return false; }

void exp_array(const double* x, double* out, std::size_t size) {
    scalar_array<scalar_exp>(x, out, size);
}

void expm1_array(const double* x, double* out, std::size_t size) {
    scalar_array<scalar_expm1>(x, out, size);
}

void log_array(const double* x, double* out, std::size_t size) {
    scalar_array<scalar_log>(x, out, size);
}

}  // namespace vortelle

#endif
