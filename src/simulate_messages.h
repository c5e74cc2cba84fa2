// Texts of the simulators' errors and of their early-stop warning.
#ifndef VORTELLE_SIMULATE_MESSAGES_H
#define VORTELLE_SIMULATE_MESSAGES_H

#include <string>

namespace vortelle {
namespace simulation_message {

constexpr const char* dimensions = "Invalid native simulation dimensions.";
constexpr const char* baselines = "Native simulation requires positive baselines.";
constexpr const char* parameters =
    "Native simulation requires finite parameters and positive decays.";
constexpr const char* initial_state = "Invalid native simulation initial state.";
constexpr const char* state =
    "Simulation requires finite, nonnegative baselines and nonnegative, decreasing "
    "excitation; signed components must satisfy the decay-rate cumulative-sum "
    "condition (see ?hsim).";
constexpr const char* equal_decays =
    "Native equal-decay simulation requires equal within-row decays.";
constexpr const char* callback_equal_decays =
    "Native callback simulation requires equal within-row decays.";
constexpr const char* thinning_nan =
    "Simulation encountered NaN during thinning; rescale time units to keep rates and "
    "waiting times representable.";

// The warning of a run that ends before row n - 1 because no further event
// can occur; `generated` rows (row 0 included) are returned.
inline std::string early_stop(int generated, int n) {
    return "Simulation stopped early: no further event occurs on this path. Returned " +
           std::to_string(generated) + " of " + std::to_string(n) +
           " requested rows (including the initial row).";
}

}  // namespace simulation_message
}  // namespace vortelle

#endif
