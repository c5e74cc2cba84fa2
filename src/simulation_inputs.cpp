#include "simulation_inputs.h"

#include <climits>
#include "simulation_messages.h"

namespace vortelle {

SimulationModel validate_simulation_inputs(
    const Rcpp::NumericVector& mu, const Rcpp::NumericMatrix& alpha,
    const Rcpp::NumericMatrix& beta, const Rcpp::NumericMatrix& initial_state,
    const Rcpp::List& kernel_mapping, const Rcpp::NumericMatrix& N,
    const Rcpp::NumericMatrix& Nc, const Rcpp::NumericVector& inter_arrival,
    const Rcpp::NumericVector& type, const Rcpp::NumericVector& mark) {
    using namespace simulation_message;
    const int K = beta.nrow();
    const int C = beta.ncol();
    const R_xlen_t rows = inter_arrival.size();
    if (!cells_fit_int32(K, C) || rows <= 0 || rows > INT_MAX) Rcpp::stop(dimensions);
    const int n = static_cast<int>(rows);
    if (mu.size() != K || alpha.nrow() != K || alpha.ncol() != C ||
        initial_state.nrow() != K || initial_state.ncol() != C || N.nrow() != n ||
        Nc.nrow() != n || N.ncol() != K || Nc.ncol() != K || type.size() != n ||
        mark.size() != n || kernel_mapping.size() != K)
        Rcpp::stop(dimensions);

    SimulationModel model;
    model.size = ModelSize{K, C, n};
    for (int e = 0; e < K; ++e) {
        if (!R_finite(mu[e]) || !(mu[e] > 0)) Rcpp::stop(baselines);
        model.triggered.add_simulation_element(kernel_mapping[e], C);
    }

    // The equal-decay flag compares every entry of a row with the row's
    // first entry exactly.
    for (int c = 0; c < C; ++c) {
        for (int k = 0; k < K; ++k) {
            const double a = alpha(k, c);
            const double b = beta(k, c);
            if (!R_finite(a) || !R_finite(b) || !(b > 0)) Rcpp::stop(parameters);
            if (model.equal_decays) model.equal_decays = (b == beta(k, 0));
        }
    }

    model.mu.assign(mu.begin(), mu.end());
    model.exp_scale.resize(K);
    for (int k = 0; k < K; ++k) model.exp_scale[k] = 1.0 / model.mu[k];
    model.alpha.assign(alpha.begin(), alpha.end());
    model.beta.assign(beta.begin(), beta.end());
    model.decay.assign(beta.begin(), beta.begin() + K);
    return model;
}

}  // namespace vortelle
