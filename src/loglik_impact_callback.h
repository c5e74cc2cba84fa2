// The likelihood's sequential impact function: one R call built before the
// pass, evaluated once per event with the recognised arguments refreshed, and
// its returned matrix checked and kept as the extra jump of that event.
#ifndef VORTELLE_LOGLIK_IMPACT_CALLBACK_H
#define VORTELLE_LOGLIK_IMPACT_CALLBACK_H

#include <Rcpp.h>
#include <vector>
#include "shared_model.h"
#include "shared_named_call.h"

namespace vortelle {

// How the likelihood's pass ends, and with it each impact call: complete, or
// with one of the two special results of an impact the likelihood cannot
// use (not a plain K x C numeric matrix) or that is not finite.
// clang-format off
enum class PassEnd { complete, unsupported_impact, nonfinite_impact };
// clang-format on

class ImpactCallback {
public:
    // `component_flag`: whether the pre-jump state is passed as
    // "lambda_component_n" (before the namespace rule below may turn it off).
    ImpactCallback(SEXP fn, SEXP arguments, const Rcpp::NumericMatrix& beta,
                   const ModelSize& size, bool component_flag, bool namespace_mode,
                   bool evaluate_in_namespace);

    // Evaluates the call for row j (0-based) with the pre-jump state S.
    // `lambda` and `lambda_component` are the histories passed to the
    // function outside namespace mode (R NULL when not kept).  On `complete`
    // the returned matrix is available through impact().
    PassEnd evaluate(int j, const double* S, SEXP lambda, SEXP lambda_component);

    // The last accepted impact, K x C in cell-index order.
    const double* impact() const { return impact_.data(); }

private:
    NamedCall call_;
    SEXP slot_n_;
    SEXP slot_state_;
    SEXP slot_lambda_;
    SEXP slot_lambda_component_;
    Rcpp::NumericMatrix template_;  // beta: shape and attributes of "lambda_component_n"
    ModelSize size_;
    bool component_flag_;
    bool namespace_mode_;
    std::vector<double> impact_;
};

// The two results that end an evaluation early.
Rcpp::List unsupported_impact_result();
Rcpp::List nonfinite_impact_result();

}  // namespace vortelle

#endif
