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
  Maximises the log-likelihood with its exact score (\code{\link{optim}},
  method \code{"L-BFGS-B"}), optionally with some parameters held fixed, and
  computes standard errors from the observed information.
}
\usage{
hawkes_fit(model, data, type = NULL, mark = NULL, fixed = NULL, start = NULL,
           lower = NULL, upper = NULL, cl = NULL, control = list())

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
    \code{theta} returning such a model, whose parameters are then fitted.}
  \item{data, type, mark}{the events, as for \code{\link{hawkes_loglik}};
    a list of sequences is fitted as one likelihood.}
  \item{fixed}{names of parameters held at their values in \code{model}:
    whole blocks (\code{"beta"}) or single parameters (\code{"alpha[2,1]"});
    with a parameter map, names of \code{theta}.}
  \item{start}{with a parameter map: the named start values of \code{theta}.}
  \item{lower, upper}{named bounds overriding the defaults by parameter or
    block; by default baselines and decays are kept positive, jumps
    nonnegative and mark effects free.  With a parameter map there are no
    default bounds, and unnamed bounds (one value or one per parameter) are
    accepted.}
  \item{cl}{optional cluster from the \pkg{parallel} package over which the
    sequences are spread; the data are sent to the workers once per fit.  A
    parameter map is sent with every evaluation: objects it uses from the
    global environment must be exported to the workers
    (\code{\link[parallel]{clusterExport}}).}
  \item{control}{controls for \code{\link{optim}}.}
  \item{x, object}{a fit.}
  \item{digits}{significant digits to print.}
  \item{...}{further arguments, passed on to the print methods.}
}
\details{
  Parameters are named \code{mu[i]}, \code{alpha[i,c]}, \code{beta[i,c]} and
  \code{eta[i,c]}; the initial state is held fixed.  Standard errors come from
  the Hessian of the log-likelihood, formed by central differences of the
  analytic score at the estimate.  Estimates on a bound have no meaningful
  standard error.

  With a parameter map the gradient with respect to \code{theta} comes from
  \code{\link{hawkes_gradient}} (state sensitivities, with the Jacobians of
  the map by central differences), and the standard errors from differences
  of that gradient.  A map that fails or gives a non-finite likelihood during
  the search makes the optimiser step back.

  \code{\link[=diagnostics]{residuals}}, \code{\link{gof}} and
  \code{\link[=diagnostics]{plot}} check a fit; \code{\link{branching}},
  \code{\link{confint.hawkes_fit}}, \code{\link{predict.hawkes_fit}} and
  \code{\link{simulate.hawkes_fit}} take it further.
}
\value{An object of class \code{"hawkes_fit"}, a list with the fitted
  \code{model}, all \code{coefficients} (fixed ones included), the logical
  \code{free}, \code{vcov} of the free parameters, \code{loglik}, \code{nobs}
  (events), \code{convergence} and \code{message} from \code{optim},
  \code{evaluations} (likelihood evaluations) and the \code{call}.
  \code{logLik} carries \code{df} and \code{nobs}, so \code{AIC} and \code{BIC}
  work.}
\seealso{\code{\link{hawkes_loglik}}, \code{\link{hawkes}}, \code{\link{hawkes_gradient}},
  \code{\link{gof}}, \code{\link{branching}}}
\examples{
truth <- hawkes(mu = c(0.5, 0.2), alpha = matrix(c(0.3, 0.1, 0.4, 0.2), 2), beta = 1.5)
set.seed(1)
p <- hsim(truth, n = 1000)
fit <- hawkes_fit(truth, p, fixed = "beta")
summary(fit)
AIC(fit)
plot(fit)

# Your own parameterisation: a symmetric model with a common decay on the log scale.
sym <- function(theta) {
  hawkes(mu = rep(theta[["mu"]], 2),
         alpha = matrix(c(theta[["self"]], theta[["cross"]], theta[["cross"]], theta[["self"]]), 2),
         beta = exp(theta[["log_beta"]]))
}
hawkes_fit(sym, p, start = c(mu = 0.3, self = 0.3, cross = 0.2, log_beta = 0),
           lower = c(mu = 1e-6, self = 0, cross = 0))
}
