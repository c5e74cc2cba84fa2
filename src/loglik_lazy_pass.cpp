#include "loglik_lazy_pass.h"

#include <cstdlib>
#include <cstring>

namespace vortelle {
namespace {

// clang-format off
enum class PassForced { none, full, lazy };
// clang-format on

// VORTELLE_LOGLIK_PASS: "full" or "lazy" forces a path; anything else (or
// unset) leaves the choice to the cost rule.  Read at every evaluation, so
// that a test can switch paths within one process.
PassForced forced_pass() {
    const char* value = std::getenv("VORTELLE_LOGLIK_PASS");
    if (value == nullptr) return PassForced::none;
    if (std::strcmp(value, "full") == 0) return PassForced::full;
    if (std::strcmp(value, "lazy") == 0) return PassForced::lazy;
    return PassForced::none;
}

}  // namespace

bool lazy_pass_chosen(const LoglikInputs& in) {
    const PassForced forced = forced_pass();
    if (forced != PassForced::none) return forced == PassForced::lazy;
    const ModelSize& m = in.size;
    // Cells an average event touches: its row, and its mapped columns.
    double mapped = 0;
    for (int h = 0; h < m.K; ++h) mapped += static_cast<double>(in.kernel_mapping[h].size());
    const double touched = m.C + m.K * mapped / m.K;
    const double cells = static_cast<double>(m.cells());
    return cells >= kLazyPassMinCells && cells >= kLazyPassCellsPerTouch * touched;
}

}  // namespace vortelle
