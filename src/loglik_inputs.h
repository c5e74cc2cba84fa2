// The likelihood routine's arguments after their checks: operating modes,
// sizes, read-only views of the data and the kernel mapping as arrays.
#ifndef VORTELLE_LOGLIK_INPUTS_H
#define VORTELLE_LOGLIK_INPUTS_H

#include <Rcpp.h>
#include "kernel_mapping.h"
#include <vector>
#include "hawkes_model.h"
#include "loglik_arguments.h"

namespace vortelle {

struct LoglikInputs {
    ModelSize size;

    // Operating modes.
    bool infer;
    bool sensitivity_mode;   // a sensitivity specification was given
    bool score_mode;         // gradient requested without a sensitivity specification
    bool callback_mode;      // an impact function was given
    bool impact_score_mode;  // score mode with precomputed impacts
    bool namespace_mode;     // callback evaluated in the package namespace
    bool observed_mode;      // time-varying observed baseline
    bool keep_lambda;
    bool keep_lambda_component;
    bool evaluate_in_namespace;

    // Views of the data; the R objects behind them outlive the evaluation
    // (the wrapper's arguments, or the converted objects held below).
    const double* inter_arrival;
    const int* type;
    const double* mark;
    const double* mu;
    const double* alpha;
    const double* beta;
    const double* initial;
    const double* eta = nullptr;                // null without eta
    const double* impact_matrix = nullptr;      // (K*C) x n, null without
    const double* observed_baseline = nullptr;  // K x (n or n + 1), null without

    // kernel_mapping[h]: the 0-based columns that an event of component h jumps.
    KernelMapping kernel_mapping;

    // Optional arguments converted during the checks.
    Rcpp::RObject eta_object;
    Rcpp::RObject impact_object;
    Rcpp::RObject baseline_object;

    // Baseline of component i on the interval ending at row j >= 1.
    double baseline(int i, int j) const {
        return observed_baseline
                   ? observed_baseline[matrix_index(i, j, size.K)]
                   : mu[i];
    }
};

// Derives the modes and runs every check of the likelihood's arguments in
// order; the first failing check stops with its message.
LoglikInputs check_loglik_inputs(const LoglikArguments& args);

}  // namespace vortelle

#endif
