// Decay factors of the cells over the gaps of a block of observation rows,
// formed ahead of the likelihood's recursion.
#ifndef VORTELLE_DECAY_FACTORS_H
#define VORTELLE_DECAY_FACTORS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>
#include "hawkes_model.h"

namespace vortelle {

// Decay factors of every cell over the gaps of a block of rows.  They depend
// only on beta and the gaps, so they are formed ahead of the recursion, in a
// loop that carries no state from one cell to the next.
class DecayFactors {
public:
    DecayFactors(const ModelSize& m, int block_rows)
        : cells_(m.cells()),
          factor_(static_cast<std::size_t>(block_rows) * cells_),
          weight_(static_cast<std::size_t>(block_rows) * cells_) {}

    // Rows first .. last - 1 of the block starting at `first`.
    void fill(const double* beta, const double* inter_arrival, int first, int last) {
        for (int j = first; j < last; ++j) {
            const double dt = inter_arrival[j];
            double* d = factor_.data() + static_cast<std::size_t>(j - first) * cells_;
            double* w = weight_.data() + static_cast<std::size_t>(j - first) * cells_;
            for (int k = 0; k < cells_; ++k) {
                const double x = beta[k] * dt;
                d[k] = std::exp(-x);
                // The integrated decay (1 - exp(-x)) / beta through expm1, so
                // that short gaps keep their precision.
                w[k] = x != 0 ? -std::expm1(-x) / beta[k] : dt;
            }
        }
    }

    // exp(-beta * dt) and the integrated decay factor of row `offset` of the block.
    const double* factor(int offset) const {
        return factor_.data() + static_cast<std::size_t>(offset) * cells_;
    }
    const double* weight(int offset) const {
        return weight_.data() + static_cast<std::size_t>(offset) * cells_;
    }

private:
    int cells_;
    std::vector<double> factor_;
    std::vector<double> weight_;
};

// Rows per block: enough to keep the recursion free of calls into the math
// library, few enough that the factors of a block stay in cache.
inline int block_rows_for(int cells) {
    return std::max(1, std::min(256, 8192 / cells));
}

}  // namespace vortelle

#endif
