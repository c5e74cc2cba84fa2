\name{hawkes_fit}
\alias{hawkes_fit}
\alias{print.hawkes_fit}
\alias{coef.hawkes_fit}
\alias{vcov.hawkes_fit}
\alias{logLik.hawkes_fit}
\alias{nobs.hawkes_fit}
\alias{summary.hawkes_fit}
\alias{print.summary.hawkes_fit}
\alias{update.hawkes_fit}
\alias{fitted.hawkes_fit}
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
           end = NULL, K = NULL, starts = 1L, time_unit = NULL, baseline = NULL,
           rowwise = FALSE, penalty = NULL, lambda = NULL, refit = FALSE)

\method{print}{hawkes_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{hawkes_fit}(object, ...)
\method{vcov}{hawkes_fit}(object, ...)
\method{logLik}{hawkes_fit}(object, ...)
\method{nobs}{hawkes_fit}(object, ...)
\method{summary}{hawkes_fit}(object, ...)
\method{print}{summary.hawkes_fit}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{update}{hawkes_fit}(object, ...)
\method{fitted}{hawkes_fit}(object, ...)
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
    nonnegative and mark effects free (decays stay above
    \eqn{\sqrt{\epsilon}/T}{sqrt(eps) / T}, with \eqn{T} the longest window
    and \eqn{\epsilon}{eps} the machine precision, a bound that scales with
    the unit of time).  With a parameter map there are no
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
    \code{"L-BFGS-B"}) for each round of the search, such as \code{maxit}
    (default 30), \code{factr} (default \code{1e11}, \code{1e7} after the
    first round), \code{pgtol} or \code{trace}.  The fit sets the sign and the
    scale of the problem itself (\code{parscale} is the magnitudes of the
    start values): \code{fnscale}, \code{parscale} and \code{ndeps} are
    refused with an error.}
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
    kept and all are reported in \code{starts}.  With several starts the fit
    reports its progress through \pkg{progressr} when that package is
    installed and progress is enabled (in an interactive session, for
    example with \code{progressr::handlers(global = TRUE)}); scripts stay
    silent.}
  \item{time_unit}{the unit of the times, as in \code{\link{hawkes_loglik}};
    kept with the fit and printed.}
  \item{baseline}{a piecewise-constant baseline from \code{\link{piecewise}}:
    each component's baseline is fitted bin by bin, with parameters named
    \code{mu[component,bin]}; a start \code{model} with one baseline per
    component starts every bin from it, scaled by the bin's event rate.  See
    \code{\link{baseline_profile}} for the fitted profile.}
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
  \item{...}{further arguments, passed on to the print methods; for
    \code{update}, named arguments of \code{hawkes_fit} to change.}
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
  identify.  The step is judged within the bounds: a parameter on a bound
  whose score points outward, or which the step would carry across its
  bound, is held there and the others are stepped given that.  Otherwise
  the search is taken up again, and a fit that still
  fails is returned with \code{convergence = 1}, a warning naming its largest
  score component, and a first line in \code{print} and \code{summary} that
  says so.  Points outside the model's domain (parameters that
  \code{hawkes()} or the likelihood rejects, signalled as a
  \code{"vortelle_domain_error"}, see \link{vortelle-conditions}) make the
  search step back; any other error during an evaluation (an error in your
  parameter map, also one raised while \code{hawkes()} evaluates the
  arguments your map gives it, or a cluster worker that died) stops the fit
  with that error.

  Standard errors are the square roots of the diagonal of the inverse
  observed information at the estimate, \eqn{I(\hat\theta) =
  -\partial^2 \ell / \partial\theta\,\partial\theta^\top}{I = minus the
  Hessian of the log-likelihood l}, formed by central differences of the
  exact score in steps of \eqn{10^{-4}}{1e-4} times each parameter's own
  size (three-point one-sided differences next to a bound) and symmetrised.
  So they do not depend on the unit of time: a fit of the same events in
  other units gives the same standard errors in those units.  Before they
  are formed, Newton steps with this information carry a converged estimate
  the rest of the way to the optimum.  Parameters on a bound are treated as
  known and get \code{NA}, as do parameters along which the information is
  singular (the decay of a jump estimated at 0, the kernels of a component
  without events, parameters the data cannot tell apart); the others come
  from the information of the remaining block, and a warning names those
  left out.  A fit without events is an error.  With tied event times the
  likelihood is unbounded (a jump and its decay can grow together without
  limit); a start that ran off that way (its fastest decay beyond
  \eqn{10^4}{1e4} over the mean time between events) is never called
  converged, and the fit ends with a warning saying so.

  \code{update(object, ...)} fits again from the inputs the fit kept (its
  data, start model or map, bounds, controls and cluster) with the named
  arguments in \code{...} changed, for example \code{update(fit, fixed =
  "beta")}; a start \code{model} given there replaces \code{K}.  Profile
  intervals (\code{\link{confint.hawkes_fit}}) are made this way.
  \code{fitted(object)} is the fitted intensity of each event's own
  component just before the event, \eqn{\lambda_{k_j}(t_j-)}{lambda_k(t_j-)}:
  a vector for a fit of one sequence, a list with one vector per sequence
  otherwise.  \code{summary} prints p-values of the Wald statistics
  \eqn{z = \hat\theta / \mathrm{se}}{z = estimate / se} (against 0, which
  for a parameter with a bound at 0 is a test on that bound); those below
  the machine precision read \code{< 2.2e-16}.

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
  \code{distance} of its estimates from the best and whether it converged),
  \code{on_bound} (for each free parameter, whether the estimate is on a
  bound), the \code{bounds} (\code{lower} and \code{upper} of every
  coefficient), the \code{inputs} that \code{update} refits from and the
  \code{call}.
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
head(fitted(fit))

# The same fit with the decays free.
update(fit, fixed = NULL)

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
