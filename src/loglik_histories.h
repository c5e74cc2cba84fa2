// Intensity and state histories of one likelihood evaluation and the
// per-component residuals.  The matrices are the R objects that the result
// returns; the pass writes their rows in place.
#ifndef VORTELLE_LOGLIK_HISTORIES_H
#define VORTELLE_LOGLIK_HISTORIES_H

#include <Rcpp.h>
#include <vector>
#include "shared_model.h"
#include "loglik_inputs.h"

namespace vortelle {

class LoglikHistories {
public:
    // Allocates the histories that the modes need, zero-filled, with row 0
    // written, and column names on those the impact function receives.
    template <typename T>
    static LoglikHistories create(const LoglikInputs& in);

    // Each history is held by exactly one handle, so R's reference count
    // tells whether the impact function kept a reference to it.  A shared
    // history is replaced by a copy before row j is written.
    void unshare(const LoglikInputs& in) {
        if (in.keep_lambda) unshare(lambda, lambda_rows);
        if (in.keep_lambda_component) unshare(lambda_component, lambda_component_rows);
    }

    // Rows of the histories (column-major, n rows); null when not kept.
    double* lambda_rows = nullptr;
    double* lambda_component_rows = nullptr;
    double* rambda_rows = nullptr;
    double* rambda_component_rows = nullptr;

    Rcpp::RObject lambda;
    Rcpp::RObject lambda_component;
    Rcpp::RObject rambda;
    Rcpp::RObject rambda_component;

private:
    static void unshare(Rcpp::RObject& history, double*& rows) {
        if (MAYBE_SHARED(history)) {
            history = Rf_duplicate(history);
            rows = REAL(history);
        }
    }
};

template <typename T>
LoglikHistories LoglikHistories::create(const LoglikInputs& in) {
    const ModelSize& m = in.size;
    const bool with_lambda = in.infer || in.keep_lambda;
    const bool with_component = in.infer || in.keep_lambda_component;
    LoglikHistories out;
    auto allocate = [&](Rcpp::RObject& history, double*& rows, int cols) {
        Rcpp::NumericMatrix matrix = new_zero_matrix<REALSXP>(m.n, cols);
        history = matrix;
        rows = matrix.begin();
    };
    if (with_lambda) {
        allocate(out.lambda, out.lambda_rows, m.K);
        write_history_intensity<T>(out.lambda_rows, m.n, 0, in.mu, in.initial, m);
    }
    if (with_component) {
        allocate(out.lambda_component, out.lambda_component_rows, m.cells());
        write_history_state(out.lambda_component_rows, m.n, 0, in.initial, m);
    }
    if (in.infer) {
        allocate(out.rambda, out.rambda_rows, m.K);
        write_history_intensity<T>(out.rambda_rows, m.n, 0, in.mu, in.initial, m);
        allocate(out.rambda_component, out.rambda_component_rows, m.cells());
        write_history_state(out.rambda_component_rows, m.n, 0, in.initial, m);
    }
    if (in.keep_lambda)
        Rf_setAttrib(out.lambda, R_DimNamesSymbol,
                     Rcpp::List::create(R_NilValue, intensity_column_names(m)));
    if (in.keep_lambda_component)
        Rf_setAttrib(out.lambda_component, R_DimNamesSymbol,
                     Rcpp::List::create(R_NilValue, component_column_names(m)));
    return out;
}

}  // namespace vortelle

#endif
