// Baseline path: evaluates a user's baseline function at every observation
// index and assembles the K x m matrix that the likelihood accepts as its
// observed baseline.  Plain double code; no accumulation takes place.
#include "loglik_paths.h"

#include "shared_model.h"
#include "shared_named_call.h"

namespace vortelle {
namespace {

const char* const kUnsupportedBaseline =
    "Observed mu must return a plain numeric dimensions-by-one matrix.";

// Largest observation count: the loop evaluates index n + 1, which must fit
// a 32-bit int.
constexpr int kMaxObservations = 2147483646;

Rcpp::List unsupported_result() {
    return Rcpp::List::create(Rcpp::Named("unsupported") = kUnsupportedBaseline);
}

Rcpp::List invalid_result() {
    return Rcpp::List::create(Rcpp::Named("invalid") = true);
}

}  // namespace

Rcpp::List evaluate_baseline_path(const Rcpp::Function& fn, const Rcpp::List& args,
                                  int components, int observations,
                                  const Rcpp::Nullable<Rcpp::NumericMatrix>& initial_baseline,
                                  bool infer, bool integer_index) {
    const int K = components;
    const int n = observations;
    if (K < 1 || n < 1 || n > kMaxObservations)
        Rcpp::stop("Invalid native baseline path dimensions.");

    // Path columns m, and the last index L at which fn is evaluated: n + 1
    // whenever there is more than one observation, with or without infer.
    const int m = (infer && n >= 2) ? n + 1 : n;
    const int last = n >= 2 ? n + 1 : 1;
    Rcpp::NumericMatrix path = new_zero_matrix<REALSXP>(K, m);

    const bool has_initial = initial_baseline.isNotNull();
    if (has_initial) {
        Rcpp::NumericMatrix initial(coerce_unwinding(initial_baseline.get(), REALSXP));
        if (initial.nrow() != K || initial.ncol() != 1)
            Rcpp::stop("Invalid native initial baseline dimensions.");
        std::copy(initial.begin(), initial.end(), path.begin());
    }

    // clang-format off
    const NamedCall call(fn, args, {"Baseline arguments must be named.",
                                    "Invalid baseline argument names.",
                                    "Invalid baseline argument name."});
    // clang-format on
    const SEXP index_slot = call.slot(arg::observation);
    const Rcpp::Environment env(package_namespace());

    if (has_initial && n == 1) return Rcpp::List::create(Rcpp::Named("path") = path);
    const int start = has_initial ? 2 : 1;

    double* out = path.begin();
    for (int t = start; t <= last; ++t) {
        poll_interrupt(t, kRowPollPeriod);
        if (index_slot != R_NilValue)
            NamedCall::set(index_slot, integer_index ? Rf_ScalarInteger(t)
                                                     : Rf_ScalarReal(static_cast<double>(t)));
        Rcpp::RObject value(call.eval(env));
        if (t > m) continue;  // the terminal value is not kept without infer

        if (!is_plain_numeric_matrix(value)) return unsupported_result();
        Rcpp::NumericMatrix column(value);
        if (column.nrow() != K || column.ncol() != 1) return unsupported_result();
        double* dest = out + static_cast<R_xlen_t>(t - 1) * K;
        for (int j = 0; j < K; ++j) {
            const double v = column[j];
            if (!R_finite(v) || v < 0) return invalid_result();
            dest[j] = v;
        }
    }
    return Rcpp::List::create(Rcpp::Named("path") = path);
}

}  // namespace vortelle
