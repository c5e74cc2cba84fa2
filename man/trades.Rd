\name{trades}
\alias{trades}
\docType{data}
\title{A simulated stand-in for 20 days of buyer- and seller-initiated trades}
\description{
  Twenty trading days of simulated trades in one stock, each day observed from
  09:30 to 16:00 New York time, with a U-shaped intraday baseline: busy at the
  open and the close, a lull at midday.  It stands in for real trade data in
  the examples and the vignette; it is not real data.
}
\usage{data(trades)}
\format{A list of 20 data frames, one per trading day (named by date), each
  with columns \code{time} (date-times, to the millisecond) and \code{type}
  (a factor with levels \code{"buy"} and \code{"sell"}).  Each data frame's
  attributes \code{start} and \code{end} give the day's window, 09:30 to
  16:00, as date-times.}
\details{
  Each day was simulated from a bivariate Hawkes process with a baseline in
  13 half-hour bins from 09:30 (the last one from 15:30 to the close),
  \eqn{\mu_{\mathrm{buy},k} = 0.017\,s_k}{mu[buy, k] = 0.017 s_k} and
  \eqn{\mu_{\mathrm{sell},k} = 0.016\,s_k}{mu[sell, k] = 0.016 s_k} per second
  with \eqn{s_k = 1 + 6\,((k - 7)/6)^4}{s_k = 1 + 6 ((k - 7)/6)^4} (seven times
  the midday rate in the first and the last bin), jumps
  \eqn{\alpha}{alpha} of 0.030 within a side and 0.012 across, and decay 0.1 per
  second for every kernel.  The script \file{data-raw/trades.R} in the package
  sources made it.
}
\examples{
data(trades)
sapply(trades, nrow)[1:5]
day <- as.difftime(1, units = "days")
breaks <- sprintf("\%02d:\%02d", 9 + (30 + 30 * (0:12)) \%/\% 60, (30 + 30 * (0:12)) \%\% 60)
\donttest{
fit <- hawkes_fit(trades[1:5], K = 2, baseline = piecewise(breaks, period = day))
baseline_profile(fit)
}
}
\keyword{datasets}
