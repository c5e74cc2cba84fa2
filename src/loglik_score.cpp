/*
 * Implements the score's constructor, the rounding of its long double sums into the R "score"
 * list, and a backward pass that gives the derivative of the log-likelihood with respect to each
 * precomputed impact. The forward pass drives the derivative states and sums through the hooks
 * declared in the header. result and impact_score read what that pass left behind. impact_score
 * also reads the per-row event intensities, which are kept only when the constructor sees
 * impact-score mode.
 */
#include "loglik_score.h"

#include <algorithm>
#include <cmath>
#include "loglik_decay_factors.h"
#include "loglik_exp_kernel.h"

namespace vortelle {

// d_initial_ starts at 1: before any decay, a cell's state is its initial value, so its derivative
// with respect to that value is 1.
LoglikScore::LoglikScore(const LoglikInputs& in)
    : size_(in.size),
      has_eta_(in.eta != nullptr),
      d_alpha_(in.size.cells(), 0.0),
      d_beta_(in.size.cells(), 0.0),
      d_eta_(in.size.cells(), 0.0),
      d_initial_(in.size.cells(), 1.0),
      score_mu_(in.size.K, 0.0L),
      score_alpha_(in.size.cells(), 0.0L),
      score_beta_(in.size.cells(), 0.0L),
      score_eta_(in.size.cells(), 0.0L),
      score_initial_(in.size.cells(), 0.0L),
      event_intensity_(in.impact_score_mode ? in.size.n : 0, 0.0) {}

namespace {

Rcpp::NumericVector rounded(const std::vector<long double>& sums, bool finite) {
    const auto n = static_cast<R_xlen_t>(sums.size());
    Rcpp::NumericVector out(n);
    for (R_xlen_t e = 0; e < n; ++e)
        out[e] = finite ? static_cast<double>(sums[static_cast<std::size_t>(e)]) : R_NaN;
    return out;
}

Rcpp::NumericMatrix rounded_cells(const std::vector<long double>& sums, const ModelSize& m,
                                  bool finite) {
    Rcpp::NumericVector values = rounded(sums, finite);
    values.attr("dim") = Rcpp::Dimension(m.K, m.C);
    return Rcpp::NumericMatrix(values);
}

}  // namespace

Rcpp::List LoglikScore::result(bool finite) const {
    return Rcpp::List::create(Rcpp::Named("mu") = rounded(score_mu_, finite),
                              Rcpp::Named("alpha") = rounded_cells(score_alpha_, size_, finite),
                              Rcpp::Named("beta") = rounded_cells(score_beta_, size_, finite),
                              Rcpp::Named("eta") = rounded_cells(score_eta_, size_, finite),
                              Rcpp::Named("initial") = rounded_cells(score_initial_, size_, finite));
}

Rcpp::NumericMatrix LoglikScore::impact_score(const LoglikInputs& in, bool finite) const {
    const ModelSize& m = size_;
    const int cells = m.cells();
    Rcpp::NumericMatrix out = new_zero_matrix<REALSXP>(cells, m.n);
    // A non-finite log-likelihood gives an all-NaN matrix, as result gives for the score.
    if (!finite) {
        std::fill(out.begin(), out.end(), R_NaN);
        return out;
    }
    double* result = out.begin();
    // The decay factors of the forward pass, a block of rows at a time: one
    // pair of exponentials per distinct decay and row rather than per cell.
    const DecayGroups groups(in.beta, cells);
    const int* group = groups.group();
    const int block = block_rows_for(groups.size());
    DecayFactors factors(groups, block);
    // adjoint[k]: derivative of the log-likelihood with respect to the
    // post-jump state of cell k at the row being visited.
    std::vector<long double> adjoint(cells, 0.0L);
    // Blocks run from the last row down to row 1; row 0 is never visited, so its column stays
    // zero. With n = 10 and block = 4, the blocks are [6, 10), [2, 6) and [1, 2).
    for (int last = m.n; last > 1; last -= block) {
        const int first = std::max(1, last - block);
        factors.fill(in.inter_arrival, first, last);
        for (int j = last - 1; j >= first; --j) {
            poll_interrupt(j, kRowPollPeriod);
            const int h = in.type[j] - 1;
            const double* d = factors.factor(j - first);
            const double* w = factors.weight(j - first);
            for (int c : in.kernel_mapping[h])
                for (int i = 0; i < m.K; ++i) {
                    const int k = m.cell(i, c);
                    // Row j's impact is added to the post-jump state of its mapped cells, so its
                    // derivative is that state's adjoint, read before stepping back over row j.
                    result[matrix_index(k, j, cells)] = static_cast<double>(adjoint[k]);
                }
            for (int c = 0; c < m.C; ++c)
                for (int i = 0; i < m.K; ++i) {
                    const int k = m.cell(i, c);
                    const int g = group[k];
                    // Post-jump state j = pre-jump + jump, and pre-jump = d * previous post-jump
                    // state, which the compensator charges w times. So the previous adjoint is d *
                    // adjoint - w, plus d / lambda for cells of the event's component.
                    adjoint[k] = d[g] * adjoint[k] - w[g];
                    if (i == h) adjoint[k] += d[g] / event_intensity_[j];
                }
        }
    }
    return out;
}

}  // namespace vortelle
