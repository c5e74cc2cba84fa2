// The process-wide choice of accumulator type for the templated engines.
#ifndef VORTELLE_PRECISION_H
#define VORTELLE_PRECISION_H

namespace vortelle {

// True when R was built with long double support; asked of R once per
// process.  A failed first attempt propagates and is retried on the next call.
bool use_r_long_double();

// Names the accumulator type T of an engine's running sums.
template <typename T>
struct Accumulator {
    using type = T;
};

// Runs `engine` with the accumulator type that R's build asks for:
// engine(Accumulator<long double>()) when use_r_long_double() is true,
// engine(Accumulator<double>()) otherwise.  The engine is written once, as a
// generic lambda or function object, and compiled for both types here.
template <class Engine>
auto in_r_precision(Engine&& engine) -> decltype(engine(Accumulator<double>())) {
    if (use_r_long_double()) return engine(Accumulator<long double>());
    return engine(Accumulator<double>());
}

}  // namespace vortelle

#endif
