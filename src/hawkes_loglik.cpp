// Entry of the likelihood routine: picks the accumulator type once per
// process and runs the engine in it.
#include <Rcpp.h>
#include "loglik_arguments.h"
#include "loglik_engine.h"
#include "precision.h"

// [[Rcpp::export(rng = false)]]
Rcpp::List hawkes_loglik_cpp(Rcpp::NumericVector inter_arrival, Rcpp::IntegerVector type,
                             Rcpp::NumericVector mark, Rcpp::NumericVector mu,
                             Rcpp::NumericMatrix alpha, Rcpp::NumericMatrix beta,
                             Rcpp::Nullable<Rcpp::NumericMatrix> eta,
                             Rcpp::NumericMatrix initial_state, Rcpp::List kernel_mapping,
                             bool infer, bool gradient,
                             Rcpp::Nullable<Rcpp::NumericMatrix> impact_matrix,
                             Rcpp::Nullable<Rcpp::Function> impact, bool keep_lambda,
                             bool keep_lambda_component,
                             Rcpp::Nullable<Rcpp::NumericMatrix> observed_baseline,
                             Rcpp::Nullable<Rcpp::List> impact_arguments,
                             Rcpp::Nullable<Rcpp::List> sensitivity_spec,
                             bool evaluate_in_namespace) {
    // The handles are shared with the wrapper's, not copied.
    // clang-format off
    const vortelle::LoglikArguments args{
        inter_arrival, type,         mark,          mu,
        alpha,         beta,         eta,           initial_state,
        kernel_mapping, infer,       gradient,      impact_matrix,
        impact,        keep_lambda,  keep_lambda_component,
        observed_baseline, impact_arguments, sensitivity_spec, evaluate_in_namespace};
    // clang-format on
    if (vortelle::use_r_long_double())
        return vortelle::hawkes_loglik_cpp_impl<long double>(args);
    return vortelle::hawkes_loglik_cpp_impl<double>(args);
}
