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
    if (!model.equal_decays)
        Rcpp::stop("Native equal-decay simulation requires equal within-row decays.");
    const ModelSize& m = model.size;
    const DecayGroups groups = build_decay_groups(model.beta.data(), m);
    std::vector<double> S(initial_state.begin(), initial_state.end());
    if (!state_is_admissible<T>(S.data(), model.beta.data(), m, groups))
        Rcpp::stop(simulation_message::initial_state);

    separate_written(inter_arrival, {mark, N, Nc, type});
    separate_written(N, {mark, inter_arrival, Nc, type});
    separate_written(Nc, {mark, inter_arrival, N, type});
    SimulationPath path(m, inter_arrival, type, mark, N, Nc);
    path.fill_initial_row<T>(model.mu.data(), S.data());

    std::vector<double> D(m.cells()), E(m.K), U(m.K);
    auto draw = [&]() { return draw_next_event_exact<T>(model, S.data(), E.data(), U.data()); };
    auto record = [&](int l, NextEvent next) {
        path.record_arrival(l, next.h, next.w);
        path.add_mark(l, next.w);
        decay_per_component(model, S.data(), next.h, U.data(), D.data());  // U reused for factors
        path.record_pre_jump<T>(l, model.mu.data(), D.data());
        apply_jump(model, D.data(), next.w, S.data());
        path.record_post_jump<T>(l, model.mu.data(), S.data());
    };
    run_event_loop<T>(model, groups, S.data(), draw, record);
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
