# Diagnostics of a fitted model: time-rescaled residuals per component, a
# goodness-of-fit table and the diagnostic plots.
#
# Everything here starts from a replay of the fitted model over each observed
# window (replay_window): the likelihood routine, run once with inference on,
# returns the excitation state just after every event.  Between events each
# cell decays exponentially, so the intensity and the compensator at any time
# follow in closed form from the state after the last event before it.

#' Check a fitted Hawkes model: residuals, goodness of fit and plots
#'
#' Time-rescaled residuals of every component, a goodness-of-fit table, and
#' plots of the residuals against the standard exponential distribution, of the
#' fitted intensity and of the fitted compensator.
#'
#' The fitted intensity of component \eqn{i} is \eqn{\lambda_i(t)}{lambda_i(t)}
#' (see \code{\link{vortelle}} for the model) and its compensator
#' \eqn{\Lambda_i(s, t) = \int_s^t \lambda_i(u)\,du}{Lambda_i(s, t) = integral
#' of lambda_i over (s, t]} is the expected number of its events in \eqn{(s,
#' t]} given the past.  If component \eqn{i} has events at \eqn{t_1 < \dots <
#' t_n}{t_1 < ... < t_n} in the observation window \eqn{[T_0, T_1]}{[T0, T1]},
#' its time-rescaled residuals are \deqn{\Lambda_i(T_0, t_1), \Lambda_i(t_1,
#' t_2), \dots, \Lambda_i(t_{n-1}, t_n).}{Lambda_i(T0, t_1), Lambda_i(t_1,
#' t_2), ..., Lambda_i(t_{n-1}, t_n).} When the model is right they are
#' independent standard exponential variables (the time-rescaling theorem), so
#' each component is checked on its own: a component that fits badly cannot
#' hide among the others, as it can in the pooled residuals.
#'
#' The last stretch \eqn{\Lambda_i(t_n, T_1)}{Lambda_i(t_n, T1)}, from the last
#' event of the component to the window end, is censored: the next event would
#' come after the window, so the stretch is only known to be shorter than an
#' exponential waiting time.  It is left out of the residuals (and so of the
#' Q-Q plots and tests), which changes a test of \eqn{n} residuals by at most
#' one observation, and returned in attribute \code{"censored"} (one value per
#' component, summed over sequences); it does count in the expected events of
#' \code{gof}.  A component without events has no residuals and its whole
#' compensator is censored.  With several sequences the residuals of each
#' component are concatenated in sequence order.
#'
#' The window is \eqn{[T_0, T_1]}{[T0, T1]} of each fitted sequence: by default
#' from time 0 to the last event, or as set when the model was fitted.
#'
#' \code{gof} tabulates, per component: \code{events}, the observed number of
#' events; \code{expected}, the compensator over the windows
#' \eqn{\Lambda_i(T_0, T_1)}{Lambda_i(T0, T1)}, the number of events the fitted
#' model expects; \code{ks_statistic} and \code{ks_p}, the Kolmogorov-Smirnov
#' test of the residuals against Exp(1); and \code{ljung_box_p}, the p-value of
#' the Ljung-Box test of no autocorrelation in the residuals (lag 10, or a
#' fifth of the number of residuals when fewer than 50).  Both tests treat the
#' parameters as known, so they are conservative: on 100 data sets of 1,000
#' events simulated from a one-exponential model and fitted with it, the
#' Kolmogorov-Smirnov test at the nominal 5\% rejected none (size 0.00) and
#' the Ljung-Box test 3 (\code{bench/forecast-distribution.R}).
#'
#' \code{gof(fit, bootstrap = B)} gives p-values that hold with estimated
#' parameters (a parametric bootstrap): \code{B} data sets are simulated from
#' the fit on the same windows (each from the fitted initial state, marks drawn
#' from the data's marks), each is refitted from the estimate the way the fit
#' was made, and the same statistics are computed.  The table gains a row
#' \code{"pooled"} (every event's residual, in time order within each window)
#' and the columns \code{bootstrap_p}, the share of refits whose
#' Kolmogorov-Smirnov statistic is at least the data's, and
#' \code{bootstrap_ljung_box_p}, the share whose Ljung-Box p-value is at most
#' the data's (each as \eqn{(1 + \#)/(1 + B)}{(1 + count)/(1 + B)}).  These
#' p-values are multiples of \eqn{1/(1 + B)}, so a test at level
#' \eqn{\alpha}{alpha} is exact when \eqn{(1 + B)\alpha}{(1 + B) alpha} is a
#' whole number (\code{B = 39}, 99 or 199 at 5\%); with \code{B = 49},
#' rejecting at \eqn{p \le 0.05}{p <= 0.05} has level 0.04.  On the data sets
#' above, with \code{B = 49}, the bootstrap Kolmogorov-Smirnov test rejected
#' 7 of 100 (Monte Carlo standard error 0.026) and the bootstrap Ljung-Box
#' test 2; against data whose offspring come half through a kernel 40 times
#' faster than the other, fitted with one exponential, it rejected 76 of 100
#' where the naive Kolmogorov-Smirnov test rejected 9 (the Ljung-Box tests,
#' which see the misfit in the residuals' autocorrelation, 73 bootstrapped and
#' 77 naive).  Refits
#' that fail or do not converge are left out with a warning of class
#' \code{"vortelle_bootstrap_failures"}.  The refits run on the workers of
#' \code{cl}, or through a \pkg{future} plan, as row-wise fits do
#' (\code{\link{network_fits}}); the data sets are drawn in this session
#' from \code{seed}, so that the p-values do not depend on how the refits are
#' spread.
#'
#' \code{plot(fit)} draws one Q-Q plot per component: the ordered residuals
#' against the quantiles of Exp(1), with a grey band of pointwise 95\% limits
#' (the \eqn{k}-th of \eqn{n} ordered standard exponentials is the Exp(1)
#' quantile of a Beta(\eqn{k}, \eqn{n-k+1}) variable) and the
#' Kolmogorov-Smirnov p-value.  \code{which = "intensity"} draws the fitted
#' intensity of each component over the window with its events as a rug: just
#' before and just after each event the values are those of the likelihood's
#' forward pass, and between events each kernel decays in closed form, so that
#' a fast decay is drawn as a curve at any zoom.  Over a long window, where
#' single decays cannot be told apart, each bin shows the average fitted
#' intensity (the compensator's increase over the bin width) against the events
#' per unit of time in the bin.  Date-time data get a date-time axis.  With one
#' panel on the device the plots of the components share a grid of panels that
#' is set for them and undone afterwards; when the device is already split
#' (\code{par(mfrow = )} or \code{layout()}), they are drawn into that layout,
#' so that \code{par(mfrow = c(1, 2)); plot(f1); plot(f2)} shows both fits.
#' \code{which = "compensator"} draws the compensator of each component at its
#' events against the number of events so far; under the model this is a
#' unit-rate Poisson process, which follows the diagonal within about the
#' dotted band \eqn{\pm 2\sqrt{x}}{+- 2 sqrt(x)}.
#'
#' @aliases diagnostics residuals.hawkes_fit plot.hawkes_fit gof
#' print.hawkes_gof
#' @param object,fit,x a fit from \code{\link{hawkes_fit}} (for \code{print}, a
#' table from \code{gof}).
#' @param type \code{"component"} for a list with one residual vector per
#' component; \code{"pooled"} for one vector of all of them.
#' @param which the plot: \code{"qq"} residual Q-Q plots, \code{"intensity"}
#' the fitted intensity over the window, \code{"compensator"} the fitted
#' compensator against the event counts.
#' @param sequence for a fit to several sequences, the number of the sequence
#' whose intensity or compensator is drawn (the Q-Q plots pool all sequences).
#' @param components the components to draw, one panel each.
#' @param points number of equally spaced times at which the intensity is drawn
#' besides the events (just before and after each jump) and times spaced
#' geometrically after each event, where a fast decay happens.  When the view
#' holds more than \code{points / 4} events the intensity is drawn as its
#' average over \code{points / 10} bins, with the events per unit of time in
#' each bin over it.
#' @param xlim for \code{"intensity"}, the stretch of time to draw, on the
#' clock of the data (date-times for date-time data); the curve is exact at any
#' zoom and the vertical range follows the part shown.
#' @param bootstrap the number of parametric bootstrap refits behind the
#' bootstrap p-values of \code{gof}; 0 for none.
#' @param cl a \pkg{parallel} cluster for the bootstrap refits.
#' @param seed an integer for \code{\link{set.seed}} for the simulated data
#' sets (R's random-number stream is then left as it was).
#' @param digits significant digits to print.
#' @param ... passed on to \code{plot} by the plot method (a title or axis
#' labels given here replace the per-panel ones), or to \code{print}.
#' @return \code{residuals}: a named list of numeric vectors (one per
#' component, named by component) with attribute \code{"censored"}; with
#' \code{type = "pooled"} one numeric vector with attributes \code{"component"}
#' (the component of each residual) and \code{"censored"}.
#'
#' \code{gof}: a data frame of class \code{"hawkes_gof"} with the columns
#' described above.
#'
#' \code{plot}, invisibly: for \code{"qq"} the Kolmogorov-Smirnov p-values of
#' the components drawn; for \code{"intensity"} a list of an even grid of
#' \code{points} times over the view (on the clock of the data) and the
#' \code{intensity} matrix there (one column per component); for
#' \code{"compensator"} a list of data frames of the points drawn.
#' @seealso \code{\link{hawkes_fit}}, \code{\link{branching}},
#' \code{\link{predict.hawkes_fit}}
#' @examples
#'
#' data(tremors)
#' start <- hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1)
#' fit <- hawkes_fit(start, tremors)
#' gof(fit)
#' r <- residuals(fit)
#' lengths(r)
#' plot(fit)
#' plot(fit, which = "intensity", components = 1)
#' plot(fit, which = "compensator")
#'
#' @name diagnostics
NULL

# The observation window of a converted sequence and its events, without the
# routine's leading start row.
sequence_window <- function(seq) {
  list(time = seq$time, type = seq$type[-1L], mark = seq$mark[-1L], start = seq$start,
       end = seq$end)
}

# The fitted model over one window.  `post` holds the state after row j
# (row 1: the start, row j + 1: after event j) in the histories' layout, the
# C cells of component 1 first; `interval` is the compensator of every
# component over every gap between rows ((m + 1) x K, the last row the
# censored stretch from the last event to the end); `residuals` are the
# routine's compensators between consecutive events of each component.
replay_window <- function(model, seq) baseline_replay(model, seq)

# replay_window() with constant baselines.
constant_window <- function(model, seq) {
  w <- sequence_window(seq)
  # Histories up to the last event; the stretch to the window end is added here.
  seq$end <- NULL
  res <- call_loglik(seq, model, infer = TRUE)
  post <- res$rambda_component
  gaps <- diff(c(w$start, w$time, w$end))
  w$post <- post
  w$pre <- res$lambda
  w$interval <- interval_compensators(model, post, gaps)
  w$residuals <- res$residuals
  w
}

# Compensator of each component over gaps[j], starting from the state in row j
# of `post`: the baseline times the gap plus each cell's integrated decay.
interval_compensators <- function(model, post, gaps) {
  K <- model$K
  C <- model$C
  out <- outer(gaps, model$mu)
  for (i in seq_len(K)) for (c in seq_len(C)) {
    col <- (i - 1L) * C + c
    out[, i] <- out[, i] + post[, col] * integrated_decay(model$beta[i, c], gaps)
  }
  out
}

# Intensity of every component at times t (sorted or not) inside the window:
# the state after the last event strictly before t, decayed to t.  At an event
# time this is the intensity just before that event's jump.
window_intensity <- function(model, w, t) {
  row <- findInterval(t, c(w$start, w$time), left.open = TRUE)
  row[t <= w$start] <- 1L
  last <- c(w$start, w$time)[row]
  age <- t - last
  out <- baseline_at(model, t, w$clock)
  for (i in seq_len(model$K)) for (c in seq_len(model$C)) {
    col <- (i - 1L) * model$C + c
    out[, i] <- out[, i] + w$post[row, col] * exp(-model$beta[i, c] * age)
  }
  out
}

# Time-rescaled residuals of one window, per component: the compensator from
# the window start to the component's first event, then between its
# consecutive events; and the censored stretch from its last event (or the
# start) to the window end.
window_residuals <- function(w, K) {
  m <- length(w$time)
  cumulative <- apply(w$interval, 2L, cumsum)
  if (!is.matrix(cumulative)) cumulative <- matrix(cumulative, nrow = 1L)
  lapply(seq_len(K), function(i) {
    own <- which(w$type == i)
    total <- cumulative[m + 1L, i]
    if (!length(own)) return(list(values = numeric(0), censored = total))
    first <- cumulative[own[1L], i]
    list(values = c(first, w$residuals[[i]]), censored = total - cumulative[own[length(own)], i])
  })
}

#' @rdname diagnostics
#' @export
residuals.hawkes_fit <- function(object, type = c("component", "pooled"), ...) {
  type <- choose_arg(type, c("component", "pooled"), "type")
  model <- object$model
  per_window <- lapply(object$sequences, function(seq)
    window_residuals(replay_window(model, seq), model$K))
  pick <- function(i, what) unlist(lapply(per_window, function(w) w[[i]][[what]]))
  values <- lapply(seq_len(model$K), function(i) as.numeric(pick(i, "values")))
  censored <- vapply(seq_len(model$K), function(i) sum(pick(i, "censored")), 0)
  names(values) <- names(censored) <- model_components(model)
  if (type == "pooled")
    return(structure(unlist(values, use.names = FALSE),
                     component = rep(seq_len(model$K), lengths(values)), censored = censored))
  structure(values, censored = censored)
}

# Ljung-Box lag: up to 10, fewer for short residual series.
ljung_box_p <- function(r) {
  lag <- min(10L, floor(length(r) / 5))
  if (lag < 1L) return(NA_real_)
  stats::Box.test(r, lag = lag, type = "Ljung-Box")$p.value
}

ks_exp <- function(r) {
  if (length(r) < 1L) return(c(statistic = NA_real_, p = NA_real_))
  t <- suppressWarnings(stats::ks.test(r, "pexp"))
  c(statistic = unname(t$statistic), p = t$p.value)
}

#' @rdname diagnostics
#' @export
gof <- function(fit, bootstrap = 0L, cl = NULL, seed = NULL) {
  if (!inherits(fit, "hawkes_fit")) arg_error("'fit' must be a fit made by hawkes_fit()")
  if (inherits(fit, "hawkes_fit_counts")) not_likelihood("no goodness-of-fit tests")
  bootstrap <- check_count(bootstrap, "bootstrap", min = 0)
  table <- gof_table(fit)
  if (bootstrap == 0L) return(table)
  if (!is.null(cl)) cluster_ready(cl)
  pooled <- pooled_residuals(fit)
  observed <- gof_statistics(fit, table, pooled)
  row <- data.frame(component = "pooled", events = sum(table$events),
                    expected = sum(table$expected), ks_statistic = observed["pooled", 1L],
                    ks_p = ks_exp(pooled)[["p"]], ljung_box_p = observed["pooled", 2L])
  table <- rbind(table, row)
  p <- bootstrap_p(fit, observed, bootstrap, cl, seed)
  table$bootstrap_p <- p[, 1L]
  table$bootstrap_ljung_box_p <- p[, 2L]
  rownames(table) <- NULL
  structure(table, bootstrap = attr(p, "used"), class = c("hawkes_gof", "data.frame"))
}

# The table of gof() with the parameters treated as known.
gof_table <- function(fit) {
  model <- fit$model
  r <- residuals(fit)
  events <- integer(model$K)
  for (seq in fit$sequences) events <- events + tabulate(sequence_window(seq)$type, model$K)
  expected <- vapply(seq_len(model$K), function(i) sum(r[[i]]), 0) + attr(r, "censored")
  ks <- vapply(r, ks_exp, c(statistic = 0, p = 0))
  table <- data.frame(component = names(r), events = events, expected = unname(expected),
                      ks_statistic = unname(ks["statistic", ]), ks_p = unname(ks["p", ]),
                      ljung_box_p = unname(vapply(r, ljung_box_p, 0)),
                      stringsAsFactors = FALSE)
  class(table) <- c("hawkes_gof", "data.frame")
  table
}

#' @rdname diagnostics
#' @export
print.hawkes_gof <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Goodness of fit per component (time-rescaled residuals against Exp(1))\n")
  if (!is.null(attr(x, "bootstrap")))
    cat(sprintf("bootstrap p-values from %d refits of data simulated from the fit\n",
                attr(x, "bootstrap")))
  shown <- x
  for (p in intersect(c("ks_p", "ljung_box_p", "bootstrap_p", "bootstrap_ljung_box_p"), names(x)))
    shown[[p]] <- format_p(x[[p]], digits)
  print.data.frame(shown, digits = digits, row.names = FALSE, ...)
  invisible(x)
}

#' @rdname diagnostics
#' @export
plot.hawkes_fit <- function(x, which = c("qq", "intensity", "compensator"), sequence = 1L,
                            components = seq_len(x$model$K), points = 2000L, xlim = NULL, ...) {
  which <- choose_arg(which, c("qq", "intensity", "compensator"), "which")
  K <- x$model$K
  if (!is_component_set(components, K))
    arg_error(sprintf("'components' must be component numbers in 1..%d", K))
  check_sequence_number(sequence, length(x$sequences))
  with_panels(grid_shape(length(components), which), switch(which,
         qq = plot_qq(x, components, ...),
         intensity = plot_intensity(x, sequence, components, points, xlim, ...),
         compensator = plot_compensator(x, sequence, components, ...)))
}

is_component_set <- function(x, K) {
  is.numeric(x) && length(x) && !anyNA(x) && all(x %in% seq_len(K))
}

# `code` drawn in a grid of panels of our own when the device shows one
# panel; into the caller's own layout (par(mfrow), layout()) otherwise, as
# plot.lm() does, so that several plots can share one page.
with_panels <- function(shape, code) {
  if (prod(shape) > 1L && all(graphics::par("mfrow") == 1L) && !user_layout()) {
    old <- graphics::par(mfrow = shape, mar = c(4, 4, 2, 1), mgp = c(2.2, 0.7, 0))
    on.exit(graphics::par(old))
  }
  code
}

# TRUE when layout() has split the device (par(mfrow) then still reads 1 x 1).
user_layout <- function() {
  fig <- graphics::par("fig")
  !isTRUE(all.equal(fig, c(0, 1, 0, 1)))
}

# One panel: our titles and labels unless the caller gives their own.
panel <- function(x, y, defaults, dots) {
  defaults[names(dots)] <- NULL
  do.call(graphics::plot, c(list(x, y), defaults, dots))
}

grid_shape <- function(k, which) {
  if (which != "qq") return(c(k, 1L))
  cols <- ceiling(sqrt(k))
  c(ceiling(k / cols), cols)
}

# Q-Q plot of each component's residuals against Exp(1) with pointwise 95%
# bands: the k-th of n ordered standard exponentials is the Exp(1) quantile of
# a Beta(k, n - k + 1) variable.
plot_qq <- function(fit, components, ...) {
  r <- residuals(fit)
  p <- stats::setNames(rep(NA_real_, length(components)), names(r)[components])
  for (j in seq_along(components)) {
    i <- components[j]
    v <- sort(r[[i]])
    n <- length(v)
    title <- sprintf("component %s", names(r)[i])
    if (n < 1L) {
      graphics::plot.new()
      graphics::title(main = title, sub = "no events")
      next
    }
    k <- seq_len(n)
    q <- stats::qexp(stats::ppoints(n))
    lo <- stats::qexp(stats::qbeta(0.025, k, n - k + 1))
    hi <- stats::qexp(stats::qbeta(0.975, k, n - k + 1))
    p[j] <- ks_exp(v)[["p"]]
    panel(q, v, list(xlab = "Exp(1) quantiles", ylab = "residual quantiles", main = title,
                     ylim = range(0, v, hi)), list(...))
    graphics::polygon(c(q, rev(q)), c(lo, rev(hi)), col = grDevices::adjustcolor("grey", 0.4),
                      border = NA)
    do.call(graphics::points, c(list(q, v), list(...)[intersect(names(list(...)),
                                                                 c("pch", "col", "cex", "bg"))]))
    graphics::abline(0, 1, col = "grey30", lty = 2)
    graphics::legend("topleft", bty = "n", legend = sprintf("KS p = %s", format.pval(p[j], digits = 3L)))
  }
  invisible(p)
}

# The fitted intensity of each component over the window (or `xlim`),
# drawn exactly (see draw_intensity()) on the clock of the data.  Returns
# the intensity on an even grid of `points` times.
plot_intensity <- function(fit, sequence, components, points, xlim = NULL, ...) {
  model <- fit$model
  seq <- fit$sequences[[sequence]]
  clock <- sequence_clock(seq)
  w <- replay_window(model, seq)
  range <- plot_range(xlim, clock, w)
  grid <- seq(range[1L], range[2L], length.out = points)
  labels <- model_components(model)
  colour <- grDevices::hcl.colors(max(model$K, 2L), "Dark 3")
  for (i in components)
    draw_intensity(model, w, i, range, points, clock,
                   list(type = "l", col = colour[i], xlab = time_label(clock), ylab = "intensity",
                        main = sprintf("component %s", labels[i])), list(...))
  invisible(list(time = clock_time(clock, grid), intensity = window_intensity(model, w, grid)))
}

# The axis label of a clock: "time" in its unit.
time_label <- function(clock) {
  if (clock$clock == "datetime") return("time")
  if (is.null(clock$time_unit)) "time" else sprintf("time (%s)", clock$time_unit)
}

post_jump_intensity <- function(model, w) {
  m <- length(w$time)
  if (!m) return(matrix(0, 0L, model$K))
  out <- baseline_at(model, w$time, w$clock)
  for (i in seq_len(model$K)) {
    cols <- (i - 1L) * model$C + seq_len(model$C)
    out[, i] <- out[, i] + rowSums(w$post[-1L, cols, drop = FALSE])
  }
  out
}

# Cumulative compensator of each component at its own events against the
# count of those events: under the model the points follow the diagonal, a
# unit-rate Poisson process; the band is +- 2 standard deviations.
plot_compensator <- function(fit, sequence, components, ...) {
  model <- fit$model
  w <- replay_window(model, fit$sequences[[sequence]])
  labels <- model_components(model)
  cumulative <- apply(w$interval, 2L, cumsum)
  if (!is.matrix(cumulative)) cumulative <- matrix(cumulative, nrow = 1L)
  m <- length(w$time)
  out <- list()
  for (i in components) {
    own <- which(w$type == i)
    x <- c(0, cumulative[own, i], cumulative[m + 1L, i])
    y <- c(0, seq_along(own), length(own))
    top <- max(x, y)
    s <- seq(0, top, length.out = 200L)
    panel(x, y, list(type = "s", xlim = c(0, top), ylim = c(0, top), xlab = "compensator",
                     ylab = "events", main = sprintf("component %s", labels[i])), list(...))
    graphics::abline(0, 1, col = "grey30", lty = 2)
    graphics::lines(s, s + 2 * sqrt(s), col = "grey50", lty = 3)
    graphics::lines(s, pmax(s - 2 * sqrt(s), 0), col = "grey50", lty = 3)
    out[[labels[i]]] <- data.frame(compensator = x, events = y)
  }
  invisible(out)
}
