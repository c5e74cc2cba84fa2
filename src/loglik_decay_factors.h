// Decay factors and integrated decays of the cells over the gaps of a block
// of observation rows, formed ahead of the likelihood's recursion.
#ifndef VORTELLE_LOGLIK_DECAY_FACTORS_H
#define VORTELLE_LOGLIK_DECAY_FACTORS_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <numeric>
#include <vector>
#include "loglik_exp_kernel.h"
#include "loglik_vector_math.h"

namespace vortelle {

// Cells grouped by decay rate: cells with equal beta (the same double) form
// one group and share exp(-beta * dt) and the integrated decay, so a model
// pays one pair of exponentials per distinct decay per row, whatever its
// row, column or component structure.  Groups are numbered in the order of
// their first cell.
class DecayGroups {
public:
    DecayGroups(const double* beta, int cells) : group_(cells) {
        std::vector<int> order(cells);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [beta](int a, int b) { return beta[a] < beta[b]; });
        // First cell of each run of equal rates, then groups in cell order.
        std::vector<int> first_cell(cells);
        for (int e = 0; e < cells; ++e) {
            const int k = order[e];
            first_cell[k] = (e > 0 && beta[order[e - 1]] == beta[k]) ? first_cell[order[e - 1]] : k;
        }
        for (int k = 0; k < cells; ++k) {
            if (first_cell[k] == k) {
                group_[k] = static_cast<int>(rate_.size());
                rate_.push_back(beta[k]);
            } else {
                group_[k] = group_[first_cell[k]];
            }
        }
    }

    int size() const { return static_cast<int>(rate_.size()); }
    // Decay rate of each group, and the group of each cell.
    const double* rate() const { return rate_.data(); }
    const int* group() const { return group_.data(); }

private:
    std::vector<double> rate_;
    std::vector<int> group_;
};

// exp(-beta * dt) and the integrated decay of every decay group over the
// gaps of a block of rows.  They depend only on beta and the gaps, so they
// are formed ahead of the recursion, a block at a time, with the array
// functions of loglik_vector_math.h: the recursion itself calls no math library.
class DecayFactors {
public:
    DecayFactors(const DecayGroups& groups, int block_rows)
        : groups_(groups.size()),
          rate_(groups.rate()),
          factor_(static_cast<std::size_t>(block_rows) * groups_),
          weight_(static_cast<std::size_t>(block_rows) * groups_),
          exponent_(static_cast<std::size_t>(block_rows) * groups_) {}

    // Rows first .. last - 1 of the block starting at `first`.
    void fill(const double* inter_arrival, int first, int last) {
        // With one decay (every univariate model) the loops run over the
        // rows alone and compile to straight vector code.
        if (groups_ == 1) fill_one_rate(inter_arrival + first, last - first);
        else fill_rows(inter_arrival, first, last);
    }

    // exp(-beta * dt) and the integrated decay of each group at row `offset`
    // of the block.
    const double* factor(int offset) const {
        return factor_.data() + static_cast<std::size_t>(offset) * groups_;
    }
    const double* weight(int offset) const {
        return weight_.data() + static_cast<std::size_t>(offset) * groups_;
    }

private:
    void fill_rows(const double* inter_arrival, int first, int last) {
        const int G = groups_;
        const std::size_t size = static_cast<std::size_t>(last - first) * G;
        double* x = exponent_.data();
        double* w = weight_.data();
        for (int j = first; j < last; ++j) {
            const double dt = inter_arrival[j];
            double* row = x + static_cast<std::size_t>(j - first) * G;
            for (int g = 0; g < G; ++g) row[g] = -(rate_[g] * dt);
        }
        exp_array(x, factor_.data(), size);
        expm1_array(x, w, size);
        for (int j = first; j < last; ++j) {
            const double dt = inter_arrival[j];
            const std::size_t at = static_cast<std::size_t>(j - first) * G;
            for (int g = 0; g < G; ++g)
                w[at + g] = integrated_decay(rate_[g], dt, -x[at + g], w[at + g]);
        }
    }

    // One decay rate (every univariate model): the loops run over the gaps
    // alone, two at a time where the compiler has vector types, with the
    // same operations per element as integrated_decay.
    void fill_one_rate(const double* gap, int rows) {
        const double rate = rate_[0];
        double* x = exponent_.data();
        double* w = weight_.data();
        int r = 0;
#if defined(__GNUC__)
        typedef double Pair __attribute__((vector_size(16)));
        const Pair rates = {rate, rate};
        const Pair zeros = {0.0, 0.0};
        for (; r + 2 <= rows; r += 2) {
            Pair dt;
            std::memcpy(&dt, gap + r, sizeof dt);
            const Pair arg = -(rates * dt);
            std::memcpy(x + r, &arg, sizeof arg);
        }
#endif
        for (; r < rows; ++r) x[r] = -(rate * gap[r]);
        exp_array(x, factor_.data(), rows);
        expm1_array(x, w, rows);
        r = 0;
#if defined(__GNUC__)
        for (; r + 2 <= rows; r += 2) {
            Pair dt, arg, em;
            std::memcpy(&dt, gap + r, sizeof dt);
            std::memcpy(&arg, x + r, sizeof arg);
            std::memcpy(&em, w + r, sizeof em);
            const Pair quotient = -em / rates;
            const Pair weight = arg != zeros ? quotient : dt;
            std::memcpy(w + r, &weight, sizeof weight);
        }
#endif
        for (; r < rows; ++r) w[r] = integrated_decay(rate, gap[r], -x[r], w[r]);
    }

    int groups_;
    const double* rate_;
    std::vector<double> factor_;
    std::vector<double> weight_;
    std::vector<double> exponent_;  // -beta * dt
};

// Rows per block: enough to give the array functions long runs and keep the
// recursion free of calls into the math library, few enough that the factors
// of a block stay in cache.
inline int block_rows_for(int groups) {
    return std::max(1, std::min(256, 8192 / groups));
}

}  // namespace vortelle

#endif
