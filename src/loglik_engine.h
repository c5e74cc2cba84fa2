// The likelihood engine, written once over the accumulator type T of its
// running sums and built for double and long double.
#ifndef VORTELLE_LOGLIK_ENGINE_H
#define VORTELLE_LOGLIK_ENGINE_H

#include <Rcpp.h>

namespace vortelle {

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
    bool evaluate_in_namespace);

extern template Rcpp::List hawkes_loglik_cpp_impl<double>(
    Rcpp::NumericVector, Rcpp::IntegerVector, Rcpp::NumericVector, Rcpp::NumericVector,
    Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::Nullable<Rcpp::NumericMatrix>,
    Rcpp::NumericMatrix, Rcpp::List, bool, bool, Rcpp::Nullable<Rcpp::NumericMatrix>,
    Rcpp::Nullable<Rcpp::Function>, bool, bool, Rcpp::Nullable<Rcpp::NumericMatrix>,
    Rcpp::Nullable<Rcpp::List>, Rcpp::Nullable<Rcpp::List>, bool);

extern template Rcpp::List hawkes_loglik_cpp_impl<long double>(
    Rcpp::NumericVector, Rcpp::IntegerVector, Rcpp::NumericVector, Rcpp::NumericVector,
    Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::Nullable<Rcpp::NumericMatrix>,
    Rcpp::NumericMatrix, Rcpp::List, bool, bool, Rcpp::Nullable<Rcpp::NumericMatrix>,
    Rcpp::Nullable<Rcpp::Function>, bool, bool, Rcpp::Nullable<Rcpp::NumericMatrix>,
    Rcpp::Nullable<Rcpp::List>, Rcpp::Nullable<Rcpp::List>, bool);

}  // namespace vortelle

#endif
