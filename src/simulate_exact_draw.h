// The exact next-event draw for components whose kernels share one decay:
// a baseline candidate and an excitation candidate per component, the
// earliest of all wins.
#ifndef VORTELLE_SIMULATE_EXACT_DRAW_H
#define VORTELLE_SIMULATE_EXACT_DRAW_H

#include <Rcpp.h>
#include <cfloat>
#include <cmath>
#include "simulate_rng.h"
#include "simulate_inputs.h"

namespace vortelle {

struct NextEvent {
    double wait;    // waiting time, +Inf when no candidate won
    int component;  // winning component, -1 when none
};

// Time t at which the integrated excitation total * (1 - exp(-b t)) / b
// first reaches -log_u, or +Inf when it never does.  The log1p forms keep
// full relative accuracy for short waits; arguments too small for the ratio
// b * log_u / total use the small-argument form instead.
inline double excitation_waiting_time(double b, double log_u, double total) {
    if (!(total > 0)) return R_PosInf;  // total <= 0 or NaN
    const double x = b * log_u;
    if (!(std::fabs(x) < DBL_MIN)) {
        const double q = x / total;
        if (!(std::fabs(q) < DBL_MIN)) return q > -1 ? -std::log1p(q) / b : R_PosInf;
    }
    const double w = -log_u / total;
    const double y = b * w;
    if (!std::isfinite(y) || y >= 1) return R_PosInf;
    if (y <= 0) return w;
    return w * (-std::log1p(-y) / y);
}

// 1 - 2^-40: the relative margin by which a lower bound of an excitation
// candidate's time must lose before the time itself is not computed.
constexpr double kLowerBoundMargin = 1 - 1 / 1099511627776.0;

// The exact draw from a state whose component j has decay model.decay[j] and
// excitation total excitation[j] (its cells summed as for the histories).
// Draws exactly 2K numbers, E_0 .. E_{K-1} then U_0 .. U_{K-1}, whatever the
// outcome; the earliest candidate wins, a tie going to the earlier candidate
// and every baseline candidate coming before every excitation candidate; a
// NaN candidate never wins.
inline NextEvent draw_next_event_exact(const SimulationModel& model, const double* excitation,
                                       double* E, double* U) {
    const int K = model.size.K;
    for (int j = 0; j < K; ++j) E[j] = exponential_draw(model.exp_scale[j]);
    for (int j = 0; j < K; ++j) U[j] = uniform_draw(1.0);
    NextEvent next{R_PosInf, -1};
    for (int j = 0; j < K; ++j)
        if (E[j] < next.wait) next = NextEvent{E[j], j};
    for (int j = 0; j < K; ++j) {
        const double total = excitation[j];
        if (!(total > 0)) continue;  // no excitation candidate (waiting time +Inf)
        // The candidate's time is at least -log(U) / total, which is at least
        // (1 - U) / total.  When that bound already loses to the earliest
        // candidate so far, the candidate cannot win and its log and log1p
        // are not needed.  The margin covers the rounding of the computed
        // time and of this test (a few ulps) many times over; the test is
        // trusted only in the normal range, and multiplies to spare a
        // division.
        const double reach = next.wait * total;
        if (next.wait >= DBL_MIN && reach >= DBL_MIN && (1 - U[j]) * kLowerBoundMargin >= reach)
            continue;
        const double wait = excitation_waiting_time(model.decay[j], std::log(U[j]), total);
        if (wait < next.wait) next = NextEvent{wait, j};
    }
    return next;
}

}  // namespace vortelle

#endif
