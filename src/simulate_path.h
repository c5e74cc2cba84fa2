// The path table that every simulator returns: the caller's objects written
// in place, a copy of `type`, and the four histories, staged a block of rows
// at a time.
#ifndef VORTELLE_SIMULATE_PATH_H
#define VORTELLE_SIMULATE_PATH_H

#include <Rcpp.h>
#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <initializer_list>
#include <vector>
#include "shared_model.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vortelle {

// Asks the kernel to back the whole 2 MB pages inside [begin, end) with huge
// pages.  The histories of a long run are hundreds of megabytes written once;
// with 4 KB pages the page faults of that first write cost more than the
// simulation itself.  Only a hint: without it (or off Linux) nothing changes.
inline void advise_huge_pages(double* begin, double* end) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const std::uintptr_t huge = std::uintptr_t(1) << 21;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(huge - 1);
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)begin;
    (void)end;
#endif
}

// A numeric matrix with only a dim attribute and unset values, allocated
// under unwind protection.  The path table writes every row it returns.
inline Rcpp::NumericMatrix unset_matrix(int nrow, int ncol) {
    Rcpp::NumericMatrix out(
        Rcpp::unwindProtect([&] { return Rf_allocMatrix(REALSXP, nrow, ncol); }));
    advise_huge_pages(out.begin(), out.end());
    return out;
}

// A copy of `x`, values and attributes, whose pages may be huge like the
// histories' (a plain duplicate of a long vector costs a page fault per 4 KB).
inline Rcpp::NumericVector copy_vector(const Rcpp::NumericVector& x) {
    Rcpp::NumericVector out(
        Rcpp::unwindProtect([&] { return Rf_allocVector(REALSXP, x.size()); }));
    advise_huge_pages(out.begin(), out.end());
    std::copy(x.begin(), x.end(), out.begin());
    SEXP to = out;
    SEXP from = x;
    Rcpp::unwindProtect([&] {
        DUPLICATE_ATTRIB(to, from);
        return R_NilValue;
    });
    return out;
}

// Sets rows first .. nrow - 1 of a column-major matrix to zero.
inline void zero_rows_from(Rcpp::NumericMatrix& matrix, int first) {
    const R_xlen_t nrow = matrix.nrow();
    for (int col = 0; col < matrix.ncol(); ++col) {
        double* column = matrix.begin() + matrix_index(0, col, nrow);
        std::fill(column + first, column + nrow, 0.0);
    }
}

// The ten-element result of every simulator.  `inter_arrival`, `N`, `Nc`
// (and `mark` when the run writes marks) are the caller's objects, written in
// place row by row; `type` is a copy; the four histories are new.
//
// History rows are staged row-major in a small block and copied into the
// column-major matrices a block at a time: writing one row straight into
// 2K + 2KC columns touches as many distant cache lines per event, which costs
// more than the rest of the event.  Rows past the last event are set to zero
// when the table is handed back.  After an error no table is returned, so a
// staged block is simply dropped; the in-place objects are written directly.
class SimulationPath {
public:
    SimulationPath(const ModelSize& m, Rcpp::NumericVector inter_arrival,
                   const Rcpp::NumericVector& type, Rcpp::NumericVector mark,
                   Rcpp::NumericMatrix N, Rcpp::NumericMatrix Nc)
        : m_(m),
          inter_arrival_(inter_arrival),
          type_(copy_vector(type)),
          mark_(mark),
          N_(N),
          Nc_(Nc),
          lambda_(unset_matrix(m.n, m.K)),
          lambda_component_(unset_matrix(m.n, m.cells())),
          rambda_(unset_matrix(m.n, m.K)),
          rambda_component_(unset_matrix(m.n, m.cells())),
          inter_arrival_p_(inter_arrival_.begin()),
          type_p_(type_.begin()),
          mark_p_(mark_.begin()),
          N_p_(N_.begin()),
          Nc_p_(Nc_.begin()),
          width_(2 * static_cast<R_xlen_t>(m.K) + 2 * static_cast<R_xlen_t>(m.cells())),
          block_rows_(static_cast<int>(std::max<R_xlen_t>(16, kStagedDoubles / width_))),
          staged_(static_cast<std::size_t>(width_) * block_rows_) {}

    int generated() const { return generated_; }

    // Row 0: the intensities and components of the initial state S, with its
    // excitation totals and whether all its cells are nonnegative, as in
    // record_post_jump.
    template <typename T>
    bool fill_initial_row(const double* mu, const double* S, double* excitation) {
        record_pre_jump<T>(0, mu, S);
        return record_post_jump<T>(0, mu, S, excitation);
    }

    // Waiting time and type of row l; counts and cumulative marks carried
    // forward from row l - 1 and the count of `component` increased.
    void record_arrival(int l, double wait, int component) {
        inter_arrival_p_[l] = wait;
        type_p_[l] = component + 1;
        for (int j = 0; j < m_.K; ++j) {
            N_p_[matrix_index(l, j, m_.n)] = N_p_[matrix_index(l - 1, j, m_.n)];
            Nc_p_[matrix_index(l, j, m_.n)] = Nc_p_[matrix_index(l - 1, j, m_.n)];
        }
        N_p_[matrix_index(l, component, m_.n)] += 1;
    }

    double mark(int l) const { return mark_p_[l]; }
    void set_mark(int l, double value) { mark_p_[l] = value; }

    // Adds the mark of row l to the cumulative marks of `component`.
    void add_mark(int l, int component) {
        Nc_p_[matrix_index(l, component, m_.n)] += mark_p_[l];
    }

    // Row l of `lambda` and `lambda_component` from the decayed state D.
    template <typename T>
    void record_pre_jump(int l, const double* mu, const double* D) {
        if (l - block_first_ == block_rows_) flush(l);
        stage<T>(staged_row(l), mu, D, nullptr);
    }

    // Row l of `rambda` and `rambda_component` from the state S after the
    // jump; row l is complete.  The excitation total of each component goes
    // to `excitation` too, since the next draw starts from this same state,
    // and the result tells whether every cell of S is finite and
    // nonnegative, which makes S admissible without further test.
    template <typename T>
    bool record_post_jump(int l, const double* mu, const double* S, double* excitation) {
        const bool nonnegative = stage<T>(staged_row(l) + m_.K + m_.cells(), mu, S, excitation);
        generated_ = l + 1;
        return nonnegative;
    }

    // The path table; rows at and after `generated` of the histories are zero.
    Rcpp::List result() {
        flush(generated_);
        zero_rows_from(lambda_, generated_);
        zero_rows_from(lambda_component_, generated_);
        zero_rows_from(rambda_, generated_);
        zero_rows_from(rambda_component_, generated_);
        return Rcpp::List::create(
            Rcpp::Named("inter_arrival") = inter_arrival_, Rcpp::Named("type") = type_,
            Rcpp::Named("mark") = mark_, Rcpp::Named("N") = N_, Rcpp::Named("Nc") = Nc_,
            Rcpp::Named("lambda") = lambda_, Rcpp::Named("lambda_component") = lambda_component_,
            Rcpp::Named("rambda") = rambda_, Rcpp::Named("rambda_component") = rambda_component_,
            Rcpp::Named("generated") = Rcpp::IntegerVector::create(generated_));
    }

private:
    // About 64 KB of staged rows.
    static constexpr R_xlen_t kStagedDoubles = 8192;

    double* staged_row(int l) {
        return staged_.data() + static_cast<R_xlen_t>(l - block_first_) * width_;
    }

    // One pass over the state X: the intensities base[i] + excitation of X
    // (summed in T; with one column the sum is the cell itself, 0 + x, which
    // needs no wider type), X itself in history layout, and the totals when
    // asked for.  Returns whether every cell is finite and nonnegative.
    template <typename T>
    bool stage(double* out, const double* base, const double* X, double* totals) const {
        const int K = m_.K;
        const int C = m_.C;
        double* cells = out + K;
        bool nonnegative = true;
        for (int i = 0; i < K; ++i) {
            double total;
            if (C == 1) {
                const double x = X[i];
                cells[i] = x;
                nonnegative &= (x >= 0) & (x <= DBL_MAX);
                total = x + 0.0;  // 0 + x, as the sum from 0 gives it (-0 becomes 0)
            } else {
                T sum = 0;
                for (int c = 0; c < C; ++c) {
                    const double x = X[m_.cell(i, c)];
                    cells[m_.history_column(i, c)] = x;
                    nonnegative &= (x >= 0) & (x <= DBL_MAX);
                    sum += x;
                }
                total = static_cast<double>(sum);
            }
            out[i] = base[i] + total;
            if (totals) totals[i] = total;
        }
        return nonnegative;
    }

    // Copies the staged rows block_first_ .. end - 1 into the histories and
    // starts a new block at `end`.
    void flush(int end) {
        const int rows = end - block_first_;
        R_xlen_t offset = 0;
        for (Rcpp::NumericMatrix* target :
             {&lambda_, &lambda_component_, &rambda_, &rambda_component_}) {
            const int columns = target->ncol();
            for (int col = 0; col < columns; ++col) {
                double* out = target->begin() + matrix_index(block_first_, col, m_.n);
                const double* in = staged_.data() + offset + col;
                for (int r = 0; r < rows; ++r) out[r] = in[r * width_];
            }
            offset += columns;
        }
        block_first_ = end;
    }

    ModelSize m_;
    Rcpp::NumericVector inter_arrival_, type_, mark_;
    Rcpp::NumericMatrix N_, Nc_, lambda_, lambda_component_, rambda_, rambda_component_;
    double *inter_arrival_p_, *type_p_, *mark_p_, *N_p_, *Nc_p_;
    R_xlen_t width_;  // doubles in one staged row: lambda, lambda_component, rambda, rambda_component
    int block_rows_;
    std::vector<double> staged_;
    int block_first_ = 0;  // history row of the first staged row
    int generated_ = 0;
};

// The objects a run writes in place must not share storage with any other
// argument: a shared object would feed the run's own writes back into what it
// reads, or change an argument the caller never handed over for writing.  A
// written object that is also passed in another position is replaced by a
// copy, which the path table then returns.
template <typename V>
void separate_written(V& written, std::initializer_list<SEXP> others,
                      std::initializer_list<SEXP> read_only) {
    for (std::initializer_list<SEXP> list : {others, read_only})
        for (SEXP other : list)
            if (static_cast<SEXP>(written) == other) {
                written = Rcpp::clone(written);
                return;
            }
}

}  // namespace vortelle

#endif
