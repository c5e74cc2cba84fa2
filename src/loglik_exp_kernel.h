// The exponential kernel's maths over one interval, in one place for the
// likelihood, its score and the state sensitivities.
//
// A cell with decay rate beta and value s at the start of an interval of
// length dt ends it at s * d, d = exp(-x), x = beta * dt, and integrates to
// s * w with w = (1 - exp(-x)) / beta.
#ifndef VORTELLE_LOGLIK_EXP_KERNEL_H
#define VORTELLE_LOGLIK_EXP_KERNEL_H

#include <cmath>

namespace vortelle {

// One cell over one interval as the likelihood's pass forms it: the cell's
// value s before the decay, its rate beta, the interval dt, the integrated
// decay w, the integral u = w * s (0 for a zero cell) and the decay factor
// d = exp(-beta * dt).  The score and the state sensitivities take their
// decay terms from it.
struct DecayStep {
    double s;
    double beta;
    double dt;
    double w;
    double u;
    double d;
};

// The integrated decay w from x = beta * dt and expm1_minus_x = expm1(-x):
// through expm1, so that short intervals keep their precision; w = dt when
// x is exactly 0.
inline double integrated_decay(double beta, double dt, double x, double expm1_minus_x) {
    // The quotient is formed either way and then chosen, so that a loop over
    // many cells compiles without branches.
    const double quotient = -expm1_minus_x / beta;
    return x != 0 ? quotient : dt;
}

// The same with the standard math library's expm1.
inline double integrated_decay(double beta, double dt) {
    const double x = beta * dt;
    return integrated_decay(beta, dt, x, std::expm1(-x));
}

// q = d(s * w)/d beta at fixed s: the derivative of a cell's integral over
// the interval with respect to its decay rate, with d = exp(-beta * dt) and
// u = s * w as the caller formed them (long double; 0 for a zero cell).
inline long double integral_beta_derivative(double s, double beta, double dt, double d,
                                            double u) {
    if (s == 0) return 0;
    const long double X = static_cast<long double>(dt) * beta;
    if (X < 0.01L) {
        // For small beta * dt the closed form below cancels catastrophically;
        // this is its series -1/2 + X/3 - X^2/8 + X^3/30 - X^4/144 + X^5/840,
        // nested from the highest power.
        const long double P =
            ((((X / 840 - 1.0L / 144) * X + 1.0L / 30) * X - 1.0L / 8) * X + 1.0L / 3) * X -
            1.0L / 2;
        return static_cast<long double>(dt) * P * (static_cast<long double>(dt) * s);
    }
    return (static_cast<long double>(dt) * (static_cast<long double>(s) * d) - u) / beta;
}

}  // namespace vortelle

#endif
