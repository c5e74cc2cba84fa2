\name{hawkes_fit}
\alias{hawkes_fit}
\alias{print.hawkes_fit}
\alias{coef.hawkes_fit}
\alias{vcov.hawkes_fit}
\alias{logLik.hawkes_fit}
\alias{nobs.hawkes_fit}
\alias{summary.hawkes_fit}
\alias{print.summary.hawkes_fit}
\title{Fit a Hawkes model by maximum likelihood}
\description{
  Maximises the log-likelihood with its exact score, optionally with some
  parameters held fixed, from start values you give or from start values
  taken from the data, checks that the optimum is reached, and computes
  standard errors from the observed information.
}
\usage{
hawkes_fit(model, data, type = NULL, mark = NULL, fixed = NULL, theta = NULL,
           lower = NULL, upper = NULL, cl = NULL, control = list(), start = NULL,
           end = NULL, K = NULL, starts = 1L, time_unit = NULL, rowwise = FALSE,
           penalty = NULL, lambda = NULL, refit = FALSE)

\method{print}{hawkes_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{hawkes_fit}(object, ...)
\method{vcov}{hawkes_fit}(object, ...)
\method{logLik}{hawkes_fit}(object, ...)
\method{nobs}{hawkes_fit}(object, ...)
\method{summary}{hawkes_fit}(object, ...)
\method{print}{summary.hawkes_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{model}{a model from \code{\link{hawkes}} holding the start values and
    the structure (kernel mapping, initial state, whether marks enter through
    \code{eta}); or a parameter map, a function of a named vector
    \code{theta} returning such a model (or a list of the arguments of
    \code{hawkes()}), whose parameters are then fitted.  Leave it out and
    give \code{K} to fit with start values from the data.}
  \item{data, type, mark}{the events, as for \code{\link{hawkes_loglik}};
    a list of sequences is fitted as one likelihood.}
  \item{fixed}{names of parameters held at their values in \code{model}:
    whole blocks (\code{"beta"}) or single parameters (\code{"alpha[2,1]"});
    with a parameter map, names of \code{theta}.}
  \item{theta}{with a parameter map: the named start values of its
    parameters.}
  \item{lower, upper}{named bounds overriding the defaults by parameter or
    block; by default baselines and decays are kept positive, jumps
    nonnegative and mark effects free.  With a parameter map there are no
    default bounds, and unnamed bounds (one value or one per parameter) are
    accepted.}
  \item{cl}{optional cluster from the \pkg{parallel} package over which the
    sequences are spread; the data, and a parameter map, are sent to the
    workers once per fit and each evaluation sends only the parameters.  The
    package is attached on the workers, so a map sees its functions
    (\code{hawkes}); anything else it uses from the global environment must
    be exported to the workers (\code{\link[parallel]{clusterExport}}) and
    other packages it calls loaded there.  A cluster whose call was
    interrupted works again on the next call; one that lost a worker must be
    stopped and made anew, which the error says.}
  \item{control}{controls for \code{\link{optim}} (method
    \code{"L-BFGS-B"}) for each round of the search; by default
    \code{maxit = 30}, \code{factr = 1e10} (\code{1e7} after the first
    round) and \code{parscale} the magnitudes of the start values.}
  \item{start, end}{the observation window of each sequence, as for
    \code{\link{hawkes_loglik}}: by default from 0 to a path's horizon or
    the last event.}
  \item{K}{the number of components, for a fit without a start model:
    \code{hawkes_fit(data, K = 2)}.  The model has one exponential kernel
    per pair of components: \eqn{\alpha}{alpha} and \eqn{\beta}{beta}
    are \eqn{K \times K}{K x K}, an event of component \eqn{h} exciting
    component \eqn{i} by \eqn{\alpha_{ih} e^{-\beta_{ih} u}}{alpha_ih
    exp(-beta_ih u)} after a time \eqn{u}; there are no mark effects.}
  \item{starts}{the number of start points: the first is the given (or
    data-driven) start, the others random perturbations of it (drawn from a
    fixed seed; your random-number stream is left alone).  The best fit is
    kept and all are reported in \code{starts}.}
  \item{time_unit}{the unit of the times, as in \code{\link{hawkes_loglik}};
    kept with the fit and printed.}
  \item{rowwise}{fit each component's parameters (its baseline and its row
    of \code{alpha}, \code{beta}, \code{eta}) as a problem of its own, on
    \code{cl} or a \pkg{future} plan when given; see
    \code{\link{network_fits}}.}
  \item{penalty, lambda, refit}{\code{penalty = "l1"} adds the penalty
    \eqn{\lambda \sum |\alpha|}{lambda sum(|alpha|)} over the free amplitudes
    (a row-wise fit); \code{lambda} is its weight, several weights for a
    path, or \code{NULL} for a path chosen by BIC; \code{refit = TRUE}
    refits the amplitudes that are not zero without penalty.  See
    \code{\link{network_fits}}.}
  \item{x, object}{a fit.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments, passed on to the print methods.}
}
\details{
  Parameters are named \code{mu[i]}, \code{alpha[i,c]}, \code{beta[i,c]} and
  \code{eta[i,c]}, with the components' names for \eqn{i} (and for \eqn{c}
  when the kernel columns are the components): those of the model, or, for a
  model with the default names, the levels of factor event types
  (\code{alpha[quake,aftershock]}); the initial state is held fixed.  A single parameter's
  bound wins over its block's, in whatever order they are given.

  The search runs \code{\link{optim}} (\code{"L-BFGS-B"}, within the
  bounds) on the exact score in short rounds, each followed by Newton steps
  with the Hessian of
  the log-likelihood, formed by finite differences of the score (one-sided
  at a bound, so no step leaves the bounds).  The fit has converged when a
  further Newton step would gain less than \eqn{10^{-4}}{1e-4} in
  log-likelihood and the score vanishes along the directions the data do not
  identify; otherwise the search is taken up again, and a fit that still
  fails is returned with \code{convergence = 1}, a warning naming its largest
  score component, and a first line in \code{print} and \code{summary} that
  says so.  Points outside the model's domain (where \code{hawkes()} or the
  likelihood rejects the parameters, or an intensity at an event is not
  positive) make the search step back; any other error during an evaluation
  (an error in your parameter map, a cluster worker that died) stops the fit
  with that error.

  Standard errors come from the same Hessian at the estimate.  Parameters on
  a bound get \code{NA}; when the observed information is not positive
  definite (a component without events, a parameter the data do not
  identify) the estimate is kept with \code{NA} standard errors and a
  warning.  A fit without events is an error.  With tied event times the
  likelihood is unbounded (a jump and its decay can grow together without
  limit); a fit that ran off that way ends with a warning saying so.

  Start values from the data (with \code{K}): with per-component event
  rates \eqn{r_i} (events over the total window length), a branching ratio
  of 1/2 shared in proportion to the rates, \eqn{\mu = r/2}{mu = r/2} (so
  that \eqn{r} is the stationary rate), and all decays the inverse of the
  median time between consecutive events.

  With a parameter map the gradient with respect to \code{theta} comes from
  \code{\link{hawkes_gradient}} (state sensitivities, with the Jacobians of
  the map by central differences), and the standard errors from differences
  of that gradient.  Difference quotients of the map stay within the bounds
  of \code{theta}.

  \code{\link[=diagnostics]{residuals}}, \code{\link{gof}} and
  \code{\link[=diagnostics]{plot}} check a fit; \code{\link{branching}},
  \code{\link{confint.hawkes_fit}}, \code{\link{predict.hawkes_fit}} and
  \code{\link{simulate.hawkes_fit}} take it further.
}
\value{An object of class \code{"hawkes_fit"}, a list with the fitted
  \code{model}, all \code{coefficients} (fixed ones included), the logical
  \code{free}, \code{vcov} of the free parameters, \code{loglik},
  \code{score} (of the free parameters at the estimate),
  \code{largest_score} (its largest component, leaving out parameters that
  the score holds at a bound), \code{nobs}
  (events), the converted \code{sequences} (with their windows \code{start}
  and \code{end}), \code{convergence} (0 when converged, 1 otherwise),
  \code{message} (the optimiser's, and why the fit did not converge),
  \code{evaluations} (likelihood evaluations), \code{starts} (with
  \code{starts > 1}: a data frame with the log-likelihood each start
  reached, its \code{gap} below the best, the largest relative
  \code{distance} of its estimates from the best and whether it converged)
  and the \code{call}.
  \code{logLik} carries \code{df} and \code{nobs}, so \code{AIC} and \code{BIC}
  work.}
\seealso{\code{\link{hawkes_loglik}}, \code{\link{hawkes}}, \code{\link{hawkes_gradient}},
  \code{\link{network_fits}},
  \code{\link{gof}}, \code{\link{branching}}}
\examples{
truth <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
set.seed(1)
p <- hsim(truth, n = 1000)
fit <- hawkes_fit(truth, p, fixed = "beta")
summary(fit)

# Only the structure: two components, start values from the data, three starts.
hawkes_fit(p, K = 2, starts = 3)

# A window that goes on after the last event.
hawkes_fit(truth, p, fixed = "beta", end = max(p$time) + 10)
AIC(fit)
plot(fit)

# Your own parameterisation: a symmetric model with a common decay on the log scale.
sym <- function(theta) {
  hawkes(mu = rep(theta[["mu"]], 2),
         alpha = matrix(c(theta[["self"]], theta[["cross"]], theta[["cross"]], theta[["self"]]), 2),
         beta = exp(theta[["log_beta"]]))
}
hawkes_fit(sym, p, theta = c(mu = 0.3, self = 0.3, cross = 0.2, log_beta = 0),
           lower = c(mu = 1e-6, self = 0, cross = 0))
}
