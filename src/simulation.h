// The simulators' shared machinery, one concern per header:
//
//   simulation_messages.h  error and warning texts
//   kernel_mapping.h       the columns each component's events trigger
//   simulation_inputs.h    the ten common arguments and their checks
//   admissibility.h        decay groups and the admissibility of a state
//   exact_draw.h           the exact next-event draw
//   state_update.h         decay and jump of the state at an event
//   simulation_path.h      the path table returned to R
//   rng_session.h          R's random-number state, R code between draws
//   event_loop.h           the event loop and the bookkeeping of an event
//
// and the three engines, one unit each, instantiated for double and long
// double accumulators.
#ifndef VORTELLE_SIMULATION_H
#define VORTELLE_SIMULATION_H

#include <Rcpp.h>
#include "event_loop.h"

namespace vortelle {

template <typename T>
Rcpp::List hawkes_simulate_cpp_impl(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                    Rcpp::NumericMatrix beta, Rcpp::NumericMatrix initial_state,
                                    Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                    Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival,
                                    Rcpp::NumericVector type, Rcpp::NumericVector mark);

template <typename T>
Rcpp::List hawkes_simulate_equal_cpp_impl(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                          Rcpp::NumericMatrix beta,
                                          Rcpp::NumericMatrix initial_state,
                                          Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                          Rcpp::NumericMatrix Nc,
                                          Rcpp::NumericVector inter_arrival,
                                          Rcpp::NumericVector type, Rcpp::NumericVector mark);

template <typename T>
Rcpp::List hawkes_simulate_callbacks_cpp_impl(
    Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha, Rcpp::NumericMatrix beta,
    Rcpp::NumericMatrix initial_state, Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
    Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival, Rcpp::NumericVector type,
    Rcpp::NumericVector mark, SEXP eta, SEXP rmark, SEXP impact, SEXP component_template);

}  // namespace vortelle

#endif
