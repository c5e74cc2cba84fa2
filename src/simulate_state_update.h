// The state update of one event: decay of every cell to the event time, then
// the jump of the columns that the event's component triggers.
#ifndef VORTELLE_SIMULATE_STATE_UPDATE_H
#define VORTELLE_SIMULATE_STATE_UPDATE_H

#include <cmath>
#include "simulate_inputs.h"

namespace vortelle {

// How the state decays: one exponential per cell, or one per component when
// every row holds a single decay (the factors are then the same).
// clang-format off
enum class DecayForm { per_cell, per_component };
// clang-format on

// D = S decayed over the waiting time `wait`, and S = D, ready for the
// jump; `factor` holds K doubles of scratch.
template <DecayForm form>
inline void decay_state(const SimulationModel& model, double* S, double wait, double* factor,
                        double* D) {
    const ModelSize& m = model.size;
    if (form == DecayForm::per_cell) {
        for (int x = 0; x < m.cells(); ++x) S[x] = D[x] = S[x] * std::exp(-model.beta[x] * wait);
        return;
    }
    for (int k = 0; k < m.K; ++k) factor[k] = std::exp(-model.decay[k] * wait);
    for (int c = 0; c < m.C; ++c)
        for (int k = 0; k < m.K; ++k) S[m.cell(k, c)] = D[m.cell(k, c)] = factor[k] * S[m.cell(k, c)];
}

// The jump of an event of `component` on the decayed state S: alpha added
// to every cell of the columns that the component triggers.
inline void apply_jump(const SimulationModel& model, int component, double* S) {
    const ModelSize& m = model.size;
    for (int c : model.triggered[component])
        for (int k = 0; k < m.K; ++k) S[m.cell(k, c)] += model.alpha[m.cell(k, c)];
}

}  // namespace vortelle

#endif
