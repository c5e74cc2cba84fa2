// The likelihood engine, written once over the accumulator type T of its
// running sums and built for double and long double.
#ifndef VORTELLE_LOGLIK_ENGINE_H
#define VORTELLE_LOGLIK_ENGINE_H

#include <Rcpp.h>
#include "loglik_arguments.h"

namespace vortelle {

template <typename T>
Rcpp::List hawkes_loglik_cpp_impl(const LoglikArguments& args);

extern template Rcpp::List hawkes_loglik_cpp_impl<double>(const LoglikArguments&);
extern template Rcpp::List hawkes_loglik_cpp_impl<long double>(const LoglikArguments&);

}  // namespace vortelle

#endif
