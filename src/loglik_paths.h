// The two routines that evaluate a user's R function at every observation
// and pack the results into inputs of the likelihood: the observed baseline
// path and the baseline Jacobian path of the state sensitivities.
#ifndef VORTELLE_LOGLIK_PATHS_H
#define VORTELLE_LOGLIK_PATHS_H

#include <Rcpp.h>

namespace vortelle {

// The K x n (or, with infer and n > 1, K x (n + 1)) baseline path from
// fn(n = index, ...) at every index, or list(unsupported = ...) or
// list(invalid = TRUE) for a value the likelihood cannot use.
Rcpp::List evaluate_baseline_path(const Rcpp::Function& fn, const Rcpp::List& args,
                                  int components, int observations,
                                  const Rcpp::Nullable<Rcpp::NumericMatrix>& initial_baseline,
                                  bool infer, bool integer_index);

// The baseline Jacobian (K x P at every observation) packed for the state
// sensitivities: a (K * P) x n matrix, or its projection onto the observed
// component's row and the column sums when that is smaller.
SEXP build_jacobian_path(SEXP fn, const Rcpp::List& args, int components,
                         const Rcpp::NumericVector& inter_arrival, const Rcpp::IntegerVector& type,
                         const Rcpp::CharacterVector& parameter_names);

}  // namespace vortelle

#endif
