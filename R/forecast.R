# Forecasts from a fitted model: paths that continue the observed history
# past the window end, expected event counts and intensities ahead.
#
# The future of a fitted process depends on its past only through the
# excitation state at the window end: the state just after the last event,
# decayed to the end.  Simulations start the model from that state.  The
# expected intensity obeys a linear differential equation in the expected
# state (every cell decays at its rate and jumps, on average, by its mean jump
# times the intensity of the components that trigger it), so expected counts
# and intensities come in closed form from one matrix exponential.

# The excitation state at the end of a window (K x C) in closed form:
#   S(i,c) = initial(i,c) exp(-beta (end - start))
#          + sum_(events j of components triggering c) jump_j(i,c) exp(-beta (end - t_j)),
# where jump_j = alpha + eta (m_j - 1).
window_end_state <- function(model, seq) {
  S <- model$initial_state * exp(-model$beta * (seq$end - seq$start))
  if (!seq$events) return(S)
  S + window_contribution(model, seq)$state
}

# What the events of a window add to every cell's state at time `at` (by
# default the window end; the sum above), and with `derivatives` its
# derivatives with respect to the cell's own alpha, eta and beta: with age
# a = at - t_j (`at` at or after the last event),
#   d/dalpha = sum exp(-beta a),  d/deta = sum (m_j - 1) exp(-beta a),
#   d/dbeta = -sum a jump_j exp(-beta a).
# Only the events within reach of exp() are summed (resolvable_from()), so
# fast decays cost a few events.  The mapping is read 0-based, so that the
# routines' widened models (an extra component or column) are served too.
window_contribution <- function(model, seq, derivatives = FALSE, at = seq$end) {
  beta <- model$beta
  C <- ncol(beta)
  ones <- excess <- aged <- aged_excess <- beta * 0
  n <- seq$events
  marked <- !is.null(model$eta)
  # Which components trigger each column (C x K).
  triggered <- matrix(vapply(model$mapping0, function(cols) seq_len(C) %in% (cols + 1L),
                             logical(C)), C)
  for (c in seq_len(if (n) C else 0L)) {
    events <- column_events(seq, which(triggered[c, ]), at, min(beta[, c]), marked, nrow(beta))
    if (is.null(events)) next
    sums <- decay_sums(events$age, events$w, beta[, c], marked, derivatives)
    ones[, c] <- sums$ones
    excess[, c] <- sums$excess
    aged[, c] <- sums$aged
    aged_excess[, c] <- sums$aged_excess
  }
  state <- model$alpha * ones
  if (marked) state <- state + model$eta * excess
  if (!derivatives) return(list(state = state))
  slope <- model$alpha * aged
  if (marked) slope <- slope + model$eta * aged_excess
  list(state = state, alpha = ones, eta = excess, beta = -slope)
}

# The ages at - t_j and mark excesses m_j - 1 (NULL without mark effects) of
# the events of components `triggers` (of K) within reach of the decay
# `beta`; NULL when there are none.
column_events <- function(seq, triggers, at, beta, marked, K) {
  if (!length(triggers)) return(NULL)
  n <- seq$events
  from <- resolvable_from(seq$time, at, beta)
  if (from > n) return(NULL)
  rows <- from:n
  age <- at - seq$time[rows]
  w <- if (marked) seq$mark[rows + 1L] - 1
  if (length(triggers) < K) {
    # Only some components trigger the column (all do in most models).
    mine <- seq$type[rows + 1L] %in% triggers
    age <- age[mine]
    if (marked) w <- w[mine]
  }
  list(age = age, w = w)
}

# The sums of exp(-beta a) over events of ages `age` for the cells of one
# column with decays `decays`: plain, weighted by `w`, and (with
# `derivatives`) times the age.  The sums depend on a cell only through its
# decay, so the cells of a column that share one (the common case) share
# them: one pass over the events in reach per distinct decay, which is most
# of the work where the reach is long (slow decays).
decay_sums <- function(age, w, decays, marked, derivatives) {
  K <- length(decays)
  out <- list(ones = numeric(K), excess = numeric(K), aged = numeric(K),
              aged_excess = numeric(K))
  for (b in unique(decays)) {
    cells <- decays == b
    e <- exp(-b * age)
    out$ones[cells] <- sum(e)
    if (marked) out$excess[cells] <- sum(w * e)
    if (!derivatives) next
    e <- age * e
    out$aged[cells] <- sum(e)
    if (marked) out$aged_excess[cells] <- sum(w * e)
  }
  out
}

# The first of the events at `time` (sorted, none after `at`) whose term
# exp(-beta age), age = at - time, is not exactly 0 for a decay of at least
# `beta`.  In double precision exp(-x) rounds to 0 for x beyond about 745.13
# (the smallest subnormal number is 4.9e-324 = exp(-744.4)), so events older
# than 746 / beta add exactly nothing and skipping them changes no value.
resolvable_from <- function(time, at, beta) {
  reach <- 746 / beta
  if (at - time[1L] <= reach) return(1L)
  findInterval(at - reach, time) + 1L
}

window_end_states <- function(model, sequences) {
  lapply(sequences, function(seq) window_end_state(model, seq))
}

# The fitted model started at the end of window `sequence` (by default the
# last), with that window's end time, its clock, the marks of each
# component in the fitted data and their means.  The end state is the one
# kept with the fit when there is one.
continued_model <- function(fit, sequence) {
  n <- length(fit$sequences)
  if (is.null(sequence)) sequence <- n
  check_sequence_number(sequence, n)
  model <- fit$model
  seq <- fit$sequences[[sequence]]
  state <- fit$end_states[[sequence]]
  model$initial_state <- if (is.null(state)) window_end_state(model, seq) else state
  model <- baseline_continue(model, seq)
  marks <- if (!is.null(model$eta)) fitted_component_marks(fit)
  list(model = model, origin = seq$end, marks = marks,
       mark_mean = if (is.null(marks)) rep(1, model$K) else mean_marks(marks),
       clock = sequence_clock(seq))
}

# A function that draws one continuation of `start` over `horizon` on the
# data's clock.
continuation_sampler <- function(start, horizon, mark) {
  sampler <- baseline_sampler(start, horizon, mark)
  if (!is.null(sampler$unavailable)) abort("simulate: ", sampler$unavailable,
                                           class = "vortelle_unsupported")
  sampler$draw
}

# baseline_sampler() for constant baselines: the routine runs directly from
# the end state, and counts need no paths.
routine_sampler <- function(start, horizon, mark) {
  marks <- forecast_marks(mark, start$model, start$marks)
  run <- continuation_runner(start$model, marks, mark_bounds(mark, start$marks))
  if (!is.null(run$unavailable)) return(run)
  size <- continuation_size(expected_counts(start, horizon))
  labels <- history_labels(start$model)
  list(draw = function() continuation_path(run, horizon, size, start$origin, start$clock, labels),
       counts = function(nsim) continuation_counts(run, horizon, nsim, size))
}

# What clock_time() needs of a sequence to give its times back.
sequence_clock <- function(seq) {
  list(clock = if (is.null(seq$clock)) "numeric" else seq$clock, origin = seq$origin,
       time_unit = seq$time_unit)
}

# A length of time ahead: a number in the data's time unit, or a difftime.
forecast_horizon <- function(horizon, clock) {
  if (inherits(horizon, c("POSIXt", "Date")))
    arg_error("'horizon' must be a length of time (a number in the data's time unit, or a ",
              "difftime); date-times go to 'times ='")
  if (inherits(horizon, "difftime")) {
    unit <- if (is.null(clock$time_unit)) units(horizon) else clock$time_unit
    horizon <- as.double(horizon, units = unit)
  }
  check_number(horizon, "horizon", lower = 0)
}

# Times given on the data's clock (date-times, durations or numbers) as
# numbers on the fitted sequence's scale.
clock_value <- function(clock, t, name) {
  if (inherits(t, "POSIXlt")) t <- as.POSIXct(t)
  if (clock$clock == "datetime") {
    if (!inherits(t, "POSIXct"))
      arg_error(sprintf("'%s' must be date-times (POSIXct), like the fitted data", name))
    return(as.double(difftime(t, clock$origin, units = clock$time_unit)))
  }
  if (inherits(t, "POSIXct"))
    arg_error(sprintf("'%s' are date-times but the fitted data's times are not", name))
  if (inherits(t, "difftime"))
    return(as.double(t, units = if (is.null(clock$time_unit)) units(t) else clock$time_unit))
  if (!is.numeric(t) || is.object(t)) arg_error(sprintf("'%s' must be times", name))
  as.double(t)
}

# The mark function of a continued simulation: the user's, or, for a model
# whose jumps depend on marks, a draw from the fitted data's marks of the
# event's component.
forecast_marks <- function(mark, model, marks) {
  if (!is.null(mark)) {
    check_function(mark, "mark")
    return(mark)
  }
  if (is.null(model$eta)) return(NULL)
  component_mark_sampler(marks)
}

# A continuation refused before it runs, as hsim() refuses a path, when its
# expected number of events is more than a path can hold.  Its marks are at
# the fitted data's means of each component, or drawn from `mark`.
check_continuation_growth <- function(start, horizon, mark, who) {
  check_growth(start$model, NULL, horizon, mark,
               mark_mean = if (is.null(mark)) start$mark_mean, who = who)
}

new_simulation <- function(paths, model, origin, seed, clock = NULL, horizon = NULL) {
  structure(paths, class = "hawkes_simulation", model = model, origin = origin, seed = seed,
            clock = clock, horizon = horizon)
}

#' Simulate the future of a fitted Hawkes process, or paths of a model
#'
#' \code{simulate(fit, ...)} draws paths that continue the observed history
#' past the end of the observation window; \code{simulate(model, ...)} draws
#' paths of a model from its initial state.
#'
#' The future of a Hawkes process depends on its past only through the
#' excitation state: the value of every kernel of every component.  A fit's
#' paths start at the end \eqn{T_1}{T1} of its observation window from the
#' fitted state there, the state just after the last event decayed over the
#' time from that event to \eqn{T_1}{T1}, and then follow the fitted model
#' exactly.  Where the fitted model is a cluster process (every jump
#' \eqn{\alpha + \eta(m - 1)}{alpha + eta (m - 1)} nonnegative at every fitted
#' mark, no impact function, marks drawn from the fitted data, spectral radius
#' of the branching matrix below 1) all paths are drawn together by branching,
#' as \code{hsim(method = "branching")} draws one: immigrants of the baseline
#' (bin by bin of a piecewise one) and of the fitted state at \eqn{T_1}{T1}, a
#' Poisson process of intensity \eqn{\sum_c S_{kc}(T_1) e^{-\beta_{kc}(t -
#' T_1)}}{sum_c S[k, c](T1) exp(-beta[k, c] (t - T1))} in each component (thinned
#' when some cells of the state are negative), and each event's own offspring.
#' Otherwise (a negative jump, an impact function, a mark function of your
#' own, clusters that never end) the paths are drawn event by event, as
#' \code{\link{hsim}} draws them by default.  Both are exact; they use the
#' random stream differently.  So a simulated path is a draw from the
#' conditional distribution of the process after \eqn{T_1}{T1} given the
#' observed history, with the parameters at their estimates (parameter
#' uncertainty is not included).
#' Baselines of 0 are allowed: such a component has events only through
#' excitation.  With mark effects each event's mark is drawn from the marks of
#' its own component's events in the fitted data (unless \code{mark} is given).
#' Event by event, marks with mark effects are simulated for kernels with
#' different decays in a component by splitting the component into one part
#' per kernel, which needs jumps that no mark makes negative; otherwise \code{simulate} says so
#' (\code{\link{predict.hawkes_fit}} then gives the exact expected counts
#' without intervals).  A fitted model whose expected number of events by the
#' horizon is more than a path can hold (an explosive one) is refused before it
#' runs, as \code{\link{hsim}} refuses it, with an error of class
#' \code{"vortelle_explosive"}; so is \code{predict} when it simulates intervals.
#'
#' The paths of a fit are on the data's own scale: they start at the window end
#' \eqn{T_1}{T1} (attribute \code{"origin"}, on the data's clock: a date-time
#' for date-time data) and each path's window is
#' \eqn{[T_1, T_1 + horizon]}{[T1, T1 + horizon]}.  \code{print} and
#' \code{as.data.frame} give their times on the clock of the data (date-times
#' for date-time data), so that \code{rbind(data, as.data.frame(path))}
#' continues the data in order; the types are the component names, as in
#' \code{as.data.frame} of a path.  Many short paths are drawn without going
#' through \code{\link{hsim}} one path at a time, at about the cost of one path
#' of the same total length.
#'
#' @aliases simulate.hawkes_fit simulate.hawkes_model print.hawkes_simulation
#' as.data.frame.hawkes_simulation
#' @param object a fit from \code{\link{hawkes_fit}} or a model from
#' \code{\link{hawkes}}.
#' @param nsim number of paths.
#' @param seed an integer for \code{\link{set.seed}}: the paths are then
#' reproducible and R's random-number stream is left as it was.  Without it the
#' paths use the current stream, whose state before the simulation is kept as
#' attribute \code{"seed"}: setting \code{.Random.seed} to it draws the same
#' paths again.
#' @param horizon length of time to simulate, in the time unit of the data (for
#' a fit also a \code{difftime}): past the window end for a fit, from time 0
#' for a model.
#' @param mark optional function returning the mark of the next event, as for
#' \code{\link{hsim}}: of no arguments, or of one argument \code{component},
#' the event's component.  For a fit whose model has mark effects (\code{eta})
#' the default draws each event's mark from the marks of its component's
#' events in the fitted data.  A mark function may read the path so far, so
#' with one the paths are simulated event by event.
#' @param sequence for a fit to several sequences, the one to continue (by
#' default the last).
#' @param n,impact for a model: the number of events, and an impact function,
#' as for \code{\link{hsim}}.
#' @param x simulated paths.
#' @param row.names,optional as for \code{\link{as.data.frame}}.
#' @param ... not used.
#' @return An object of class \code{"hawkes_simulation"}: a list of \code{nsim}
#' paths of class \code{"hawkes_path"} (paths drawn by branching hold the
#' events alone, as with \code{hsim(method = "branching")}:
#' \code{as.data.frame} gives the intensities just before the events,
#' \code{plot} draws them), with attributes \code{"origin"}, the time at which
#' the paths start; \code{"model"}, the model they were drawn from (for a
#' fit, the fitted model with the state at the window end as its initial
#' state); and \code{"seed"}, as for \code{\link[stats]{simulate}}.
#' \code{"clock"}, how times are given back on the data's clock; and
#' \code{as.data.frame} returns columns \code{sim} (the path number),
#' \code{time}, \code{type} and \code{mark}.
#' @seealso \code{\link{predict.hawkes_fit}}, \code{\link{hsim}}
#' @examples
#'
#' data(tremors)
#' fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
#' future <- simulate(fit, nsim = 3, seed = 1, horizon = 30)
#' future
#' head(as.data.frame(future))
#'
#' simulate(hawkes(mu = 1, alpha = 0.5, beta = 2), nsim = 2, seed = 2, n = 10)
#'
#' @export
simulate.hawkes_fit <- function(object, nsim = 1, seed = NULL, horizon, mark = NULL,
                                sequence = NULL, ...) {
  nsim <- check_count(nsim, "nsim")
  if (missing(horizon)) arg_error("'horizon' is needed: the length of time to simulate past the window end")
  start <- continued_model(object, sequence)
  horizon <- forecast_horizon(horizon, start$clock)
  check_continuation_growth(start, horizon, mark, "simulate")
  law <- continuation_law(object, start, mark)
  paths <- if (!is.null(law)) with_seed(seed, branching_continuations(start, horizon, nsim, law))
           else simulated_continuations(start, horizon, nsim, seed, mark)
  new_simulation(unclass(paths), start$model, clock_time(start$clock, start$origin),
                 attr(paths, "seed"), start$clock, horizon)
}

# `nsim` continuations simulated event by event, one path at a time.
simulated_continuations <- function(start, horizon, nsim, seed, mark) {
  next_path <- continuation_sampler(start, horizon, mark)
  tick <- progress_steps(nsim)
  with_seed(seed, lapply(seq_len(nsim), function(k) {
    path <- next_path()
    tick()
    path
  }))
}

#' @rdname simulate.hawkes_fit
#' @export
simulate.hawkes_model <- function(object, nsim = 1, seed = NULL, n = NULL, horizon = NULL,
                                  mark = NULL, impact = NULL, ...) {
  nsim <- check_count(nsim, "nsim")
  paths <- with_seed(seed, lapply(seq_len(nsim), function(k)
    hsim(object, n = n, horizon = horizon, mark = mark, impact = impact)))
  new_simulation(unclass(paths), object, 0, attr(paths, "seed"), horizon = horizon)
}

#' @rdname simulate.hawkes_fit
#' @export
print.hawkes_simulation <- function(x, ...) {
  model <- attr(x, "model")
  counts <- vapply(x, function(p) tabulate(p$type, model$K), numeric(model$K))
  counts <- matrix(counts, model$K, dimnames = list(model_components(model), NULL))
  clock <- attr(x, "clock")
  origin <- attr(x, "origin")
  horizon <- attr(x, "horizon")
  from <- if (!is.null(clock)) clock_value(clock, origin, "origin")
  cat(sprintf("%d simulated path%s of a %d-component model, %s\n", length(x),
              if (length(x) == 1L) "" else "s", model$K,
              if (is.null(clock)) sprintf("starting at time %s", format(origin))
              else sprintf("from %s to %s", format_clock(clock, from),
                           format_clock(clock, from + horizon))))
  cat("mean events per component:\n")
  print(signif(rowMeans(counts), 4L))
  invisible(x)
}

# One row per simulated event, times on the clock of the fitted data and
# types as in as.data.frame() of a path.
#' @rdname simulate.hawkes_fit
#' @export
as.data.frame.hawkes_simulation <- function(x, row.names = NULL, optional = FALSE, ...) {
  parts <- lapply(seq_along(x), function(k)
    cbind(sim = rep(k, length(x[[k]]$time)), path_frame(x[[k]])))
  out <- do.call(rbind, parts)
  if (!is.null(row.names)) row.names(out) <- row.names
  out
}

# The smallest and largest mark each component's continuation draws (a K x
# 2 matrix): those of its fitted marks when marks are drawn from the fitted
# data (1 for a component without events), unknown (NULL) for a user
# function.
mark_bounds <- function(mark, marks) {
  if (!is.null(mark) || is.null(marks)) return(NULL)
  t(vapply(marks, function(m) if (length(m)) range(m) else c(1, 1), numeric(2)))
}

# Expected events per component of a continued model over `horizon`.
expected_counts <- function(start, horizon) {
  expectation_path(start$model, start$model$initial_state, start$mark_mean, horizon)$counts[1L, ]
}

# The linear system z' = M z of the expected state, counts and a constant:
# z = (vec(S) in cell order i + K c, counts N_1..N_K, 1).  The mean jump of
# cell (i, c) from an event of h is alpha + eta (mean mark of h - 1) when h
# triggers column c (`mark_mean` is one mean per component, or one for all).
expectation_system <- function(model, mark_mean) {
  K <- model$K
  mark_mean <- rep_len(mark_mean, K)
  cells <- K * model$C
  B <- matrix(0, cells, K)
  for (h in seq_len(K)) for (c in model$kernel_mapping[[h]]) {
    jump <- model$alpha[, c]
    if (!is.null(model$eta)) jump <- jump + model$eta[, c] * (mark_mean[h] - 1)
    B[(c - 1L) * K + seq_len(K), h] <- jump
  }
  P <- matrix(0, K, cells)
  P[cbind(rep(seq_len(K), model$C), seq_len(cells))] <- 1
  size <- cells + K + 1L
  M <- matrix(0, size, size)
  state <- seq_len(cells)
  count <- cells + seq_len(K)
  M[state, state] <- B %*% P - diag(as.vector(model$beta), cells)
  M[state, size] <- B %*% model$mu
  M[count, state] <- P
  M[count, size] <- model$mu
  list(M = M, state = state, count = count, P = P, jumps = B)
}

# Matrix exponential by scaling and squaring with the diagonal Pade
# approximant of degree 6: after scaling the norm is at most 1/2, where the
# approximant's relative error is below the double precision epsilon.
expm_pade <- function(A) {
  norm <- max(colSums(abs(A)))
  s <- if (norm > 0.5) ceiling(log2(norm / 0.5)) else 0
  A <- A / 2^s
  coef <- c(1, 1 / 2, 5 / 44, 1 / 66, 1 / 792, 1 / 15840, 1 / 665280)
  n <- nrow(A)
  X <- diag(n)
  N <- D <- diag(n)
  for (k in 2:7) {
    X <- X %*% A
    N <- N + coef[k] * X
    D <- D + (-1)^(k - 1L) * coef[k] * X
  }
  E <- solve(D, N)
  for (k in seq_len(s)) E <- E %*% E
  E
}

# Expected state and counts after times dt (increasing, from 0) starting from
# a known state and no counts.
expectation_path <- function(model, state, mark_mean, dt) {
  baseline_forecast(model, state, mark_mean, dt)
}

constant_expectation_path <- function(model, state, mark_mean, dt) {
  sys <- expectation_system(model, mark_mean)
  z <- c(as.vector(state), numeric(model$K), 1)
  out <- matrix(NA_real_, length(dt), length(z))
  previous <- 0
  for (j in seq_along(dt)) {
    step <- dt[j] - previous
    if (step > 0) z <- as.vector(expm_pade(sys$M * step) %*% z)
    out[j, ] <- z
    previous <- dt[j]
  }
  list(intensity = sweep(out[, sys$state, drop = FALSE] %*% t(sys$P), 2L, model$mu, `+`),
       counts = out[, sys$count, drop = FALSE])
}

#' Forecast event counts and intensities from a Hawkes fit
#'
#' Expected numbers of events of each component in a time ahead of the
#' observation window, with prediction intervals, or the expected intensity at
#' chosen future times.
#'
#' Given the history up to the window end \eqn{T_1}{T1}, the expected state of
#' every kernel obeys a linear differential equation: each kernel cell decays
#' at its rate and grows, on average, by its mean jump times the expected
#' intensity of the components that trigger it.  Its solution from the fitted
#' state at \eqn{T_1}{T1} (one matrix exponential) gives the expected intensity
#' \eqn{E[\lambda_i(t)]}{E[lambda_i(t)]} at any later time and the expected
#' count \eqn{E[N_i(T_1 + h) - N_i(T_1)]}{E[N_i(T1 + h) - N_i(T1)]}, its
#' integral, exactly.  Marks enter at the mean mark of each component's
#' events in the fitted data.  Far ahead a stationary process forgets its state
#' and the expected intensities tend to the stationary rates \eqn{(I -
#' G)^{-1}\mu}{solve(I - G, mu)}, with \eqn{G} the mean offspring matrix of
#' \code{\link{branching}} at those mean marks.
#'
#' The intervals are the \eqn{(1 - level)/2} and \eqn{(1 + level)/2} quantiles
#' of each component's count given the history, so they are prediction
#' intervals; they do not include the uncertainty of the estimates.  By
#' default (\code{interval = "exact"}) they are the quantiles of the exact
#' distribution of the counts (\code{\link{forecast_distribution}}), without
#' Monte Carlo noise.  Where that distribution is not available (a fit with an
#' impact function, a mark function of your own, marks that could turn a jump
#' negative, counts spread over more than 65,536 values) they come from
#' \code{nsim} paths simulated past the window end instead, and the printed
#' heading says why; \code{interval = "simulation"} always simulates
#' (\code{\link{simulate.hawkes_fit}}), with the mean simulated count.
#' The expected counts are exact for every model.
#' Simulation of a model whose marks can make a jump negative needs the kernels
#' of each component to share one decay.  When no intervals can be given (or
#' \code{nsim = 0} for simulation intervals) their columns are \code{NA} and
#' the printed heading says why.  The printed bounds are labelled with their
#' kind and quantiles (\code{exact 5\%} and \code{exact 95\%}, or
#' \code{simulated 5\%} and \code{simulated 95\%}).
#'
#' Periods and times are given back on the clock of the data: date-times for
#' date-time data (measured from the window start, in the fit's
#' \code{time_unit}), the data's own numbers otherwise.  The state at the
#' window end is kept with the fit, so a forecast does not go over the history
#' again.
#'
#' @aliases predict.hawkes_fit print.hawkes_prediction
#' @param object a fit from \code{\link{hawkes_fit}}.
#' @param horizon the length of the forecast period \eqn{(T_1, T_1 + h]}{(T1,
#' T1 + h]}, \eqn{T_1}{T1} being the window end: a number in the time unit of
#' the data, or a \code{difftime}.
#' @param times instead of \code{horizon}: times on the clock of the data, not
#' before the window end, at which to give the expected intensity: date-times
#' (\code{POSIXct}) for date-time data, numbers (or durations) otherwise.
#' @param level the coverage of the intervals.
#' @param nsim the number of simulated paths behind simulation intervals
#' (\code{interval = "simulation"}, or where exact intervals do not apply);
#' 0 gives the exact expected counts alone there.  Exact intervals do not use
#' it.
#' @param interval \code{"exact"} (the default): quantiles of the exact
#' distribution of each component's count (\code{\link{forecast_distribution}}),
#' without Monte Carlo noise; where that does not apply (an impact function, a
#' mark function of your own, marks that could turn a jump negative, or a
#' decay so fast against the horizon that the exact solve would take more than
#' 4096 steps: \eqn{\beta h > 4096}) they are simulated, and the printed
#' heading says why.  \code{"simulation"}: quantiles
#' of the counts of \code{nsim} simulated paths.  The exact distribution costs
#' more as the horizon holds more events (some tens of milliseconds for a
#' hundred, tens of seconds for thousands).
#' @param seed,mark,sequence as for \code{\link{simulate.hawkes_fit}}.
#' @param x a prediction.
#' @param digits significant digits to print.
#' @param ... not used.
#' @return With \code{horizon}: a data frame of class
#' \code{"hawkes_prediction"} with one row per component and columns
#' \code{component}, \code{expected} (the exact expected count),
#' \code{simulated} (the mean count of the simulated paths; \code{NA} with
#' exact intervals), \code{lower} and \code{upper} (the interval); attributes
#' \code{from} and \code{to} (on the clock of the data), \code{level},
#' \code{interval} (\code{"exact"} or \code{"simulation"}, the kind of
#' interval given), \code{nsim} (the paths simulated, 0 for exact intervals
#' or none) and \code{note} (why the intervals are not exact, or missing).  With \code{times}: a data
#' frame with column \code{time} and one column of expected intensities (events
#' per unit of time) per component.
#' @seealso \code{\link{simulate.hawkes_fit}}, \code{\link{branching}}
#' @examples
#'
#' data(tremors)
#' fit <- hawkes_fit(hawkes(mu = c(0.2, 0.2), alpha = matrix(0.2, 2, 2), beta = 1), tremors)
#' predict(fit, horizon = 30)                  # exact intervals
#' predict(fit, horizon = 30, interval = "simulation", nsim = 200, seed = 1)
#' predict(fit, times = 1000 + c(0, 1, 10, 100))
#'
#' # Date-time data: one simulated trading day, forecast for the minute after the close.
#' data(trading_day)
#' day <- hawkes_fit(hawkes(mu = c(0.05, 0.05), alpha = matrix(c(10, 5, 5, 10), 2), beta = 30),
#'                   trading_day)
#' predict(day, horizon = as.difftime(1, units = "mins"))
#' predict(day, times = attr(trading_day, "end") + c(0, 0.05, 1, 60))
#'
#' @export
predict.hawkes_fit <- function(object, horizon = NULL, times = NULL, level = 0.9, nsim = 1000,
                               seed = NULL, mark = NULL, sequence = NULL,
                               interval = c("exact", "simulation"), ...) {
  interval <- choose_arg(interval, c("exact", "simulation"), "interval")
  if (is.null(horizon) == is.null(times))
    arg_error("give either 'horizon' (expected counts) or 'times' (expected intensities)")
  start <- continued_model(object, sequence)
  if (!is.null(times)) return(predicted_intensities(start, times))
  horizon <- forecast_horizon(horizon, start$clock)
  check_level(level)
  nsim <- check_count(nsim, "nsim", min = 0)
  expected <- expected_counts(start, horizon)
  note_exact <- NULL
  if (interval == "exact") {
    exact <- exact_intervals(object, start, horizon, level, mark)
    if (is.null(exact$why))
      return(new_prediction(start, horizon, level, expected, NA_real_, exact$q, "exact", 0L))
    note_exact <- exact$why
  }
  sim <- simulated_intervals(object, start, horizon, level, nsim, seed, mark, expected)
  note <- sim$note
  if (interval == "exact") note <- paste(c(note_exact, note), collapse = "; ")
  new_prediction(start, horizon, level, expected, sim$simulated, sim$q, "simulation", sim$ran,
                 note)
}

# The expected intensities at `times` (at or after the window end) of the
# model continued from `start`.
predicted_intensities <- function(start, times) {
  at <- if (length(times)) clock_value(start$clock, times, "times") else numeric(0)
  if (!length(at) || any(!is.finite(at)) || any(at < start$origin))
    arg_error(sprintf("'times' must be finite times at or after the window end (%s)",
                      format_clock(start$clock, start$origin)))
  model <- start$model
  ord <- order(at)
  e <- expectation_path(model, model$initial_state, start$mark_mean, at[ord] - start$origin)
  intensity <- e$intensity[order(ord), , drop = FALSE]
  colnames(intensity) <- model_components(model)
  data.frame(time = clock_time(start$clock, at), intensity, check.names = FALSE)
}

# Intervals of each component's count (rows lower, upper of `q`) and its
# mean count over `nsim` simulated continuations, with the number of runs
# (`ran`) and a `note` when there are none.
simulated_intervals <- function(object, start, horizon, level, nsim, seed, mark, expected) {
  model <- start$model
  lower <- upper <- simulated <- rep(NA_real_, model$K)
  if (nsim > 0L) check_continuation_growth(start, horizon, mark, "predict")
  law <- if (nsim > 0L) continuation_law(object, start, mark)
  sampler <- if (nsim > 0L && is.null(law)) baseline_sampler(start, horizon, mark)
  note <- if (nsim == 0L) "no simulation intervals (nsim = 0)"
          else if (!is.null(sampler$unavailable))
            paste0("no simulation intervals: ", sampler$unavailable)
  if (is.null(note)) {
    counts <- with_seed(seed,
                        if (!is.null(law)) branching_forecast_counts(start, horizon, nsim, law)
                        else sampler$counts(nsim))
    probs <- c((1 - level) / 2, (1 + level) / 2)
    q <- apply(counts, 1L, stats::quantile, probs = probs, names = FALSE, type = 1L)
    simulated <- rowMeans(counts)
    lower <- q[1L, ]
    upper <- q[2L, ]
  }
  list(simulated = simulated, q = rbind(lower, upper), ran = if (is.null(note)) nsim else 0L,
       note = note)
}

# The prediction table: expected counts, the mean simulated count, and the
# interval of each component (rows of `q`: lower, upper) of kind `interval`.
new_prediction <- function(start, horizon, level, expected, simulated, q, interval, nsim,
                           note = NULL) {
  structure(data.frame(component = model_components(start$model), expected = expected,
                       simulated = simulated, lower = q[1L, ], upper = q[2L, ],
                       stringsAsFactors = FALSE),
            from = clock_time(start$clock, start$origin),
            to = clock_time(start$clock, start$origin + horizon), level = level,
            interval = interval, nsim = nsim, note = note,
            class = c("hawkes_prediction", "data.frame"))
}

# Exact intervals of each component's count from its forecast distribution,
# or why there are none (then the intervals are simulated).
exact_intervals <- function(fit, start, horizon, level, mark) {
  why <- if (!is.null(mark)) "a mark function of your own has no known law"
         else if (!is.null(fit$inputs$impact)) "an impact function"
  if (!is.null(why)) return(list(why = paste("no exact intervals with", why)))
  # The generating function's solver takes steps short against the fastest
  # decay (about beta * horizon of them): past a budget, simulated instead.
  stiff <- max(start$model$beta) * horizon
  if (stiff > exact_step_budget)
    return(list(why = sprintf(paste("no exact intervals: the fastest decay (%s) over the",
                                    "horizon needs more steps than predict() takes; see",
                                    "forecast_distribution()"),
                              format(signif(max(start$model$beta), 3L)))))
  d <- tryCatch(count_distribution(start$model, start$model$initial_state, start$marks, horizon,
                                   1e-8,
                                   from = start$origin, clock = start$clock),
                vortelle_unsupported = function(e) conditionMessage(e))
  if (is.character(d))
    return(list(why = paste("no exact intervals:", sub("; use simulate\\(\\)$", "", d))))
  q <- quantile(d, c((1 - level) / 2, (1 + level) / 2))
  list(q = t(q[seq_len(start$model$K), , drop = FALSE]))
}

# Decay times the horizon beyond which predict() simulates its intervals.
exact_step_budget <- 2^12

#' @rdname predict.hawkes_fit
#' @export
print.hawkes_prediction <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  show <- function(t) if (is.numeric(t) && !is.object(t)) format(signif(t, digits + 3L))
                      else format(t, usetz = inherits(t, "POSIXct"))
  nsim <- attr(x, "nsim")
  exact <- identical(attr(x, "interval"), "exact")
  cat(sprintf("Expected events in (%s, %s], %s\n", show(attr(x, "from")), show(attr(x, "to")),
              if (exact)
                sprintf("exact, with %g%% intervals from the exact distribution of the counts",
                        100 * attr(x, "level"))
              else if (nsim > 0L)
                sprintf("exact, with %g%% simulation intervals from %d paths",
                        100 * attr(x, "level"), nsim)
              else paste0("exact; ", attr(x, "note"))))
  if (!exact && nsim > 0L && length(attr(x, "note"))) cat(attr(x, "note"), "\n")
  shown <- if (exact) x[names(x) != "simulated"] else x
  # The bounds' columns say which interval they hold.
  ends <- paste0(format(100 * c(1 - attr(x, "level"), 1 + attr(x, "level")) / 2, trim = TRUE), "%")
  names(shown)[match(c("lower", "upper"), names(shown))] <-
    paste(if (exact) "exact" else "simulated", ends)
  print.data.frame(shown, digits = digits, row.names = FALSE, ...)
  invisible(x)
}
