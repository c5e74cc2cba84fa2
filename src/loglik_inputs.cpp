/*
 * Checks the likelihood routine's R arguments and turns them into LoglikInputs. It derives the
 * mode flags from which optional arguments are present and rejects combinations of modes that
 * cannot run together. It then checks dimensions against K and C, taken from beta, and n, taken
 * from the inter-arrival times. Optional matrices are coerced to double, and the R objects are
 * stored together with raw pointers into them. The values are checked last, through those
 * pointers, and the first failing check stops with its message.
 */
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
    // With inference and more than one row the baseline needs one more column for the next
    // interval. For example, K = 2, n = 5 and infer requires 2 x 6, while with n = 1 it requires 2
    // x 1.
    const R_xlen_t extra = (infer && m.n > 1) ? 1 : 0;
    if (baseline.nrow() != m.K || baseline.ncol() != m.n + extra)
        Rcpp::stop("Native baseline dimensions must include the terminal next baseline for inference.");
    const double* values = baseline.begin();
    const R_xlen_t size = baseline.size();
    for (R_xlen_t e = 0; e < size; ++e) {
        poll_interrupt(e, kScanPollPeriod);
        // Zero is accepted; negative, NaN and infinite values are not.
        if (!std::isfinite(values[e]) || values[e] < 0)
            Rcpp::stop("Invalid native observed baseline.");
    }
}

void check_impact_matrix(const Rcpp::NumericMatrix& impact, const ModelSize& m) {
    // One row per cell and one column per observation. For example, K = 2, C = 3 and n = 10
    // requires a 6 x 10 matrix.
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
    // Each stretch collects its failures in `bad` and stops once, with the same message whichever
    // row or field failed.
    for (int first = 0; first < m.n; first += static_cast<int>(kScanPollPeriod)) {
        poll_interrupt(first, kScanPollPeriod);
        const int last = static_cast<int>(std::min<R_xlen_t>(m.n, first + kScanPollPeriod));
        int bad = 0;
        for (int l = first; l < last; ++l) {
            const double dt = in.inter_arrival[l];
            // Finite and not negative; NaN fails both comparisons.
            bad |= !(dt >= 0 && dt <= largest);
            // Marks may have either sign; NaN fails the comparison.
            bad |= !(std::fabs(in.mark[l]) <= largest);
        }
        // Types of rows 1 on in 1 .. K; an NA type (INT_MIN) wraps to a large
        // unsigned value and fails too.
        for (int l = std::max(first, 1); l < last; ++l)
            bad |= static_cast<unsigned>(in.type[l]) - 1u >= components;
        if (bad) Rcpp::stop("Invalid native Hawkes observation.");
    }
    // This runs after the loop, which has already rejected NaN here, so the comparison sees a
    // finite value.
    if (in.inter_arrival[0] != 0)  // -0 compares equal to 0
        Rcpp::stop("Native inter-arrival times must start with zero.");
}

// Baselines must be finite and non-negative, and decays strictly positive. Eta is tested only when
// it was given.
void check_parameters(const LoglikInputs& in) {
    const ModelSize& m = in.size;
    for (int i = 0; i < m.K; ++i)
        if (!std::isfinite(in.mu[i]) || in.mu[i] < 0)
            Rcpp::stop("Invalid native baseline intensity.");
    for (int k = 0; k < m.cells(); ++k) {
        poll_interrupt(k, kScanPollPeriod);
        // !(beta > 0) rejects zero as well as NaN.
        const bool bad = !std::isfinite(in.beta[k]) || !(in.beta[k] > 0) ||
                         !std::isfinite(in.alpha[k]) || !std::isfinite(in.initial[k]) ||
                         (in.eta && !std::isfinite(in.eta[k]));
        if (bad) Rcpp::stop("Invalid native Hawkes parameter or initial state.");
    }
}

}  // namespace

LoglikInputs check_loglik_inputs(const LoglikArguments& args) {
    LoglikInputs in;
    LoglikObjects& objects = in.objects;
    // An absent optional argument is stored as R NULL, which is how the mode flags below detect
    // it.
    objects.impact = args.impact.isNotNull() ? args.impact.get() : R_NilValue;
    objects.impact_arguments =
        args.impact_arguments.isNotNull() ? args.impact_arguments.get() : R_NilValue;
    objects.sensitivity_spec =
        args.sensitivity_spec.isNotNull() ? args.sensitivity_spec.get() : R_NilValue;
    const bool gradient = args.gradient;
    const bool has_impact_matrix = args.impact_matrix.isNotNull();
    in.infer = args.infer;
    in.sensitivity_mode = !objects.sensitivity_spec.isNULL();
    // A gradient together with a sensitivity specification is served by sensitivity mode, not
    // score mode.
    in.score_mode = gradient && !in.sensitivity_mode;
    in.callback_mode = !objects.impact.isNULL();
    in.impact_score_mode = in.score_mode && has_impact_matrix;
    // Sensitivity mode always evaluates in the package namespace.
    in.namespace_mode = in.sensitivity_mode || args.evaluate_in_namespace;
    in.observed_mode = args.observed_baseline.isNotNull();
    in.keep_lambda = args.keep_lambda;
    in.keep_lambda_component = args.keep_lambda_component;
    in.evaluate_in_namespace = args.evaluate_in_namespace;
    const bool keep_any = in.keep_lambda || in.keep_lambda_component;

    // All mode conflicts are rejected here, before any size or value is read.
    if (in.sensitivity_mode) {
        if (!gradient || in.infer)
            Rcpp::stop("Full state sensitivities require gradient = true and infer = false.");
        if (keep_any)
            Rcpp::stop("Analytic state sensitivities do not support full intensity histories.");
    }
    // The callback and its named arguments must be given together or not at all.
    if (in.callback_mode != !objects.impact_arguments.isNULL())
        Rcpp::stop("Sequential impacts require a callback and named arguments together.");
    if (in.callback_mode) {
        if (in.score_mode || has_impact_matrix)
            Rcpp::stop("Sequential impacts do not support gradients or precomputed impacts.");
    } else if (keep_any) {
        Rcpp::stop("State histories require a sequential impact callback.");
    }

    // Sizes are held as long long so that they can be compared with INT_MAX before they are
    // narrowed to int.
    const long long K = args.beta.nrow();
    const long long C = args.beta.ncol();
    const long long n = args.inter_arrival.size();
    if (K < 1 || C < 1 || n < 1 || n > INT_MAX || !cells_fit_int32(K, C))
        Rcpp::stop("Invalid native Hawkes dimensions.");
    const ModelSize m{static_cast<int>(K), static_cast<int>(C), static_cast<int>(n)};
    in.size = m;

    if (args.type.size() != n || args.mark.size() != n || args.mu.size() != K ||
        !same_shape(args.alpha, m.K, m.C) || !same_shape(args.initial_state, m.K, m.C) ||
        args.kernel_mapping.size() != K)
        Rcpp::stop("Native Hawkes inputs have inconsistent dimensions.");

    // The observed baseline cannot be combined with score mode.
    if (in.observed_mode) {
        if (in.score_mode) Rcpp::stop("Observed baseline paths do not support gradients.");
        Rcpp::NumericMatrix baseline(coerce_unwinding(args.observed_baseline.get(), REALSXP));
        check_observed_baseline(baseline, m, in.infer);
        objects.observed_baseline = baseline;
        in.observed_baseline = baseline.begin();
    }
    if (args.eta.isNotNull()) {
        Rcpp::NumericMatrix eta(coerce_unwinding(args.eta.get(), REALSXP));
        if (!same_shape(eta, m.K, m.C)) Rcpp::stop("Native eta dimensions do not match beta.");
        objects.eta = eta;
        in.eta = eta.begin();
    }
    if (has_impact_matrix) {
        Rcpp::NumericMatrix impacts(coerce_unwinding(args.impact_matrix.get(), REALSXP));
        check_impact_matrix(impacts, m);
        objects.impact_matrix = impacts;
        in.impact_matrix = impacts.begin();
    }

    // The R vectors are held in `objects`, so the raw views below point into objects that live as
    // long as the returned value.
    objects.inter_arrival = args.inter_arrival;
    objects.type = args.type;
    objects.mark = args.mark;
    objects.mu = args.mu;
    objects.alpha = args.alpha;
    objects.beta = args.beta;
    objects.initial_state = args.initial_state;
    in.inter_arrival = objects.inter_arrival.begin();
    in.type = objects.type.begin();
    in.mark = objects.mark.begin();
    in.mu = objects.mu.begin();
    in.alpha = objects.alpha.begin();
    in.beta = objects.beta.begin();
    in.initial = objects.initial_state.begin();
    // The value checks read through the views, so they must come after the views are set.
    check_observations(in);
    check_parameters(in);
    in.kernel_mapping = KernelMapping::likelihood_rule(args.kernel_mapping, m);
    return in;
}

}  // namespace vortelle
