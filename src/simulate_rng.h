// R's random-number state around a simulation's event loop, and R code
// evaluated from inside the loop between two draws.
#ifndef VORTELLE_SIMULATE_RNG_H
#define VORTELLE_SIMULATE_RNG_H

#include <Rcpp.h>
#include <R_ext/Random.h>
#include <cfloat>
#include <string>

namespace vortelle {

namespace detail {
inline SEXP load_rng_state_unprotected(void*) {
    GetRNGstate();
    return R_NilValue;
}
inline SEXP save_rng_state_unprotected(void*) {
    PutRNGstate();
    return R_NilValue;
}
}  // namespace detail

// GetRNGstate / PutRNGstate can raise R errors (a corrupt .Random.seed), so
// outside destructors they run under R's unwind protection.
inline void load_rng_state() {
    Rcpp::unwindProtect(&detail::load_rng_state_unprotected, nullptr);
}
inline void save_rng_state() {
    Rcpp::unwindProtect(&detail::save_rng_state_unprotected, nullptr);
}

// Rf_rexp(scale) and Rf_runif(0, b), taking the same numbers from R's
// generator: for a positive finite parameter the samplers return
// scale * exp_rand() and b * u, u the first uniform strictly inside (0, 1);
// any other parameter is left to the samplers themselves.  Calling the
// generator directly saves a call and the argument checks per draw.
inline double exponential_draw(double scale) {
    if (scale > 0 && scale <= DBL_MAX) return scale * exp_rand();
    return Rf_rexp(scale);
}

inline double uniform_draw(double b) {
    if (!(b > 0 && b <= DBL_MAX)) return Rf_runif(0.0, b);
    double u;
    // clang-format off
    do u = unif_rand(); while (u <= 0 || u >= 1);
    // clang-format on
    return b * u;
}

// Holds R's random-number state for the event loop: loaded once on entry,
// saved on every exit (normal end, early stop, error, interrupt).
class RngSession {
public:
    RngSession() { load_rng_state(); }
    ~RngSession() { PutRNGstate(); }
    RngSession(const RngSession&) = delete;
    RngSession& operator=(const RngSession&) = delete;
};

// Evaluates `call` in the global environment with R's random-number state
// saved before and reloaded after, also when the evaluation fails, so that R
// code and the engine draw from one stream in order.
inline Rcpp::RObject eval_between_draws(SEXP call) {
    save_rng_state();
    Rcpp::RObject value;
    try {
        value = Rcpp::Rcpp_fast_eval(call, R_GlobalEnv);
    } catch (...) {
        load_rng_state();
        throw;
    }
    load_rng_state();
    return value;
}

// Issues warning(message, call. = FALSE) from inside the event loop, with the
// base environment's `warning`.
inline void warn_in_r(const std::string& message) {
    Rcpp::Function warning = Rcpp::Environment::base_env().get("warning");
    Rcpp::CharacterVector text = Rcpp::CharacterVector::create(message);
    Rcpp::Language call(warning, text, Rcpp::Named("call.") = false);
    eval_between_draws(call);
}

}  // namespace vortelle

#endif
