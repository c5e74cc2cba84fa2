# Piecewise-constant baselines: each component's baseline is constant between
# consecutive breaks, optionally repeating every period (an intraday or weekly
# profile).
#
# The log-likelihood splits into the log-intensities at the events, which need
# the baseline only at each event (its bin's value), minus the integral of the
# baseline, which is exact in closed form from each bin's exposure (the time
# the windows spend in it), minus the integral of the excitation, which does
# not depend on the baseline.  The likelihood routine, given the bin value at
# each event as its observed baseline, takes the log terms and the excitation
# integral exactly but integrates the baseline as if it were constant over
# each gap at the value of the gap's closing event.  Both baseline integrals
# are linear in the bin values, so
#   loglik = routine + sum_(i,k) mu(i,k) (D(k) - X(k)),
# where D(k) is the total length of the gaps that close in bin k (what the
# routine integrated) and X(k) the exposure of bin k (the exact integral).
# D and X depend on the data only and are computed once.  The routine runs up
# to the last event; the excitation's integral from there to the window end
# is closed in R (tail_excitation), as for constant baselines.
#
# The score comes from the routine's analytic score, which takes no observed
# baseline: the baseline rides instead in an extra kernel column whose decay
# is so slow that exp(-beta dt) is exactly 1 and its integral over a gap
# exactly dt (profile_score_call), and which jumps by the change of bin value
# wherever consecutive events fall in different bins.  The routine then
# integrates the same step function as with an observed baseline, so the same
# correction holds, and the kernel parameters' score is exact.  The score of
# the bins comes from the impact score of that column: its entry at row j is
# the derivative with respect to the baseline on every gap after row j, so
# differences over a run of events in one bin give that bin's share.

#' Piecewise-constant baselines, such as an intraday profile
#'
#' Describes a baseline that is constant between consecutive breaks and, with a
#' \code{period}, repeats every period: an intraday, weekly or seasonal
#' profile.  Give it as \code{baseline} to \code{\link{hawkes}},
#' \code{\link{hawkes_loglik}} and \code{\link{hawkes_fit}}.
#'
#' With breaks \eqn{b_1 < \dots < b_B}{b_1 < ... < b_B}, bin \eqn{k} is the
#' interval \eqn{[b_k, b_{k+1})}{[b_k, b_(k+1))}, closed on the left: an event
#' at a break falls in the bin that starts there.  Without a period the last
#' bin runs on for ever and no window may start before \eqn{b_1}; with a period
#' \eqn{P} the clock is read modulo \eqn{P} and the last bin runs from
#' \eqn{b_B} to \eqn{b_1 + P}{b_1 + P}, across the end of the period (for a
#' trading day from 09:30 to 16:00 with bins from 09:30 to 15:30, the last bin
#' covers 15:30 to 09:30 the next day, of which the data see only 15:30 to
#' 16:00).
#'
#' The intensity of component \eqn{i} is \deqn{\lambda_i(t) = \mu_{i,k(t)} +
#' \sum_c S_{ic}(t),}{lambda_i(t) = mu[i, k(t)] + sum_c S_ic(t),} where
#' \eqn{k(t)} is the bin of time \eqn{t} and \eqn{S_{ic}}{S_ic} are the
#' excitation cells of \code{\link{hawkes}}.  The log-likelihood over a window
#' \eqn{[s, e]} is \deqn{\sum_j \log \lambda_{h_j}(t_j) - \sum_i \sum_k
#' \mu_{ik} X_k - \sum_i \int_s^e \sum_c S_{ic}(t)\,dt,}{sum_j log
#' lambda_(h_j)(t_j) - sum_i sum_k mu[i, k] X_k - sum_i integral_s^e sum_c
#' S_ic(t) dt,} where \eqn{X_k} is the exposure of bin \eqn{k}, the time the
#' window spends in it.  Every term is computed exactly, and so is its gradient
#' with respect to every bin and kernel parameter.  A bin without exposure in
#' any window has no identified baseline and is an error.  The model's
#' \code{mu} holds each component's mean baseline: for a fit, the bins weighted
#' by their exposure in the fitted windows (the mean baseline over the
#' windows); for a model built by \code{hawkes()}, by their share of one period
#' (equal weights without a period).  The bins themselves are in
#' \code{model$profile$mu}.
#'
#' Clock-time and duration breaks need date-time or duration data.  Date-time
#' data are read on the local clock of their time zone (that of the first
#' event), counted from a Monday: a period of one day gives the time of day, a
#' period of a week starts on Monday at 00:00; a sequence that crosses a change
#' of daylight saving time keeps the clock offset of its first event (give each
#' day its own sequence).  Rates stay per unit of the data's times.
#'
#' A model with a piecewise baseline is simulated exactly, piece by piece
#' between breaks (\code{\link{hsim}}, \code{\link{simulate.hawkes_fit}}), its
#' residuals and diagnostic plots use the time-varying compensator
#' (\code{\link{residuals.hawkes_fit}}, \code{\link{gof}}), and expected counts
#' ahead follow the profile (\code{\link{predict.hawkes_fit}}).  A model built
#' by \code{hawkes()} is simulated with its time 0 at the clock's 0 and its
#' time unit that of the breaks (seconds for clock times); the models that
#' continue a fit follow the clock of the fitted data.  Past the observed
#' windows the bin in force continues (overnight, the last bin of a trading
#' day).
#'
#' A profile has no way to say that a market is closed.  To forecast across a
#' close, give the closed hours a bin of their own, starting at the close
#' (\code{piecewise(c("09:30", "12:00", "16:00"), period = day)}: the bin
#' \code{"16:00"} runs to 09:30 the next day), and fit the days as one window
#' that spans the nights (\code{start} at the first open, \code{end} at the
#' last close).  That bin then has exposure and no events, its baseline is
#' estimated at 0 (on its bound, so without a standard error), and the expected
#' counts and simulations of \code{\link{predict.hawkes_fit}} and
#' \code{\link{simulate.hawkes_fit}} past the close stay near 0, while the
#' excitation left at the close decays overnight.  (With one window per day
#' the closed bin would have no exposure and could not be fitted.)
#'
#' @aliases piecewise print.hawkes_piecewise
#' @param breaks the start of each bin, strictly increasing: numbers on the
#' clock of the data (the event times), clock times such as \code{c("09:30",
#' "10:00")}, or durations (\code{difftime}) from the start of the period.
#' @param period \code{NULL} for bins that do not repeat, or the length of the
#' period: a number on the data's clock with numeric breaks, a duration such as
#' \code{as.difftime(1, units = "days")} with clock-time or duration breaks.
#' With a period every break must lie in \eqn{[0, period)}.
#' @param x a piecewise baseline.
#' @param ... not used.
#' @return An object of class \code{c("hawkes_piecewise", "hawkes_baseline")}.
#' @seealso \code{\link{baseline_profile}} for a fitted profile,
#' \code{\link{trades}}.
#' @keywords models
#' @examples
#'
#' piecewise(c(0, 2, 5))
#' day <- as.difftime(1, units = "days")
#' piecewise(c("09:30", "10:00", "12:00", "14:00", "15:30"), period = day)
#'
#' # A one-component model whose baseline alternates between two levels.
#' model <- hawkes(c(0.5, 2), alpha = 0.4, beta = 1.5,
#'                 baseline = piecewise(c(0, 2), period = 4))
#' path <- hsim(model, horizon = 200)
#' fit <- hawkes_fit(path$time, K = 1, baseline = piecewise(c(0, 2), period = 4), end = 200)
#' baseline_profile(fit)
#'
#' @export
piecewise <- function(breaks, period = NULL) {
  parsed <- parse_breaks(breaks)
  at <- parsed$at
  if (!length(at) || any(!is.finite(at))) arg_error("'breaks' must be finite and not empty")
  if (is.unsorted(at, strictly = TRUE)) arg_error("'breaks' must be strictly increasing")
  if (anyDuplicated(parsed$labels)) arg_error("'breaks' must have distinct labels")
  structure(list(breaks = at, labels = parsed$labels,
                 period = check_period(period, parsed), clock = parsed$clock),
            class = c("hawkes_piecewise", "hawkes_baseline"))
}

# The breaks in the units of the clock (seconds for clock times and
# durations), with their labels.
parse_breaks <- function(breaks) {
  if (is.character(breaks))
    return(list(at = clock_seconds(breaks), labels = breaks, clock = TRUE))
  if (inherits(breaks, "difftime")) {
    at <- as.double(breaks, units = "secs")
    return(list(at = at, labels = clock_labels(at), clock = TRUE))
  }
  if (!is.numeric(breaks) || is.object(breaks))
    arg_error("'breaks' must be numbers, durations (difftime) or clock times such as \"09:30\"")
  at <- as.double(breaks)
  list(at = at, labels = as.character(at), clock = FALSE)
}

# A duration as seconds, for clock-time or duration breaks only (which need one).
period_length <- function(period, clock) {
  if (is.null(period) && clock)
    arg_error("clock times or durations as 'breaks' need a 'period', ",
              "such as as.difftime(1, units = \"days\")")
  if (inherits(period, "difftime")) {
    if (!clock)
      arg_error("a 'period' given as a duration needs clock times or durations as 'breaks'")
    return(as.double(period, units = "secs"))
  }
  if (clock)
    arg_error("with clock times or durations as 'breaks', 'period' must be a duration ",
              "such as as.difftime(1, units = \"days\")")
  period
}

# The period in the units of the breaks, which must lie within it.
check_period <- function(period, parsed) {
  period <- period_length(period, parsed$clock)
  if (is.null(period)) return(NULL)
  if (!is.numeric(period) || length(period) != 1L || !is.finite(period) || period <= 0)
    arg_error("'period' must be a single positive length of time")
  outside <- parsed$at < 0 | parsed$at >= period
  if (any(outside))
    arg_error(sprintf("'breaks' must lie within one period, in [0, period): %s %s outside",
                      paste(parsed$labels[outside], collapse = ", "),
                      if (sum(outside) > 1L) "are" else "is"))
  period
}

#' @rdname piecewise
#' @export
print.hawkes_piecewise <- function(x, ...) {
  B <- length(x$breaks)
  cat(sprintf("piecewise-constant baseline: %d bin%s starting at %s\n", B,
              if (B == 1L) "" else "s", paste(x$labels, collapse = ", ")))
  if (!is.null(x$period))
    cat("repeating every",
        if (x$clock) format(units_for_print(as.difftime(x$period, units = "secs")))
        else format(x$period), "\n")
  invisible(x)
}

units_for_print <- function(d) {
  units(d) <- if (d >= 86400) "days" else if (d >= 3600) "hours" else if (d >= 60) "mins" else "secs"
  d
}

# "HH:MM" or "HH:MM:SS(.s)" as seconds after midnight.
clock_seconds <- function(x) {
  ok <- grepl("^[0-9]{1,3}:[0-5][0-9](:[0-5][0-9](\\.[0-9]*)?)?$", x)
  if (anyNA(x) || !all(ok))
    arg_error(sprintf("clock times in 'breaks' must be written \"HH:MM\" or \"HH:MM:SS\": %s",
                      paste0("\"", x[is.na(ok) | !ok], "\"", collapse = ", ")))
  parts <- strsplit(x, ":", fixed = TRUE)
  vapply(parts, function(p) {
    v <- as.double(p)
    v[1L] * 3600 + v[2L] * 60 + if (length(v) > 2L) v[3L] else 0
  }, 0)
}

clock_labels <- function(secs) {
  h <- secs %/% 3600
  m <- (secs - 3600 * h) %/% 60
  s <- secs - 3600 * h - 60 * m
  out <- sprintf("%02d:%02d", as.integer(h), as.integer(m))
  out[s != 0] <- paste0(out[s != 0], sprintf(":%02g", s[s != 0]))
  out
}

is_piecewise <- function(x) inherits(x, "hawkes_piecewise")

# --- the profile of a model --------------------------------------------------

# A model with a piecewise baseline keeps the K x B matrix of bin values in
# model$profile$mu; model$mu holds each component's mean baseline, for what
# reads a single level (printing): the bins weighted by model$profile$weight,
# their shares of the time of the fitted windows for a fit, else of one
# period (equal shares without a period).  `scale` is the length of one model
# time unit in the units of the breaks, `shift` where (in those units) the
# model's time 0 falls: 1 and 0 for a model built by hawkes(), the data's
# clock for a fit and for the models that continue it.
with_profile <- function(model, baseline, mu, scale = 1, shift = 0) {
  B <- length(baseline$breaks)
  if (is.matrix(mu)) {
    if (ncol(mu) != B)
      arg_error(sprintf("with a piecewise baseline 'mu' must have one column per bin (%d), not %d",
                        B, ncol(mu)))
  } else {
    if (length(mu) != B)
      arg_error(sprintf(paste("with a piecewise baseline 'mu' must be a matrix with one row per",
                              "component and one column per bin (%d), or one value per bin for",
                              "one component"), B))
    mu <- matrix(mu, nrow = 1L)
  }
  mu <- unname(mu)
  model$profile <- list(baseline = baseline, mu = mu, scale = scale, shift = shift,
                        weight = period_shares(baseline))
  model$mu <- drop(mu %*% model$profile$weight)
  model
}

# Each bin's share of one period (equal shares without a period).
period_shares <- function(baseline) {
  B <- length(baseline$breaks)
  if (is.null(baseline$period)) return(rep(1 / B, B))
  width <- diff(c(baseline$breaks - baseline$breaks[1L], baseline$period))
  width / sum(width)
}

# The model with its mean baseline weighted by `exposure`, the time spent in
# each bin by the windows of the data.
weigh_profile <- function(model, exposure) {
  model$profile$weight <- exposure / sum(exposure)
  model$mu <- drop(model$profile$mu %*% model$profile$weight)
  model
}

# The model's profile with new bin values.
set_profile <- function(model, mu) {
  model$profile$mu[] <- mu
  model$mu <- drop(model$profile$mu %*% model$profile$weight)
  model
}

# A model with a profile is given no second baseline.
#' @exportS3Method
#' @noRd
with_baseline.hawkes_piecewise <- function(model, baseline) {
  if (!is.null(baseline))
    arg_error("the model already has a piecewise baseline; leave 'baseline' out")
  model
}

# Parameter names of the bins: mu[component,label], each component's bins
# in order.
#' @exportS3Method
#' @noRd
baseline_names.hawkes_piecewise <- function(model) {  # nolint: object_length_linter.
  labels <- model$profile$baseline$labels
  sprintf("mu[%s,%s]", rep(model_components(model), each = length(labels)),
          rep(labels, model$K))
}

# The bins, component by component.
#' @exportS3Method
#' @noRd
baseline_parameters.hawkes_piecewise <- function(model) {  # nolint: object_length_linter.
  stats::setNames(as.vector(t(model$profile$mu)), baseline_names(model))
}

#' @exportS3Method
#' @noRd
baseline_size.hawkes_piecewise <- function(model) length(model$profile$mu)

# The bins from the head of a parameter vector.
#' @exportS3Method
#' @noRd
set_baseline_parameters.hawkes_piecewise <- function(model, par) {  # nolint: object_length_linter.
  B <- ncol(model$profile$mu)
  set_profile(model, matrix(par[seq_len(model$K * B)], model$K, B, byrow = TRUE))
}

# --- the clock of the data -----------------------------------------------------

# How a sequence's times map to the clock of the breaks: u = t * scale + offset.
# Numbers as breaks are on the data's own numeric clock.  Clock times and
# durations are seconds; date-time data are then read on the local clock of
# their time zone, counted from a Monday (1970-01-05), so that a period of a day
# gives the time of day and a period of a week starts on Monday.
data_clock <- function(baseline, seq) {
  if (!baseline$clock) return(list(scale = 1, offset = 0))
  unit <- seq$time_unit
  if (is.null(unit))
    arg_error("the baseline's breaks are clock times or durations but the event times are ",
              "plain numbers; give the times as date-times or durations, or the breaks as numbers")
  scale <- as.double(as.difftime(1, units = unit), units = "secs")
  offset <- 0
  if (!is.null(seq$origin)) {
    local <- format(seq$origin, "%Y-%m-%d %H:%M:%OS6")
    offset <- as.double(as.POSIXct(local, tz = "UTC")) - 4 * 86400
  }
  list(scale = scale, offset = offset)
}

# Bin of each clock time u (in the units of the breaks): with a period, the
# phase after the first break (q whole periods and phi within the period);
# without, the time after the first break.  Bins are closed on the left: a
# time on a break falls in the bin that starts there.
locate_bins <- function(baseline, u) {
  first <- baseline$breaks[1L]
  starts <- baseline$breaks - first
  period <- baseline$period
  v <- u - first
  if (is.null(period)) {
    if (any(v < 0))
      abort(sprintf("a window starts at %s, before the first break %s of the baseline",
                    format(min(u)), baseline$labels[1L]), class = "vortelle_data_error")
    q <- numeric(length(v))
    phi <- v
  } else {
    q <- floor(v / period)
    phi <- v - q * period
    # v / period may round across a whole number.
    over <- phi >= period
    q[over] <- q[over] + 1
    phi[over] <- phi[over] - period
    under <- phi < 0
    q[under] <- q[under] - 1
    phi[under] <- phi[under] + period
  }
  list(q = q, phi = phi, bin = findInterval(phi, starts), starts = starts)
}

# Time spent in each bin from the clock's reference up to each located time
# (rows) in the units of the breaks; differences of rows give exposures.
cumulative_exposure <- function(baseline, at) {
  B <- length(at$starts)
  end <- c(at$starts[-1L], if (is.null(baseline$period)) Inf else baseline$period)
  width <- end - at$starts
  out <- matrix(0, length(at$phi), B)
  for (k in seq_len(B)) {
    inside <- pmin(pmax(at$phi - at$starts[k], 0), width[k])
    out[, k] <- if (is.null(baseline$period)) inside else at$q * width[k] + inside
  }
  out
}

# Weighted counts of `group` values in 1..size.
group_sums <- function(x, group, size) {
  out <- numeric(size)
  if (!length(x)) return(out)
  s <- rowsum(x, group, reorder = FALSE)
  out[as.integer(rownames(s))] <- s
  out
}

# What one sequence needs for every evaluation with a profile: the bin of the
# routine's columns (start row, events, window end), the runs of consecutive
# events in one bin (first and last event, bin), the gaps up to the last
# event that the routine integrates, by bin (D), and the exposure of each bin
# (X), in the data's time unit.  With `cumulative`, also the exposure of
# every bin up to the start, each event and the end.
profile_layout <- function(baseline, seq, K, cumulative = FALSE) {
  clock <- data_clock(baseline, seq)
  m <- seq$events
  times <- c(seq$start, seq$time, seq$end)
  if (clock$scale != 1 || clock$offset != 0) times <- times * clock$scale + clock$offset
  at <- locate_bins(baseline, times)
  ends <- c(1L, m + 2L)
  upto <- cumulative_exposure(baseline, if (cumulative) at
                              else list(q = at$q[ends], phi = at$phi[ends], starts = at$starts))
  B <- length(baseline$breaks)
  exposure <- (upto[nrow(upto), ] - upto[1L, ]) / clock$scale
  bins <- at$bin
  runs <- bin_runs(bins[seq_len(m) + 1L])
  # The gaps of a run of events first..last close at its events: they span
  # from the event before it (or the start) to its last event.
  from <- c(seq$start, seq$time)
  list(columns = bins, routine_columns = bins[seq_len(m + 1L)], runs = runs,
       integrated = group_sums(from[runs$last + 1L] - from[runs$first], runs$bin, B),
       exposure = exposure, clock = clock, cumulative = if (cumulative) upto / clock$scale)
}

# Runs of equal values in `bins`: first and last position and the value.
bin_runs <- function(bins) {
  m <- length(bins)
  if (!m) return(list(first = integer(0), last = integer(0), bin = integer(0)))
  last <- c(which(bins[-1L] != bins[-m]), m)
  first <- c(1L, last[-length(last)] + 1L)
  list(first = first, last = last, bin = bins[first])
}

# Layouts of all sequences, with the check that every bin is identified.
profile_layouts <- function(model, sequences) {
  baseline <- model$profile$baseline
  layouts <- lapply(sequences, profile_layout, baseline = baseline, K = model$K)
  exposure <- Reduce(`+`, lapply(layouts, `[[`, "exposure"))
  empty <- exposure <= 0
  if (any(empty))
    abort(sprintf(paste("the baseline bin%s %s %s no exposure in any window: %s not identified;",
                        "merge %s with a neighbour or drop %s"),
                  if (sum(empty) > 1L) "s" else "",
                  paste(baseline$labels[empty], collapse = ", "),
                  if (sum(empty) > 1L) "have" else "has",
                  if (sum(empty) > 1L) "their baselines are" else "its baseline is",
                  if (sum(empty) > 1L) "them" else "it", if (sum(empty) > 1L) "them" else "it"),
          class = "vortelle_data_error")
  layouts
}

# --- evaluation ----------------------------------------------------------------

# The routine up to the last event, with the bin value at each event as
# observed baseline.  The stretch after the last event is closed in R
# (profile_sequence).
profile_call <- function(seq, model, layout, infer = FALSE) {
  columns <- if (infer && length(seq$inter_arrival) > 1L) layout$columns
             else layout$routine_columns
  observed <- model$profile$mu[, columns, drop = FALSE]
  seq$end <- NULL
  call_loglik(seq, model, infer = infer, observed = observed)
}

# Decay of the column that carries the baseline in the score pass: a power of
# two so small that beta * dt is formed exactly, exp(-beta * dt) is 1 and the
# integrated decay (-expm1(-beta * dt) / beta) is dt exactly, for any gap.
carrier_decay <- 2^-600

# The routine's analytic score up to the last event, with the baseline
# carried by an extra kernel column (cells K C + 1 ... K C + K): mapped by
# every component, with no jump of its own, it starts at the bins of the
# first run and jumps by the change of bin value after the last event of
# each run.
profile_score_call <- function(seq, model, layout) {
  K <- model$K
  C <- model$C
  n <- length(seq$inter_arrival)
  mu <- model$profile$mu
  if (any(!is.finite(mu) | mu < 0)) domain_error("Invalid native observed baseline.")
  runs <- layout$runs
  R <- length(runs$bin)
  impact <- matrix(0, K * (C + 1L), n)
  if (R > 1L)
    impact[K * C + seq_len(K), runs$last[-R] + 1L] <-
      mu[, runs$bin[-1L], drop = FALSE] - mu[, runs$bin[-R], drop = FALSE]
  carried <- list(mu = numeric(K), alpha = cbind(model$alpha, 0),
                  beta = cbind(model$beta, carrier_decay),
                  eta = if (!is.null(model$eta)) cbind(model$eta, 0),
                  initial_state = cbind(model$initial_state, if (R) mu[, runs$bin[1L]] else 0),
                  mapping0 = lapply(model$mapping0, c, C))
  seq$end <- NULL
  call_loglik(seq, carried, score = TRUE, impact_matrix = impact)
}

# Score of the bins (K x B) from the score pass: the carrier's adjoint A(j),
# the derivative with respect to the baseline on every gap after row j
# (A(0) its start value's score), gives the gaps of a run of events
# first..last the share A(first - 1) - A(last); a difference of two values
# rather than a sum of many terms, so it keeps its digits.
profile_bin_score <- function(res, model, layout) {
  K <- model$K
  C <- model$C
  B <- ncol(model$profile$mu)
  runs <- layout$runs
  # A(j) of every component at the rows that bound the runs, read in place:
  # column j + 1 of the impact score holds A(j), and A(0) is the start value's.
  adjoint <- function(rows) {
    if (!length(rows)) return(numeric(0))
    A <- res$impact_score[cbind(K * C + seq_len(K), rep(rows + 1L, each = K))]
    A[rep(rows == 0L, each = K)] <- res$score$initial[, C + 1L]
    A
  }
  share <- adjoint(runs$first - 1L) - adjoint(runs$last)
  cells <- rep((runs$bin - 1L) * K, each = K) + seq_len(K)
  matrix(group_sums(share, cells, K * B), K, B) +
    matrix(layout$integrated - layout$exposure, K, B, byrow = TRUE)
}

# The routine's baseline integral replaced by the exact one.
profile_correction <- function(model, layout) {
  sum(model$profile$mu %*% (layout$integrated - layout$exposure))
}

# Integral of the excitation from the last event (or the start) to the window
# end, and with `score` its derivatives by kernel parameter (alpha, beta, eta).
closing_excitation <- function(seq, model, score) {
  tail <- window_tail(seq)
  cells <- length(model$alpha)
  none <- list(value = 0, gradient = numeric(cells * (2L + !is.null(model$eta))),
               initial = 0 * model$initial_state)
  if (tail <= 0) return(none)
  if (seq$events)
    closing <- tail_excitation(seq, model, tail, score)
  else {
    # No event: only the initial state decays over the window.
    init <- model$initial_state
    closing <- list(value = sum(init * integrated_decay(model$beta, tail)),
                    alpha = 0 * init, eta = if (!is.null(model$eta)) 0 * init,
                    beta = init * tail^2 * tail_slope(model$beta * tail),
                    initial = integrated_decay(model$beta, tail))
  }
  list(value = closing$value,
       gradient = if (score) c(closing$alpha, closing$beta, closing$eta),
       initial = closing$initial)
}

# Log-likelihood of one sequence, and with `score` its gradient in the order
# of model_parameters().
profile_sequence <- function(seq, model, layout, score = FALSE) {
  base <- profile_correction(model, layout)
  closing <- closing_excitation(seq, model, score)
  if (!score)
    return(list(loglikelihood = profile_call(seq, model, layout)$loglikelihood + base -
                  closing$value))
  res <- profile_score_call(seq, model, layout)
  ll <- res$loglikelihood + base - closing$value
  C <- seq_len(model$C)
  kernel <- c(res$score$alpha[, C], res$score$beta[, C],
              if (!is.null(model$eta)) res$score$eta[, C]) - closing$gradient
  if (!is.finite(ll)) return(list(loglikelihood = ll,
                                  gradient = rep(NaN, length(model$profile$mu) + length(kernel)),
                                  initial = NaN * model$initial_state))
  list(loglikelihood = ll,
       gradient = c(as.vector(t(profile_bin_score(res, model, layout))), kernel),
       initial = res$score$initial[, C, drop = FALSE] - closing$initial)
}

# hawkes_loglik() for a model with a profile.
profile_loglik <- function(model, sequences, score, chunks = 1L) {
  parts <- if (chunks > 1L) chunked_profile_parts(model, sequences, chunks, score)
           else Map(profile_sequence, sequences, profile_layouts(model, sequences),
                    MoreArgs = list(model = model, score = score))
  ll <- compensated_sum(vapply(parts, `[[`, 0, "loglikelihood"))
  par <- model_parameters(model)
  out <- structure(ll, df = length(par), nobs = count_events(sequences), class = "logLik")
  if (score) {
    g <- Reduce(`+`, lapply(parts, `[[`, "gradient"))
    attr(out, "score") <- stats::setNames(g, names(par))
  }
  out
}

# The bins of hawkes() with a piecewise baseline of B bins: a K x B matrix, or
# B values for one component.  Their size is checked against the kernel
# matrices here, before hawkes() sees them, so that a wrong mu is not blamed
# on the kernel.
check_profile_values <- function(mu, B, alpha, beta) {
  values <- check_real(mu, "mu")
  if (any(values < 0)) domain_error("'mu' must be nonnegative")
  if (is.matrix(values) && ncol(values) != B)
    arg_error(sprintf("with a piecewise baseline 'mu' must have one column per bin (%d), not %d",
                      B, ncol(values)))
  if (!is.matrix(values) && length(values) != B)
    arg_error(sprintf(paste("with a piecewise baseline 'mu' must be a matrix with one row per",
                            "component and one column per bin (%d), or one value per bin for",
                            "one component; it has %d values"), B, length(values)))
  rows <- if (is.matrix(values)) nrow(values) else 1L
  K <- if (is.matrix(alpha)) nrow(alpha) else if (is.matrix(beta)) nrow(beta)
  if (!is.null(K) && rows != K)
    arg_error(sprintf("with a piecewise baseline 'mu' must have one row per component (%d), not %d",
                      K, rows))
  values
}

# hawkes() with a piecewise baseline: `mu` holds the bins, one row per component.
profile_model <- function(baseline, mu, alpha, beta, eta, initial_state, kernel_mapping,
                          components) {
  if (!is_piecewise(baseline))
    arg_error("'baseline' of a model must be NULL or a piecewise baseline made by piecewise()")
  values <- check_profile_values(mu, length(baseline$breaks), alpha, beta)
  level <- if (is.matrix(values)) rowMeans(values) else mean(values)
  model <- hawkes(level, alpha, beta, eta, initial_state, kernel_mapping, components)
  with_profile(model, baseline, values)
}

#' @exportS3Method
#' @noRd
baseline_loglik.hawkes_piecewise <- function(model, sequences, baseline,  # nolint: object_length_linter.
                                             baseline_args, score, infer, impact, impact_args,
                                             cl, chunks, k) {
  if (!is.null(baseline) && !is_piecewise(baseline))
    arg_error("the model has a piecewise baseline; leave 'baseline' out")
  k <- chunkable(chunks, k, infer, impact = impact)
  if (infer) abort("'infer' is not available with a piecewise baseline; use residuals() of a fit",
                   class = "vortelle_unsupported")
  if (!all(vapply(impact, is.null, NA)) && !is.null(impact))
    abort("impacts are not available with a piecewise baseline", class = "vortelle_unsupported")
  if (!is.null(cl)) abort("'cl' is not available with a piecewise baseline",
                          class = "vortelle_unsupported")
  profile_loglik(with_baseline(model, baseline), sequences, score, k)
}

#' @exportS3Method
#' @noRd
print_baseline.hawkes_piecewise <- function(x, digits, show = NULL, ...) {  # nolint: object_length_linter.
  p <- x$profile
  if (is.null(show)) return(cat("baseline profile:", value_range(p$mu, digits), "\n"))
  cat(sprintf("mu: piecewise baseline, %d bin%s%s\n", ncol(p$mu), if (ncol(p$mu) == 1L) "" else "s",
              if (is.null(p$baseline$period)) "" else " repeating every period"))
  print(signif(matrix(p$mu, x$K, dimnames = list(model_components(x), p$baseline$labels)),
               digits), ...)
}

# --- fitting ---------------------------------------------------------------------

# Fitting a model with a piecewise baseline: the bins of every component and
# the kernel parameters, by the optimiser of hawkes_fit() on the exact score
# above, with the same convergence verdict and standard errors.

# `x` holds the arguments of hawkes_fit(); `with_vcov = FALSE` skips the
# standard errors.
fit_profile <- function(x, call, with_vcov = TRUE) {
  model <- x$model
  baseline <- x$baseline
  if (is.function(model)) abort("a piecewise baseline is not available with a parameter map",
                                class = "vortelle_unsupported")
  if (!is.null(x$theta))
    arg_error("'theta' is for a parameter map; the model holds the start values")
  if (!is.null(baseline) && !is_piecewise(baseline))
    arg_error("'baseline' must be a piecewise baseline made by piecewise()")
  if (is.null(x$K)) check_model(model)
  sequences <- fit_sequences(x$data, model, x$K, x$type, x$mark, x$time_unit, x$start, x$end)
  model <- start_model(model, x$K, sequences)
  # A model with levels is held flat over the bins to start from.
  flat <- !is.null(baseline)
  model <- with_baseline(model, baseline)
  layouts <- profile_layouts(model, sequences)
  model <- weigh_profile(model, Reduce(`+`, lapply(layouts, `[[`, "exposure")))
  if (flat) model <- profile_start(model, sequences, layouts)
  model$profile$scale <- layouts[[1L]]$clock$scale
  par <- model_parameters(model)
  problem <- fit_problem(par, x$fixed, parameter_bounds(par, x$lower, x$upper,
                                                        window_span(sequences)))
  handle <- profile_handle(model, sequences, layouts, x$cl,
                           chunk_count(x$chunks, sequences, x$cl))
  on.exit(handle$close(), add = TRUE)
  objective <- free_objective(handle, model, par, problem$free, function(results) {
    g <- 0
    for (r in results) g <- g + r$gradient
    list(loglik = sum_loglik(results), score = g)
  })
  # A bin's score depends on no other bin: the events in a bin see only its
  # value, and the integral is linear in the bins.
  solve_fit(problem, objective, function(p) set_model_parameters(model, p), sequences, call,
            x$control, x$starts, owner = profile_owner(model),
            diagonal = seq_along(par) <= length(model$profile$mu), ties = FALSE,
            with_vcov = with_vcov)
}

profile_fit_sequence <- function(seq, model) {
  profile_sequence(seq, model, seq$profile_layout, score = TRUE)
}

# The data of a fit, kept where they are evaluated: run(model) gives each
# sequence's (or each chunk's) log-likelihood and gradient.
profile_handle <- function(model, sequences, layouts, cl, k) {
  if (k == 1L) {
    laid_out <- Map(function(seq, layout) c(seq, list(profile_layout = layout)), sequences,
                    layouts)
    return(data_handle(laid_out, cl, guarded(profile_fit_sequence)))
  }
  plan_handle(profile_chunk_plan(model, sequences, k), cl, profile_chunk_part)
}

# The component each parameter belongs to (the log-likelihood is a sum of one
# term per component, so the Hessian is block diagonal).
profile_owner <- function(model) {
  c(rep(seq_len(model$K), each = ncol(model$profile$mu)), parameter_component(model)[-seq_len(model$K)])
}

# Start bins from a flat start: each component's level scaled by the bin's
# event rate relative to the component's overall rate (a tenth at least, so
# that no bin starts at zero).
profile_start <- function(model, sequences, layouts) {
  K <- model$K
  B <- ncol(model$profile$mu)
  counts <- matrix(Reduce(`+`, Map(function(seq, l) {
    rows <- seq_len(seq$events) + 1L
    tabulate((l$columns[rows] - 1L) * K + seq$type[rows], K * B)
  }, sequences, layouts)), K, B)
  exposure <- Reduce(`+`, lapply(layouts, `[[`, "exposure"))
  rate <- sweep(counts, 2L, exposure, `/`)
  overall <- rowSums(counts) / sum(exposure)
  relative <- pmax(sweep(rate, 1L, pmax(overall, 1e-300), `/`), 0.1)
  set_profile(model, model$mu * relative)
}

# Derivatives of the parameters of a constant-baseline model (each
# component's mean level, then the kernel parameters) with respect to the free coefficients of a profile fit.
#' @exportS3Method
#' @noRd
baseline_jacobian.hawkes_piecewise <- function(fit) {  # nolint: object_length_linter.
  model <- fit$model
  K <- model$K
  B <- ncol(model$profile$mu)
  kernel <- length(fit$free) - K * B
  J <- matrix(0, K + kernel, K * B + kernel)
  J[cbind(rep(seq_len(K), each = B), seq_len(K * B))] <- rep(model$profile$weight, K)
  J[K + seq_len(kernel), K * B + seq_len(kernel)] <- diag(kernel)
  J[, fit$free, drop = FALSE]
}
