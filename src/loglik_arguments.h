// The likelihood routine's 19 arguments as the wrapper converted them,
// carried as one value from the front function to the engine and its checks.
#ifndef VORTELLE_LOGLIK_ARGUMENTS_H
#define VORTELLE_LOGLIK_ARGUMENTS_H

#include <Rcpp.h>

namespace vortelle {

struct LoglikArguments {
    Rcpp::NumericVector inter_arrival;
    Rcpp::IntegerVector type;
    Rcpp::NumericVector mark;
    Rcpp::NumericVector mu;
    Rcpp::NumericMatrix alpha;
    Rcpp::NumericMatrix beta;
    Rcpp::Nullable<Rcpp::NumericMatrix> eta;
    Rcpp::NumericMatrix initial_state;
    Rcpp::List kernel_mapping;
    bool infer;
    bool gradient;
    Rcpp::Nullable<Rcpp::NumericMatrix> impact_matrix;
    Rcpp::Nullable<Rcpp::Function> impact;
    bool keep_lambda;
    bool keep_lambda_component;
    Rcpp::Nullable<Rcpp::NumericMatrix> observed_baseline;
    Rcpp::Nullable<Rcpp::List> impact_arguments;
    Rcpp::Nullable<Rcpp::List> sensitivity_spec;
    bool evaluate_in_namespace;
};

}  // namespace vortelle

#endif
