// Machinery shared by the three simulators: argument checks, decay groups,
// the admissibility test of a state, the exact next-event draw, the event
// bookkeeping, the path table returned to R, and the handling of R's
// random-number state, warnings and interrupts around the event loop.
//
// Every simulator runs the same stages: validate -> its own checks -> decay
// groups -> copy of the initial state and its admissibility -> row 0 -> event
// loop -> path table.  Engines are templates over the accumulator type T,
// which types the running sums only (row sums of a state and the sums of the
// admissibility test); everything stored is double.
#ifndef VORTELLE_SIMULATION_H
#define VORTELLE_SIMULATION_H

#include <Rcpp.h>
#include <R_ext/Random.h>
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>
#include "hawkes_model.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vortelle {

namespace simulation_message {
constexpr const char* dimensions = "Invalid native simulation dimensions.";
constexpr const char* baselines = "Native simulation requires positive baselines.";
constexpr const char* mapping = "Invalid native simulation kernel mapping.";
constexpr const char* parameters =
    "Native simulation requires finite parameters and positive decays.";
constexpr const char* initial_state = "Invalid native simulation initial state.";
constexpr const char* state =
    "Simulation requires finite, nonnegative baselines and nonnegative, decreasing "
    "excitation; signed components must satisfy the decay-rate cumulative-sum "
    "condition (see ?hsim).";
}  // namespace simulation_message

// ---------------------------------------------------------------------------
// R's random-number state and R code evaluated from inside the event loop.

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

// ---------------------------------------------------------------------------
// Validated inputs.

// Sizes, the parameters copied into engine-owned buffers (so that nothing the
// run writes can reach them), and the kernel columns each component triggers.
struct SimulationModel {
    ModelSize size;
    bool equal_decays = true;
    std::vector<double> mu;
    std::vector<double> exp_scale;  // 1 / mu: the scale of each baseline draw
    std::vector<double> alpha;
    std::vector<double> beta;
    // Columns triggered by an event of component e, ascending and distinct:
    // triggered[triggered_begin[e]] .. triggered[triggered_begin[e + 1] - 1].
    std::vector<int> triggered_begin;
    std::vector<int> triggered;
};

// Checks the ten common arguments in their fixed order; the first failing
// check raises its message.
inline SimulationModel validate_simulation_inputs(
    const Rcpp::NumericVector& mu, const Rcpp::NumericMatrix& alpha,
    const Rcpp::NumericMatrix& beta, const Rcpp::NumericMatrix& initial_state,
    const Rcpp::List& kernel_mapping, const Rcpp::NumericMatrix& N,
    const Rcpp::NumericMatrix& Nc, const Rcpp::NumericVector& inter_arrival,
    const Rcpp::NumericVector& type, const Rcpp::NumericVector& mark) {
    using namespace simulation_message;
    const int K = beta.nrow();
    const int C = beta.ncol();
    const R_xlen_t rows = inter_arrival.size();
    if (!cells_fit_int32(K, C) || rows <= 0 || rows > INT_MAX) Rcpp::stop(dimensions);
    const int n = static_cast<int>(rows);
    if (mu.size() != K || alpha.nrow() != K || alpha.ncol() != C ||
        initial_state.nrow() != K || initial_state.ncol() != C || N.nrow() != n ||
        Nc.nrow() != n || N.ncol() != K || Nc.ncol() != K || type.size() != n ||
        mark.size() != n || kernel_mapping.size() != K)
        Rcpp::stop(dimensions);

    SimulationModel model;
    model.size = ModelSize{K, C, n};

    // Baseline of component e, then its mapping, one component at a time.
    std::vector<unsigned char> seen(C);
    model.triggered_begin.assign(1, 0);
    for (int e = 0; e < K; ++e) {
        if (!R_finite(mu[e]) || !(mu[e] > 0)) Rcpp::stop(baselines);
        SEXP element = kernel_mapping[e];
        switch (TYPEOF(element)) {
            case INTSXP: break;
            case REALSXP: case LGLSXP: case CPLXSXP: case RAWSXP:
                element = coerce_unwinding(element, INTSXP);
                break;
            default:
                throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                                           Rf_type2char(TYPEOF(element)), Rf_type2char(INTSXP));
        }
        Rcpp::IntegerVector columns(element);
        std::fill(seen.begin(), seen.end(), 0);
        for (R_xlen_t v = 0; v < columns.size(); ++v) {
            const int c = columns[v];
            if (c == NA_INTEGER || c < 0 || c >= C) Rcpp::stop(mapping);
            seen[c] = 1;
        }
        for (int c = 0; c < C; ++c)
            if (seen[c]) model.triggered.push_back(c);
        model.triggered_begin.push_back(static_cast<int>(model.triggered.size()));
    }

    // Parameters column by column; the equal-decay flag compares every entry
    // of a row with the row's first entry exactly.
    for (int c = 0; c < C; ++c) {
        for (int k = 0; k < K; ++k) {
            const double a = alpha(k, c);
            const double b = beta(k, c);
            if (!R_finite(a) || !R_finite(b) || !(b > 0)) Rcpp::stop(parameters);
            if (model.equal_decays) model.equal_decays = (b == beta(k, 0));
        }
    }

    model.mu.assign(mu.begin(), mu.end());
    model.exp_scale.resize(K);
    for (int k = 0; k < K; ++k) model.exp_scale[k] = 1.0 / model.mu[k];
    model.alpha.assign(alpha.begin(), alpha.end());
    model.beta.assign(beta.begin(), beta.end());
    return model;
}

// ---------------------------------------------------------------------------
// Decay groups and the admissibility of a state.

// For each component, its distinct decays in ascending order, each with the
// ascending list of columns that carry it.
struct DecayGroups {
    // Groups of component k: group_begin[k] .. group_begin[k + 1] - 1.
    std::vector<int> group_begin;
    // Columns of group g: columns[column_begin[g]] .. columns[column_begin[g + 1] - 1].
    std::vector<int> column_begin;
    std::vector<int> columns;

    bool single(int k) const { return group_begin[k + 1] - group_begin[k] == 1; }
};

inline DecayGroups build_decay_groups(const double* beta, const ModelSize& m) {
    DecayGroups groups;
    groups.group_begin.assign(1, 0);
    groups.column_begin.assign(1, 0);
    std::vector<double> decays(m.C);
    std::vector<std::vector<int>> members;
    for (int k = 0; k < m.K; ++k) {
        for (int c = 0; c < m.C; ++c) decays[c] = beta[m.cell(k, c)];
        std::sort(decays.begin(), decays.end());
        const auto distinct_end = std::unique(decays.begin(), decays.end());
        members.assign(distinct_end - decays.begin(), std::vector<int>());
        for (int c = 0; c < m.C; ++c) {
            const auto at = std::lower_bound(decays.begin(), distinct_end, beta[m.cell(k, c)]);
            members[at - decays.begin()].push_back(c);
        }
        for (const std::vector<int>& group : members) {
            groups.columns.insert(groups.columns.end(), group.begin(), group.end());
            groups.column_begin.push_back(static_cast<int>(groups.columns.size()));
        }
        groups.group_begin.push_back(static_cast<int>(groups.column_begin.size()) - 1);
    }
    return groups;
}

// True when every component's excitation sum_c S(k, c) exp(-beta(k, c) t) is
// nonnegative and nonincreasing in t, up to a tolerance of 2^-47 relative to
// the row's magnitude: rows without a negative entry pass; a single-decay row
// needs a nonnegative total; otherwise the sums of beta * S over the decays
// taken in ascending order must all be nonnegative.  Sums accumulate in T and
// are rounded to double for every test.
template <typename T>
bool state_is_admissible(const double* S, const double* beta, const ModelSize& m,
                         const DecayGroups& groups) {
    const double tolerance = -std::ldexp(1.0, -47);
    for (int k = 0; k < m.K; ++k) {
        T total = 0;
        T abs_sum = 0;
        bool negative = false;
        for (int c = 0; c < m.C; ++c) {
            const double s = S[m.cell(k, c)];
            if (!std::isfinite(s)) return false;
            total += s;
            abs_sum += std::fabs(s);
            if (s < 0) negative = true;
        }
        if (!negative) continue;
        if (groups.single(k)) {
            const double magnitude = static_cast<double>(abs_sum);
            if (!std::isfinite(magnitude)) return false;
            if (static_cast<double>(total) < std::max(magnitude, 1.0) * tolerance) return false;
            continue;
        }
        T scale = 0;
        for (int c = 0; c < m.C; ++c) scale += std::fabs(beta[m.cell(k, c)] * S[m.cell(k, c)]);
        const double magnitude = static_cast<double>(scale);
        if (!std::isfinite(magnitude)) return false;
        const double bound = std::max(magnitude, 1.0) * tolerance;
        T cumulative = 0;
        for (int g = groups.group_begin[k]; g < groups.group_begin[k + 1]; ++g) {
            T group_sum = 0;
            for (int p = groups.column_begin[g]; p < groups.column_begin[g + 1]; ++p) {
                const int cell = m.cell(k, groups.columns[p]);
                group_sum += S[cell] * beta[cell];
            }
            // The group's sum meets the running sum as a double.
            cumulative += static_cast<double>(group_sum);
            const double cum = static_cast<double>(cumulative);
            if (!std::isfinite(cum) || cum < bound) return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Next-event draws.

struct NextEvent {
    double h;  // waiting time, +Inf when no candidate won
    int w;     // winning component, -1 when none
};

// Time t at which the integrated excitation total * (1 - exp(-b t)) / b
// first reaches -log_u, or +Inf when it never does.  The log1p forms keep
// full relative accuracy for short waits; arguments too small for the ratio
// b * log_u / total use the small-argument form instead.
inline double excitation_waiting_time(double b, double log_u, double total) {
    if (!(total > 0)) return R_PosInf;  // total <= 0 or NaN
    const double x = b * log_u;
    if (!(std::fabs(x) < DBL_MIN)) {
        const double q = x / total;
        if (!(std::fabs(q) < DBL_MIN)) return q > -1 ? -std::log1p(q) / b : R_PosInf;
    }
    const double w = -log_u / total;
    const double y = b * w;
    if (!std::isfinite(y) || y >= 1) return R_PosInf;
    if (y <= 0) return w;
    return w * (-std::log1p(-y) / y);
}

// Exact draw for states whose components each have one decay beta(j, 0):
// one exponential baseline candidate and one excitation candidate per
// component; the earliest wins, ties going to the earlier candidate.  Draws
// exactly 2K numbers in the order E_0 .. E_{K-1}, U_0 .. U_{K-1}.
template <typename T>
NextEvent draw_next_event_exact(const SimulationModel& model, const double* S,
                                double* E, double* U) {
    const ModelSize& m = model.size;
    for (int j = 0; j < m.K; ++j) E[j] = Rf_rexp(model.exp_scale[j]);
    for (int j = 0; j < m.K; ++j) U[j] = Rf_runif(0.0, 1.0);
    NextEvent next{R_PosInf, -1};
    for (int j = 0; j < m.K; ++j)
        if (E[j] < next.h) next = NextEvent{E[j], j};
    for (int j = 0; j < m.K; ++j) {
        const double total = component_excitation<T>(S, m, j);
        if (!(total > 0)) continue;  // no excitation candidate (waiting time +Inf)
        const double wait =
            excitation_waiting_time(model.beta[m.cell(j, 0)], std::log(U[j]), total);
        if (wait < next.h) next = NextEvent{wait, j};
    }
    return next;
}

// ---------------------------------------------------------------------------
// The state update of one event.

// D = S decayed over h, one exponential per cell.
inline void decay_per_cell(const SimulationModel& model, const double* S, double h, double* D) {
    const int cells = model.size.cells();
    for (int x = 0; x < cells; ++x) D[x] = S[x] * std::exp(-model.beta[x] * h);
}

// D = S decayed over h, one exponential per component (rows of one decay);
// `factor` holds K doubles of scratch.
inline void decay_per_component(const SimulationModel& model, const double* S, double h,
                                double* factor, double* D) {
    const ModelSize& m = model.size;
    for (int k = 0; k < m.K; ++k) factor[k] = std::exp(-model.beta[m.cell(k, 0)] * h);
    for (int c = 0; c < m.C; ++c)
        for (int k = 0; k < m.K; ++k) D[m.cell(k, c)] = factor[k] * S[m.cell(k, c)];
}

// S = D, plus alpha on every cell of the columns that component w triggers.
inline void apply_jump(const SimulationModel& model, const double* D, int w, double* S) {
    const ModelSize& m = model.size;
    copy_state(D, S, m.cells());
    for (int p = model.triggered_begin[w]; p < model.triggered_begin[w + 1]; ++p) {
        const int c = model.triggered[p];
        for (int k = 0; k < m.K; ++k) S[m.cell(k, c)] += model.alpha[m.cell(k, c)];
    }
}

// ---------------------------------------------------------------------------
// The path table.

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

    // Row 0: the intensities and components of the initial state S.
    template <typename T>
    void fill_initial_row(const double* mu, const double* S) {
        record_pre_jump<T>(0, mu, S);
        record_post_jump<T>(0, mu, S);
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
    // jump; row l is complete.
    template <typename T>
    void record_post_jump(int l, const double* mu, const double* S) {
        double* row = staged_row(l) + m_.K + m_.cells();
        stage_intensity<T>(row, mu, S);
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

// Working buffers of one run, allocated once: the state S (a copy of the
// initial state), the decayed state D, and the K draws E and U of the exact
// method (U doubles as the per-component decay factors once a draw is used).
struct SimulationBuffers {
    std::vector<double> S, D, E, U;

    SimulationBuffers(const Rcpp::NumericMatrix& initial_state, const ModelSize& m)
        : S(initial_state.begin(), initial_state.end()), D(m.cells()), E(m.K), U(m.K) {}
};

// How record_event decays the state: one exponential per cell, or one per
// component when every row holds a single decay (the factors are the same).
enum class DecayForm { per_cell, per_component };

// The bookkeeping of one event of the simulators without callbacks: the
// row's time, type, counts and marks, the decay to the event time, the
// pre-jump histories, the alpha jump on the triggered columns and the
// post-jump histories.
template <typename T>
void record_event(int l, NextEvent next, const SimulationModel& model, DecayForm form,
                  SimulationBuffers& buffers, SimulationPath& path) {
    double* S = buffers.S.data();
    double* D = buffers.D.data();
    path.record_arrival(l, next.h, next.w);
    path.add_mark(l, next.w);
    if (form == DecayForm::per_component)
        decay_per_component(model, S, next.h, buffers.U.data(), D);
    else
        decay_per_cell(model, S, next.h, D);
    path.record_pre_jump<T>(l, model.mu.data(), D);
    apply_jump(model, D, next.w, S);
    path.record_post_jump<T>(l, model.mu.data(), S);
}

// The path table of a run that starts from the state S: the written objects
// separated from each other, from `type` and from the `read_only` arguments
// (parameters, initial state, templates), `type` copied, row 0 filled.
template <typename T>
SimulationPath start_path(const SimulationModel& model, const double* S,
                          std::initializer_list<SEXP> read_only,
                          Rcpp::NumericVector inter_arrival, Rcpp::NumericVector type,
                          Rcpp::NumericVector mark, Rcpp::NumericMatrix N,
                          Rcpp::NumericMatrix Nc, bool writes_mark) {
    separate_written(inter_arrival, {mark, N, Nc, type}, read_only);
    separate_written(N, {mark, inter_arrival, Nc, type}, read_only);
    separate_written(Nc, {mark, inter_arrival, N, type}, read_only);
    if (writes_mark) separate_written(mark, {inter_arrival, N, Nc, type}, read_only);
    SimulationPath path(model.size, inter_arrival, type, mark, N, Nc);
    path.fill_initial_row<T>(model.mu.data(), S);
    return path;
}

// ---------------------------------------------------------------------------
// The event loop.

inline std::string early_stop_message(int l, int n) {
    return "Simulation stopped early: no further event occurs on this path. Returned " +
           std::to_string(l) + " of " + std::to_string(n) +
           " requested rows (including the initial row).";
}

// Rows 1 .. n-1: poll for interrupts every 1024 rows, test the state, draw
// the next event with `draw()` and record it with `record(l, event)`; an
// event that never comes ends the run with a warning.  R's random-number
// state is loaded once before the first draw and saved on every exit.  With
// n = 1 nothing is drawn and the state is not touched.
template <typename T, typename Draw, typename Record>
void run_event_loop(const SimulationModel& model, const DecayGroups& groups, const double* S,
                    Draw draw, Record record) {
    const ModelSize& m = model.size;
    if (m.n < 2) return;
    RngSession rng;
    for (int l = 1; l < m.n; ++l) {
        poll_interrupt(l, kRowPollPeriod);
        if (!state_is_admissible<T>(S, model.beta.data(), m, groups))
            Rcpp::stop(simulation_message::state);
        const NextEvent next = draw();
        if (!std::isfinite(next.h)) {
            warn_in_r(early_stop_message(l, m.n));
            return;
        }
        record(l, next);
    }
}

// ---------------------------------------------------------------------------
// Engines (one unit each, instantiated for double and long double).

template <typename T>
Rcpp::List hawkes_simulate_cpp_impl(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                    Rcpp::NumericMatrix beta, Rcpp::NumericMatrix initial_state,
                                    Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                    Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival,
                                    Rcpp::NumericVector type, Rcpp::NumericVector mark);

template <typename T>
Rcpp::List hawkes_simulate_equal_cpp_impl(Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha,
                                          Rcpp::NumericMatrix beta,
                                          Rcpp::NumericMatrix initial_state,
                                          Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
                                          Rcpp::NumericMatrix Nc,
                                          Rcpp::NumericVector inter_arrival,
                                          Rcpp::NumericVector type, Rcpp::NumericVector mark);

template <typename T>
Rcpp::List hawkes_simulate_callbacks_cpp_impl(
    Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha, Rcpp::NumericMatrix beta,
    Rcpp::NumericMatrix initial_state, Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
    Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival, Rcpp::NumericVector type,
    Rcpp::NumericVector mark, SEXP eta, SEXP rmark, SEXP impact, SEXP component_template);

}  // namespace vortelle

#endif
