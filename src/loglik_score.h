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
#include "exp_kernel.h"
#include "hawkes_model.h"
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
    // derivative states; s is the cell before the decay, w its integrated
    // decay factor, u = w * s (0 for a zero cell), d = exp(-beta * dt).
    void decay(bool has_eta, double s, double rate, double dt, double w, double u, double d) {
        const long double W = w;
        alpha -= W * d_alpha;
        const long double E = W * d_beta;
        const long double q = integral_beta_derivative(s, rate, dt, d, u);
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
    void decay(int k, double s, double beta, double dt, double w, double u, double d) {
        cell(k).decay(has_eta_, s, beta, dt, w, u, d);
    }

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

    // The score of a model with a single cell, copied into values that a
    // loop over the rows can keep in registers (in memory, each long double
    // sum would make a round trip through the store buffer at every row).
    // Same operations as the score's own; store() writes the values back.
    class SingleCell {
    public:
        explicit SingleCell(LoglikScore& score)
            : score_(score),
              d_alpha_(score.d_alpha_[0]),
              d_beta_(score.d_beta_[0]),
              d_eta_(score.d_eta_[0]),
              d_initial_(score.d_initial_[0]),
              mu_(score.score_mu_[0]),
              alpha_(score.score_alpha_[0]),
              beta_(score.score_beta_[0]),
              eta_(score.score_eta_[0]),
              initial_(score.score_initial_[0]) {}

        void decay(int, double s, double beta, double dt, double w, double u, double d) {
            cell().decay(score_.has_eta_, s, beta, dt, w, u, d);
        }
        void event(int j, int, double lambda) {
            lambda = score_.event_intensity(j, lambda);
            mu_ += 1 / lambda;
            cell().event(score_.has_eta_, lambda);
        }
        void baseline(int, double dt) { mu_ -= dt; }
        void jump(int, double mark_shift) { cell().jump(score_.has_eta_, mark_shift); }

        void store() const {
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
        ScoreCell cell() {
            return {d_alpha_, d_beta_, d_eta_, d_initial_, alpha_, beta_, eta_, initial_};
        }

        LoglikScore& score_;
        double d_alpha_, d_beta_, d_eta_, d_initial_;
        long double mu_, alpha_, beta_, eta_, initial_;
    };

    SingleCell single_cell() { return SingleCell(*this); }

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
    void decay(int, double, double, double, double, double, double) {}
    void event(int, int, double) {}
    void baseline(int, double) {}
    void jump(int, double) {}
    NoScore single_cell() { return NoScore(); }
    void store() const {}

    // A cell's tangent, with ScoreCell's operations vanished.
    struct Cell {
        void decay(bool, double, double, double, double, double, double) {}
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

}  // namespace vortelle

#endif
