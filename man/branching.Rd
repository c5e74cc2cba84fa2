\name{branching}
\alias{branching}
\alias{print.hawkes_branching}
\title{The branching structure of a Hawkes model}
\description{
  The matrix of mean offspring of a fitted (or given) model, its spectral
  radius, delta-method standard errors of both, and whether the process is
  stationary.
}
\usage{
branching(x, mark_mean = NULL)

\method{print}{hawkes_branching}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{x}{a fit from \code{\link{hawkes_fit}} or a model from
    \code{\link{hawkes}} (for \code{print}, the result of \code{branching}).}
  \item{mark_mean}{the mean mark of the events of each component (one number
    for all, or one per component).  By default the mean of the observed marks
    of each component for a fit, and 1 for a model.}
  \item{digits}{significant digits to print.}
  \item{...}{passed on to \code{print}.}
}
\details{
  A Hawkes process can be read as a branching process: every event arrives
  either from the baseline (an immigrant) or as the offspring of an earlier
  event.  An event of component \eqn{h} with mark \eqn{m} adds to the intensity
  of component \eqn{i} the kernel
  \eqn{\sum_c (\alpha_{ic} + \eta_{ic}(m - 1)) e^{-\beta_{ic} t}}{sum_c (alpha[i, c] + eta[i, c] (m - 1)) exp(-beta[i, c] t)},
  summed over the kernel columns \eqn{c} that \eqn{h} triggers, and so has on
  average
  \deqn{G_{ih} = \sum_c \frac{\alpha_{ic} + \eta_{ic}(\bar m_h - 1)}{\beta_{ic}}}{G[i, h] = sum_c (alpha[i, c] + eta[i, c] (mbar_h - 1)) / beta[i, c]}
  direct offspring in component \eqn{i}, where \eqn{\bar m_h}{mbar_h} is the
  mean mark of \eqn{h}'s events.  The spectral radius \eqn{\rho}{rho} of
  \eqn{G} (its largest eigenvalue in modulus) is the mean number of offspring
  per event in the long run: with nonnegative kernels the process is
  stationary exactly when \eqn{\rho < 1}{rho < 1}, and then a fraction
  \eqn{\rho}{rho} of the events are offspring, roughly.  With signed kernels
  (some negative jumps) the branching reading fails; the process is then
  reported stationary when the spectral radius of the integrated absolute
  kernels is below 1, a sufficient condition, and otherwise stationarity is not
  established.

  Standard errors come from the delta method: with \eqn{V} the estimated
  covariance of the free parameters (\code{vcov(fit)}) and \eqn{J} the exact
  derivatives of \eqn{G} and \eqn{\rho}{rho} with respect to them, the
  covariance of the estimates is \eqn{J V J'}.  For a fit through a parameter
  map the derivatives go through the map (by central differences of the map).
  The mean marks are treated as known, and so are parameters estimated on a
  bound (a jump at 0), as in \code{vcov(fit)}.  A parameter without a
  standard error because the data do not identify it (the decay of a jump
  estimated at 0) leaves a quantity without one only if that quantity
  depends on it: the radius keeps its standard error when a jump is 0 and
  its decay unidentified.  The derivative of \eqn{\rho}{rho} is
  that of a simple largest eigenvalue; when two eigenvalues share the largest
  modulus its standard error is not meaningful.
}
\value{An object of class \code{"hawkes_branching"}: a list with
  \code{matrix} (\eqn{G}, rows the triggered component, columns the
  triggering one), \code{se} (its standard errors, \code{NA} for a model),
  \code{radius} and \code{radius_se}, \code{stationary} (\code{"stationary"},
  \code{"not stationary"} or \code{"not established (signed kernels)"}) and
  \code{mark_mean}.}
\seealso{\code{\link{hawkes_fit}}, \code{\link{hawkes}}, \code{\link{vortelle}}}
\examples{
data(tremors)
fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
b <- branching(fit)
b
b$radius + c(-2, 2) * b$radius_se

# A model alone: the mean offspring at mark 1.
branching(hawkes(mu = c(1, 1), alpha = matrix(c(0.5, 0.2, 0.3, 0.4), 2), beta = 1))
}
