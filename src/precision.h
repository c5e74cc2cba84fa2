// The process-wide choice of accumulator type for the templated engines.
#ifndef VORTELLE_PRECISION_H
#define VORTELLE_PRECISION_H

namespace vortelle {

// True when R was built with long double support; asked of R once per
// process.  A failed first attempt propagates and is retried on the next call.
bool use_r_long_double();

}  // namespace vortelle

#endif
