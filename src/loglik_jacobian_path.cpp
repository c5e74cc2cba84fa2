// Baseline Jacobian path: calls a user's baseline Jacobian (K x P at every
// observation) and packs the results for the state sensitivities, either in
// full as a (K * P) x n matrix or, when that is smaller, projected onto what
// the likelihood reads: the row of the observed component and the column
// sums over all components.
#include "loglik_paths.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include "shared_model.h"
#include "loglik_sensitivity.h"

namespace vortelle {
namespace {

// Sum over components of J(., i), as a long double mantissa in [0.5, 1) (or
// zero) and a binary exponent, so that sums beyond the double range survive.
void split_column_sum(const JacobianCall& J, int K, int i, double* mantissa,
                      int* exponent) {
    long double s = 0;
    for (int r = 0; r < K; ++r) s += J.at(r, i);
    int scale = 0;
    if (!(std::fabs(s) <= LDBL_MAX)) {
        // Only reachable where long double has no wider range than double:
        // sum again with every term scaled down by the largest one.
        double largest = 0;
        for (int r = 0; r < K; ++r) largest = std::fmax(largest, std::fabs(J.at(r, i)));
        std::frexp(largest, &scale);
        s = 0;
        for (int r = 0; r < K; ++r) s += std::ldexp(static_cast<long double>(J.at(r, i)), -scale);
    }
    int e = 0;
    const long double m = std::frexp(s, &e);
    *mantissa = static_cast<double>(m);
    *exponent = scale + e;
}

}  // namespace

SEXP build_jacobian_path(SEXP fn, const Rcpp::List& args, int components,
                         const Rcpp::NumericVector& inter_arrival, const Rcpp::IntegerVector& type,
                         const Rcpp::CharacterVector& parameter_names) {
    const int K = components;
    const R_xlen_t length = inter_arrival.size();
    const int P = static_cast<int>(parameter_names.size());
    if (K < 1 || length < 1 || length > INT_MAX || type.size() != length ||
        (P != 0 && INT_MAX / P < K))
        Rcpp::stop("Invalid native baseline Jacobian dimensions.");
    const int n = static_cast<int>(length);

    for (int j = 0; j < n; ++j) {
        poll_interrupt(j, kScanPollPeriod);
        const double dt = inter_arrival[j];
        if (!R_finite(dt) || dt < 0 || (j >= 1 && (type[j] < 1 || type[j] > K)))
            Rcpp::stop("Invalid native baseline Jacobian observations.");
    }

    JacobianCall J(fn, args, K, P, parameter_names, true, false, "jacobian$mu");
    const Rcpp::NumericMatrix no_components(0, 0);

    // Projected results take 8KP + 20Pn bytes against 8KPn for the full
    // matrix; the projection is used exactly when it is strictly smaller.
    const long long K64 = K;
    const bool projected = K > 2 && 2 * K64 < static_cast<long long>(n) * (2 * K64 - 5);

    if (!projected) {
        Rcpp::NumericMatrix path = new_zero_matrix<REALSXP>(K * P, n);
        for (int j = 0; j < n; ++j) {
            poll_interrupt(j, kRowPollPeriod);
            J.evaluate(j + 1, no_components, nullptr);
            double* column = path.begin() + static_cast<R_xlen_t>(j) * K * P;
            for (int i = 0; i < P; ++i)
                for (int r = 0; r < K; ++r) column[r + K * i] = J.at(r, i);
        }
        return path;
    }

    Rcpp::NumericMatrix initial = new_zero_matrix<REALSXP>(K, P);
    Rcpp::NumericMatrix event = new_zero_matrix<REALSXP>(P, n);
    Rcpp::NumericMatrix sum = new_zero_matrix<REALSXP>(P, n);
    Rcpp::IntegerMatrix exponent = new_zero_matrix<INTSXP>(P, n);
    for (int j = 0; j < n; ++j) {
        poll_interrupt(j, kRowPollPeriod);
        J.evaluate(j + 1, no_components, nullptr);
        if (j == 0) {
            for (int i = 0; i < P; ++i)
                for (int r = 0; r < K; ++r) initial(r, i) = J.at(r, i);
            continue;
        }
        const int h = type[j] - 1;
        for (int i = 0; i < P; ++i) {
            event(i, j) = J.at(h, i);
            split_column_sum(J, K, i, &sum(i, j), &exponent(i, j));
        }
    }
    return Rcpp::List::create(Rcpp::Named("initial") = initial, Rcpp::Named("event") = event,
                              Rcpp::Named("sum") = sum, Rcpp::Named("exponent") = exponent);
}

}  // namespace vortelle
