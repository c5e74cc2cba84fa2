// The equal-decay simulator: every component's kernels share one decay, so
// each event is drawn exactly and the state decays with one exponential per
// component.
#include "simulation.h"

namespace vortelle {

template <typename T>
Rcpp::List hawkes_simulate_equal_cpp_impl(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                          Rcpp::NumericMatrix beta,
                                          Rcpp::NumericMatrix initial_state,
                                          Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                          Rcpp::NumericMatrix Nc,
                                          Rcpp::NumericVector inter_arrival,
                                          Rcpp::NumericVector type, Rcpp::NumericVector mark) {
    const SimulationModel model = validate_simulation_inputs(
        mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark);
    if (!model.equal_decays) Rcpp::stop(simulation_message::equal_decays);
    const ModelSize& m = model.size;
    const ComponentDecays groups = build_component_decays(model.beta.data(), m);
    SimulationBuffers buffers(initial_state, m);
    if (!state_is_admissible<T>(buffers.S.data(), model.beta.data(), m, groups))
        Rcpp::stop(simulation_message::initial_state);

    SimulationPath path = start_path<T>(model, buffers, {mu, alpha, beta, initial_state},
                                        inter_arrival, type, mark, N, Nc, false);
    NoEventExtras extras;
    run_exact_event_loop<T>(model, groups, buffers, path, extras);
    return path.result();
}

template Rcpp::List hawkes_simulate_equal_cpp_impl<double>(
    Rcpp::NumericVector, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericMatrix,
    Rcpp::List, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericVector,
    Rcpp::NumericVector, Rcpp::NumericVector);
template Rcpp::List hawkes_simulate_equal_cpp_impl<long double>(
    Rcpp::NumericVector, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericMatrix,
    Rcpp::List, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericVector,
    Rcpp::NumericVector, Rcpp::NumericVector);

}  // namespace vortelle
