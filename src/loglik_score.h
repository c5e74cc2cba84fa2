// Analytic score of the log-likelihood, carried through the forward pass.
//
// A cell's state depends only on its own alpha, beta, eta and initial value,
// so four derivative states per cell are the whole tangent.  The score sums
// are long double whatever the accumulator type of the pass.
#ifndef VORTELLE_LOGLIK_SCORE_H
#define VORTELLE_LOGLIK_SCORE_H

#include <Rcpp.h>
#include <cmath>
#include <vector>
#include "loglik_exp_kernel.h"
#include "shared_model.h"
#include "shared_hook_signature.h"
#include "loglik_inputs.h"

namespace vortelle {

// The tangent of one cell: its four derivative states and its four score
// sums.  The terms below are written once, for a cell held in the score's
// arrays and for one held by value (LoglikScore::SingleCell).
struct ScoreCell {
    double& d_alpha;
    double& d_beta;
    double& d_eta;
    double& d_initial;
    long double& alpha;
    long double& beta;
    long double& eta;
    long double& initial;

    // Integrated-decay terms over one interval and the decay of the
    // derivative states (DecayStep names the terms).
    void decay(bool has_eta, const DecayStep& step) {
        const double s = step.s;
        const double dt = step.dt;
        const double d = step.d;
        const long double W = step.w;
        alpha -= W * d_alpha;
        const long double E = W * d_beta;
        const long double q = integral_beta_derivative(s, step.beta, dt, d, step.u);
        beta -= q + E;
        if (has_eta) eta -= W * d_eta;
        initial -= W * d_initial;

        d_alpha *= d;
        d_beta = d_beta * d - (s * d) * dt;
        if (has_eta) d_eta *= d;
        d_initial *= d;
    }

    // Log-intensity terms of an event of the cell's component at intensity
    // lambda (> 0 or NaN); each quotient in double, added in long double.
    void event(bool has_eta, double lambda) {
        alpha += d_alpha / lambda;
        beta += d_beta / lambda;
        if (has_eta) eta += d_eta / lambda;
        initial += d_initial / lambda;
    }

    // The cell receives the jump of an event whose mark is shifted by -1.
    void jump(bool has_eta, double mark_shift) {
        d_alpha += 1;
        if (has_eta) d_eta += mark_shift;
    }
};

class LoglikScore {
public:
    static constexpr bool active = true;

    explicit LoglikScore(const LoglikInputs& in);

    // Cell k over one interval (see ScoreCell::decay).
    void decay(int k, const DecayStep& step) { cell(k).decay(has_eta_, step); }

    // Log-intensity terms of the event of row j, component h, intensity lambda.
    void event(int j, int h, double lambda) {
        lambda = event_intensity(j, lambda);
        score_mu_[h] += 1 / lambda;
        for (int c = 0; c < size_.C; ++c) cell(size_.cell(h, c)).event(has_eta_, lambda);
    }

    // Baseline compensator of component i over an interval of length dt.
    void baseline(int i, double dt) { score_mu_[i] -= dt; }

    // Cell k receives the jump of an event whose mark is shifted by -1.
    void jump(int k, double mark_shift) { cell(k).jump(has_eta_, mark_shift); }

    // The score of a model with a single cell, for a pass over blocks of
    // rows.  Within a row the terms of ScoreCell interleave five long double
    // sums, more than the x87 registers hold, so each sum would make a round
    // trip through memory at every row on its critical path.  The sums do
    // not feed the derivative states, though: so the rows of a block first
    // run the double recursions and record each row's terms, and flush()
    // then adds the terms of the block to the sums, in row order.
    // Every term is the value ScoreCell forms (the same operands, types
    // and order), so the sums are bit for bit those of the cell's own steps.
    class SingleCell {
    public:
        SingleCell(LoglikScore& score, int block_rows)
            : score_(score),
              has_eta_(score.has_eta_),
              d_alpha_(score.d_alpha_[0]),
              d_beta_(score.d_beta_[0]),
              d_eta_(score.d_eta_[0]),
              d_initial_(score.d_initial_[0]),
              mu_(score.score_mu_[0]),
              alpha_(score.score_alpha_[0]),
              beta_(score.score_beta_[0]),
              eta_(score.score_eta_[0]),
              initial_(score.score_initial_[0]),
              rows_(block_rows) {}

        // The decay terms of row r of the block: the integrated decay w with
        // the derivative states before the decay, and q; then the decay of
        // the states (as ScoreCell::decay).
        void decay(int, const DecayStep& step) {
            const double s = step.s;
            const double dt = step.dt;
            const double d = step.d;
            Row& row = rows_[used_];
            row.w = step.w;
            row.d_alpha = d_alpha_;
            row.d_beta = d_beta_;
            row.d_eta = d_eta_;
            row.d_initial = d_initial_;
            row.q = integral_beta_derivative(s, step.beta, dt, d, step.u);
            d_alpha_ *= d;
            d_beta_ = d_beta_ * d - (s * d) * dt;
            if (has_eta_) d_eta_ *= d;
            d_initial_ *= d;
        }
        // The event terms: each quotient in double (as ScoreCell::event).
        void event(int j, int, double lambda) {
            lambda = score_.event_intensity(j, lambda);
            Row& row = rows_[used_];
            row.mu = 1 / lambda;
            row.alpha = d_alpha_ / lambda;
            row.beta = d_beta_ / lambda;
            if (has_eta_) row.eta = d_eta_ / lambda;
            row.initial = d_initial_ / lambda;
        }
        void baseline(int, double dt) { rows_[used_].dt = dt; }
        // The jump closes the row.
        void jump(int, double mark_shift) {
            d_alpha_ += 1;
            if (has_eta_) d_eta_ += mark_shift;
            ++used_;
        }

        // Adds the recorded rows to the sums.  With only the sums and two
        // temporaries live, the loop keeps all five in x87 registers and
        // their additions overlap.
        void flush() {
            if (has_eta_) add_rows<true>();
            else add_rows<false>();
            used_ = 0;
        }

        void store() {
            flush();
            score_.d_alpha_[0] = d_alpha_;
            score_.d_beta_[0] = d_beta_;
            score_.d_eta_[0] = d_eta_;
            score_.d_initial_[0] = d_initial_;
            score_.score_mu_[0] = mu_;
            score_.score_alpha_[0] = alpha_;
            score_.score_beta_[0] = beta_;
            score_.score_eta_[0] = eta_;
            score_.score_initial_[0] = initial_;
        }

    private:
        template <bool HasEta>
        void add_rows() {
            const Row* row = rows_.data();
            long double mu = mu_, alpha = alpha_, beta = beta_, eta = eta_, initial = initial_;
            for (int r = 0; r < used_; ++r) {
                const Row& x = row[r];
                const long double W = x.w;
                mu += x.mu;
                mu -= x.dt;
                alpha -= W * x.d_alpha;
                alpha += x.alpha;
                const long double E = W * x.d_beta;
                beta -= x.q + E;
                beta += x.beta;
                if (HasEta) {
                    eta -= W * x.d_eta;
                    eta += x.eta;
                }
                initial -= W * x.d_initial;
                initial += x.initial;
            }
            mu_ = mu;
            alpha_ = alpha;
            beta_ = beta;
            eta_ = eta;
            initial_ = initial;
        }

        // One row's terms: the decay's (w, the states before the decay, q),
        // the event's quotients and the interval.
        struct Row {
            long double q;
            double w, d_alpha, d_beta, d_eta, d_initial;
            double mu, alpha, beta, eta, initial, dt;
        };

        LoglikScore& score_;
        const bool has_eta_;
        double d_alpha_, d_beta_, d_eta_, d_initial_;
        long double mu_, alpha_, beta_, eta_, initial_;
        std::vector<Row> rows_;
        int used_ = 0;
    };

    SingleCell single_cell(int block_rows) { return SingleCell(*this, block_rows); }

    // The tangent of one cell as values, for a pass that keeps the cells in
    // its own layout (loglik_lazy_pass.h): loaded from and stored back to
    // the score's arrays around the pass.
    struct CellValues {
        double d_alpha, d_beta, d_eta, d_initial;
        long double alpha, beta, eta, initial;

        ScoreCell cell() { return {d_alpha, d_beta, d_eta, d_initial, alpha, beta, eta, initial}; }
    };
    CellValues cell_values(int k) const {
        return {d_alpha_[k], d_beta_[k], d_eta_[k], d_initial_[k],
                score_alpha_[k], score_beta_[k], score_eta_[k], score_initial_[k]};
    }
    void store_cell(int k, const CellValues& v) {
        d_alpha_[k] = v.d_alpha;
        d_beta_[k] = v.d_beta;
        d_eta_[k] = v.d_eta;
        d_initial_[k] = v.d_initial;
        score_alpha_[k] = v.alpha;
        score_beta_[k] = v.beta;
        score_eta_[k] = v.eta;
        score_initial_[k] = v.initial;
    }
    bool has_eta() const { return has_eta_; }

    // The mu term of the event of row j, component h; returns the intensity
    // that the cells' event terms divide by.
    double event_mu(int j, int h, double lambda) {
        lambda = event_intensity(j, lambda);
        score_mu_[h] += 1 / lambda;
        return lambda;
    }

    // The "score" list; NaN everywhere when the log-likelihood is not finite.
    Rcpp::List result(bool finite) const;

    // Derivative of the log-likelihood with respect to every element of the
    // precomputed impacts, by a backward pass over the rows.
    Rcpp::NumericMatrix impact_score(const LoglikInputs& in, bool finite) const;

private:
    ScoreCell cell(int k) {
        return {d_alpha_[k], d_beta_[k], d_eta_[k], d_initial_[k],
                score_alpha_[k], score_beta_[k], score_eta_[k], score_initial_[k]};
    }

    // The intensity that enters the score: NaN unless positive; kept per
    // row in impact-score mode.
    double event_intensity(int j, double lambda) {
        if (!(lambda > 0)) lambda = R_NaN;
        if (!event_intensity_.empty()) event_intensity_[j] = lambda;
        return lambda;
    }

    ModelSize size_;
    bool has_eta_;
    std::vector<double> d_alpha_;
    std::vector<double> d_beta_;
    std::vector<double> d_eta_;
    std::vector<double> d_initial_;
    std::vector<long double> score_mu_;
    std::vector<long double> score_alpha_;
    std::vector<long double> score_beta_;
    std::vector<long double> score_eta_;
    std::vector<long double> score_initial_;
    std::vector<double> event_intensity_;  // impact-score mode only
};

// Stand-in for the score in evaluations without it; its operations vanish.
struct NoScore {
    static constexpr bool active = false;
    void decay(int, const DecayStep&) {}
    void event(int, int, double) {}
    void baseline(int, double) {}
    void jump(int, double) {}
    NoScore single_cell(int) { return NoScore(); }
    void flush() {}
    void store() {}

    // A cell's tangent, with ScoreCell's operations vanished.
    struct Cell {
        void decay(bool, const DecayStep&) {}
        void event(bool, double) {}
        void jump(bool, double) {}
    };
    struct CellValues {
        Cell cell() { return {}; }
    };
    CellValues cell_values(int) const { return {}; }
    void store_cell(int, const CellValues&) {}
    bool has_eta() const { return false; }
    double event_mu(int, int, double lambda) { return lambda; }
};

// The stand-in exposes every hook of the real score, of its single-cell
// form and of a cell's tangent with the same parameters, so that a pass
// written against one compiles unchanged against the other.
static_assert(same_hook<decltype(&NoScore::decay), decltype(&LoglikScore::decay)>() &&
                  same_hook<decltype(&NoScore::event), decltype(&LoglikScore::event)>() &&
                  same_hook<decltype(&NoScore::baseline), decltype(&LoglikScore::baseline)>() &&
                  same_hook<decltype(&NoScore::jump), decltype(&LoglikScore::jump)>() &&
                  same_hook<decltype(&NoScore::has_eta), decltype(&LoglikScore::has_eta)>() &&
                  same_hook<decltype(&NoScore::event_mu), decltype(&LoglikScore::event_mu)>(),
              "NoScore and LoglikScore expose the same hooks");
static_assert(
    same_hook<decltype(&NoScore::decay), decltype(&LoglikScore::SingleCell::decay)>() &&
        same_hook<decltype(&NoScore::event), decltype(&LoglikScore::SingleCell::event)>() &&
        same_hook<decltype(&NoScore::baseline), decltype(&LoglikScore::SingleCell::baseline)>() &&
        same_hook<decltype(&NoScore::jump), decltype(&LoglikScore::SingleCell::jump)>() &&
        same_hook<decltype(&NoScore::flush), decltype(&LoglikScore::SingleCell::flush)>() &&
        same_hook<decltype(&NoScore::store), decltype(&LoglikScore::SingleCell::store)>(),
    "NoScore and LoglikScore::SingleCell expose the same hooks");
static_assert(same_hook<decltype(&NoScore::Cell::decay), decltype(&ScoreCell::decay)>() &&
                  same_hook<decltype(&NoScore::Cell::event), decltype(&ScoreCell::event)>() &&
                  same_hook<decltype(&NoScore::Cell::jump), decltype(&ScoreCell::jump)>(),
              "NoScore::Cell and ScoreCell expose the same hooks");

}  // namespace vortelle

#endif
