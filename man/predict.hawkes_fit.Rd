\name{predict.hawkes_fit}
\alias{predict.hawkes_fit}
\alias{print.hawkes_prediction}
\title{Forecast event counts and intensities from a Hawkes fit}
\description{
  Expected numbers of events of each component in a time ahead of the
  observation window, with simulation intervals, or the expected intensity at
  chosen future times.
}
\usage{
\method{predict}{hawkes_fit}(object, horizon = NULL, times = NULL, level = 0.9, nsim = 1000,
        seed = NULL, mark = NULL, sequence = NULL, ...)

\method{print}{hawkes_prediction}(x, digits = max(3L, getOption("digits") - 3L), ...)
}
\arguments{
  \item{object}{a fit from \code{\link{hawkes_fit}}.}
  \item{horizon}{the length of the forecast period \eqn{(T_1, T_1 + h]}{(T1, T1 + h]},
    \eqn{T_1}{T1} being the window end: a number in the time unit of the
    data, or a \code{difftime}.}
  \item{times}{instead of \code{horizon}: times on the clock of the data, not
    before the window end, at which to give the expected intensity:
    date-times (\code{POSIXct}) for date-time data, numbers (or durations)
    otherwise.}
  \item{level}{the coverage of the simulation intervals.}
  \item{nsim}{the number of simulated paths behind the intervals; 0 gives
    the exact expected counts alone.}
  \item{seed, mark, sequence}{as for \code{\link{simulate.hawkes_fit}}.}
  \item{x}{a prediction.}
  \item{digits}{significant digits to print.}
  \item{...}{not used.}
}
\details{
  Given the history up to the window end \eqn{T_1}{T1}, the expected state of
  every kernel obeys a linear differential equation: each kernel cell decays at
  its rate and grows, on average, by its mean jump times the expected intensity
  of the components that trigger it.  Its solution from the fitted state at
  \eqn{T_1}{T1} (one matrix exponential) gives the expected intensity
  \eqn{E[\lambda_i(t)]}{E[lambda_i(t)]} at any later time and the expected
  count \eqn{E[N_i(T_1 + h) - N_i(T_1)]}{E[N_i(T1 + h) - N_i(T1)]}, its
  integral, exactly.  Marks enter at the mean mark of the fitted data.  Far
  ahead a stationary process forgets its state and the expected intensities
  tend to the stationary rates \eqn{(I - G)^{-1}\mu}{solve(I - G, mu)}, with
  \eqn{G} the mean offspring matrix of \code{\link{branching}} at that mean
  mark.

  The intervals are the \eqn{(1 - level)/2} and \eqn{(1 + level)/2}
  quantiles of the counts in \code{nsim} paths simulated past the window end
  (\code{\link{simulate.hawkes_fit}}), so they are prediction intervals for the
  counts given the history; they do not include the uncertainty of the
  estimates.  The expected counts are exact for every model; the intervals
  need simulation, which a model whose marks can make a jump negative
  allows only when the kernels of each component share one decay.  When no
  intervals can be given (or \code{nsim = 0}) their columns are \code{NA}
  and the printed heading says why.

  Periods and times are given back on the clock of the data: date-times for
  date-time data (measured from the window start, in the fit's
  \code{time_unit}), the data's own numbers otherwise.  The state at the
  window end is kept with the fit, so a forecast does not go over the
  history again.
}
\value{With \code{horizon}: a data frame of class \code{"hawkes_prediction"}
  with one row per component and columns \code{component}, \code{expected}
  (the exact expected count), \code{simulated} (the mean count of the
  simulated paths), \code{lower} and \code{upper} (the simulation interval);
  attributes \code{from} and \code{to} (on the clock of the data),
  \code{level}, \code{nsim} (0 when there are no intervals) and \code{note}
  (why there are none).  With
  \code{times}: a data frame with column \code{time} and one column of
  expected intensities (events per unit of time) per component.}
\seealso{\code{\link{simulate.hawkes_fit}}, \code{\link{branching}}}
\examples{
data(tremors)
fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
predict(fit, horizon = 30, nsim = 200, seed = 1)
predict(fit, times = 1000 + c(0, 1, 10, 100))
predict(fit, horizon = 30, nsim = 0)        # the exact expected counts alone

# Date-time data: one simulated trading day, forecast for the minute after the close.
data(trading_day)
day <- hawkes_fit(hawkes(mu = c(0.05, 0.05), alpha = matrix(c(10, 5, 5, 10), 2), beta = 30),
                  trading_day)
predict(day, horizon = as.difftime(1, units = "mins"), nsim = 200, seed = 1)
predict(day, times = attr(trading_day, "end") + c(0, 0.05, 1, 60))
}
