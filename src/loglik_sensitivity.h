// Sensitivities of the log-likelihood with respect to a user's fitted
// parameters: the wrapper of a user's Jacobian source (JacobianCall) and the
// forward propagation of state sensitivities into a gradient
// (StateSensitivity).
#ifndef VORTELLE_LOGLIK_SENSITIVITY_H
#define VORTELLE_LOGLIK_SENSITIVITY_H

#include <Rcpp.h>
#include <memory>
#include <string>
#include <vector>
#include "loglik_exp_kernel.h"
#include "shared_named_call.h"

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

// Forward propagation of the state sensitivities S = dx/dtheta through the
// likelihood's recursion, accumulating the gradient of the log-likelihood
// with respect to P fitted parameters theta.  The likelihood engine builds
// one per evaluation from the user's sensitivity_spec list and calls
// decay (every cell), event and jump (every row), then gradient.
//
// S is K*C x P, column-major (S[k + K*C*i] = dx_k/dtheta_i), and kept in
// long double together with the gradient so that long recursions keep their
// accuracy whatever precision the engine runs in.
class StateSensitivity {
public:
    static constexpr bool active = true;

    StateSensitivity(const Rcpp::List& spec, int components, int kernel_columns,
                     int observations, bool has_baseline_path, bool impacts);
    StateSensitivity(const StateSensitivity&) = delete;
    StateSensitivity& operator=(const StateSensitivity&) = delete;

    // Element `name` of `source`, checked as a finite rows x cols numeric
    // matrix (cols < 0 stands for P).
    Rcpp::NumericMatrix matrix(const Rcpp::List& source, const std::string& name, int rows,
                               int cols) const;

    // Cell k over an interval, as the engine decayed it.
    void decay(int cell_index, const DecayStep& step);
    // The event of row j >= 1 in component h, at intensity lambda, closing an
    // interval of length dt: log-intensity term and baseline compensator.
    void event(int observation, int component, double intensity, double elapsed);
    // The jump of row j (mapped `columns`), before the engine applies it to
    // its state `state_values` (K*C values shaped like `component_template`).
    void jump(int observation, double mark, const std::vector<int>& columns,
              const Rcpp::NumericMatrix& component_template,
              const std::vector<double>& state_values);
    // The gradient, named by the parameters; NaN everywhere when not `valid`.
    Rcpp::NumericVector gradient(bool valid) const;

    bool is_stateful() const { return stateful; }

private:
    int components;
    int state_size;
    int parameter_count;
    Rcpp::CharacterVector parameter_names;
    Rcpp::NumericMatrix alpha_jacobian;
    Rcpp::NumericMatrix beta_jacobian;
    Rcpp::NumericMatrix eta_jacobian;
    Rcpp::NumericMatrix mu_jacobian;
    Rcpp::NumericMatrix baseline_path;
    Rcpp::NumericMatrix baseline_sum;
    Rcpp::IntegerMatrix baseline_exponent;
    bool has_baseline_path;
    bool projected_baseline = false;
    std::vector<long double> sensitivity;
    std::vector<long double> jump_scratch;
    std::vector<long double> accumulated_gradient;
    std::unique_ptr<JacobianCall> impact_param;
    std::unique_ptr<JacobianCall> impact_state;
    bool stateful;
};

}  // namespace vortelle

#endif
