// The event loop that every simulator runs, and the bookkeeping of one event
// (the run around it: simulate_run.h).  For each row the loop polls for interrupts,
// tests the state, draws the next event and hands it to record_event, whose
// steps are fixed; a simulator with callbacks adds its mark and its extra
// jump through the `Extras` policy.
#ifndef VORTELLE_EVENT_LOOP_H
#define VORTELLE_EVENT_LOOP_H

#include <Rcpp.h>
#include <cmath>
#include <vector>
#include "admissibility.h"
#include "exact_draw.h"
#include "rng_session.h"
#include "simulation_inputs.h"
#include "simulation_messages.h"
#include "simulation_path.h"
#include "state_update.h"

namespace vortelle {

// Working buffers of one run, allocated once: the state S (a copy of the
// initial state), the decayed state D, the excitation total of each
// component of S, and the K draws E and U of the exact method (U doubles as
// the per-component decay factors once a draw is used).  `nonnegative` is
// true when every cell of S is known to be finite and nonnegative.
struct SimulationBuffers {
    std::vector<double> S, D, excitation, E, U;
    bool nonnegative = false;

    SimulationBuffers(const Rcpp::NumericMatrix& initial_state, const ModelSize& m)
        : S(initial_state.begin(), initial_state.end()),
          D(m.cells()),
          excitation(m.K),
          E(m.K),
          U(m.K) {}
};

// The steps a simulator adds to an event: `mark(l, path)` may set the mark
// of row l before it is added to the cumulative marks, and
// `jump(path, l, w, D, S)` may add to the state S after the alpha jump of
// event w (D: the state decayed to the event).  Without callbacks both are
// empty and compile away.
struct NoEventExtras {
    void mark(int, SimulationPath&) {}
    void jump(const SimulationPath&, int, int, const double*, double*) {}
};

// The bookkeeping of event `next` at row l: the row's time, type and counts,
// its mark, the decay to the event time and the pre-jump histories, the
// alpha jump on the triggered columns and the extras' jump, then the
// post-jump histories (which also refresh the excitation totals).
template <typename T, DecayForm form, typename Extras>
void record_event(int l, NextEvent next, const SimulationModel& model,
                  SimulationBuffers& buffers, SimulationPath& path, Extras& extras) {
    double* S = buffers.S.data();
    double* D = buffers.D.data();
    path.record_arrival(l, next.h, next.w);
    extras.mark(l, path);
    path.add_mark(l, next.w);
    decay_state<form>(model, S, next.h, buffers.U.data(), D);
    path.record_pre_jump<T>(l, model.mu.data(), D);
    apply_jump(model, next.w, S);
    extras.jump(path, l, next.w, D, S);
    buffers.nonnegative =
        path.record_post_jump<T>(l, model.mu.data(), S, buffers.excitation.data());
}

// Rows 1 .. n-1: poll for interrupts every 1024 rows, test the state, draw
// the next event with `draw()` and record it with `record(l, event)`; an
// event that never comes ends the run with a warning.  R's random-number
// state is loaded once before the first draw and saved on every exit.  With
// n = 1 nothing is drawn and the state is not touched.
template <typename T, typename Draw, typename Record>
void run_event_loop(const SimulationModel& model, const ComponentDecays& groups,
                    const SimulationBuffers& buffers, Draw draw, Record record) {
    const ModelSize& m = model.size;
    if (m.n < 2) return;
    RngSession rng;
    for (int l = 1; l < m.n; ++l) {
        poll_interrupt(l, kRowPollPeriod);
        // A state with no negative cell is admissible; only signed states
        // need the full test.
        if (!buffers.nonnegative &&
            !state_is_admissible<T>(buffers.S.data(), model.beta.data(), m, groups))
            Rcpp::stop(simulation_message::state);
        const NextEvent next = draw();
        if (!std::isfinite(next.h)) {
            warn_in_r(simulation_message::early_stop(l, m.n));
            return;
        }
        record(l, next);
    }
}

// The event loop with the exact draw, for components whose kernels share one
// decay: the draw and the per-component decay every exact simulator uses.
template <typename T, typename Extras>
void run_exact_event_loop(const SimulationModel& model, const ComponentDecays& groups,
                          SimulationBuffers& buffers, SimulationPath& path, Extras& extras) {
    auto draw = [&]() {
        return draw_next_event_exact(model, buffers.excitation.data(), buffers.E.data(),
                                     buffers.U.data());
    };
    auto record = [&](int l, NextEvent next) {
        record_event<T, DecayForm::per_component>(l, next, model, buffers, path, extras);
    };
    run_event_loop<T>(model, groups, buffers, draw, record);
}

}  // namespace vortelle

#endif
