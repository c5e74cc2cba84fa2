/*
 * Checks the ten simulator arguments and copies what the run needs into a SimulationModel that the
 * engine owns. Dimensions are checked first. Each component's baseline and kernel mapping come
 * next, then alpha and beta column by column. The first failure stops with its message through
 * Rcpp::stop.
 */
#include "simulation_inputs.h"

#include <climits>
#include "simulation_messages.h"

namespace vortelle {

SimulationModel validate_simulation_inputs(const SimulationArguments& args) {
    using namespace simulation_message;
    const Rcpp::NumericVector& mu = args.mu;
    const Rcpp::NumericMatrix& alpha = args.alpha;
    const Rcpp::NumericMatrix& beta = args.beta;
    const Rcpp::NumericMatrix& initial_state = args.initial_state;
    const Rcpp::List& kernel_mapping = args.kernel_mapping;
    const int K = beta.nrow();
    const int C = beta.ncol();
    const R_xlen_t rows = args.inter_arrival.size();
    // n is carried as an int, so the path needs between 1 and INT_MAX rows.
    if (!cells_fit_int32(K, C) || rows <= 0 || rows > INT_MAX) Rcpp::stop(dimensions);
    const int n = static_cast<int>(rows);
    if (mu.size() != K || alpha.nrow() != K || alpha.ncol() != C ||
        initial_state.nrow() != K || initial_state.ncol() != C || args.N.nrow() != n ||
        args.Nc.nrow() != n || args.N.ncol() != K || args.Nc.ncol() != K ||
        args.type.size() != n || args.mark.size() != n || kernel_mapping.size() != K)
        Rcpp::stop(dimensions);

    SimulationModel model;
    model.size = ModelSize{K, C, n};
    for (int e = 0; e < K; ++e) {
        // A strictly positive, finite baseline keeps exp_scale = 1 / mu finite and positive.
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
            // Once false the flag stays false; for a row beta = (2, 2, 3) it turns false at c = 2.
            if (model.equal_decays) model.equal_decays = (b == beta(k, 0));
        }
    }

    model.mu.assign(mu.begin(), mu.end());
    model.exp_scale.resize(K);
    for (int k = 0; k < K; ++k) model.exp_scale[k] = 1.0 / model.mu[k];
    model.alpha.assign(alpha.begin(), alpha.end());
    model.beta.assign(beta.begin(), beta.end());
    // beta is column-major, so its first K entries are column 0, beta(k, 0).
    model.decay.assign(beta.begin(), beta.begin() + K);
    return model;
}

}  // namespace vortelle
