// The likelihood's plain value and score for models with many cells, in
// work proportional to the cells that each event reads and jumps.
//
// An event of component h reads only the C cells of row h (its intensity)
// and changes only the K cells of each column it maps to.  Every other cell
// just decays, and a decaying cell needs no visit: its value after a stretch
// of rows is its value at the start times exp(-beta * length), and its
// integral over the stretch is its value at the start times the integrated
// decay of the stretch, whatever rows lie between.  The same holds for the
// derivative states of the score (ScoreCell::decay is exact for any
// interval).  So each cell keeps the time it was last brought up to date,
// and is brought up to date, over the whole stretch at once, when an event
// reads or jumps it; after the last row every cell is brought up to the end.
// A row then costs O(K + C) plus the exponentials of the cells it touches,
// and the pass O(K * C) once.
//
// The values are those of the full pass up to rounding: a product of
// per-row decay factors becomes one exponential of their summed intervals,
// and the compensator is summed per touch instead of per row.  Time runs as
// a double-double sum of the inter-arrival times, so that an interval
// between two touches late in a long sequence keeps its digits.
#ifndef VORTELLE_LOGLIK_LAZY_PASS_H
#define VORTELLE_LOGLIK_LAZY_PASS_H

#include <Rcpp.h>
#include <algorithm>
#include <vector>
#include "loglik_exp_kernel.h"
#include "shared_model.h"
#include "loglik_inputs.h"
#include "loglik_pass.h"
#include "loglik_vector_math.h"

namespace vortelle {

// A time as an unevaluated sum hi + lo, |lo| <= ulp(hi) / 2.
struct Clock {
    double hi = 0;
    double lo = 0;

    // Adds dt (>= 0) without losing its low digits to the size of the time.
    void advance(double dt) {
        const double sum = hi + dt;
        const double back = sum - hi;
        const double error = (hi - (sum - back)) + (dt - back);  // exact: hi + dt = sum + error
        const double low = lo + error;
        hi = sum + low;
        lo = low - (hi - sum);
    }

    // this - earlier, for a time not before `earlier`: the high parts
    // cancel exactly when the times are close, so the gap keeps its digits.
    double since(double earlier_hi, double earlier_lo) const {
        const double gap = (hi - earlier_hi) + (lo - earlier_lo);
        return gap > 0 ? gap : 0.0;
    }

    double value() const { return hi + lo; }
};

// Which evaluations the lazy pass serves: plain value and score, with or
// without marks, precomputed impacts and (without the score) an observed
// baseline; never histories, residuals, callbacks or sensitivities.
template <class Mode, class Sensitivity>
struct LazyPassServes {
    static constexpr bool value = !Mode::infer && !Mode::callback && !Sensitivity::active;
};

// Whether this evaluation runs the lazy pass: VORTELLE_LOGLIK_PASS = "full"
// or "lazy" forces a path (for tests; "lazy" only where it serves);
// otherwise the lazy pass runs where its cost per row, set by the cells an
// event touches, is well below the full pass's K * C.
// The two constants of that rule come from timings of both passes on models
// with one decay per row (bench/loglik-network.R).
constexpr double kLazyPassMinCells = 64;
constexpr double kLazyPassCellsPerTouch = 4;

// Rows per block of event logs.  A namespace constant rather than a static
// member: std::min binds a reference to it, which a static member would need
// a definition of its own for in unoptimised builds.
constexpr int kLazyPassBlockRows = 256;
bool lazy_pass_chosen(const LoglikInputs& in);

// What the lazy pass keeps of a cell: its value, the time it was last
// brought up to date and its decay, side by side, since an event reaches its
// cells scattered over the state (a row of the state is strided by K).
struct LazyCell {
    double S;
    double seen_hi;
    double seen_lo;
    double beta;
};

template <typename T, class Mode, class Score>
class LazyPass {
    static_assert(!Mode::infer && !Mode::callback, "no histories and no callback");
    using Tangent = typename Score::CellValues;

public:
    LazyPass(const LoglikInputs& in, PassState<T>& state, Score& score)
        : in_(in),
          m_(in.size),
          state_(state),
          score_(score),
          has_eta_(score.has_eta()),
          cells_(in.size.cells()),
          tangents_(Score::active ? in.size.cells() : 1),
          cell_(buffer_size(in)),
          gap_(cell_.size()),
          exponent_(cell_.size()),
          factor_(cell_.size()),
          weight_(cell_.size()),
          log_terms_(kLazyPassBlockRows) {
        for (int k = 0; k < m_.cells(); ++k) {
            cells_[k] = {state_.S[k], 0.0, 0.0, in.beta[k]};
            if (Score::active) tangents_[k] = score_.cell_values(k);
        }
    }

    PassEnd run() {
        T baseline_total = 0;  // observed baseline: summed per row
        for (int first = 1; first < m_.n; first += kLazyPassBlockRows) {
            const int last = first + std::min(kLazyPassBlockRows, m_.n - first);
            for (int j = first; j < last; ++j) {
                poll_interrupt(j, kRowPollPeriod);
                const double dt = in_.inter_arrival[j];
                const int h = in_.type[j] - 1;
                now_.advance(dt);
                if (Mode::observed) {
                    const double* base = in_.observed_baseline + static_cast<R_xlen_t>(m_.K) * j;
                    for (int i = 0; i < m_.K; ++i) baseline_total += base[i] * dt;
                }
                catch_up_row(h);
                event_term(j, h, first);
                jump(j, h);
            }
            log_terms_.add_block(last - first);
        }
        catch_up_all();
        const double end = now_.value();
        if (!Mode::observed) {
            for (int i = 0; i < m_.K; ++i) baseline_total += in_.mu[i];
            baseline_total *= end;
        }
        for (int i = 0; i < m_.K; ++i) score_.baseline(i, end);
        for (int k = 0; k < m_.cells(); ++k) {
            state_.S[k] = cells_[k].S;
            if (Score::active) score_.store_cell(k, tangents_[k]);
        }
        const double compensator =
            static_cast<double>(integral_) + static_cast<double>(baseline_total);
        state_.loglik = log_terms_.sum() - compensator;
        return PassEnd::complete;
    }

private:
    // Room for the cells of one row, of one event's jumped columns, or of a
    // stretch of the closing catch-up.
    static std::size_t buffer_size(const LoglikInputs& in) {
        std::size_t widest = 1;
        for (int h = 0; h < in.size.K; ++h)
            widest = std::max(widest, in.kernel_mapping[h].size());
        return std::max<std::size_t>({static_cast<std::size_t>(in.size.C),
                                      widest * static_cast<std::size_t>(in.size.K), 1024});
    }

    Tangent& tangent(int k) { return tangents_[Score::active ? k : 0]; }

    // Notes cell k for the next catch-up unless that would change nothing:
    // a decay over no time, or (without the score) a zero cell, which stays
    // 0 and integrates to 0 whenever it is brought up to date.  A zero cell
    // about to jump is stamped instead, as its value starts now.
    void note(int k, int& count, bool stamp_zero) {
        LazyCell& cell = cells_[k];
        if (!Score::active && cell.S == 0) {
            if (stamp_zero) stamp(cell);
            return;
        }
        const double gap = now_.since(cell.seen_hi, cell.seen_lo);
        if (gap == 0) return;
        if (Score::active) prefetch_tangent(k);
        cell_[count] = k;
        gap_[count] = gap;
        ++count;
    }

    // An event's cells lie far apart in memory (a row of the state is
    // strided by K); a cell's tangent is asked for while the others are
    // noted, so that the catch-up finds it in cache.
    void prefetch_tangent(int k) const {
#if defined(__GNUC__)
        const char* at = reinterpret_cast<const char*>(&tangents_[k]);
        __builtin_prefetch(at, 1);
        __builtin_prefetch(at + sizeof(Tangent) - 1, 1);
#else
        (void)k;
#endif
    }

    void stamp(LazyCell& cell) const {
        cell.seen_hi = now_.hi;
        cell.seen_lo = now_.lo;
    }

    // Decays the noted cells over their gaps and integrates them; the
    // exponentials of all of them in one array call.
    void catch_up(int count) {
        if (count == 0) return;
        for (int e = 0; e < count; ++e) exponent_[e] = -(cells_[cell_[e]].beta * gap_[e]);
        exp_array(exponent_.data(), factor_.data(), count);
        expm1_array(exponent_.data(), weight_.data(), count);
        for (int e = 0; e < count; ++e) {
            const int k = cell_[e];
            LazyCell& cell = cells_[k];
            const double dt = gap_[e];
            const double w = integrated_decay(cell.beta, dt, -exponent_[e], weight_[e]);
            const double d = factor_[e];
            const double s = cell.S;
            // A zero cell integrates to exactly 0, without the product.
            const double u = s != 0 ? w * s : 0.0;
            tangent(k).cell().decay(has_eta_, {s, cell.beta, dt, w, u, d});
            cell.S = d * s;
            integral_ += u;
            stamp(cell);
        }
    }

    // The C cells of component h, read by its event.
    void catch_up_row(int h) {
        int count = 0;
        for (int c = 0; c < m_.C; ++c) note(m_.cell(h, c), count, false);
        catch_up(count);
    }

    // Every cell, up to the last row.
    void catch_up_all() {
        const int cells = m_.cells();
        const int room = static_cast<int>(cell_.size());
        int count = 0;
        for (int k = 0; k < cells; ++k) {
            note(k, count, false);
            if (count == room) {
                catch_up(count);
                count = 0;
            }
        }
        catch_up(count);
    }

    // The intensity of the event's component just before the event, summed
    // over its columns in order as the full pass does; its log is taken
    // with the block's others.
    void event_term(int j, int h, int first) {
        T sum = 0;
        for (int c = 0; c < m_.C; ++c) sum += cells_[m_.cell(h, c)].S;
        const double excitation = m_.C == 1 ? 0.0 + cells_[h].S : static_cast<double>(sum);
        double lambda = in_.baseline(h, j) + excitation;
        log_terms_.intensity(j - first) = lambda;
        if (!Score::active) return;
        lambda = score_.event_mu(j, h, lambda);
        for (int c = 0; c < m_.C; ++c) tangent(m_.cell(h, c)).cell().event(has_eta_, lambda);
    }

    // The jumped columns brought up to date, then jumped; the terms added
    // in the order of the full pass.
    void jump(int j, int h) {
        const std::vector<int>& columns = in_.kernel_mapping[h];
        int count = 0;
        for (int c : columns)
            for (int i = 0; i < m_.K; ++i) note(m_.cell(i, c), count, true);
        catch_up(count);
        const double mark_shift = in_.mark[j] - 1;
        const double* impact_row =
            Mode::impacts ? in_.impact_matrix + static_cast<R_xlen_t>(m_.cells()) * j : nullptr;
        for (int c : columns) {
            for (int i = 0; i < m_.K; ++i) {
                const int k = m_.cell(i, c);
                double v = cells_[k].S;
                v += in_.alpha[k];
                if (Mode::marks) v += mark_shift * in_.eta[k];
                if (Mode::impacts) v += impact_row[k];
                cells_[k].S = v;
                tangent(k).cell().jump(has_eta_, mark_shift);
            }
        }
    }

    const LoglikInputs& in_;
    const ModelSize m_;
    PassState<T>& state_;
    Score& score_;
    const bool has_eta_;
    Clock now_;
    std::vector<LazyCell> cells_;
    std::vector<Tangent> tangents_;  // one placeholder without the score
    // The cells of one catch-up: index, gap, -beta * gap, exp, expm1.
    std::vector<int> cell_;
    std::vector<double> gap_;
    std::vector<double> exponent_;
    std::vector<double> factor_;
    std::vector<double> weight_;
    BlockLogTerms log_terms_;
    T integral_ = 0;  // the cells' integrals, summed over every catch-up
};

}  // namespace vortelle

#endif
