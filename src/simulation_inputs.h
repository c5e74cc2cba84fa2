// The simulators' ten common arguments, and what their checks make of them.
#ifndef VORTELLE_SIMULATION_INPUTS_H
#define VORTELLE_SIMULATION_INPUTS_H

#include <Rcpp.h>
#include <vector>
#include "hawkes_model.h"
#include "kernel_mapping.h"

namespace vortelle {

// The ten arguments that every simulator takes first, as the wrapper
// converted them, carried as one value from the front function to the run.
// `N`, `Nc`, `inter_arrival` (and `mark` where a run draws marks) are
// written in place; the others are only read.
struct SimulationArguments {
    Rcpp::NumericVector mu;
    Rcpp::NumericMatrix alpha;
    Rcpp::NumericMatrix beta;
    Rcpp::NumericMatrix initial_state;
    Rcpp::List kernel_mapping;
    Rcpp::NumericMatrix N;
    Rcpp::NumericMatrix Nc;
    Rcpp::NumericVector inter_arrival;
    Rcpp::NumericVector type;
    Rcpp::NumericVector mark;
};

// Sizes, the parameters copied into engine-owned buffers (so that nothing the
// run writes can reach them) with the constants the draws use, and the
// kernel columns each component triggers.
struct SimulationModel {
    ModelSize size;
    bool equal_decays = true;  // every row of beta holds a single value
    std::vector<double> mu;
    std::vector<double> exp_scale;  // 1 / mu: the scale of each baseline draw
    std::vector<double> alpha;
    std::vector<double> beta;
    std::vector<double> decay;  // beta(k, 0): the decay of component k when rows are equal
    KernelMapping triggered;    // ascending, distinct columns per component
};

// Checks mu, alpha, beta, initial_state, kernel_mapping, N, Nc,
// inter_arrival, type and mark in their fixed order: dimensions, then each
// component's baseline followed by its mapping, then alpha and beta column by
// column.  The first failing check raises its message.
SimulationModel validate_simulation_inputs(const SimulationArguments& args);

}  // namespace vortelle

#endif
