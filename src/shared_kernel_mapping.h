// The kernel mapping: for each component, the kernel columns whose cells an
// event of that component makes jump.
//
// R hands it over as a list of K vectors of 0-based column numbers.  Two
// rules read it, and they accept different lists on purpose:
//
//   likelihood:  every element non-empty, every column in [0, C) and listed
//                once; the columns are kept in the order given.
//   simulators:  an element may be empty (its events jump nothing); every
//                column in [0, C); repeats collapse, and the columns are kept
//                ascending, as a set.
//
// Both convert an element to integers with R's coercion (doubles truncate,
// NA stays NA) and reject what cannot be converted with Rcpp's message.
#ifndef VORTELLE_SHARED_KERNEL_MAPPING_H
#define VORTELLE_SHARED_KERNEL_MAPPING_H

#include <Rcpp.h>
#include <vector>
#include "shared_model.h"

namespace vortelle {

class KernelMapping {
public:
    // The likelihood's rule over the whole list (K elements, checked by the
    // caller): "Empty native kernel mapping." for an empty element, "Invalid
    // native kernel mapping." for a column out of range or repeated.
    static KernelMapping likelihood_rule(const Rcpp::List& kernel_mapping, const ModelSize& m);

    // The simulators' rule for the next component's element: "Invalid native
    // simulation kernel mapping." for a column out of range or NA.  Callers
    // add the elements one at a time because each component's baseline is
    // checked before its mapping.
    void add_simulation_element(SEXP element, int C);

    // Columns triggered by an event of component h.
    const std::vector<int>& operator[](int h) const { return columns_[h]; }
    int size() const { return static_cast<int>(columns_.size()); }

private:
    std::vector<std::vector<int>> columns_;
};

}  // namespace vortelle

#endif
