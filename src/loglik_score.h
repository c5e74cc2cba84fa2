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

class LoglikScore {
public:
    static constexpr bool active = true;

    explicit LoglikScore(const LoglikInputs& in);

    // Integrated-decay terms of cell k over one interval and the decay of its
    // derivative states; s is the cell before the decay, w its integrated
    // decay factor, u = w * s (0 for a zero cell), d = exp(-beta * dt).
    void decay(int k, double s, double beta, double dt, double w, double u, double d) {
        const long double W = w;
        score_alpha_[k] -= W * d_alpha_[k];
        const long double E = W * d_beta_[k];
        const long double q = integral_beta_derivative(s, beta, dt, d, u);
        score_beta_[k] -= q + E;
        if (has_eta_) score_eta_[k] -= W * d_eta_[k];
        score_initial_[k] -= W * d_initial_[k];

        d_alpha_[k] *= d;
        d_beta_[k] = d_beta_[k] * d - (s * d) * dt;
        if (has_eta_) d_eta_[k] *= d;
        d_initial_[k] *= d;
    }

    // Log-intensity terms of the event of row j, component h, intensity lambda.
    void event(int j, int h, double lambda) {
        if (!(lambda > 0)) lambda = R_NaN;
        if (!event_intensity_.empty()) event_intensity_[j] = lambda;
        score_mu_[h] += 1 / lambda;
        for (int c = 0; c < size_.C; ++c) {
            const int k = size_.cell(h, c);
            score_alpha_[k] += d_alpha_[k] / lambda;
            score_beta_[k] += d_beta_[k] / lambda;
            if (has_eta_) score_eta_[k] += d_eta_[k] / lambda;
            score_initial_[k] += d_initial_[k] / lambda;
        }
    }

    // Baseline compensator of component i over an interval of length dt.
    void baseline(int i, double dt) { score_mu_[i] -= dt; }

    // Cell k receives the jump of an event whose mark is shifted by -1.
    void jump(int k, double mark_shift) {
        d_alpha_[k] += 1;
        if (has_eta_) d_eta_[k] += mark_shift;
    }

    // The "score" list; NaN everywhere when the log-likelihood is not finite.
    Rcpp::List result(bool finite) const;

    // Derivative of the log-likelihood with respect to every element of the
    // precomputed impacts, by a backward pass over the rows.
    Rcpp::NumericMatrix impact_score(const LoglikInputs& in, bool finite) const;

private:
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
};

}  // namespace vortelle

#endif
