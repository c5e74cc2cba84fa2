#include <Rcpp.h>
#include <Rversion.h>
#include "shared_precision.h"

namespace vortelle {
namespace {

// Value bound to `name` in the frame of `env` itself (no enclosing frames),
// or R NULL when unbound.  R 4.5 has this as R_getVarEx; older R gets the
// same semantics from the frame lookup, forcing a lazily loaded binding.
SEXP frame_value(SEXP env, SEXP name) {
#if defined(R_VERSION) && R_VERSION >= R_Version(4, 5, 0)
    return R_getVarEx(name, env, FALSE, R_NilValue);
#else
    SEXP value = Rf_findVarInFrame3(env, name, TRUE);
    if (value == R_UnboundValue) return R_NilValue;
    if (TYPEOF(value) == PROMSXP) value = Rcpp::Rcpp_fast_eval(value, env);
    return value;
#endif
}

bool ask_r_for_long_double() {
    Rcpp::RObject capabilities = frame_value(R_BaseEnv, Rf_install("capabilities"));
    Rcpp::Function fn(capabilities);  // raises the conversion message for a non-function
    Rcpp::Language call(fn, Rcpp::CharacterVector::create("long.double"));
    Rcpp::RObject answer = Rcpp::Rcpp_fast_eval(call, R_GlobalEnv);
    return Rcpp::as<bool>(answer);
}

}  // namespace

bool use_r_long_double() {
    // A throwing initialiser leaves the static uninitialised, so the next
    // call asks R again.
    static const bool enabled = ask_r_for_long_double();
    return enabled;
}

}  // namespace vortelle
