/*
 * Propagates the state sensitivities S = dx/dtheta through the engine's decay, event and jump
 * steps and accumulates the log-likelihood gradient in long double. The constructor checks every
 * Jacobian in the spec and fixes the baseline form: per-component mu, a matrix path, or a
 * projected mantissa/exponent path. decay updates S and subtracts each cell's compensator share;
 * event adds the log-intensity term and subtracts the baseline compensator; jump adds the jump
 * derivatives to the mapped cells. All three read and write the shared `sensitivity` and
 * `accumulated_gradient` buffers, so the calls must follow the engine's own order of steps.
 */
#include "loglik_sensitivity.h"
#include <climits>
#include <cmath>
#include "loglik_exp_kernel.h"
#include "shared_model.h"

namespace vortelle {

StateSensitivity::StateSensitivity(const Rcpp::List& spec, int components, int kernel_columns,
                                   int observations, bool has_baseline_path, bool impacts)
    : components(components),
      state_size(components * kernel_columns),
      parameter_names(static_cast<SEXP>(spec["names"])),
      has_baseline_path(has_baseline_path) {
    const int K = components;
    const int KC = state_size;
    const int n = observations;
    const int P = parameter_count = static_cast<int>(parameter_names.size());
    // KC * P must fit in an int, since S and every KC x P Jacobian are indexed by it; P == 0 skips
    // the test and its division by zero.
    if (P != 0 && INT_MAX / P < KC) Rcpp::stop("Native sensitivity dimensions are too large.");

    mu_jacobian = matrix(spec, "mu", K, -1);
    alpha_jacobian = matrix(spec, "alpha", KC, -1);
    beta_jacobian = matrix(spec, "beta", KC, -1);
    eta_jacobian = matrix(spec, "eta", KC, -1);
    const Rcpp::NumericMatrix initial = matrix(spec, "initial", KC, -1);
    // S starts as the user's initial matrix, copied column-major, so S[k + KC*i] = dx_k/dtheta_i.
    sensitivity.assign(initial.begin(), initial.end());
    jump_scratch.assign(sensitivity.size(), 0.0L);
    accumulated_gradient.assign(P, 0.0L);

    stateful = Rcpp::as<bool>(spec["stateful"]);

    if (has_baseline_path) {
        const SEXP baseline = spec["baseline"];
        // A list means the projected form; anything else must be a plain matrix path.
        projected_baseline = TYPEOF(baseline) == VECSXP;
        if (projected_baseline) {
            const Rcpp::List projection(baseline);
            // Projected form: one value per parameter and observation, index i + P*j.
            baseline_path = matrix(projection, "event", P, n);
            baseline_sum = matrix(projection, "sum", P, n);
            const SEXP exponent = projection["exponent"];
            if (TYPEOF(exponent) != INTSXP || !Rf_isMatrix(exponent) || Rf_isObject(exponent))
                Rcpp::stop("Invalid native baseline projection exponents.");
            baseline_exponent = Rcpp::IntegerMatrix(exponent);
            if (baseline_exponent.nrow() != P || baseline_exponent.ncol() != n)
                Rcpp::stop("Invalid native baseline projection exponent dimensions.");
            // The limit of 1074 is checked here so the ldexp in event takes only exponents within
            // these bounds.
            for (const int e : baseline_exponent)
                if (e == NA_INTEGER || e > 1074 || e < -1074)
                    Rcpp::stop("Invalid native baseline projection exponent.");
        } else {
            if (!is_plain_numeric_matrix(baseline))
                Rcpp::stop("Invalid native baseline Jacobian path.");
            baseline_path = Rcpp::NumericMatrix(baseline);
            // Rows run component-within-parameter (r + K*i); a single column serves every
            // observation.
            if (baseline_path.nrow() != K * P ||
                (baseline_path.ncol() != 1 && baseline_path.ncol() != n))
                Rcpp::stop("Invalid native baseline Jacobian path dimensions.");
            if (!all_finite(baseline_path.begin(), baseline_path.size()))
                Rcpp::stop("Nonfinite native baseline Jacobian.");
        }
    }

    if (impacts) {
        const Rcpp::List arguments(static_cast<SEXP>(spec["impact_arguments"]));
        // The source is looked up before its arguments, so a missing source
        // is the one reported.
        const SEXP param_source = spec["impact_param"];
        // Parameter columns are matched by name, and state components are passed only with
        // feedback.
        impact_param.reset(new JacobianCall(
            param_source, Rcpp::List(static_cast<SEXP>(arguments["param"])), KC, P,
            parameter_names, true, stateful, "jacobian$impact$param"));
        if (stateful) {
            const SEXP state_source = spec["impact_state"];
            // The state Jacobian is KC x KC and positional, so it gets no names and always
            // receives the components.
            impact_state.reset(new JacobianCall(
                state_source, Rcpp::List(static_cast<SEXP>(arguments["state"])), KC, KC,
                Rcpp::CharacterVector(0), false, true, "jacobian$impact$state"));
        }
    } else if (stateful) {
        Rcpp::stop("State feedback requires an impact callback.");
    }
}

Rcpp::NumericMatrix StateSensitivity::matrix(const Rcpp::List& source, const std::string& name,
                                             int rows, int cols) const {
    // For example, matrix(spec, "mu", K, -1) asks for K x P.
    if (cols < 0) cols = parameter_count;
    const SEXP value = source[name];
    if (!is_plain_numeric_matrix(value)) Rcpp::stop("Invalid native sensitivity matrix: " + name);
    Rcpp::NumericMatrix out(value);
    if (out.nrow() != rows || out.ncol() != cols)
        Rcpp::stop("Invalid native sensitivity dimensions: " + name);
    if (!all_finite(out.begin(), out.size())) Rcpp::stop("Nonfinite native sensitivity: " + name);
    return out;
}

// Differentiates x*f: the new S is S*f - x*f*dt*b, taking df/dbeta = -dt*f. The compensator x*w
// loses w*S + q*b per parameter, where b = dbeta/dtheta_i.
void StateSensitivity::decay(int k, const DecayStep& step) {
    const double x = step.s;
    const double beta = step.beta;
    const double dt = step.dt;
    const double f = step.d;
    const double I = step.u;
    // w = dI/dx and q = dI/dbeta for the integral I = x * w of this cell.
    // w is formed here with the scalar expm1, not taken from the step: the
    // step's w may come from the vector routines, a few ulp away, and the
    // gradient has always used this one.
    const double E = beta * dt;
    const double w = integrated_decay(beta, dt, E, std::expm1(-E));
    const long double q = integral_beta_derivative(x, beta, dt, f, I);
    // x * f rounded to double, as the engine's state; the rest in long double.
    const long double decayed = static_cast<double>(x * f);
    const int KC = state_size;
    const double* dbeta = beta_jacobian.begin() + k;
    long double* S = sensitivity.data() + k;
    for (int i = 0; i < parameter_count; ++i) {
        const R_xlen_t at = static_cast<R_xlen_t>(KC) * i;
        long double s = S[at];
        const double b = dbeta[at];
        // A zero entry contributes nothing and is skipped.
        if (s != 0) accumulated_gradient[i] -= w * s;
        s *= f;
        if (b != 0) {
            accumulated_gradient[i] -= q * b;
            s -= decayed * dt * b;
        }
        S[at] = s;
    }
}

void StateSensitivity::event(int j, int h, double lambda, double dt) {
    // A NaN intensity carries NaN into every gradient entry through e / lambda.
    if (!(lambda > 0)) lambda = R_NaN;  // a non-positive intensity has no gradient
    const int K = components;
    const int KC = state_size;
    const int C = KC / K;
    const int P = parameter_count;
    int dt_exponent = 0;
    // Only the projected form needs dt split: dt = 6 gives mantissa 0.75 and exponent 3.
    const double dt_mantissa = projected_baseline ? std::frexp(dt, &dt_exponent) : 0.0;
    // Column of the matrix-form path: one column serves every observation.
    const R_xlen_t column = (has_baseline_path && baseline_path.ncol() == 1) ? 0 : j;
    const double* path = has_baseline_path ? baseline_path.begin() : nullptr;
    const long double* S = sensitivity.data();

    for (int i = 0; i < P; ++i) {
        // Baseline derivatives of every component over the interval ending here.
        const double* g = !has_baseline_path ? mu_jacobian.begin() + static_cast<R_xlen_t>(K) * i
                          : projected_baseline
                              ? nullptr
                              : path + static_cast<R_xlen_t>(K) * i +
                                    static_cast<R_xlen_t>(K) * P * column;
        long double e = projected_baseline ? path[i + static_cast<R_xlen_t>(P) * j] : g[h];
        const long double* Si = S + static_cast<R_xlen_t>(KC) * i;
        // dlambda_h/dtheta_i adds the sensitivity of cell h in each kernel column c (cell index h
        // + K*c) to the baseline term.
        for (int c = 0; c < C; ++c) e += Si[h + K * c];
        // d log(lambda)/dtheta_i = e / lambda.
        accumulated_gradient[i] += e / lambda;

        if (projected_baseline) {
            // The column sum kept as mantissa and exponent may lie beyond the
            // double range; only the scaled product has to be representable.
            const R_xlen_t at = i + static_cast<R_xlen_t>(P) * j;
            // mantissa * sum * 2^(dt_exponent + exponent): with dt = 6 and exponent 2 the scale is
            // 2^5 times 0.75 * sum.
            accumulated_gradient[i] -=
                std::ldexp(static_cast<long double>(dt_mantissa) * baseline_sum[at],
                           dt_exponent + baseline_exponent[at]);
        } else {
            // The matrix form subtracts dt * dmu_r/dtheta_i for every component r, not only h.
            for (int r = 0; r < K; ++r)
                if (g[r] != 0) accumulated_gradient[i] -= dt * g[r];
        }
    }
}

void StateSensitivity::jump(int j, double mark, const std::vector<int>& columns,
                            const Rcpp::NumericMatrix& component_template,
                            const std::vector<double>& state_values) {
    // The callbacks see the 1-based observation and the engine's pre-jump state.
    if (impact_param) impact_param->evaluate(j + 1, component_template, state_values.data());
    if (impact_state) impact_state->evaluate(j + 1, component_template, state_values.data());

    const int K = components;
    const R_xlen_t KC = state_size;
    const int P = parameter_count;
    const double shift = mark - 1;
    const double* dalpha = alpha_jacobian.begin();
    const double* deta = eta_jacobian.begin();
    long double* S = sensitivity.data();
    long double* D = jump_scratch.data();

    // Derivative of the jump alpha_k + (mark - 1) eta_k + impact_k(theta, x)
    // of every mapped cell k (only mapped cells jump).  With a state-dependent
    // impact the increment also depends on S as it stood before this jump, so
    // it is built in the scratch first and added afterwards.
    const bool feedback = impact_state != nullptr;
    // Only cells in the mapped columns get increments; other cells of S keep their values.
    for (const int c : columns) {
        for (int r = 0; r < K; ++r) {
            const int k = r + K * c;
            for (int i = 0; i < P; ++i) {
                const R_xlen_t at = k + KC * i;
                // v = dalpha + (mark - 1) * deta + dimpact/dtheta. For mark = 1 the eta term is
                // skipped.
                long double v = dalpha[at];
                if (deta[at] != 0) v += shift * deta[at];
                if (impact_param) v += impact_param->at(k, i);
                if (feedback) D[at] = v;
                else S[at] += v;
            }
            if (!feedback) continue;
            // Chain rule through the state: sum over q of dimpact_k/dx_q * S[q]. Each read is from
            // S before this jump, because writes go to D.
            for (int q = 0; q < KC; ++q) {
                const double a = impact_state->at(k, q);
                if (a == 0) continue;
                for (int i = 0; i < P; ++i) D[k + KC * i] += S[q + KC * i] * a;
            }
        }
    }
    if (!feedback) return;
    // Adds the scratch only after every increment is built, so cells updated in this jump do not
    // feed the others.
    for (const int c : columns)
        for (int r = 0; r < K; ++r)
            for (int i = 0; i < P; ++i) {
                const R_xlen_t at = r + K * c + KC * i;
                S[at] += D[at];
            }
}

// Rounds each entry to double and names the vector by the parameter names. An invalid evaluation
// gives all NaN but keeps the names.
Rcpp::NumericVector StateSensitivity::gradient(bool valid) const {
    Rcpp::NumericVector out(parameter_count);
    for (int i = 0; i < parameter_count; ++i)
        out[i] = valid ? static_cast<double>(accumulated_gradient[i]) : R_NaN;
    out.attr("names") = parameter_names;
    return out;
}

}  // namespace vortelle
