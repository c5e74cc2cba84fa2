// Model conventions shared by every engine: sizes, cell order, history
// layouts, interrupt polling and the small state helpers.
//
// A K x C object (parameters, state, impact rows) is stored column-major, so
// cell (i, c) sits at i + K * c.  The component histories (lambda_component,
// rambda_component) use the transposed order i * C + c so that the C cells of
// one component are adjacent in a history row.
#ifndef VORTELLE_SHARED_MODEL_H
#define VORTELLE_SHARED_MODEL_H

#include <Rcpp.h>
#include <algorithm>
#include <climits>
#include <string>

namespace vortelle {

// Interrupt poll periods: per-row loops and validation scans.
constexpr R_xlen_t kRowPollPeriod = 1024;
constexpr R_xlen_t kScanPollPeriod = 65536;

// Polls R for a pending user interrupt when `index` is a multiple of `period`.
// A pending interrupt unwinds the engine as Rcpp's interrupt exception, which
// the registered wrapper turns into an R interrupt.
inline void poll_interrupt(R_xlen_t index, R_xlen_t period) {
    if (index % period == 0) Rcpp::checkUserInterrupt();
}

// True when `accepted(v[e])` holds for every e < size, tested in storage
// order with an interrupt poll every kScanPollPeriod elements; the scan of
// every validation over a numeric array.
template <class Test>
inline bool all_accepted(const double* v, R_xlen_t size, Test accepted) {
    for (R_xlen_t e = 0; e < size; ++e) {
        poll_interrupt(e, kScanPollPeriod);
        if (!accepted(v[e])) return false;
    }
    return true;
}

inline bool all_finite(const double* v, R_xlen_t size) {
    return all_accepted(v, size, [](double x) { return R_finite(x) != 0; });
}

// Sizes of one model: K components, C kernel columns, n observation rows.
struct ModelSize {
    int K;
    int C;
    int n;

    // Number of cells K * C; callers check cells_fit_int32 first.
    int cells() const { return K * C; }
    // Cell index of component i, kernel column c.
    int cell(int i, int c) const { return i + K * c; }
    // Column of cell (i, c) in a component history.
    int history_column(int i, int c) const { return i * C + c; }
};

// True when K and C are positive and K * C fits a 32-bit signed integer.
inline bool cells_fit_int32(long long K, long long C) {
    return K >= 1 && C >= 1 && INT_MAX / K >= C;
}

// Linear index of (row, col) in a column-major matrix with `nrow` rows.
inline R_xlen_t matrix_index(R_xlen_t row, R_xlen_t col, R_xlen_t nrow) {
    return row + col * nrow;
}

// A double or integer matrix without a class attribute: the only kind of
// value that user functions may return as a matrix of numbers.
inline bool is_plain_numeric_matrix(SEXP x) {
    const int kind = TYPEOF(x);
    return (kind == REALSXP || kind == INTSXP) && Rf_isMatrix(x) && !Rf_isObject(x);
}

// Excitation of component i: the sum over its C cells in column order,
// accumulated in T and rounded to double.
template <typename T>
inline double component_excitation(const double* S, const ModelSize& m, int i) {
    T sum = 0;
    for (int c = 0; c < m.C; ++c) sum += S[m.cell(i, c)];
    return static_cast<double>(sum);
}

// Writes the state S (cell-index order) into row `row` of a component
// history with `nrow` rows (history layout).
inline void write_history_state(double* history, R_xlen_t nrow, R_xlen_t row,
                                const double* S, const ModelSize& m) {
    for (int i = 0; i < m.K; ++i)
        for (int c = 0; c < m.C; ++c)
            history[matrix_index(row, m.history_column(i, c), nrow)] = S[m.cell(i, c)];
}

// Writes intensities base[i] + excitation of S into row `row` of an
// intensity history (nrow x K), the excitation summed in T.
template <typename T>
inline void write_history_intensity(double* history, R_xlen_t nrow, R_xlen_t row,
                                    const double* base, const double* S,
                                    const ModelSize& m) {
    for (int i = 0; i < m.K; ++i)
        history[matrix_index(row, i, nrow)] = base[i] + component_excitation<T>(S, m, i);
}

// Column names of the histories: "lambda<i+1>" for intensities and
// "lambda<i+1><c+1>" (no separator) for component histories.
inline Rcpp::CharacterVector intensity_column_names(const ModelSize& m) {
    Rcpp::CharacterVector out(m.K);
    for (int i = 0; i < m.K; ++i) out[i] = "lambda" + std::to_string(i + 1);
    return out;
}

inline Rcpp::CharacterVector component_column_names(const ModelSize& m) {
    Rcpp::CharacterVector out(static_cast<R_xlen_t>(m.K) * m.C);
    for (int i = 0; i < m.K; ++i)
        for (int c = 0; c < m.C; ++c)
            out[m.history_column(i, c)] =
                "lambda" + std::to_string(i + 1) + std::to_string(c + 1);
    return out;
}

// A zero-filled nrow x ncol matrix of R type RTYPE, allocated under R's
// unwind protection: when R refuses the allocation (out of memory, too many
// elements) its error unwinds the caller's frames, releasing what they hold,
// instead of jumping over them.
template <int RTYPE>
inline Rcpp::Matrix<RTYPE> new_zero_matrix(int nrow, int ncol) {
    SEXP x = Rcpp::unwindProtect([&] {
        SEXP value = PROTECT(Rf_allocVector(RTYPE, static_cast<R_xlen_t>(nrow) * ncol));
        SEXP dim = PROTECT(Rf_allocVector(INTSXP, 2));
        // clang-format off
        INTEGER(dim)[0] = nrow;
        INTEGER(dim)[1] = ncol;
        // clang-format on
        Rf_setAttrib(value, R_DimSymbol, dim);
        UNPROTECT(2);
        return value;
    });
    Rcpp::Matrix<RTYPE> out(x);
    std::fill(out.begin(), out.end(), 0);
    return out;
}

// `x` coerced to R type `type` when it is a vector of a type that Rcpp's
// conversions coerce (logical, integer, double, complex, raw); any other
// object is returned as it is, for the conversion that follows to accept or
// reject with its own message.  R's coercion runs under unwind protection:
// its warnings (NAs introduced, imaginary parts discarded) may leave the call
// through a handler or as errors, and that jump must unwind the caller's
// frames instead of skipping them.
inline SEXP coerce_unwinding(SEXP x, SEXPTYPE type) {
    switch (TYPEOF(x)) {
        // clang-format off
        case LGLSXP: case INTSXP: case REALSXP: case CPLXSXP: case RAWSXP:
            // clang-format on
            if (TYPEOF(x) == static_cast<int>(type)) return x;
            return Rcpp::unwindProtect([&] { return Rf_coerceVector(x, type); });
        default:
            return x;
    }
}

// A full copy of `model_matrix` (values and every attribute, such as its
// dimension names) holding `values` instead: as many doubles as the matrix,
// in column-major order.  This is how a state reaches a user's callback.
inline Rcpp::NumericMatrix filled_copy(const Rcpp::NumericMatrix& model_matrix,
                                       const double* values) {
    Rcpp::NumericMatrix out = Rcpp::clone(model_matrix);
    std::copy(values, values + out.size(), out.begin());
    return out;
}

// Names of the arguments that user callbacks receive.
namespace arg {
constexpr const char* observation = "n";
constexpr const char* state = "lambda_component_n";
constexpr const char* lambda = "lambda";
constexpr const char* lambda_component = "lambda_component";
constexpr const char* event = "event";
}  // namespace arg

}  // namespace vortelle

#endif
