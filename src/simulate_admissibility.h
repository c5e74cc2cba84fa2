// Decay groups and the admissibility of an excitation state: the condition
// under which every component's excitation stays nonnegative and
// nonincreasing until the next event, which the exact draw and the thinning
// bound both rely on.
#ifndef VORTELLE_SIMULATE_ADMISSIBILITY_H
#define VORTELLE_SIMULATE_ADMISSIBILITY_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>
#include "shared_model.h"

namespace vortelle {

// For each component, its distinct decays in ascending order, each with the
// ascending list of columns that carry it.
struct ComponentDecays {
    // Groups of component k: group_begin[k] .. group_begin[k + 1] - 1.
    std::vector<int> group_begin;
    // Columns of group g: columns[column_begin[g]] .. columns[column_begin[g + 1] - 1].
    std::vector<int> column_begin;
    std::vector<int> columns;

    bool single(int k) const { return group_begin[k + 1] - group_begin[k] == 1; }
};

inline ComponentDecays build_component_decays(const double* beta, const ModelSize& m) {
    ComponentDecays groups;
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

// True when every cell is finite and nonnegative: such a state is always
// admissible.  This is the usual case (nonnegative jumps), and one comparison
// per cell settles it.
inline bool all_cells_nonnegative(const double* S, int cells) {
    bool ok = true;
    for (int x = 0; x < cells; ++x) ok &= (S[x] >= 0) & (S[x] <= DBL_MAX);
    return ok;
}

// True when every component's excitation sum_c S(k, c) exp(-beta(k, c) t) is
// nonnegative and nonincreasing in t, up to a tolerance of 2^-47 relative to
// the row's magnitude: rows without a negative entry pass; a single-decay row
// needs a nonnegative total; otherwise the sums of beta * S over the decays
// taken in ascending order must all be nonnegative.  Sums accumulate in T and
// are rounded to double for every test.
template <typename T>
bool state_is_admissible(const double* S, const double* beta, const ModelSize& m,
                         const ComponentDecays& groups) {
    if (all_cells_nonnegative(S, m.cells())) return true;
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

}  // namespace vortelle

#endif
