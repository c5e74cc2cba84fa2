# Diagnostics of a model with a piecewise baseline: the replay of a window
# with the time-varying compensator, and the baseline at any time.

# replay_window() for a model with a profile: histories from the routine with
# the bin value at each event, the compensator of every gap with the exact
# baseline integral (exposure of each bin in the gap times its value), and
# the residuals between consecutive events of a component from it.
#' @exportS3Method
#' @noRd
baseline_replay.hawkes_piecewise <- function(model, seq) {  # nolint: object_length_linter.
  w <- sequence_window(seq)
  layout <- profile_layout(model$profile$baseline, seq, model$K, cumulative = TRUE)
  seq$end <- NULL
  res <- profile_call(seq, model, layout, infer = TRUE)
  w$post <- res$rambda_component
  w$pre <- res$lambda
  gaps <- diff(c(w$start, w$time, w$end))
  excitation <- model
  excitation$mu <- numeric(model$K)
  baseline <- diff(layout$cumulative) %*% t(model$profile$mu)
  w$interval <- interval_compensators(excitation, w$post, gaps) + baseline
  cumulative <- apply(w$interval, 2L, cumsum)
  if (!is.matrix(cumulative)) cumulative <- matrix(cumulative, nrow = 1L)
  w$residuals <- lapply(seq_len(model$K), function(i) diff(cumulative[which(w$type == i), i]))
  w$clock <- layout$clock
  w
}

# The bins in force at times t: a fit's window reads them on its data's clock;
# without a clock (a simulated path, a model's own time) they are read on the
# model's time, as it was simulated.
#' @exportS3Method
#' @noRd
baseline_at.hawkes_piecewise <- function(model, t, clock = NULL) {
  p <- model$profile
  if (is.null(clock)) clock <- list(scale = p$scale, offset = p$shift)
  at <- locate_bins(p$baseline, t * clock$scale + clock$offset)
  t(p$mu[, at$bin, drop = FALSE])
}

#' @exportS3Method
#' @noRd
baseline_clock.hawkes_piecewise <- function(model, seq) {  # nolint: object_length_linter.
  data_clock(model$profile$baseline, seq)
}
