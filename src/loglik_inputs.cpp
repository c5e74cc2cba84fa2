#include "loglik_inputs.h"

#include <algorithm>
#include <climits>
#include <limits>
#include <cmath>

namespace vortelle {
namespace {

bool same_shape(const Rcpp::NumericMatrix& m, int rows, int cols) {
    return m.nrow() == rows && m.ncol() == cols;
}

// Shape test, then finiteness of every element in storage order.
void check_observed_baseline(const Rcpp::NumericMatrix& baseline, const ModelSize& m,
                             bool infer) {
    const R_xlen_t extra = (infer && m.n > 1) ? 1 : 0;
    if (baseline.nrow() != m.K || baseline.ncol() != m.n + extra)
        Rcpp::stop("Native baseline dimensions must include the terminal next baseline for inference.");
    const double* values = baseline.begin();
    const R_xlen_t size = baseline.size();
    for (R_xlen_t e = 0; e < size; ++e) {
        poll_interrupt(e, kScanPollPeriod);
        if (!std::isfinite(values[e]) || values[e] < 0)
            Rcpp::stop("Invalid native observed baseline.");
    }
}

void check_impact_matrix(const Rcpp::NumericMatrix& impact, const ModelSize& m) {
    if (impact.nrow() != m.cells() || impact.ncol() != m.n)
        Rcpp::stop("Native impact dimensions must be components by observations.");
    const double* values = impact.begin();
    const R_xlen_t size = impact.size();
    for (R_xlen_t e = 0; e < size; ++e) {
        poll_interrupt(e, kScanPollPeriod);
        if (!std::isfinite(values[e])) Rcpp::stop("Invalid native impact value.");
    }
}

void check_observations(const LoglikInputs& in) {
    const ModelSize& m = in.size;
    // Rows in stretches between interrupt polls, each tested without early
    // exits and with comparisons only, so that the test compiles to one
    // branch-free pass over the three vectors.
    const double largest = std::numeric_limits<double>::max();
    const unsigned components = static_cast<unsigned>(m.K);
    for (int first = 0; first < m.n; first += static_cast<int>(kScanPollPeriod)) {
        poll_interrupt(first, kScanPollPeriod);
        const int last = static_cast<int>(std::min<R_xlen_t>(m.n, first + kScanPollPeriod));
        int bad = 0;
        for (int l = first; l < last; ++l) {
            const double dt = in.inter_arrival[l];
            // Finite and not negative; NaN fails both comparisons.
            bad |= !(dt >= 0 && dt <= largest);
            bad |= !(std::fabs(in.mark[l]) <= largest);
        }
        // Types of rows 1 on in 1 .. K; an NA type (INT_MIN) wraps to a large
        // unsigned value and fails too.
        for (int l = std::max(first, 1); l < last; ++l)
            bad |= static_cast<unsigned>(in.type[l]) - 1u >= components;
        if (bad) Rcpp::stop("Invalid native Hawkes observation.");
    }
    if (in.inter_arrival[0] != 0)  // -0 compares equal to 0
        Rcpp::stop("Native inter-arrival times must start with zero.");
}

void check_parameters(const LoglikInputs& in) {
    const ModelSize& m = in.size;
    for (int i = 0; i < m.K; ++i)
        if (!std::isfinite(in.mu[i]) || in.mu[i] < 0)
            Rcpp::stop("Invalid native baseline intensity.");
    for (int k = 0; k < m.cells(); ++k) {
        poll_interrupt(k, kScanPollPeriod);
        const bool bad = !std::isfinite(in.beta[k]) || !(in.beta[k] > 0) ||
                         !std::isfinite(in.alpha[k]) || !std::isfinite(in.initial[k]) ||
                         (in.eta && !std::isfinite(in.eta[k]));
        if (bad) Rcpp::stop("Invalid native Hawkes parameter or initial state.");
    }
}

}  // namespace

LoglikInputs check_loglik_inputs(const LoglikArguments& args) {
    const Rcpp::NumericVector& inter_arrival = args.inter_arrival;
    const Rcpp::IntegerVector& type = args.type;
    const Rcpp::NumericVector& mark = args.mark;
    const Rcpp::NumericVector& mu = args.mu;
    const Rcpp::NumericMatrix& alpha = args.alpha;
    const Rcpp::NumericMatrix& beta = args.beta;
    const Rcpp::Nullable<Rcpp::NumericMatrix>& eta = args.eta;
    const Rcpp::NumericMatrix& initial_state = args.initial_state;
    const Rcpp::List& kernel_mapping = args.kernel_mapping;
    const bool infer = args.infer;
    const bool gradient = args.gradient;
    const Rcpp::Nullable<Rcpp::NumericMatrix>& impact_matrix = args.impact_matrix;
    const bool keep_lambda = args.keep_lambda;
    const bool keep_lambda_component = args.keep_lambda_component;
    const Rcpp::Nullable<Rcpp::NumericMatrix>& observed_baseline = args.observed_baseline;
    const bool evaluate_in_namespace = args.evaluate_in_namespace;
    LoglikInputs in;
    in.infer = infer;
    in.sensitivity_mode = args.sensitivity_spec.isNotNull();
    in.score_mode = gradient && !in.sensitivity_mode;
    in.callback_mode = args.impact.isNotNull();
    in.impact_score_mode = in.score_mode && impact_matrix.isNotNull();
    in.namespace_mode = in.sensitivity_mode || evaluate_in_namespace;
    in.observed_mode = observed_baseline.isNotNull();
    in.keep_lambda = keep_lambda;
    in.keep_lambda_component = keep_lambda_component;
    in.evaluate_in_namespace = evaluate_in_namespace;

    if (in.sensitivity_mode) {
        if (!gradient || infer)
            Rcpp::stop("Full state sensitivities require gradient = true and infer = false.");
        if (keep_lambda || keep_lambda_component)
            Rcpp::stop("Analytic state sensitivities do not support full intensity histories.");
    }
    if (in.callback_mode != args.impact_arguments.isNotNull())
        Rcpp::stop("Sequential impacts require a callback and named arguments together.");
    if (in.callback_mode) {
        if (in.score_mode || impact_matrix.isNotNull())
            Rcpp::stop("Sequential impacts do not support gradients or precomputed impacts.");
    } else if (keep_lambda || keep_lambda_component) {
        Rcpp::stop("State histories require a sequential impact callback.");
    }

    const long long K = beta.nrow();
    const long long C = beta.ncol();
    const long long n = inter_arrival.size();
    if (K < 1 || C < 1 || n < 1 || n > INT_MAX || !cells_fit_int32(K, C))
        Rcpp::stop("Invalid native Hawkes dimensions.");
    const ModelSize m{static_cast<int>(K), static_cast<int>(C), static_cast<int>(n)};
    in.size = m;

    if (type.size() != n || mark.size() != n || mu.size() != K ||
        !same_shape(alpha, m.K, m.C) || !same_shape(initial_state, m.K, m.C) ||
        kernel_mapping.size() != K)
        Rcpp::stop("Native Hawkes inputs have inconsistent dimensions.");

    if (in.observed_mode) {
        if (in.score_mode) Rcpp::stop("Observed baseline paths do not support gradients.");
        Rcpp::NumericMatrix baseline(coerce_unwinding(observed_baseline.get(), REALSXP));
        check_observed_baseline(baseline, m, infer);
        in.baseline_object = baseline;
        in.observed_baseline = baseline.begin();
    }
    if (eta.isNotNull()) {
        Rcpp::NumericMatrix eta_matrix(coerce_unwinding(eta.get(), REALSXP));
        if (!same_shape(eta_matrix, m.K, m.C))
            Rcpp::stop("Native eta dimensions do not match beta.");
        in.eta_object = eta_matrix;
        in.eta = eta_matrix.begin();
    }
    if (impact_matrix.isNotNull()) {
        Rcpp::NumericMatrix impacts(coerce_unwinding(impact_matrix.get(), REALSXP));
        check_impact_matrix(impacts, m);
        in.impact_object = impacts;
        in.impact_matrix = impacts.begin();
    }

    in.inter_arrival = inter_arrival.begin();
    in.type = type.begin();
    in.mark = mark.begin();
    in.mu = mu.begin();
    in.alpha = alpha.begin();
    in.beta = beta.begin();
    in.initial = initial_state.begin();
    check_observations(in);
    check_parameters(in);
    in.kernel_mapping = KernelMapping::likelihood_rule(kernel_mapping, m);
    return in;
}

}  // namespace vortelle
