\name{confint.hawkes_fit}
\alias{confint.hawkes_fit}
\title{Confidence intervals for the parameters of a Hawkes fit}
\description{
  Wald intervals from the observed information, or profile-likelihood
  intervals.
}
\usage{
\method{confint}{hawkes_fit}(object, parm, level = 0.95, method = c("wald", "profile"), ...)
}
\arguments{
  \item{object}{a fit from \code{\link{hawkes_fit}}.}
  \item{parm}{the parameters, by name (as in \code{coef(object)}, for example
    \code{"alpha[1,2]"}) or position; by default every free parameter.}
  \item{level}{the confidence level.}
  \item{method}{\code{"wald"} or \code{"profile"}.}
  \item{...}{with \code{method = "profile"}: only \code{cl}, a cluster for
    the constrained fits.  They use the fit's own data, bounds and controls
    (through \code{\link[=hawkes_fit]{update}}); refit with \code{update()}
    to change those.}
}
\details{
  The Wald interval of a parameter \eqn{\theta}{theta} is
  \eqn{\hat\theta \pm z\,\mathrm{se}(\hat\theta)}{estimate +- z se}, with
  \eqn{z} the normal quantile for \code{level} and the standard error from
  \code{vcov(object)}.  It is quick but symmetric, and poor near a bound (a
  jump near 0) or when the likelihood is skewed.

  Which to use: in simulations of about 2,000 events (400 paths of a
  bivariate model, 400 of a univariate one, \file{bench/coverage.R} in the
  package sources) 95\% Wald intervals covered the baselines, the jumps, the
  decays of the larger jumps and the spectral radius 93--96\% of the time,
  but the decay of a small cross-excitation (a jump of 0.2 against a decay of
  1.5) only 90\%: its estimate is skewed to the right, and the Wald interval
  fell wholly below the truth 40 times in 400 and above it once.  Profile
  intervals (on 100 and 200 of those paths) covered that decay 95\% of the
  time, and the other parameters 92--97.5\%.  Use profile intervals for decays, above all those of weak
  kernels, and for any parameter near a bound; Wald intervals are fine for
  baselines and for jumps well away from 0.

  The profile-likelihood interval is the set of values \eqn{\theta_0}{theta0}
  whose profile log-likelihood, the largest log-likelihood with
  \eqn{\theta}{theta} held at \eqn{\theta_0}{theta0} and every other free
  parameter fitted, lies within \eqn{\chi^2_1(\mathrm{level})/2}{qchisq(level, 1) / 2}
  of the maximum.  Each point of the profile is a fit with the parameter held
  fixed (with the exact score), started at the estimate; the limits are found
  by stepping out from the estimate in multiples of the Wald half-width and
  then solving for the crossing.  A profile that stays above the threshold up
  to a bound of the parameter (a jump at 0, say) ends at that bound.  Fixed
  parameters have no profile.  A limit that cannot be found is \code{NA}, with
  a warning.  Profiles of several parameters report their progress through
  \pkg{progressr} where progress is enabled.
}
\value{A matrix with one row per parameter and the lower and upper limits in
  columns labelled by their percentages.  Wald limits of fixed parameters are
  \code{NA}.}
\seealso{\code{\link{hawkes_fit}}, \code{\link{branching}}}
\examples{
set.seed(3)
p <- hsim(hawkes(mu = 0.5, alpha = 0.8, beta = 2), n = 300)
fit <- hawkes_fit(hawkes(mu = 0.4, alpha = 0.5, beta = 2), p, fixed = "beta")
confint(fit)
confint(fit, "alpha[1,1]", method = "profile")
}
