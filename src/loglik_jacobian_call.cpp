/*
 * JacobianCall provides a rows x cols Jacobian in one of two ways. A value that is not a function
 * is a fixed Jacobian, validated once in the constructor. A function is wrapped as a NamedCall and
 * evaluated per observation in the package namespace, with the observation number and, optionally,
 * the state filled in. validate checks type, shape and finiteness, and builds column_map from each
 * parameter to its Jacobian column, matched by name when match_names is set. The argument slots
 * hold R NULL between evaluations.
 */
#include "loglik_sensitivity.h"
#include <cstring>
#include "shared_model.h"

namespace vortelle {

JacobianCall::JacobianCall(SEXP fn, const Rcpp::List& args, int rows, int cols,
                           const Rcpp::CharacterVector& parameter_names, bool match_names,
                           bool pass_components, const std::string& label)
    : jacobian(0, 0),
      parameter_names(parameter_names),
      rows(rows),
      cols(cols),
      is_function(Rf_isFunction(fn)),
      match_names(match_names),
      pass_components(pass_components),
      label(label) {
    if (!is_function) {
        validate(fn);  // a fixed Jacobian, the same for every observation
        return;
    }
    // clang-format off
    call.reset(new NamedCall(fn, args, {"Jacobian arguments must be named.",
                                        "Invalid Jacobian argument names.",
                                        "Invalid Jacobian argument name."}));
    // clang-format on
    observation_slot = call->slot(arg::observation);
    component_slot = call->slot(arg::state);
    environment_ = package_namespace();
}

void JacobianCall::evaluate(int observation, const Rcpp::NumericMatrix& component_template,
                            const double* component_values) {
    // A fixed Jacobian keeps the values that the constructor validated.
    if (!is_function) return;
    // The observation is passed exactly as given; the only caller shown passes j + 1.
    NamedCall::set(observation_slot, Rf_ScalarInteger(observation));
    const bool fill_components = pass_components && component_slot != R_NilValue;
    if (fill_components) {
        NamedCall::set(component_slot, filled_copy(component_template, component_values));
    }
    Rcpp::RObject value(call->eval(environment_));
    // The slots hold R NULL between evaluations, so the user's function
    // cannot keep the engine's values alive through them.
    NamedCall::set(observation_slot, R_NilValue);
    if (fill_components) NamedCall::set(component_slot, R_NilValue);
    // Validation runs after the slots are cleared, so a failing check stops with no engine values
    // left in the call.
    validate(value);
}

// The label prefixes every message, for example "jacobian$mu has incorrect dimensions."
void JacobianCall::fail(const char* what) const { Rcpp::stop(label + what); }

void JacobianCall::validate(SEXP value) {
    if (!is_plain_numeric_matrix(value))
        fail(" must return a finite plain numeric matrix.");
    jacobian = Rcpp::NumericMatrix(value);
    values_ = jacobian.begin();
    if (jacobian.nrow() != rows || jacobian.ncol() != cols) fail(" has incorrect dimensions.");
    if (!all_finite(values_, jacobian.size())) fail(" must contain finite values.");
    // By default parameter j reads column j.
    column_map.resize(cols);
    for (int j = 0; j < cols; ++j) column_map[j] = j;
    if (match_names && cols > 0) match_columns();
}

// Maps every fitted parameter to the one column named after it.
void JacobianCall::match_columns() {
    const char* unmatched = " column names must match all fitted parameters.";
    SEXP dimnames = Rf_getAttrib(jacobian, R_DimNamesSymbol);
    // A matrix with no dimnames, or with no column names, fails as unmatched.
    if (Rf_isNull(dimnames) || Rf_isNull(VECTOR_ELT(dimnames, 1))) fail(unmatched);
    SEXP names = VECTOR_ELT(dimnames, 1);
    if (Rf_xlength(names) != cols) fail(" has invalid column names.");
    std::vector<bool> claimed(cols, false);
    // Each parameter scans every column and skips NA names. For example, parameters (a, b) with
    // columns (b, a) give column_map {1, 0}.
    for (int j = 0; j < cols; ++j) {
        const char* wanted = CHAR(STRING_ELT(parameter_names, j));
        int found = -1;
        for (int k = 0; k < cols; ++k) {
            SEXP name = STRING_ELT(names, k);
            if (name == NA_STRING || std::strcmp(CHAR(name), wanted) != 0) continue;
            // A second column with the wanted name fails even when a later column would have
            // matched something else.
            if (found >= 0) fail(" has duplicate column names.");
            found = k;
        }
        // This also fails if two parameters share a name and would claim the same column.
        if (found < 0 || claimed[found]) fail(unmatched);
        claimed[found] = true;
        column_map[j] = found;
    }
}

}  // namespace vortelle
