\name{piecewise}
\alias{piecewise}
\alias{print.hawkes_piecewise}
\title{Piecewise-constant baselines, such as an intraday profile}
\description{
  Describes a baseline that is constant between consecutive breaks and,
  with a \code{period}, repeats every period: an intraday, weekly or seasonal
  profile.  Give it as \code{baseline} to \code{\link{hawkes}},
  \code{\link{hawkes_loglik}} and \code{\link{hawkes_fit}}.
}
\usage{
piecewise(breaks, period = NULL)

\method{print}{hawkes_piecewise}(x, ...)
}
\arguments{
  \item{breaks}{the start of each bin, strictly increasing: numbers on the
    clock of the data (the event times), clock times such as
    \code{c("09:30", "10:00")}, or durations (\code{difftime}) from the start
    of the period.}
  \item{period}{\code{NULL} for bins that do not repeat, or the length of the
    period: a number on the data's clock with numeric breaks, a duration such
    as \code{as.difftime(1, units = "days")} with clock-time or duration
    breaks.  With a period every break must lie in \eqn{[0, period)}.}
  \item{x}{a piecewise baseline.}
  \item{...}{not used.}
}
\details{
  With breaks \eqn{b_1 < \dots < b_B}{b_1 < ... < b_B}, bin \eqn{k} is the
  interval \eqn{[b_k, b_{k+1})}{[b_k, b_(k+1))}, closed on the left: an event
  at a break falls in the bin that starts there.  Without a period the last bin
  runs on for ever and no window may start before \eqn{b_1}; with a period
  \eqn{P} the clock is read modulo \eqn{P} and the last bin runs from
  \eqn{b_B} to \eqn{b_1 + P}{b_1 + P}, across the end of the period (for a
  trading day from 09:30 to 16:00 with bins from 09:30 to 15:30, the last bin
  covers 15:30 to 09:30 the next day, of which the data see only 15:30 to
  16:00).

  The intensity of component \eqn{i} is
  \deqn{\lambda_i(t) = \mu_{i,k(t)} + \sum_c S_{ic}(t),}{lambda_i(t) = mu[i, k(t)] + sum_c S_ic(t),}
  where \eqn{k(t)} is the bin of time \eqn{t} and \eqn{S_{ic}}{S_ic} are the
  excitation cells of \code{\link{hawkes}}.  The log-likelihood over a window
  \eqn{[s, e]} is
  \deqn{\sum_j \log \lambda_{h_j}(t_j) - \sum_i \sum_k \mu_{ik} X_k - \sum_i \int_s^e \sum_c S_{ic}(t)\,dt,}{sum_j log lambda_(h_j)(t_j) - sum_i sum_k mu[i, k] X_k - sum_i integral_s^e sum_c S_ic(t) dt,}
  where \eqn{X_k} is the exposure of bin \eqn{k}, the time the window spends
  in it.  Every term is computed exactly, and so is its gradient with respect
  to every bin and kernel parameter.  A bin without exposure in any window has
  no identified baseline and is an error.

  Clock-time and duration breaks need date-time or duration data.  Date-time
  data are read on the local clock of their time zone (that of the first
  event), counted from a Monday: a period of one day gives the time of day, a
  period of a week starts on Monday at 00:00; a sequence that crosses a change
  of daylight saving time keeps the clock offset of its first event (give each
  day its own sequence).  Rates stay per unit of the data's times.

  A model with a piecewise baseline is simulated exactly, piece by piece
  between breaks (\code{\link{hsim}}, \code{\link{simulate.hawkes_fit}}), its
  residuals and diagnostic plots use the time-varying compensator
  (\code{\link{residuals.hawkes_fit}}, \code{\link{gof}}), and expected counts
  ahead follow the profile (\code{\link{predict.hawkes_fit}}).  A model built
  by \code{hawkes()} is simulated with its time 0 at the clock's 0 and its time
  unit that of the breaks (seconds for clock times); the models that continue a
  fit follow the clock of the fitted data.  Past the observed windows the bin
  in force continues (overnight, the last bin of a trading day).
}
\value{An object of class \code{"hawkes_piecewise"}.}
\seealso{\code{\link{baseline_profile}} for a fitted profile, \code{\link{trades}}.}
\examples{
piecewise(c(0, 2, 5))
day <- as.difftime(1, units = "days")
piecewise(c("09:30", "10:00", "12:00", "14:00", "15:30"), period = day)

# A one-component model whose baseline alternates between two levels.
model <- hawkes(c(0.5, 2), alpha = 0.4, beta = 1.5,
                baseline = piecewise(c(0, 2), period = 4))
path <- hsim(model, horizon = 200)
fit <- hawkes_fit(path$time, K = 1, baseline = piecewise(c(0, 2), period = 4), end = 200)
baseline_profile(fit)
}
\keyword{models}
