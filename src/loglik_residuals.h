// Per-component residuals of a likelihood evaluation.
#ifndef VORTELLE_LOGLIK_RESIDUALS_H
#define VORTELLE_LOGLIK_RESIDUALS_H

#include <Rcpp.h>
#include <vector>

namespace vortelle {

// Residual bookkeeping: integrated intensity of each component since its
// previous event, reported at each of its events after the first.
template <typename T>
class ResidualTracker {
public:
    explicit ResidualTracker(int K) : cumulative_(K, T(0)), seen_(K, false), residuals_(K) {}

    void add(int i, double integral) { cumulative_[i] += integral; }

    void event(int h) {
        if (seen_[h]) residuals_[h].push_back(static_cast<double>(cumulative_[h]));
        seen_[h] = true;
        cumulative_[h] = 0;
    }

    Rcpp::List result() const {
        Rcpp::List out(residuals_.size());
        for (std::size_t i = 0; i < residuals_.size(); ++i)
            out[i] = Rcpp::NumericVector(residuals_[i].begin(), residuals_[i].end());
        return out;
    }

private:
    std::vector<T> cumulative_;
    std::vector<bool> seen_;
    std::vector<std::vector<double>> residuals_;
};

}  // namespace vortelle

#endif
