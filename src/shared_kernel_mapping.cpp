#include "shared_kernel_mapping.h"

namespace vortelle {
namespace {

// One element of the list as integers: the atomic vector types that Rcpp
// converts are coerced by R (under unwind protection), anything else is
// refused with Rcpp's own conversion message.
Rcpp::IntegerVector integer_columns(SEXP element) {
    switch (TYPEOF(element)) {
        // clang-format off
        case INTSXP: case REALSXP: case LGLSXP: case CPLXSXP: case RAWSXP:
            // clang-format on
            return Rcpp::IntegerVector(coerce_unwinding(element, INTSXP));
        default:
            throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                                       Rf_type2char(TYPEOF(element)), Rf_type2char(INTSXP));
    }
}

}  // namespace

KernelMapping KernelMapping::likelihood_rule(const Rcpp::List& kernel_mapping,
                                             const ModelSize& m) {
    KernelMapping mapping;
    mapping.columns_.resize(m.K);
    std::vector<bool> used(m.C);
    for (int h = 0; h < m.K; ++h) {
        Rcpp::IntegerVector columns = integer_columns(kernel_mapping[h]);
        if (columns.size() == 0) Rcpp::stop("Empty native kernel mapping.");
        std::fill(used.begin(), used.end(), false);
        for (R_xlen_t e = 0; e < columns.size(); ++e) {
            const int c = columns[e];  // NA is INT_MIN and so fails the lower bound
            if (c < 0 || c >= m.C || used[c]) Rcpp::stop("Invalid native kernel mapping.");
            used[c] = true;
            mapping.columns_[h].push_back(c);
        }
    }
    return mapping;
}

void KernelMapping::add_simulation_element(SEXP element, int C) {
    Rcpp::IntegerVector columns = integer_columns(element);
    std::vector<bool> seen(C);
    for (R_xlen_t v = 0; v < columns.size(); ++v) {
        const int c = columns[v];
        if (c == NA_INTEGER || c < 0 || c >= C)
            Rcpp::stop("Invalid native simulation kernel mapping.");
        seen[c] = true;
    }
    std::vector<int> triggered;
    for (int c = 0; c < C; ++c)
        if (seen[c]) triggered.push_back(c);
    columns_.push_back(std::move(triggered));
}

}  // namespace vortelle
