\name{baseline_profile}
\alias{baseline_profile}
\alias{print.hawkes_profile}
\alias{plot.hawkes_profile}
\title{The fitted baseline profile of a piecewise baseline}
\description{
  The estimated baseline of every component in every bin of a fit with a
  piecewise-constant baseline, with standard errors and pointwise Wald
  intervals, and a plot of it.
}
\usage{
baseline_profile(fit, level = 0.95)

\method{print}{hawkes_profile}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{plot}{hawkes_profile}(x, components = unique(x$component), last = NULL, ...)
}
\arguments{
  \item{fit}{a fit from \code{\link{hawkes_fit}} with a \code{baseline} made by
    \code{\link{piecewise}}.}
  \item{level}{the confidence level of the pointwise intervals.}
  \item{x}{a profile from \code{baseline_profile()}.}
  \item{digits}{significant digits to print.}
  \item{components}{names of the components to draw, one panel each.}
  \item{last}{the width drawn for the last bin, in hours for clock-time
    breaks and in the data's time otherwise; by default that of a typical bin
    (the last bin runs on to the next period's first break).}
  \item{...}{further arguments, passed on to \code{print} or to the plot of
    each panel (for example \code{ylim} or \code{main}).}
}
\details{
  The standard error of \eqn{\hat\mu_{ik}}{mu-hat[i, k]} is the square root of
  its diagonal element of \code{vcov(fit)}, and the interval is
  \eqn{\hat\mu_{ik} \pm z\,\mathrm{se}}{mu-hat[i, k] +- z se}, with
  \eqn{z} the normal quantile of \code{level} and the lower end cut at 0.
  Bins held at a bound or fixed in the fit have no standard error (\code{NA}).
}
\value{
  A data frame of class \code{"hawkes_profile"} with one row per component and
  bin: \code{component}, \code{bin} (the label of the bin's first break),
  \code{start} (that break in the units of the breaks, seconds for clock
  times), \code{estimate}, \code{se}, \code{lower} and \code{upper}.  The plot
  draws each component's profile as a step function with its intervals as a
  band, over hours of the period for clock-time breaks.
}
\seealso{\code{\link{piecewise}}, \code{\link{confint.hawkes_fit}}.}
\examples{
model <- hawkes(c(0.5, 2), alpha = 0.4, beta = 1.5,
                baseline = piecewise(c(0, 2), period = 4))
path <- hsim(model, horizon = 200)
fit <- hawkes_fit(path$time, K = 1, baseline = piecewise(c(0, 2), period = 4), end = 200)
profile <- baseline_profile(fit)
profile
plot(profile)
}
\keyword{models}
