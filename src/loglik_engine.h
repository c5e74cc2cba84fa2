// The likelihood engine: the checks of the arguments, then one evaluation,
// written once over the accumulator type of its running sums and run in the
// type that R's build asks for.
#ifndef VORTELLE_LOGLIK_ENGINE_H
#define VORTELLE_LOGLIK_ENGINE_H

#include <Rcpp.h>
#include "loglik_arguments.h"

namespace vortelle {

Rcpp::List evaluate_loglik(const LoglikArguments& args);

}  // namespace vortelle

#endif
