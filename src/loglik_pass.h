// The likelihood's forward pass over the observation rows, built from named
// steps (decay, component sums, event term, compensator, impact call, jump,
// record) and compiled for one mode at a time.
#ifndef VORTELLE_LOGLIK_PASS_H
#define VORTELLE_LOGLIK_PASS_H

#include <Rcpp.h>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include "decay_factors.h"
#include "hawkes_model.h"
#include "impact_callback.h"
#include "loglik_histories.h"
#include "loglik_inputs.h"
#include "residual_tracker.h"
#include "vector_math.h"

namespace vortelle {

// The operating mode of one pass, fixed at compile time so that each mode's
// loop carries only its own work:
//   infer     histories, residuals, compensator summed per component;
//   callback  the impact function is called at every event and its matrix
//             added to the jump (the keep_lambda* histories are written);
//   observed  the baseline is read from the observed path, not from mu;
//   impacts   the precomputed impacts are added to the jump;
//   marks     eta: (mark - 1) * eta is added to the jump.
// Contracts (the checks of the arguments guarantee them): a callback never
// comes with precomputed impacts, the score never with a callback or an
// observed baseline, the sensitivities never with infer.
template <bool Infer, bool Callback, bool Observed, bool Impacts, bool Marks>
struct PassMode {
    static constexpr bool infer = Infer;
    static constexpr bool callback = Callback;
    static constexpr bool observed = Observed;
    static constexpr bool impacts = Impacts;
    static constexpr bool marks = Marks;
    static_assert(!(Callback && Impacts), "a callback excludes precomputed impacts");
};

// Stand-in for the state-sensitivity object in evaluations without a
// sensitivity specification; its operations vanish from the pass.  The real
// object's decay, event and jump are called at the same points.
struct NoSensitivity {
    static constexpr bool active = false;
    void decay(int, double, double, double, double, double, double) {}
    void event(int, int, double, double) {}
    void jump(int, double, const std::vector<int>&, const Rcpp::NumericMatrix&,
              const std::vector<double>&) {}
};

// The sum of `count` doubles v[0], v[stride], ... accumulated in T from 0 in
// this order and rounded to double.  A single term needs no round trip
// through T: 0 + v[0] is the same double (-0 included).
template <typename T>
inline double rounded_sum(const double* v, int count, int stride) {
    if (count == 1) return 0.0 + v[0];
    T sum = 0;
    for (int e = 0; e < count; ++e) sum += v[static_cast<std::size_t>(e) * stride];
    return static_cast<double>(sum);
}

// clang-format off
enum class PassEnd { complete, unsupported, nonfinite_impact };
// clang-format on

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

// One forward pass.  Score and Sensitivity are the real objects or their
// stand-ins (NoScore, NoSensitivity), with the same operations.
//
// Rows are taken in blocks: first the decay factors of the block's rows,
// then the recursion over them, then the logs of the block's event
// intensities.  Every value is the one a row-by-row evaluation forms and the
// log terms are summed in row order; the split only keeps the math library
// out of the loop that carries the state, and lets it work on arrays.
template <typename T, class Mode, class Score, class Sensitivity>
class ForwardPass {
    static_assert(!(Score::active && Sensitivity::active), "score or sensitivities, not both");
    static_assert(!(Score::active && (Mode::callback || Mode::observed)),
                  "the score runs with mu as the baseline and without a callback");
    static_assert(!(Sensitivity::active && Mode::infer), "sensitivities run without infer");

public:
    ForwardPass(const LoglikInputs& in, const Rcpp::NumericMatrix& beta_matrix,
                PassState<T>& state, Score& score, Sensitivity& sensitivity)
        : in_(in),
          m_(in.size),
          beta_matrix_(beta_matrix),
          state_(state),
          score_(score),
          sensitivity_(sensitivity),
          groups_(in.beta, in.size.cells()),
          block_rows_(block_rows_for(groups_.size())),
          factors_(groups_, block_rows_),
          integral_(in.size.cells()),
          interval_compensator_(Mode::infer ? in.size.K : 0),
          excitation_(in.size.K),
          event_intensity_(block_rows_),
          log_term_(block_rows_) {}

    PassEnd run() {
        if (single_cell_path && m_.cells() == 1) return run_single_cell();
        for (int first = 1; first < m_.n; first += block_rows_) {
            const int last = first + std::min(block_rows_, m_.n - first);
            factors_.fill(in_.inter_arrival, first, last);
            for (int j = first; j < last; ++j) {
                poll_interrupt(j, kRowPollPeriod);
                if (Mode::callback) state_.histories.unshare(in_);
                const double dt = in_.inter_arrival[j];
                const int h = in_.type[j] - 1;
                const double* base = baseline(j);
                decay(dt, factors_.factor(j - first), factors_.weight(j - first));
                component_sums(h);
                record_pre_jump(j);
                event_term(j, h, dt, base, j - first);
                compensator(j, h, dt, base);
                const double* impact = nullptr;
                if (Mode::callback) {
                    const PassEnd end = impact_call(j, impact);
                    if (end != PassEnd::complete) return end;
                }
                sensitivity_.jump(j, in_.mark[j], in_.kernel_mapping[h], beta_matrix_, state_.S);
                jump(j, h, impact);
                record_post_jump(j);
            }
            add_log_terms(last - first);
        }
        state_.loglik = log_sum_ + compensator_total_;
        return PassEnd::complete;
    }

private:
    // Evaluations of a single cell (every univariate model with one kernel)
    // without histories, callback or sensitivities take the steps below with
    // the state and the score held in local variables: in memory, the state
    // would make a round trip through the store buffer twice per row on the
    // recursion's critical path.  Every operation is the one the general
    // steps perform for one cell, in the same order.
    static constexpr bool single_cell_path =
        !Mode::infer && !Mode::callback && !Sensitivity::active;

    PassEnd run_single_cell() {
        auto score = score_.single_cell(block_rows_);
        double S = state_.S[0];
        const double alpha = in_.alpha[0];
        const double beta = in_.beta[0];
        for (int first = 1; first < m_.n; first += block_rows_) {
            const int last = first + std::min(block_rows_, m_.n - first);
            factors_.fill(in_.inter_arrival, first, last);
            for (int j = first; j < last; ++j) {
                poll_interrupt(j, kRowPollPeriod);
                const double dt = in_.inter_arrival[j];
                const double base = baseline(j)[0];
                // decay
                const double s = S;
                const double w = *factors_.weight(j - first);
                const double u = s != 0 ? w * s : 0.0;
                const double d = *factors_.factor(j - first);
                score.decay(0, s, beta, dt, w, u, d);
                S = d * s;
                // component sums, event term
                const double lambda = base + (0.0 + S);
                event_intensity_[j - first] = lambda;
                score.event(j, 0, lambda);
                // compensator: sums of one term
                const double g = base * dt;
                score.baseline(0, dt);
                compensator_total_ = (compensator_total_ - (0.0 + u)) - (0.0 + g);
                // jump: the one column of the one component
                const double mark_shift = in_.mark[j] - 1;
                double v = S;
                v += alpha;
                if (Mode::marks) v += mark_shift * in_.eta[0];
                if (Mode::impacts) v += in_.impact_matrix[j];
                S = v;
                score.jump(0, mark_shift);
            }
            score.flush();
            add_log_terms(last - first);
        }
        score.store();
        state_.S[0] = S;
        state_.loglik = log_sum_ + compensator_total_;
        return PassEnd::complete;
    }

    // Baseline of every component on the interval ending at row j.
    const double* baseline(int j) const {
        if (Mode::observed) return in_.observed_baseline + static_cast<R_xlen_t>(m_.K) * j;
        return in_.mu;
    }

    // Decay every cell over the interval and integrate it; d_row and w_row
    // hold exp(-beta * dt) and the integrated decay of each decay group.
    void decay(double dt, const double* d_row, const double* w_row) {
        const int cells = m_.cells();
        const int* group = groups_.group();
        const double* beta = in_.beta;
        double* S = state_.S.data();
        for (int k = 0; k < cells; ++k) {
            const double s = S[k];
            const double d = d_row[group[k]];
            const double w = w_row[group[k]];
            // A zero cell integrates to exactly 0, without the product.
            const double u = s != 0 ? w * s : 0.0;
            score_.decay(k, s, beta[k], dt, w, u, d);
            sensitivity_.decay(k, s, beta[k], dt, beta[k] * dt, d, u);
            S[k] = d * s;
            integral_[k] = u;
        }
    }

    // Per component, the excitation and (with infer) the integrated
    // excitation, summed over the columns in order and rounded to double.
    // Without histories only the event's component is needed.
    void component_sums(int h) {
        const bool all = Mode::infer || (Mode::callback && in_.keep_lambda);
        const int from = all ? 0 : h;
        const int to = all ? m_.K : h + 1;
        for (int i = from; i < to; ++i) {
            excitation_[i] = rounded_sum<T>(state_.S.data() + i, m_.C, m_.K);
            if (Mode::infer)
                interval_compensator_[i] = rounded_sum<T>(integral_.data() + i, m_.C, m_.K);
        }
    }

    // The intensity of the event's component just before the event; its log
    // is taken with the block's others.
    void event_term(int j, int h, double dt, const double* base, int offset) {
        const double lambda = base[h] + excitation_[h];
        event_intensity_[offset] = lambda;
        sensitivity_.event(j, h, lambda, dt);
        score_.event(j, h, lambda);
    }

    // Baseline compensator and the compensator total: per component with
    // infer (feeding the residuals), per row otherwise.
    void compensator(int j, int h, double dt, const double* base) {
        T baseline_total = 0;
        double single_baseline = 0;  // the total when there is one component
        for (int i = 0; i < m_.K; ++i) {
            const double g = base[i] * dt;
            score_.baseline(i, dt);
            if (Mode::infer) {
                const double q = interval_compensator_[i] + g;
                state_.residuals.add(i, q);
                compensator_total_ -= q;
            } else if (m_.K == 1) {
                single_baseline = 0.0 + g;
            } else {
                baseline_total += g;
            }
        }
        if (Mode::infer || (Mode::callback && in_.keep_lambda))
            for (int i = 0; i < m_.K; ++i)
                state_.histories.lambda_rows[matrix_index(j, i, m_.n)] = base[i] + excitation_[i];
        if (Mode::infer) {
            state_.residuals.event(h);
        } else {
            const double interval_total = rounded_sum<T>(integral_.data(), m_.cells(), 1);
            const double baseline = m_.K == 1 ? single_baseline
                                              : static_cast<double>(baseline_total);
            compensator_total_ = (compensator_total_ - interval_total) - baseline;
        }
    }

    // The impact function's matrix for row j, or the special result that
    // ends the evaluation.
    PassEnd impact_call(int j, const double*& impact) {
        LoglikHistories& hist = state_.histories;
        const ImpactCallback::Outcome outcome = state_.callback->evaluate(
            j, state_.S.data(), in_.keep_lambda ? SEXP(hist.lambda) : R_NilValue,
            in_.keep_lambda_component ? SEXP(hist.lambda_component) : R_NilValue);
        if (outcome == ImpactCallback::Outcome::unsupported) return PassEnd::unsupported;
        if (outcome == ImpactCallback::Outcome::nonfinite) return PassEnd::nonfinite_impact;
        impact = state_.callback->impact();
        return PassEnd::complete;
    }

    // Jump the mapped columns of the event's component; the terms are added
    // one by one in this order.
    void jump(int j, int h, const double* impact) {
        double* S = state_.S.data();
        const double mark_shift = in_.mark[j] - 1;
        const double* impact_row =
            Mode::impacts ? in_.impact_matrix + static_cast<R_xlen_t>(m_.cells()) * j : nullptr;
        for (int c : in_.kernel_mapping[h]) {
            for (int i = 0; i < m_.K; ++i) {
                const int k = m_.cell(i, c);
                double v = S[k];
                v += in_.alpha[k];
                if (Mode::marks) v += mark_shift * in_.eta[k];
                if (Mode::impacts) v += impact_row[k];
                if (Mode::callback) v += impact[k];
                S[k] = v;
                score_.jump(k, mark_shift);
            }
        }
    }

    // The decayed state into the component history.
    void record_pre_jump(int j) {
        if (Mode::infer || (Mode::callback && in_.keep_lambda_component))
            write_history_state(state_.histories.lambda_component_rows, m_.n, j,
                                state_.S.data(), m_);
    }

    // The post-jump histories, with the baseline of the following interval.
    void record_post_jump(int j) {
        if (!Mode::infer) return;
        const double* next = baseline(j + 1);
        LoglikHistories& hist = state_.histories;
        write_history_state(hist.rambda_component_rows, m_.n, j, state_.S.data(), m_);
        write_history_intensity<T>(hist.rambda_rows, m_.n, j, next, state_.S.data(), m_);
    }

    // The log terms of a block's events, added in row order.
    void add_log_terms(int rows) {
        log_array(event_intensity_.data(), log_term_.data(), rows);
        for (int r = 0; r < rows; ++r) log_sum_ += log_term_[r];
    }

    const LoglikInputs& in_;
    const ModelSize m_;
    const Rcpp::NumericMatrix& beta_matrix_;
    PassState<T>& state_;
    Score& score_;
    Sensitivity& sensitivity_;
    DecayGroups groups_;
    int block_rows_;
    DecayFactors factors_;
    // Per row: each cell's integrated excitation, and per component the
    // integrated excitation (infer) and the excitation, rounded to double as
    // they are only ever used.
    std::vector<double> integral_;
    std::vector<double> interval_compensator_;
    std::vector<double> excitation_;
    // Per row of the block: the event's intensity and its log.
    std::vector<double> event_intensity_;
    std::vector<double> log_term_;
    double compensator_total_ = 0;
    double log_sum_ = 0;
};

}  // namespace vortelle

#endif
