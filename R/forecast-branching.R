# Continuations of a fit drawn as a cluster process.
#
# Where the fitted model is a Poisson cluster process (see
# R/simulate-branching.R) its continuation is one too: immigrants of the
# baseline (bin by bin on the continuation's clock, through the profile's
# shift that continued_model() sets) and first-generation offspring of the
# carried state, each event with its own Poisson family.  All paths of a
# simulate() or predict() call are then drawn in one vectorised pass, for
# about the cost of one path of as many events; the event-by-event
# continuation (R/forecast-paths.R) stays for what is not a cluster process.

# The law of the marks of `start`'s continuation as a cluster process
# (branching_mark_law()), or NULL where the continuation is simulated event
# by event: a mark function of the user's (drawn in the course of a path, it
# may read the past), an impact function, a jump that a fitted mark (or a
# negative alpha) makes negative, or clusters that never end.
continuation_law <- function(fit, start, mark) {
  model <- start$model
  if (!is.null(mark) || !is.null(fit$inputs$impact)) return(NULL)
  law <- mark_law(if (!is.null(model$eta)) start$marks, model$K)
  if (any(outside_mark_bounds(jump_mark_bounds(model), law$lower, law$upper, seq_len(model$K))))
    return(NULL)
  if (largest_modulus(offspring_matrix(model, law$mean)) >= 1) return(NULL)
  law
}

# Events per component of `nsim` continuations (a K x nsim matrix).
branching_forecast_counts <- function(start, horizon, nsim, law) {
  K <- start$model$K
  ev <- branching_events(start$model, horizon, nsim, law)
  matrix(tabulate(ev$type + K * (ev$path - 1L), K * nsim), K, nsim)
}

# `nsim` continuations as paths on the data's clock (see on_data_clock()),
# with progress as they are assembled.
branching_continuations <- function(start, horizon, nsim, law) {
  ev <- branching_events(start$model, horizon, nsim, law)
  # Events come sorted by path: path k holds rows before[k] + 1 .. ends[k].
  ends <- cumsum(tabulate(ev$path, nsim))
  before <- c(0L, ends[-nsim])
  tick <- progress_steps(nsim)
  lapply(seq_len(nsim), function(k) {
    rows <- before[k] + seq_len(ends[k] - before[k])
    path <- branching_path(start$model, lapply(ev, `[`, rows), horizon, law$marked)
    tick()
    on_data_clock(path, start$origin, horizon, start$clock)
  })
}
