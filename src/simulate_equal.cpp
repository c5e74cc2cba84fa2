// The equal-decay simulator: every component's kernels share one decay, so
// each event is drawn exactly and the state decays with one exponential per
// component.
#include "simulation.h"
#include "precision.h"
#include "simulate_run.h"

namespace vortelle {
namespace {

struct EqualDecaysRun {
    void check(const SimulationModel& model) {
        if (!model.equal_decays) Rcpp::stop(simulation_message::equal_decays);
    }
    SimulationReads reads() const { return {}; }

    template <typename T>
    void run(const SimulationModel& model, const ComponentDecays& decays,
             SimulationBuffers& buffers, SimulationPath& path) {
        NoEventExtras extras;
        run_exact_event_loop<T>(model, decays, buffers, path, extras);
    }
};

}  // namespace

Rcpp::List simulate_equal_decays(const SimulationArguments& args) {
    return in_r_precision([&](auto accumulator) {
        EqualDecaysRun variant;
        return run_simulation<typename decltype(accumulator)::type>(args, variant);
    });
}

}  // namespace vortelle
