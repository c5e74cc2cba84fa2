# Rolling evaluation of forecasts: at each origin the fitted model is
# conditioned on the data before it, and the exact distribution of the counts
# over the next `horizon` is scored against the counts that came.

#' Score forecasts of a fit at rolling origins
#'
#' At each origin \eqn{t_0}{t0} the fitted model is conditioned on the events
#' of the data up to \eqn{t_0}{t0} (its excitation state there), the exact
#' distribution of the counts in \eqn{(t_0, t_0 + h]}{(t0, t0 + h]} is
#' computed (\code{\link{forecast_distribution}}), and the counts observed
#' there are scored: whether they fall in the central interval of probability
#' \code{level}, the log score \eqn{\log P(N = n_{obs})}{log P(N = observed)},
#' and the randomised probability integral transform
#' \eqn{F(n - 1) + V (F(n) - F(n - 1))}{F(n - 1) + V (F(n) - F(n - 1))}, with
#' \eqn{V} uniform, which is uniform on (0, 1) when the forecasts are right.
#'
#' By default the parameters are those fitted on all the data, so the scores
#' look ahead through the estimates; \code{refit = TRUE} refits at each origin
#' on the data before it (from the fit's estimate), which is honest but costs
#' a fit per origin.  Origins whose horizon crosses the end of their window
#' are skipped with a note.
#'
#' @param fit a fit from \code{\link{hawkes_fit}}.
#' @param data the data to score, as given to \code{\link{hawkes_fit}};
#'   by default the fit's own data.
#' @param origins the forecast origins, on the clock of the data (date-times
#'   for date-time data).
#' @param horizon the length of each forecast period, in the time unit of the
#'   data (or a \code{difftime}).
#' @param refit refit the model on the data before each origin.
#' @param level the probability of the central forecast intervals.
#' @param seed an integer for \code{\link{set.seed}} for the randomised PIT
#'   (R's random-number stream is then left as it was).
#' @param x,object a forecast check.
#' @param ... not used.
#' @return A data frame of class \code{"hawkes_forecast_check"} with the
#'   columns \code{origin}, \code{component} (the components and
#'   \code{"total"}), \code{observed}, \code{lower}, \code{upper},
#'   \code{log_score} and \code{pit}; attribute \code{"skipped"} holds the
#'   origins left out.  \code{print} and \code{summary} give the coverage and
#'   mean log score per component; \code{plot} draws the PIT histogram and the
#'   observed counts against their intervals.
#' @seealso \code{\link{forecast_distribution}}, \code{\link{predict.hawkes_fit}}
#' @examples
#'
#' data(tremors)
#' fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
#' check <- forecast_check(fit, origins = seq(100, 900, by = 100), horizon = 20, seed = 1)
#' check
#'
#' @export
forecast_check <- function(fit, data = NULL, origins, horizon, refit = FALSE, level = 0.9,
                           seed = NULL) {
  if (!inherits(fit, "hawkes_fit")) arg_error("'fit' must be a fit made by hawkes_fit()")
  if (inherits(fit, "hawkes_fit_counts")) not_likelihood("no forecast check against event times")
  check_flag(refit, "refit")
  check_level(level)
  sequences <- if (is.null(data)) fit$sequences else
    as_sequences(data, fit$model, fit$inputs$type, fit$inputs$mark, fit$inputs$time_unit)
  clock <- sequence_clock(sequences[[1L]])
  horizon <- forecast_horizon(horizon, clock)
  if (missing(origins) || !length(origins)) arg_error("'origins' must be one or more times")
  clock_value(clock, origins, "origins")   # checked against the data's kind of time
  scored <- score_origins(fit, sequences, origins, horizon, refit, level)
  skipped <- scored$skipped
  out <- scored$out
  u <- with_seed(seed, stats::runif(nrow(out)))
  out$pit <- out$below + u * out$at
  out$below <- out$at <- NULL
  out$origin <- origins[out$origin]
  structure(out, skipped = if (length(skipped)) origins[skipped], level = level,
            horizon = horizon, class = c("hawkes_forecast_check", "data.frame"))
}

# The scores of every origin whose horizon lies inside a window (`out`, the
# column `origin` numbering the origins) and the numbers of the others.
score_origins <- function(fit, sequences, origins, horizon, refit, level) {
  rows <- list()
  skipped <- NULL
  for (k in seq_along(origins)) {
    hit <- origin_sequence(sequences, origins[k], horizon)
    if (is.null(hit)) {
      skipped <- c(skipped, k)
      next
    }
    scores <- score_origin(fit, sequences[[hit$sequence]], hit$at, horizon, refit, level)
    scores$origin <- k
    rows[[length(rows) + 1L]] <- scores
  }
  if (!length(rows)) arg_error("no origin has its whole horizon inside a window of the data")
  list(out = do.call(rbind, rows), skipped = skipped)
}

# The first sequence whose window holds (origin, origin + horizon], with the
# origin on that sequence's own scale (date-time sequences count from their
# own origins), or NULL.
origin_sequence <- function(sequences, origin, horizon) {
  for (s in seq_along(sequences)) {
    seq <- sequences[[s]]
    at <- clock_value(sequence_clock(seq), origin, "origins")
    if (at >= seq$start && at + horizon <= seq$end) return(list(sequence = s, at = at))
  }
  NULL
}

# A sequence cut at `time`: its events up to it, its window ending there.
sequence_before <- function(seq, time) {
  n <- sum(seq$time[seq_len(seq$events)] <= time)
  rows <- seq_len(n + 1L)
  seq$time <- seq$time[seq_len(n)]
  seq$inter_arrival <- seq$inter_arrival[rows]
  seq$type <- seq$type[rows]
  seq$mark <- seq$mark[rows]
  seq$events <- n
  seq$end <- time
  seq
}

# The scores of one origin: a row per component and the total, with the
# cumulative probabilities below and at the observed count (for the PIT).
score_origin <- function(fit, seq, origin, horizon, refit, level) {
  before <- sequence_before(seq, origin)
  if (refit) fit <- refit_before(fit, before)
  model <- fit$model
  model$initial_state <- window_end_state(model, before)
  model <- baseline_continue(model, before)
  marks <- if (!is.null(model$eta)) fitted_component_marks(fit)
  d <- count_distribution(model, model$initial_state, marks, horizon, 1e-8, from = origin,
                          clock = sequence_clock(seq))
  events <- seq$time[seq_len(seq$events)]
  types <- seq$type[seq_len(seq$events) + 1L]
  inside <- events > origin & events <= origin + horizon
  observed <- c(tabulate(types[inside], model$K), sum(inside))
  probs <- c((1 - level) / 2, (1 + level) / 2)
  q <- quantile(d, probs)
  rows <- lapply(seq_along(d$pmf), function(i) {
    p <- d$pmf[[i]]
    n <- observed[i]
    at <- if (n < length(p)) p[n + 1L] else 0
    data.frame(origin = origin, component = names(d$pmf)[i], observed = n, lower = q[i, 1L],
               upper = q[i, 2L], log_score = log(at), below = sum(p[seq_len(n)]), at = at)
  })
  do.call(rbind, rows)
}

# The fit refitted on the events before an origin, from its estimate.
refit_before <- function(fit, before) {
  clock <- sequence_clock(before)
  rows <- seq_len(before$events) + 1L
  data <- data.frame(time = clock_time(clock, before$time),
                     type = model_components(fit$model)[before$type[rows]],
                     mark = before$mark[rows])
  refit_with(fit, model = fit$model, data = data, start = clock_time(clock, before$start),
             end = clock_time(clock, before$end), starts = 1L, cl = NULL)
}

#' @rdname forecast_check
#' @export
summary.hawkes_forecast_check <- function(object, ...) {
  by <- split(object, factor(object$component, levels = unique(object$component)))
  data.frame(component = names(by), origins = vapply(by, nrow, 0L),
             coverage = vapply(by, function(b) mean(b$observed >= b$lower & b$observed <= b$upper), 0),
             mean_log_score = vapply(by, function(b) mean(b$log_score), 0), row.names = NULL)
}

#' @rdname forecast_check
#' @export
print.hawkes_forecast_check <- function(x, ...) {
  cat(sprintf("Forecast check: %d origins, horizon %s, %g%% intervals\n",
              length(unique(x$origin)), format(attr(x, "horizon")), 100 * attr(x, "level")))
  if (length(attr(x, "skipped")))
    cat(sprintf("%d origins skipped: their horizon crosses a window end\n",
                length(attr(x, "skipped"))))
  print(summary(x), digits = 3L, row.names = FALSE)
  invisible(x)
}

#' @rdname forecast_check
#' @export
plot.hawkes_forecast_check <- function(x, ...) {
  total <- x[x$component == "total", ]
  with_panels(c(2L, 1L), {
    graphics::hist(x$pit[x$component != "total"], breaks = seq(0, 1, by = 0.1),
                   main = "PIT of the components' counts", xlab = "PIT")
    graphics::plot(total$origin, total$observed, pch = 19, xlab = "origin", ylab = "events",
                   ylim = range(0, total$upper, total$observed), main = "total count")
    graphics::segments(total$origin, total$lower, total$origin, total$upper, col = "grey50")
  })
  invisible(x)
}
