// Sensitivities of the log-likelihood with respect to a user's fitted
// parameters: the wrapper of a user's Jacobian source (JacobianCall) and the
// forward propagation of state sensitivities into a gradient
// (StateSensitivity).
#ifndef VORTELLE_SENSITIVITY_H
#define VORTELLE_SENSITIVITY_H

#include <Rcpp.h>
#include <memory>
#include <string>
#include <vector>
#include "named_call.h"

namespace vortelle {

// One source of a Jacobian matrix with `rows` rows (entries of a model
// quantity) and `cols` columns (variables): an R function called once per
// observation, or a fixed matrix validated once.  Every message starts with
// `label`, the R-level path of the user's source.
//
// The value for row r and variable j is jacobian(r, column_map[j]): with
// name matching, the columns of the user's matrix may come in any order but
// must be named exactly by the fitted parameters.
class JacobianCall {
public:
    JacobianCall(SEXP fn, const Rcpp::List& args, int rows, int cols,
                 const Rcpp::CharacterVector& parameter_names, bool match_names,
                 bool pass_components, const std::string& label);
    JacobianCall(const JacobianCall&) = delete;
    JacobianCall& operator=(const JacobianCall&) = delete;

    // Calls a function source for the 1-based `observation`; "lambda_component_n"
    // receives a copy of `component_template` holding `component_values`
    // (as many values as the template has) when components are passed.
    // A fixed matrix is left as it is.
    void evaluate(int observation, const Rcpp::NumericMatrix& component_template,
                  const double* component_values);

    // Checks a candidate Jacobian and makes it the current one.
    void validate(SEXP value);

    // Entry for row r and variable j of the current Jacobian.
    double at(int r, int j) const {
        return values_[r + static_cast<R_xlen_t>(rows) * column_map[j]];
    }

    std::unique_ptr<NamedCall> call;  // null for a fixed matrix
    Rcpp::NumericMatrix jacobian;
    Rcpp::CharacterVector parameter_names;
    std::vector<int> column_map;
    SEXP observation_slot = R_NilValue;  // argument cells of `call`, kept
    SEXP component_slot = R_NilValue;    // alive by it
    int rows;
    int cols;
    bool is_function;
    bool match_names;
    bool pass_components;
    std::string label;

private:
    [[noreturn]] void fail(const char* what) const;
    void match_columns();

    const double* values_ = nullptr;  // data of `jacobian`
    SEXP environment_ = R_NilValue;   // package namespace, bound for R's lifetime
};

}  // namespace vortelle

#endif
