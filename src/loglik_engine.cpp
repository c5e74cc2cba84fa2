#include "loglik_engine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>
#include "decay_factors.h"
#include "hawkes_model.h"
#include "impact_callback.h"
#include "loglik_histories.h"
#include "loglik_inputs.h"
#include "loglik_score.h"
#include "residual_tracker.h"
#include "sensitivity.h"

namespace vortelle {
namespace {

// Stand-in for the state-sensitivity object in evaluations without a
// sensitivity specification; its operations vanish from the pass.
// StateSensitivity has the same three operations, called at the same points.
struct NoSensitivity {
    void decay(int, double, double, double, double, double, double) {}
    void event(int, int, double, double) {}
    void jump(int, double, const std::vector<int>&, const Rcpp::NumericMatrix&,
              const std::vector<double>&) {}
};

enum class PassEnd { complete, unsupported, nonfinite_impact };

// What the forward pass reads and writes besides the score and sensitivity.
template <typename T>
struct PassState {
    PassState(const LoglikInputs& in, LoglikHistories histories, ImpactCallback* callback)
        : S(in.initial, in.initial + in.size.cells()),
          histories(std::move(histories)),
          callback(callback),
          residuals(in.size.K) {}

    std::vector<double> S;  // excitation state, cell-index order
    LoglikHistories histories;
    ImpactCallback* callback;  // null outside callback mode
    ResidualTracker<T> residuals;
    double loglik = 0;
};

// One forward pass over the rows.  Score and Sensitivity are the real
// objects or their stand-ins, so an evaluation without them carries none of
// their work in its loops.
//
// Rows are taken in blocks: first the decay factors of the block, then the
// recursion over its rows, then the log terms of its events.  Every value is
// the one that a row-by-row evaluation forms, and the log terms are summed in
// row order; the split only keeps calls of exp, expm1 and log out of the loop
// that carries the state.
template <typename T, class Score, class Sensitivity>
PassEnd forward_pass(const LoglikInputs& in, const Rcpp::NumericMatrix& beta_matrix,
                     PassState<T>& state, Score& score, Sensitivity& sensitivity) {
    const ModelSize m = in.size;
    const int K = m.K;
    const int C = m.C;
    const int cells = m.cells();
    const R_xlen_t n = m.n;
    const double* beta = in.beta;
    const double* alpha = in.alpha;
    const double* eta = in.eta;
    double* S = state.S.data();
    LoglikHistories& hist = state.histories;
    ImpactCallback* callback = state.callback;
    const bool infer = in.infer;
    const bool write_component = in.infer || in.keep_lambda_component;
    const bool write_lambda = in.infer || in.keep_lambda;

    const int block_rows = block_rows_for(cells);
    DecayFactors factors(m, block_rows);
    // Per row: each cell's integrated excitation, and per component the
    // integrated excitation and the excitation, both rounded to double
    // (they are only ever used rounded).
    std::vector<double> integral(cells);
    std::vector<double> interval_compensator(K);
    std::vector<double> excitation(K);
    std::vector<double> event_intensity(block_rows);
    double compensator_total = 0;
    double log_sum = 0;

    for (int first = 1; first < m.n; first += std::min(block_rows, m.n - first)) {
        const int last = first + std::min(block_rows, m.n - first);
        factors.fill(beta, in.inter_arrival, first, last);

        for (int j = first; j < last; ++j) {
            poll_interrupt(j, kRowPollPeriod);
            if (callback) hist.unshare(in);
            const double dt = in.inter_arrival[j];
            const int h = in.type[j] - 1;
            const double* d_row = factors.factor(j - first);
            const double* w_row = factors.weight(j - first);

            // Decay every cell over the interval and integrate it; the
            // interval total runs over all cells in cell-index order.
            T interval_total = 0;
            for (int k = 0; k < cells; ++k) {
                const double s = S[k];
                const double d = d_row[k];
                const double w = w_row[k];
                // A zero cell integrates to exactly 0, without the product.
                const double u = s != 0 ? w * s : 0.0;
                score.decay(k, s, beta[k], dt, w, u, d);
                sensitivity.decay(k, s, beta[k], dt, beta[k] * dt, d, u);  // sensitivity hook: decay
                S[k] = d * s;
                integral[k] = u;
                interval_total += u;
            }
            // The per-component sums, over the columns in order as a
            // cell-by-cell accumulation would form them.
            for (int i = 0; i < K; ++i) {
                T compensator = 0;
                T sum = 0;
                for (int c = 0; c < C; ++c) {
                    const int k = m.cell(i, c);
                    compensator += integral[k];
                    sum += S[k];
                }
                interval_compensator[i] = static_cast<double>(compensator);
                excitation[i] = static_cast<double>(sum);
            }
            if (write_component) write_history_state(hist.lambda_component_rows, n, j, S, m);

            // Intensity of the event's component just before the event; its
            // log is taken after the block.
            const double* base = in.observed_baseline
                                     ? in.observed_baseline + static_cast<R_xlen_t>(K) * j
                                     : in.mu;
            const double lambda = base[h] + excitation[h];
            event_intensity[j - first] = lambda;
            sensitivity.event(j, h, lambda, dt);  // sensitivity hook: event
            score.event(j, h, lambda);

            // Baseline compensator.
            T baseline_total = 0;
            for (int i = 0; i < K; ++i) {
                const double g = base[i] * dt;
                score.baseline(i, dt);
                if (infer) {
                    const double q = interval_compensator[i] + g;
                    state.residuals.add(i, q);
                    compensator_total -= q;
                } else {
                    baseline_total += g;
                }
                if (write_lambda)
                    hist.lambda_rows[matrix_index(j, i, n)] = base[i] + excitation[i];
            }
            if (infer) {
                state.residuals.event(h);
            } else {
                compensator_total =
                    (compensator_total - static_cast<double>(interval_total)) -
                    static_cast<double>(baseline_total);
            }

            const double* impact = nullptr;
            if (callback) {
                const ImpactCallback::Outcome outcome = callback->evaluate(
                    j, S, in.keep_lambda ? SEXP(hist.lambda) : R_NilValue,
                    in.keep_lambda_component ? SEXP(hist.lambda_component) : R_NilValue);
                if (outcome == ImpactCallback::Outcome::unsupported) return PassEnd::unsupported;
                if (outcome == ImpactCallback::Outcome::nonfinite)
                    return PassEnd::nonfinite_impact;
                impact = callback->impact();
            }

            // sensitivity hook: jump, before the state changes
            sensitivity.jump(j, in.mark[j], in.kernel_mapping[h], beta_matrix, state.S);

            // Jump the mapped columns; the terms are added one by one in this order.
            const double mark_shift = in.mark[j] - 1;
            const double* impact_row =
                in.impact_matrix ? in.impact_matrix + static_cast<R_xlen_t>(cells) * j
                                 : nullptr;
            for (int c : in.kernel_mapping[h]) {
                for (int i = 0; i < K; ++i) {
                    const int k = m.cell(i, c);
                    double v = S[k];
                    v += alpha[k];
                    if (eta) v += mark_shift * eta[k];
                    if (impact_row) v += impact_row[k];
                    if (impact) v += impact[k];
                    S[k] = v;
                    score.jump(k, mark_shift);
                }
            }

            if (infer) {
                const double* next =
                    in.observed_baseline
                        ? in.observed_baseline + static_cast<R_xlen_t>(K) * (j + 1)
                        : in.mu;
                write_history_state(hist.rambda_component_rows, n, j, S, m);
                write_history_intensity<T>(hist.rambda_rows, n, j, next, S, m);
            }
        }

        for (int j = first; j < last; ++j) log_sum += std::log(event_intensity[j - first]);
    }
    state.loglik = log_sum + compensator_total;
    return PassEnd::complete;
}

}  // namespace

template <typename T>
Rcpp::List hawkes_loglik_cpp_impl(
    Rcpp::NumericVector inter_arrival, Rcpp::IntegerVector type, Rcpp::NumericVector mark,
    Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha, Rcpp::NumericMatrix beta,
    Rcpp::Nullable<Rcpp::NumericMatrix> eta, Rcpp::NumericMatrix initial_state,
    Rcpp::List kernel_mapping, bool infer, bool gradient,
    Rcpp::Nullable<Rcpp::NumericMatrix> impact_matrix, Rcpp::Nullable<Rcpp::Function> impact,
    bool keep_lambda, bool keep_lambda_component,
    Rcpp::Nullable<Rcpp::NumericMatrix> observed_baseline,
    Rcpp::Nullable<Rcpp::List> impact_arguments, Rcpp::Nullable<Rcpp::List> sensitivity_spec,
    bool evaluate_in_namespace) {
    const LoglikInputs in = check_loglik_inputs(
        inter_arrival, type, mark, mu, alpha, beta, eta, initial_state, kernel_mapping, infer,
        gradient, impact_matrix, impact, keep_lambda, keep_lambda_component, observed_baseline,
        impact_arguments, sensitivity_spec, evaluate_in_namespace);

    // In sensitivity mode the state-sensitivity object is built right after
    // the checks; its "stateful" flag decides whether the impact call
    // receives the pre-jump state.  The engine owns it, so every exit (the
    // callback's special results, errors, R errors) releases it.
    std::unique_ptr<StateSensitivity> sensitivity;
    if (in.sensitivity_mode)
        sensitivity = std::make_unique<StateSensitivity>(
            Rcpp::List(sensitivity_spec.get()), in.size.K, in.size.C, in.size.n,
            in.observed_mode, in.callback_mode || in.impact_matrix != nullptr);
    const bool component_flag = sensitivity ? sensitivity->is_stateful() : true;

    std::unique_ptr<ImpactCallback> callback;
    if (in.callback_mode)
        callback = std::make_unique<ImpactCallback>(
            impact.get(), impact_arguments.get(), beta, in.size, component_flag,
            in.namespace_mode, in.evaluate_in_namespace);
    PassState<T> state(in, LoglikHistories::create<T>(in), callback.get());

    NoSensitivity no_sensitivity;
    std::unique_ptr<LoglikScore> score;
    PassEnd end;
    if (in.score_mode) {
        score = std::make_unique<LoglikScore>(in);
        end = forward_pass<T>(in, beta, state, *score, no_sensitivity);
    } else if (sensitivity) {
        NoScore no_score;
        end = forward_pass<T>(in, beta, state, no_score, *sensitivity);
    } else {
        NoScore no_score;
        end = forward_pass<T>(in, beta, state, no_score, no_sensitivity);
    }
    if (end == PassEnd::unsupported) return unsupported_impact_result();
    if (end == PassEnd::nonfinite_impact) return nonfinite_impact_result();

    const bool finite = R_finite(state.loglik);
    Rcpp::List out;
    out.push_back(Rcpp::wrap(state.loglik), "loglikelihood");
    if (sensitivity) out.push_back(sensitivity->gradient(finite), "gradient");
    if (score) {
        out.push_back(score->result(finite), "score");
        if (in.impact_score_mode) out.push_back(score->impact_score(in, finite), "impact_score");
    }
    if (in.infer) {
        const LoglikHistories& hist = state.histories;
        out.push_back(hist.lambda, "lambda");
        out.push_back(hist.lambda_component, "lambda_component");
        out.push_back(hist.rambda, "rambda");
        out.push_back(hist.rambda_component, "rambda_component");
        out.push_back(state.residuals.result(), "residuals");
    }
    return out;
}

#define VORTELLE_INSTANTIATE_LOGLIK(T)                                                       \
    template Rcpp::List hawkes_loglik_cpp_impl<T>(                                           \
        Rcpp::NumericVector, Rcpp::IntegerVector, Rcpp::NumericVector, Rcpp::NumericVector,  \
        Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::Nullable<Rcpp::NumericMatrix>,       \
        Rcpp::NumericMatrix, Rcpp::List, bool, bool, Rcpp::Nullable<Rcpp::NumericMatrix>,    \
        Rcpp::Nullable<Rcpp::Function>, bool, bool, Rcpp::Nullable<Rcpp::NumericMatrix>,     \
        Rcpp::Nullable<Rcpp::List>, Rcpp::Nullable<Rcpp::List>, bool);

VORTELLE_INSTANTIATE_LOGLIK(double)
VORTELLE_INSTANTIATE_LOGLIK(long double)

#undef VORTELLE_INSTANTIATE_LOGLIK

}  // namespace vortelle
