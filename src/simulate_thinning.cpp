// The general simulator: the exact draw when every component has a single
// decay, per-component thinning otherwise.
#include "simulation.h"
#include "precision.h"
#include "simulate_run.h"

namespace vortelle {
namespace {

// Rejections in a row after which a component's bound is lowered.
constexpr R_xlen_t kBoundRefresh = 65536;

// Thins each component in turn with its intensity just after the last event
// as the bound (valid because admissible states have nonincreasing
// excitation).  Every component with a nonzero bound runs until it accepts,
// so the draws are E, U of each candidate of component 0, then of component
// 1, and so on, whatever the winner; ties go to the smaller component.
//
// Once the excitation has died away a candidate is accepted with probability
// about mu / bound, which for a tiny baseline is practically never: the loop
// would not end.  So after every kBoundRefresh rejections in a row the bound
// is lowered to the intensity at the current candidate time, which is still a
// bound for every later time; the draws stay exact, and a component that
// accepts sooner draws exactly as without the refresh.  An intensity that has
// reached zero there can never fire again: the component has no candidate.
//
// When no cell of S is negative (`nonnegative`), the intensity is at least
// mu[j], and so is its computed value (nonnegative terms summed, then mu[j]
// added, each rounding monotone): a uniform below mu[j] accepts without the C
// exponentials of the intensity.
template <typename T>
NextEvent draw_next_event_thinning(const SimulationModel& model, const double* S,
                                   const double* excitation, bool nonnegative) {
    const ModelSize& m = model.size;
    NextEvent next{R_PosInf, -1};
    for (int j = 0; j < m.K; ++j) {
        double bound = excitation[j] + model.mu[j];
        if (bound == 0) continue;
        double t = 0;
        for (R_xlen_t candidate = 1;; ++candidate) {
            poll_interrupt(candidate, kRowPollPeriod);
            const double E = exponential_draw(1.0 / bound);
            if (ISNAN(E)) warn_in_r("NAs produced");
            t += E;
            const double U = uniform_draw(bound);
            if (ISNAN(U)) warn_in_r("NAs produced");
            if (nonnegative && U < model.mu[j] && !ISNAN(t)) {
                if (t < next.h) next = NextEvent{t, j};
                break;
            }
            T excitation = 0;
            for (int c = 0; c < m.C; ++c) {
                const int cell = m.cell(j, c);
                excitation += std::exp(-model.beta[cell] * t) * S[cell];
            }
            const double lambda = static_cast<double>(excitation) + model.mu[j];
            if (ISNAN(U) || ISNAN(lambda)) Rcpp::stop(simulation_message::thinning_nan);
            if (U < lambda) {
                if (t < next.h) next = NextEvent{t, j};
                break;
            }
            if (candidate % kBoundRefresh == 0) {
                if (!(lambda > 0)) break;
                bound = lambda;
            }
        }
    }
    return next;
}

// Exact draws when the decays allow them, thinning otherwise; the decays fix
// the method for the whole run.
struct ThinningRun {
    void check(const SimulationModel&) {}
    SimulationReads reads() const { return {}; }

    template <typename T>
    void run(const SimulationModel& model, const ComponentDecays& decays,
             SimulationBuffers& buffers, SimulationPath& path) {
        NoEventExtras extras;
        if (model.equal_decays) {
            run_exact_event_loop<T>(model, decays, buffers, path, extras);
            return;
        }
        auto draw = [&]() {
            return draw_next_event_thinning<T>(model, buffers.S.data(),
                                               buffers.excitation.data(), buffers.nonnegative);
        };
        auto record = [&](int l, NextEvent next) {
            record_event<T, DecayForm::per_cell>(l, next, model, buffers, path, extras);
        };
        run_event_loop<T>(model, decays, buffers, draw, record);
    }
};

}  // namespace

Rcpp::List simulate_thinning(const SimulationArguments& args) {
    return in_r_precision([&](auto accumulator) {
        ThinningRun variant;
        return run_simulation<typename decltype(accumulator)::type>(args, variant);
    });
}

}  // namespace vortelle
