// The likelihood routine's arguments after their checks: operating modes,
// sizes, read-only views of the data, the kernel mapping as arrays, and the
// R objects the run reads or hands on.  A run receives this one object and
// nothing else of the routine's arguments.
#ifndef VORTELLE_LOGLIK_INPUTS_H
#define VORTELLE_LOGLIK_INPUTS_H

#include <Rcpp.h>
#include "shared_kernel_mapping.h"
#include <vector>
#include "shared_model.h"
#include "loglik_arguments.h"

namespace vortelle {

// The R objects of one evaluation, held for its length: the views of
// LoglikInputs point into them, and the later steps hand them on (beta as
// the template of the state passed to user functions; the impact function,
// its named arguments and the sensitivity specification as R gave them,
// converted where they are first used).  Optional ones are R NULL when not
// given; eta, the impact matrix and the observed baseline are the converted
// matrices.
struct LoglikObjects {
    Rcpp::NumericVector inter_arrival;
    Rcpp::IntegerVector type;
    Rcpp::NumericVector mark;
    Rcpp::NumericVector mu;
    Rcpp::NumericMatrix alpha;
    Rcpp::NumericMatrix beta;
    Rcpp::NumericMatrix initial_state;
    Rcpp::RObject eta;
    Rcpp::RObject impact_matrix;
    Rcpp::RObject observed_baseline;
    Rcpp::RObject impact;
    Rcpp::RObject impact_arguments;
    Rcpp::RObject sensitivity_spec;
};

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

    // Views of the data in `objects`.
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

    LoglikObjects objects;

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
