// The path table that every simulator returns: the caller's objects written
// in place, a copy of `type`, and the four histories, staged a block of rows
// at a time.
#ifndef VORTELLE_SIMULATION_PATH_H
#define VORTELLE_SIMULATION_PATH_H

#include <Rcpp.h>
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>
#include "hawkes_model.h"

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
          type_(Rcpp::clone(type)),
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

    // Row 0: the intensities and components of the initial state S; its
    // excitation totals go to `excitation` as in record_post_jump.
    template <typename T>
    void fill_initial_row(const double* mu, const double* S, double* excitation) {
        record_pre_jump<T>(0, mu, S);
        record_post_jump<T>(0, mu, S, excitation);
    }

    // Waiting time and type of row l; counts and cumulative marks carried
    // forward from row l - 1 and the count of component w increased.
    void record_arrival(int l, double h, int w) {
        inter_arrival_p_[l] = h;
        type_p_[l] = w + 1;
        for (int j = 0; j < m_.K; ++j) {
            N_p_[matrix_index(l, j, m_.n)] = N_p_[matrix_index(l - 1, j, m_.n)];
            Nc_p_[matrix_index(l, j, m_.n)] = Nc_p_[matrix_index(l - 1, j, m_.n)];
        }
        N_p_[matrix_index(l, w, m_.n)] += 1;
    }

    double mark(int l) const { return mark_p_[l]; }
    void set_mark(int l, double value) { mark_p_[l] = value; }

    // Adds the mark of row l to the cumulative marks of component w.
    void add_mark(int l, int w) { Nc_p_[matrix_index(l, w, m_.n)] += mark_p_[l]; }

    // Row l of `lambda` and `lambda_component` from the decayed state D.
    template <typename T>
    void record_pre_jump(int l, const double* mu, const double* D) {
        if (l - block_first_ == block_rows_) flush(l);
        double* row = staged_row(l);
        stage_intensity<T>(row, mu, D);
        stage_state(row + m_.K, D);
    }

    // Row l of `rambda` and `rambda_component` from the state S after the
    // jump; row l is complete.  The excitation total of each component goes
    // to `excitation` too: the next draw starts from this same state.
    template <typename T>
    void record_post_jump(int l, const double* mu, const double* S, double* excitation) {
        double* row = staged_row(l) + m_.K + m_.cells();
        for (int i = 0; i < m_.K; ++i) {
            excitation[i] = component_excitation<T>(S, m_, i);
            row[i] = mu[i] + excitation[i];
        }
        stage_state(row + m_.K, S);
        generated_ = l + 1;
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

    // Intensities base[i] + excitation of X, the excitation summed in T.
    template <typename T>
    void stage_intensity(double* out, const double* base, const double* X) const {
        for (int i = 0; i < m_.K; ++i) out[i] = base[i] + component_excitation<T>(X, m_, i);
    }

    // The state X in history layout.
    void stage_state(double* out, const double* X) const {
        for (int i = 0; i < m_.K; ++i)
            for (int c = 0; c < m_.C; ++c) out[m_.history_column(i, c)] = X[m_.cell(i, c)];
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
    R_xlen_t width_;   // doubles in one staged row: lambda, lambda_component, rambda, rambda_component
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
