# Simulation and forecasts with a piecewise baseline.
#
# Between two breaks the baseline is constant, and the future of the process
# depends on its past only through the excitation state.  A path is therefore
# simulated piece by piece: each piece runs the constant-baseline simulator
# with that bin's values from the state at the piece's start (the state after
# the previous piece's last event, decayed to the break), which is the exact
# law of the process over the piece.

# Model time from `t` to the next break, and the bin in force at `t`.
next_break <- function(model, t) {
  p <- model$profile
  at <- locate_bins(p$baseline, p$shift + t * p$scale)
  B <- length(at$starts)
  end <- if (at$bin < B) at$starts[at$bin + 1L]
         else if (is.null(p$baseline$period)) Inf else p$baseline$period
  list(bin = at$bin, left = (end - at$phi) / p$scale)
}

# The constant-baseline model of one bin.  The simulators need positive
# baselines: a bin whose value is 0 gets the smallest positive double, whose
# chance of adding an event is nil.
bin_model <- function(model, bin, state) {
  piece <- model
  piece$profile <- NULL
  piece$mu <- pmax(model$profile$mu[, bin], .Machine$double.xmin)
  piece$initial_state <- state
  piece
}

# Model time from `t` to the end of the piece that starts there (`at` from
# next_break()): the next break or the horizon; NULL when the piece is the
# last bin without a period, which runs on for ever.
piece_length <- function(at, t, horizon) {
  len <- if (is.null(horizon)) at$left else min(at$left, horizon - t)
  if (is.finite(len)) past_rounding(t, len)
}

# hsim() piece by piece between breaks.
#' @exportS3Method
#' @noRd
baseline_simulation.hawkes_piecewise <- function(model, n, horizon, mark, impact) {  # nolint: object_length_linter.
  check_request(model, n, horizon, mark, impact)
  check_growth(model, n, horizon, mark)
  t <- 0
  total <- 0L
  state <- model$initial_state
  pieces <- list()
  repeat {
    if (!is.null(horizon) && t >= horizon) break
    if (!is.null(n) && total >= n) break
    at <- next_break(model, t)
    len <- piece_length(at, t, horizon)
    path <- hsim(bin_model(model, at$bin, state), n = if (is.null(len)) n - total,
                 horizon = len, mark = mark, impact = impact)
    pieces[[length(pieces) + 1L]] <- list(path = path, from = t)
    m <- length(path$time)
    total <- total + m
    if (is.null(len)) break
    last <- if (m) path$time[m] else 0
    state <- path_end_state(path) * exp(-model$beta * (len - last))
    t <- t + len
  }
  join_pieces(model, pieces, n, if (is.null(horizon)) NA_real_ else horizon)
}

# The rows of history `what` of all pieces, each piece's start row dropped
# after the first; `running` counts go on from the totals of the pieces
# before (each piece counts from zero).
stack_pieces <- function(pieces, what, running = FALSE) {
  parts <- lapply(seq_along(pieces), function(k) {
    m <- pieces[[k]]$path[[what]]
    if (k > 1L) m[-1L, , drop = FALSE] else m
  })
  out <- do.call(rbind, parts)
  if (!running) return(out)
  ends <- cumsum(vapply(pieces, function(p) length(p$path$time), 0L))
  for (k in seq_along(pieces)[-1L]) {
    rows <- ends[k - 1L] + seq_len(ends[k] - ends[k - 1L]) + 1L
    out[rows, ] <- sweep(out[rows, , drop = FALSE], 2L, out[ends[k - 1L] + 1L, ], `+`)
  }
  out
}

# One path from the pieces: times on the model's clock, counts running on.
join_pieces <- function(model, pieces, n, horizon) {
  take <- function(what) unlist(lapply(pieces, function(p) p$path[[what]]), use.names = FALSE)
  time <- unlist(lapply(pieces, function(p) p$from + p$path$time), use.names = FALSE)
  path <- list(time = time, type = as.integer(take("type")), mark = as.double(take("mark")),
               model = model, horizon = horizon)
  # Cell histories only when every piece kept its own.
  cells <- all(vapply(pieces, function(p) !is.null(p$path$rambda_component), TRUE))
  for (what in if (cells) history_names else setdiff(history_names, cell_history_names))
    path[[what]] <- stack_pieces(pieces, what)
  for (what in c("N", "Nc")) path[[what]] <- stack_pieces(pieces, what, running = TRUE)
  if (!is.null(n) && length(time) > n) {
    keep <- seq_len(n)
    for (what in c("time", "type", "mark")) path[[what]] <- path[[what]][keep]
    for (what in intersect(c(history_names, "N", "Nc"), names(path)))
      path[[what]] <- path[[what]][c(1L, keep + 1L), , drop = FALSE]
    path$horizon <- NA_real_
  }
  structure(path, class = "hawkes_path")
}

# A fitted profile continues on the data's clock: the model's time 0 is time
# `at` of the sequence (by default its window end).
#' @exportS3Method
#' @noRd
baseline_continue.hawkes_piecewise <- function(model, seq, at = seq$end) {  # nolint: object_length_linter.
  clock <- data_clock(model$profile$baseline, seq)
  model$profile$shift <- clock$offset + at * clock$scale
  model
}

# Continuations are simulated piece by piece through hsim().
#' @exportS3Method
#' @noRd
baseline_sampler.hawkes_piecewise <- function(start, horizon, mark) {  # nolint: object_length_linter.
  marks <- forecast_marks(mark, start$model, start$marks)
  draw <- function() on_data_clock(hsim(start$model, horizon = horizon, mark = marks),
                                   start$origin, horizon, start$clock)
  K <- start$model$K
  list(draw = draw,
       counts = function(nsim)
         matrix(vapply(seq_len(nsim), function(k) tabulate(draw()$type, K), numeric(K)), K))
}

#' @exportS3Method
#' @noRd
baseline_pieces.hawkes_piecewise <- function(model, horizon) {  # nolint: object_length_linter.
  t <- 0
  at <- 0
  mu <- NULL
  while (t < horizon) {
    b <- next_break(model, t)
    t <- min(horizon, t + past_rounding(t, b$left))
    at <- c(at, t)
    mu <- cbind(mu, model$profile$mu[, b$bin])
  }
  list(at = at, mu = mu)
}

# Expected state and counts after times dt (increasing) from a known state:
# the linear system of expectation_path() with each bin's baseline, solved
# exactly piece by piece between breaks.
#' @exportS3Method
#' @noRd
baseline_forecast.hawkes_piecewise <- function(model, state, mark_mean, dt) {  # nolint: object_length_linter.
  K <- model$K
  z <- c(as.vector(state), numeric(K), 1)
  systems <- list()
  intensity <- matrix(NA_real_, length(dt), K)
  counts <- matrix(NA_real_, length(dt), K)
  t <- 0
  for (j in seq_along(dt)) {
    repeat {
      at <- next_break(model, t)
      if (t >= dt[j]) break
      step <- past_rounding(t, min(at$left, dt[j] - t))
      key <- as.character(at$bin)
      if (is.null(systems[[key]]))
        systems[[key]] <- expectation_system(bin_model(model, at$bin, state), mark_mean)
      z <- as.vector(expm_pade(systems[[key]]$M * step) %*% z)
      t <- t + step
    }
    sys <- expectation_system(bin_model(model, at$bin, state), mark_mean)
    intensity[j, ] <- drop(sys$P %*% z[sys$state]) + model$profile$mu[, at$bin]
    counts[j, ] <- z[sys$count]
  }
  list(intensity = intensity, counts = counts)
}

# A step so short that t + step rounds back to t (a break that the clock's
# rounding puts a hair after t) is lengthened to move t.
past_rounding <- function(t, step) {
  if (t + step > t) step else max(abs(t), 1) * 4 * .Machine$double.eps
}
