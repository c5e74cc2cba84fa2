// Front functions of the three simulators: each asks the precision switch
// once and runs the engine in long double or double.
#include <Rcpp.h>
#include "precision.h"
#include "simulation.h"

// [[Rcpp::export(rng = false)]]
Rcpp::List hawkes_simulate_cpp(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                               Rcpp::NumericMatrix beta, Rcpp::NumericMatrix initial_state,
                               Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                               Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival,
                               Rcpp::NumericVector type, Rcpp::NumericVector mark) {
    // The precision switch is queried on every call and decides which instantiation of the engine
    // runs. Both branches receive the same ten arguments in the same order, so the choice only
    // changes the accumulator type. Because the export passes rng = false, Rcpp does not load or
    // save R's random-number state here; the event loop does that around its draws.
    if (vortelle::use_r_long_double())
        return vortelle::hawkes_simulate_cpp_impl<long double>(
            mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark);
    // Any answer other than long double falls through to the double instantiation.
    return vortelle::hawkes_simulate_cpp_impl<double>(
        mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark);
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
    // The four extra arguments follow the same ten that the plain simulator takes, and they are
    // forwarded as raw SEXP, untouched in this function.
    if (vortelle::use_r_long_double())
        return vortelle::hawkes_simulate_callbacks_cpp_impl<long double>(
            mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark,
            eta, rmark, impact, component_template);
    // This is the same double fallback as in the plain simulator, with all fourteen arguments
    // passed in the same order.
    return vortelle::hawkes_simulate_callbacks_cpp_impl<double>(
        mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark, eta,
        rmark, impact, component_template);
}

// [[Rcpp::export(rng = false)]]
Rcpp::List hawkes_simulate_equal_cpp(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                     Rcpp::NumericMatrix beta,
                                     Rcpp::NumericMatrix initial_state,
                                     Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                     Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival,
                                     Rcpp::NumericVector type, Rcpp::NumericVector mark) {
    // This takes exactly the plain simulator's argument list; only the engine it dispatches to
    // differs.
    if (vortelle::use_r_long_double())
        return vortelle::hawkes_simulate_equal_cpp_impl<long double>(
            mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark);
    // This is the double fallback, as in the other two front functions; each export returns the
    // engine's list as it stands.
    return vortelle::hawkes_simulate_equal_cpp_impl<double>(
        mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark);
}
