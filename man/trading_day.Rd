\name{trading_day}
\alias{trading_day}
\docType{data}
\title{A simulated trading day of buyer- and seller-initiated trades}
\description{
  4290 trades of one session from 09:30 to 16:00 (New York time) with
  millisecond time stamps, each a buy or a sell, simulated from a bivariate
  Hawkes process whose excitation decays within a fraction of a second.  It
  stands in for real trade data in the examples and the vignette; it is not
  real data.
}
\usage{data(trading_day)}
\format{A data frame with columns \code{time} (\code{POSIXct}, time zone
  \code{"America/New_York"}, rounded to the millisecond) and \code{type} (a
  factor with levels \code{"buy"} and \code{"sell"}).  Attributes
  \code{start} and \code{end}, the session's open and close as date-times,
  give the observation window.}
\details{
  With times in seconds the model has baselines
  \eqn{\mu = (0.045, 0.04)}{mu = (0.045, 0.04)} per second, jumps
  \eqn{\alpha}{alpha} with rows (17, 6) and (5, 16) per second, and one decay
  \eqn{\beta = 42}{beta = 42} per second for every kernel, so that an
  excitation halves in about 17 milliseconds (see \code{\link{vortelle}} for
  the notation).  The script \file{data-raw/trading_day.R} in the package sources
  made it with \code{\link{hsim}}.
}
\examples{
data(trading_day)
table(trading_day$type)
fit <- hawkes_fit(hawkes(mu = c(0.05, 0.05), alpha = matrix(c(10, 5, 5, 10), 2), beta = 30),
                  trading_day)
coef(fit)
plot(fit, which = "intensity", components = 1,
     xlim = attr(trading_day, "start") + c(600, 630))
}
\keyword{datasets}
