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
//   simulate_run.h         the run every simulator makes
//
// and the three simulators, one unit each, which run in the accumulator
// type that R's build asks for.
#ifndef VORTELLE_SIMULATION_H
#define VORTELLE_SIMULATION_H

#include <Rcpp.h>
#include "simulation_inputs.h"

namespace vortelle {

// The general simulator: exact draws when every component has a single
// decay, thinning otherwise.
Rcpp::List simulate_thinning(const SimulationArguments& args);

// The simulator for components whose kernels share one decay each.
Rcpp::List simulate_equal_decays(const SimulationArguments& args);

// The callback simulator's four further arguments, R NULL when not used:
// `eta` (K x C), the mark function `rmark`, the impact function `impact` and
// the template of the state that `impact` receives.
struct CallbackArguments {
    SEXP eta;
    SEXP rmark;
    SEXP impact;
    SEXP component_template;
};

// The simulator whose events call R functions for marks and impacts.
Rcpp::List simulate_with_callbacks(const SimulationArguments& args,
                                   const CallbackArguments& callbacks);

}  // namespace vortelle

#endif
