#' Evaluate a time-varying baseline at every observation
#'
#' Calls a baseline function once per observation index and collects its values
#' into the baseline path that the likelihood accepts as an observed baseline:
#' a matrix with one row per component and one column per observation.
#'
#' \code{fn} is called for the indices \code{1, ..., n + 1} (only \code{1} when
#' \code{n = 1}), starting at \code{2} when \code{initial} is given.  The value
#' for \code{n + 1} is kept only with \code{infer = TRUE}; without it, it is
#' computed and ignored.
#'
#' @param fn a function with an argument \code{n}, the 1-based observation
#' index (an integer), returning the baselines of all \code{K} components at
#' that observation as a plain numeric \code{K} x 1 matrix of finite,
#' non-negative values.
#' @param K number of components.
#' @param n number of observations, counting the start row.
#' @param ... further named arguments passed to \code{fn} unchanged at every
#' call.
#' @param initial optional baseline at observation 1 (\code{K} values); when
#' given, \code{fn} is not called for observation 1 and these values are used
#' as they are.
#' @param infer when \code{TRUE} and \code{n >= 2}, add a column for
#' observation \code{n + 1}, the baseline after the last event, which the
#' likelihood needs for its post-event intensities.
#' @return A numeric matrix with \code{K} rows and \code{n} columns, or \code{n
#' + 1} columns with \code{infer = TRUE} and \code{n >= 2}.  Column \code{t}
#' holds the baselines at observation \code{t}.
#'
#' An error is raised when \code{fn} returns something other than a plain
#' numeric \code{K} x 1 matrix, or a baseline that is negative, \code{NA} or
#' not finite.
#' @examples
#'
#' # Two components, a daily cycle in the first and a trend in the second,
#' # with the observation times passed in as an extra argument.
#' times <- c(0, 0.4, 1.1, 1.5, 2.8)
#' season <- function(n, times) {
#'   t <- times[min(n, length(times))]
#'   matrix(c(1 + 0.5 * sin(2 * pi * t), 0.2 + 0.1 * t), 2, 1)
#' }
#' baseline_path(season, K = 2, n = length(times), times = times)
#' baseline_path(season, K = 2, n = length(times), times = times, infer = TRUE)
#'
#' @export baseline_path
#' @export
baseline_path <- function(fn, K, n, ..., initial = NULL, infer = FALSE) {
  check_function(fn, "fn")
  K <- check_count(K, "K")
  n <- check_count(n, "n")
  check_flag(infer, "infer")
  extra <- list(...)
  if (length(extra) && (is.null(names(extra)) || any(names(extra) == "")))
    arg_error("extra arguments for 'fn' must be named")
  if (!is.null(initial)) {
    if (!is.numeric(initial) || length(initial) != K)
      arg_error(sprintf("'initial' must be a numeric vector or matrix with %d values", K))
    initial <- matrix(as.double(initial), K, 1L)
  }
  evaluate_baseline(fn, c(list(n = NULL), extra), K, n, initial, infer, "fn")
}

# --- kinds of baseline -----------------------------------------------------------
#
# A model's baseline is an object of class "hawkes_baseline", and what the rest
# of the package asks of a baseline goes through the generics below, which
# dispatch on the kind of the model's baseline and receive the model itself
# (or the fit, or the continuation, that holds it).
# Two kinds exist: constant levels (model$mu; "hawkes_constant") and a
# piecewise-constant profile (the breaks in model$profile$baseline, the bins in
# model$profile$mu; "hawkes_piecewise", R/piecewise*.R).  A new kind is a
# constructor and methods for these generics; nothing else needs to know it.
# (lintr sees a method's generic only in the method's own file, so the methods
# in other files carry a nolint for the length of their names.)

constant_baseline <- function() {
  structure(list(), class = c("hawkes_constant", "hawkes_baseline"))
}

# Made once: model_baseline() runs at every evaluation of a fit.
constant_levels <- constant_baseline()

# The baseline of a model: its profile's breaks, or constant levels.
model_baseline <- function(model) {
  baseline <- if (is.list(model)) model$profile$baseline
  if (is.null(baseline)) constant_levels else baseline
}

# Whether the model's baseline varies over time (a kind other than constant
# levels): the choice of a fit in hawkes_fit(), fits from counts and the
# refits of update() decide on it.
has_profile <- function(model) !inherits(model_baseline(model), "hawkes_constant")

# The baseline's parameters, named as in a fit (mu[1], mu[quake,09:30]).
baseline_parameters <- function(model) UseMethod("baseline_parameters", model_baseline(model))

#' @exportS3Method
#' @noRd
baseline_parameters.hawkes_constant <- function(model) {
  stats::setNames(model$mu, baseline_names(model))
}

baseline_names <- function(model) UseMethod("baseline_names", model_baseline(model))

#' @exportS3Method
#' @noRd
baseline_names.hawkes_constant <- function(model) sprintf("mu[%s]", model_components(model))

# The number of the baseline's parameters.
baseline_size <- function(model) UseMethod("baseline_size", model_baseline(model))

#' @exportS3Method
#' @noRd
baseline_size.hawkes_constant <- function(model) model$K

# The model with new baseline parameters, taken from the head of `par`.
set_baseline_parameters <- function(model, par) {
  UseMethod("set_baseline_parameters", model_baseline(model))
}

#' @exportS3Method
#' @noRd
set_baseline_parameters.hawkes_constant <- function(model, par) {
  model$mu <- par[seq_len(model$K)]
  model
}

# The model given `baseline` beside it (a piecewise baseline for a model with
# levels; NULL keeps the model's own).
with_baseline <- function(model, baseline) UseMethod("with_baseline", model_baseline(model))

#' @exportS3Method
#' @noRd
with_baseline.hawkes_constant <- function(model, baseline) {
  if (!is_piecewise(baseline)) return(model)
  B <- length(baseline$breaks)
  with_profile(model, baseline, matrix(model$mu, model$K, B))
}

# hawkes_loglik() past its checks, for the baseline the model is evaluated
# with: one given beside the model, else the model's own.
baseline_loglik <- function(model, sequences, baseline, baseline_args, score, infer, impact,
                            impact_args, cl, chunks, k) {
  UseMethod("baseline_loglik", if (is_piecewise(baseline)) baseline else model_baseline(model))
}

#' @exportS3Method
#' @noRd
baseline_loglik.hawkes_constant <- function(model, sequences, baseline, baseline_args, score,
                                            infer, impact, impact_args, cl, chunks, k) {
  observed_loglik(model, sequences, baseline, baseline_args, score, infer, impact, impact_args,
                  cl, chunks, k)
}

# The model's printed baseline; `show` prints a named vector or matrix, and
# without it the baseline is summed up in a line (a large model).
print_baseline <- function(x, digits, show = NULL, ...) {
  UseMethod("print_baseline", model_baseline(x))
}

#' @exportS3Method
#' @noRd
print_baseline.hawkes_constant <- function(x, digits, show = NULL, ...) {
  if (is.null(show)) describe_vector("mu:", x$mu, digits) else show("mu:", x$mu)
}

# Derivatives of the parameters of a model with constant levels (the levels,
# then the kernel parameters) with respect to the free coefficients of a
# direct fit: for constant levels, the identity's columns.
baseline_jacobian <- function(fit) UseMethod("baseline_jacobian", model_baseline(fit$model))

#' @exportS3Method
#' @noRd
baseline_jacobian.hawkes_constant <- function(fit) {
  diag(length(fit$free))[, fit$free, drop = FALSE]
}

# The baseline of every component at times `t` of the model's time (or of a
# window's data, read on `clock`): a length(t) x K matrix.
baseline_at <- function(model, t, clock = NULL) UseMethod("baseline_at", model_baseline(model))

#' @exportS3Method
#' @noRd
baseline_at.hawkes_constant <- function(model, t, clock = NULL) {
  matrix(model$mu, length(t), model$K, byrow = TRUE)
}

# How the times of `seq` map to the baseline's own clock (NULL when the
# baseline has none).
baseline_clock <- function(model, seq) UseMethod("baseline_clock", model_baseline(model))

#' @exportS3Method
#' @noRd
baseline_clock.hawkes_constant <- function(model, seq) NULL

# The fitted model over one window of the data (replay_window(), R/diagnostics.R).
baseline_replay <- function(model, seq) UseMethod("baseline_replay", model_baseline(model))

#' @exportS3Method
#' @noRd
baseline_replay.hawkes_constant <- function(model, seq) constant_window(model, seq)

# --- simulation and forecasts ----------------------------------------------------

# The model continuing the data of `seq` from its time `at`: the model's time 0
# falls there on the baseline's clock.
baseline_continue <- function(model, seq, at = seq$end) {
  UseMethod("baseline_continue", model_baseline(model))
}

#' @exportS3Method
#' @noRd
baseline_continue.hawkes_constant <- function(model, seq, at = seq$end) model

# hsim() with the exact simulator.
baseline_simulation <- function(model, n, horizon, mark, impact) {
  UseMethod("baseline_simulation", model_baseline(model))
}

#' @exportS3Method
#' @noRd
baseline_simulation.hawkes_constant <- function(model, n, horizon, mark, impact) {
  exact_hsim(model, n, horizon, mark, impact)
}

# Expected state and counts after times dt (increasing, from 0) starting from
# a known state and no counts.
baseline_forecast <- function(model, state, mark_mean, dt) {
  UseMethod("baseline_forecast", model_baseline(model))
}

#' @exportS3Method
#' @noRd
baseline_forecast.hawkes_constant <- function(model, state, mark_mean, dt) {
  constant_expectation_path(model, state, mark_mean, dt)
}

# The pieces of [0, horizon] (model time) on which every baseline is constant,
# with the baselines there (K x pieces).
baseline_pieces <- function(model, horizon) UseMethod("baseline_pieces", model_baseline(model))

#' @exportS3Method
#' @noRd
baseline_pieces.hawkes_constant <- function(model, horizon) {
  list(at = c(0, horizon), mu = matrix(model$mu, ncol = 1L))
}

# Simulated continuations of `start` (continued_model(), R/forecast.R):
# `draw()` one path over `horizon` on the data's clock, and `counts(nsim)`
# the events per component of nsim of them (K x nsim); `unavailable` says why
# a model cannot be continued.
baseline_sampler <- function(start, horizon, mark) {
  UseMethod("baseline_sampler", model_baseline(start$model))
}

#' @exportS3Method
#' @noRd
baseline_sampler.hawkes_constant <- function(start, horizon, mark) {
  routine_sampler(start, horizon, mark)
}
