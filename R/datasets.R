# The data sets shipped with the package; data-raw/ holds the scripts that
# make them.

#' A simulated stand-in for 20 days of buyer- and seller-initiated trades
#'
#' Twenty trading days of simulated trades in one stock, each day observed from
#' 09:30 to 16:00 New York time, with a U-shaped intraday baseline: busy at the
#' open and the close, a lull at midday.  It stands in for real trade data in
#' the examples and the vignette; it is not real data.
#'
#' Each day was simulated from a bivariate Hawkes process with a baseline in 13
#' half-hour bins from 09:30 (the last one from 15:30 to the close),
#' \eqn{\mu_{\mathrm{buy},k} = 0.017\,s_k}{mu[buy, k] = 0.017 s_k} and
#' \eqn{\mu_{\mathrm{sell},k} = 0.016\,s_k}{mu[sell, k] = 0.016 s_k} per second
#' with \eqn{s_k = 1 + 6\,((k - 7)/6)^4}{s_k = 1 + 6 ((k - 7)/6)^4} (seven
#' times the midday rate in the first and the last bin), jumps
#' \eqn{\alpha}{alpha} of 0.030 within a side and 0.012 across, and decay 0.1
#' per second for every kernel.  The script \file{data-raw/trades.R} in the
#' package sources made it.
#'
#' @name trades
#' @usage data(trades)
#' @docType data
#' @format A list of 20 data frames, one per trading day (named by date), each
#' with columns \code{time} (date-times, to the millisecond) and \code{type} (a
#' factor with levels \code{"buy"} and \code{"sell"}).  Each data frame's
#' attributes \code{start} and \code{end} give the day's window, 09:30 to
#' 16:00, as date-times.
#' @keywords datasets
#' @examples
#'
#' data(trades)
#' sapply(trades, nrow)[1:5]
#' day <- as.difftime(1, units = "days")
#' breaks <- sprintf("%02d:%02d", 9 + (30 + 30 * (0:12)) %/% 60, (30 + 30 * (0:12)) %% 60)
#' \donttest{
#' fit <- hawkes_fit(trades[1:5], K = 2, baseline = piecewise(breaks, period = day))
#' baseline_profile(fit)
#' }
#'
NULL

#' A simulated trading day of buyer- and seller-initiated trades
#'
#' 4290 trades of one session from 09:30 to 16:00 (New York time) with
#' millisecond time stamps, each a buy or a sell, simulated from a bivariate
#' Hawkes process whose excitation decays within a fraction of a second.  It
#' stands in for real trade data in the examples and the vignette; it is not
#' real data.
#'
#' With times in seconds the model has baselines \eqn{\mu = (0.045, 0.04)}{mu =
#' (0.045, 0.04)} per second, jumps \eqn{\alpha}{alpha} with rows (17, 6) and
#' (5, 16) per second, and one decay \eqn{\beta = 42}{beta = 42} per second for
#' every kernel, so that an excitation halves in about 17 milliseconds (see
#' \code{\link{vortelle}} for the notation).  The script
#' \file{data-raw/trading_day.R} in the package sources made it with
#' \code{\link{hsim}}.
#'
#' @name trading_day
#' @usage data(trading_day)
#' @docType data
#' @format A data frame with columns \code{time} (\code{POSIXct}, time zone
#' \code{"America/New_York"}, rounded to the millisecond) and \code{type} (a
#' factor with levels \code{"buy"} and \code{"sell"}).  Attributes \code{start}
#' and \code{end}, the session's open and close as date-times, give the
#' observation window.
#' @keywords datasets
#' @examples
#'
#' data(trading_day)
#' table(trading_day$type)
#' fit <- hawkes_fit(hawkes(mu = c(0.05, 0.05), alpha = matrix(c(10, 5, 5, 10), 2), beta = 30),
#'                   trading_day)
#' coef(fit)
#' plot(fit, which = "intensity", components = 1,
#'      xlim = attr(trading_day, "start") + c(600, 630))
#'
NULL

#' A simulated bivariate catalogue of events with marks
#'
#' 1135 events of two components over a window of 1000 time units, simulated
#' from a bivariate Hawkes process with mark effects.  It serves the examples;
#' it is not real data.
#'
#' The model has baselines \eqn{\mu = (0.2, 0.1)}{mu = (0.2, 0.1)}, jumps
#' \eqn{\alpha}{alpha} with rows (0.3, 0.2) and (0.1, 0.35), decay 1.2 for
#' every kernel of component 1 and 0.6 for component 2, and mark effects
#' \eqn{\eta}{eta} with rows (0.1, 0.05) and (0.05, 0.1) (see
#' \code{\link{vortelle}} for the notation).  The script
#' \file{data-raw/tremors.R} in the package sources made it with
#' \code{\link{hsim}}.
#'
#' @name tremors
#' @usage data(tremors)
#' @docType data
#' @format A data frame with columns \code{time} (event times in \eqn{[0,
#' 1000]}), \code{type} (the component, 1 or 2) and \code{mark} (a mark of at
#' least 1, 1 plus an exponential variable of mean 0.5, like a magnitude above
#' a threshold).  Attributes \code{start} = 0 and \code{end} = 1000 give the
#' observation window.
#' @keywords datasets
#' @examples
#'
#' data(tremors)
#' table(tremors$type)
#' fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
#' coef(fit)
#'
NULL
