\name{tremors}
\alias{tremors}
\docType{data}
\title{A simulated bivariate catalogue of events with marks}
\description{
  1135 events of two components over a window of 1000 time units, simulated
  from a bivariate Hawkes process with mark effects.  It serves the examples;
  it is not real data.
}
\usage{data(tremors)}
\format{A data frame with columns \code{time} (event times in \eqn{[0, 1000]}),
  \code{type} (the component, 1 or 2) and \code{mark} (a mark of at least 1,
  1 plus an exponential variable of mean 0.5, like a magnitude above a
  threshold).  Attributes \code{start} = 0 and \code{end} = 1000 give the
  observation window.}
\details{
  The model has baselines \eqn{\mu = (0.2, 0.1)}{mu = (0.2, 0.1)}, jumps
  \eqn{\alpha}{alpha} with rows (0.3, 0.2) and (0.1, 0.35), decay 1.2 for every
  kernel of component 1 and 0.6 for component 2, and mark effects
  \eqn{\eta}{eta} with rows (0.1, 0.05) and (0.05, 0.1) (see
  \code{\link{vortelle}} for the notation).  The script \file{data-raw/tremors.R}
  in the package sources made it with \code{\link{hsim}}.
}
\examples{
data(tremors)
table(tremors$type)
fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
coef(fit)
}
\keyword{datasets}
