/*
 * Wraps a user's R impact function as one NamedCall, built once, with slots for the observation
 * number, the pre-jump state and the two histories. evaluate fills those slots for a row,
 * evaluates the call in the package namespace or the global environment, and clears the slots
 * again. It then accepts the result only as a finite K x C plain numeric matrix, which it copies
 * into impact_. The two free functions build the R lists that a pass returns when it ends early.
 */
#include "loglik_impact_callback.h"

#include <algorithm>
#include <cmath>

namespace vortelle {
namespace {

// The three messages NamedCall reports, in this order, for unnamed arguments, invalid argument
// names and an invalid argument name.
const ArgumentMessages kImpactArgumentMessages = {
    "Sequential impact arguments must be named.",
    "Invalid sequential impact argument names.",
    "Invalid sequential impact argument name.",
};

}  // namespace

// Slots are looked up once here, so evaluate only assigns into them; a slot is R_NilValue when the
// arguments do not name it.
ImpactCallback::ImpactCallback(SEXP fn, SEXP arguments, const Rcpp::NumericMatrix& beta,
                               const ModelSize& size, bool component_flag,
                               bool namespace_mode, bool evaluate_in_namespace)
    : call_(fn, Rcpp::List(arguments), kImpactArgumentMessages),
      slot_n_(call_.slot(arg::observation)),
      slot_state_(call_.slot(arg::state)),
      slot_lambda_(call_.slot(arg::lambda)),
      slot_lambda_component_(call_.slot(arg::lambda_component)),
      template_(beta),
      size_(size),
      component_flag_(component_flag),
      namespace_mode_(namespace_mode),
      impact_(size.cells()) {
    // A state argument given as an expression to evaluate in the namespace
    // stays the caller's.
    if (evaluate_in_namespace && slot_state_ != R_NilValue &&
        TYPEOF(CAR(slot_state_)) == LANGSXP)
        component_flag_ = false;
}

PassEnd ImpactCallback::evaluate(int j, const double* S, SEXP lambda,
                                 SEXP lambda_component) {
    const int cells = size_.cells();
    // R counts rows from 1, so row j = 0 is passed as 1.
    NamedCall::set(slot_n_, Rf_ScalarInteger(j + 1));
    // The state is passed only when the flag is on and the call has a state argument.
    const bool fill_state = component_flag_ && slot_state_ != R_NilValue;
    if (fill_state) {
        NamedCall::set(slot_state_, filled_copy(template_, S));
    }
    if (!namespace_mode_) {
        NamedCall::set(slot_lambda_, lambda);
        NamedCall::set(slot_lambda_component_, lambda_component);
    }

    Rcpp::RObject value = call_.eval(namespace_mode_ ? package_namespace() : R_GlobalEnv);

    // Between rows the call refers to none of the engine's matrices.
    NamedCall::set(slot_n_, R_NilValue);
    if (fill_state) NamedCall::set(slot_state_, R_NilValue);
    if (!namespace_mode_) {
        NamedCall::set(slot_lambda_, R_NilValue);
        NamedCall::set(slot_lambda_component_, R_NilValue);
    }

    // On either failure impact_ is left unchanged, so impact() still returns the last accepted
    // matrix.
    if (!is_plain_numeric_matrix(value)) return PassEnd::unsupported_impact;
    Rcpp::NumericMatrix matrix(value);
    if (matrix.nrow() != size_.K || matrix.ncol() != size_.C) return PassEnd::unsupported_impact;
    const double* values = matrix.begin();
    // Every cell is checked before the copy, so a single NaN or infinity rejects the whole matrix.
    for (int k = 0; k < cells; ++k)
        if (!std::isfinite(values[k])) return PassEnd::nonfinite_impact;
    std::copy(values, values + cells, impact_.begin());
    return PassEnd::complete;
}

Rcpp::List unsupported_impact_result() {
    // clang-format off
    return Rcpp::List::create(Rcpp::Named("unsupported") =
        "impact must return a plain numeric matrix matching the kernel dimensions.");
    // clang-format on
}

Rcpp::List nonfinite_impact_result() {
    // The log-likelihood is reported as -Inf, with a flag that tells this case apart from an
    // ordinary -Inf value.
    return Rcpp::List::create(Rcpp::Named("loglikelihood") = R_NegInf,
                              Rcpp::Named("nonfinite_impact") = true);
}

}  // namespace vortelle
