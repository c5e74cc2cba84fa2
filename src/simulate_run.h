// The run that every simulator makes, written once:
//
//   common checks -> the variant's checks -> component decays -> copy of the
//   initial state and its admissibility -> path table with row 0 -> the
//   variant's event loop -> the path table returned.
//
// A variant is a small class with
//   void check(const SimulationModel&)  its checks after the common ones;
//   SimulationReads reads() const       what it reads beyond the ten common
//                                       arguments, and whether it writes marks;
//   template <typename T> void run(model, decays, buffers, path)
//                                       rows 1 .. n-1 (run_event_loop).
#ifndef VORTELLE_SIMULATE_RUN_H
#define VORTELLE_SIMULATE_RUN_H

#include <Rcpp.h>
#include <initializer_list>
#include "event_loop.h"

namespace vortelle {

// The arguments a variant reads beyond the ten common ones (R NULL when
// none), which the objects a run writes must not share, and whether its runs
// write the marks.
struct SimulationReads {
    SEXP eta = R_NilValue;
    SEXP component_template = R_NilValue;
    bool writes_mark = false;
};

// The path table of a run from the state in `buffers`: the written objects
// separated from each other, from `type` and from every argument the run
// only reads, `type` copied, row 0 filled.
template <typename T>
SimulationPath start_path(const SimulationModel& model, SimulationBuffers& buffers,
                          const SimulationArguments& args, const SimulationReads& reads) {
    Rcpp::NumericVector inter_arrival = args.inter_arrival;
    Rcpp::NumericVector mark = args.mark;
    Rcpp::NumericMatrix N = args.N;
    Rcpp::NumericMatrix Nc = args.Nc;
    const SEXP type = args.type;
    const std::initializer_list<SEXP> read_only = {
        args.mu, args.alpha, args.beta, args.initial_state, reads.eta, reads.component_template};
    separate_written(inter_arrival, {mark, N, Nc, type}, read_only);
    separate_written(N, {mark, inter_arrival, Nc, type}, read_only);
    separate_written(Nc, {mark, inter_arrival, N, type}, read_only);
    if (reads.writes_mark) separate_written(mark, {inter_arrival, N, Nc, type}, read_only);
    SimulationPath path(model.size, inter_arrival, args.type, mark, N, Nc);
    buffers.nonnegative =
        path.fill_initial_row<T>(model.mu.data(), buffers.S.data(), buffers.excitation.data());
    return path;
}

template <typename T, class Variant>
Rcpp::List run_simulation(const SimulationArguments& args, Variant& variant) {
    const SimulationModel model = validate_simulation_inputs(args);
    variant.check(model);
    const ModelSize& m = model.size;
    const ComponentDecays decays = build_component_decays(model.beta.data(), m);
    SimulationBuffers buffers(args.initial_state, m);
    if (!state_is_admissible<T>(buffers.S.data(), model.beta.data(), m, decays))
        Rcpp::stop(simulation_message::initial_state);
    SimulationPath path = start_path<T>(model, buffers, args, variant.reads());
    variant.template run<T>(model, decays, buffers, path);
    return path.result();
}

}  // namespace vortelle

#endif
