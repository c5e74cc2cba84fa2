// The six registered routines.  Each hands its converted arguments on
// unchanged (R objects are shared, not copied) to the function that does its
// work; the likelihood and the simulators run there in the accumulator type
// that R's build asks for (precision.h).
#include <Rcpp.h>
#include "loglik_arguments.h"
#include "loglik_engine.h"
#include "loglik_paths.h"
#include "simulation.h"

// [[Rcpp::export(rng = false)]]
Rcpp::List hawkes_baseline_cpp(Rcpp::Function fn, Rcpp::List args, int components,
                               int observations,
                               Rcpp::Nullable<Rcpp::NumericMatrix> initial_baseline,
                               bool infer, bool integer_index) {
    // The R function arrives already converted to Rcpp::Function, so a non-function is refused
    // before this line. The nullable initial baseline is passed on still nullable, so absence is
    // settled inside evaluate_baseline_path.
    return vortelle::evaluate_baseline_path(fn, args, components, observations,
                                            initial_baseline, infer, integer_index);
}

// [[Rcpp::export(rng = false)]]
SEXP hawkes_jacobian_path_cpp(SEXP fn, Rcpp::List args, int components,
                              Rcpp::NumericVector inter_arrival, Rcpp::IntegerVector type,
                              Rcpp::CharacterVector parameter_names) {
    // Unlike the baseline routine, fn stays a raw SEXP and is not converted here, so any check of
    // it happens inside build_jacobian_path. The parameter names travel along so that Jacobian
    // columns can be matched to them.
    return vortelle::build_jacobian_path(fn, args, components, inter_arrival, type,
                                         parameter_names);
}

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
    // The braced list fills the likelihood's argument record positionally, so its order must
    // follow that record's fields. Adding, removing or reordering an export argument means
    // changing both together. Nullable arguments stay nullable, so a missing eta, impact or
    // baseline is recognised downstream.
    return vortelle::evaluate_loglik(
        {inter_arrival, type, mark, mu, alpha, beta, eta, initial_state, kernel_mapping, infer,
         gradient, impact_matrix, impact, keep_lambda, keep_lambda_component, observed_baseline,
         impact_arguments, sensitivity_spec, evaluate_in_namespace});
}

// [[Rcpp::export(rng = false)]]
Rcpp::List hawkes_simulate_cpp(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                               Rcpp::NumericMatrix beta, Rcpp::NumericMatrix initial_state,
                               Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                               Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival,
                               Rcpp::NumericVector type, Rcpp::NumericVector mark) {
    // The thinning, callback and equal-decay simulators take the same ten-value group in the same
    // order. Here `type` is a double vector, whereas the likelihood receives it as an integer
    // vector.
    return vortelle::simulate_thinning(
        {mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark});
}

// [[Rcpp::export(rng = false)]]
Rcpp::List hawkes_simulate_callbacks_cpp(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                         Rcpp::NumericMatrix beta,
                                         Rcpp::NumericMatrix initial_state,
                                         Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                         Rcpp::NumericMatrix Nc,
                                         Rcpp::NumericVector inter_arrival,
                                         Rcpp::NumericVector type, Rcpp::NumericVector mark,
                                         SEXP eta, SEXP rmark, SEXP impact,
                                         SEXP component_template) {
    // The second group carries the four callback arguments without conversion.
    // simulate_with_callbacks refuses models whose decays differ within a component, and requires
    // eta and component_template to be K x C. It also requires eta to be finite, rmark to be NULL
    // or a function, and impact to be NULL or a function (the template is checked only when impact
    // is given).
    return vortelle::simulate_with_callbacks(
        {mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark},
        {eta, rmark, impact, component_template});
}

// [[Rcpp::export(rng = false)]]
Rcpp::List hawkes_simulate_equal_cpp(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                     Rcpp::NumericMatrix beta,
                                     Rcpp::NumericMatrix initial_state,
                                     Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                     Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival,
                                     Rcpp::NumericVector type, Rcpp::NumericVector mark) {
    // Same ten-value group as the thinning simulator, handed to the engine for models whose decays
    // are equal within each component.
    return vortelle::simulate_equal_decays(
        {mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark});
}
