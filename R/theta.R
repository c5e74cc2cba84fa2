# Fitting the parameters theta of a user's map theta -> model.
#
# The gradient with respect to theta comes from the state sensitivities (with
# the Jacobians of the map by difference quotients that stay within the
# bounds), one routine call per sequence and evaluation.

fit_theta <- function(x, call, with_vcov = TRUE) {
  theta <- check_theta(x$theta)
  map <- x$model
  model <- map_model(map, theta)
  sequences <- fit_sequences(x$data, model, NULL, x$type, x$mark, x$time_unit, x$start, x$end)
  problem <- fit_problem(theta, x$fixed, theta_bounds(theta, x$lower, x$upper))
  bounds <- problem$bounds

  k <- chunk_count(x$chunks, sequences, x$cl)
  handle <- if (k > 1L) map_chunk_handle(sequences, k, x$cl, map, bounds)
            else data_handle(sequences, x$cl, guarded(sequence_gradient),
                             list(map = map, lower = bounds$lower, upper = bounds$upper))
  on.exit(handle$close(), add = TRUE)
  objective <- free_objective(handle, function(full) list(theta = full), theta, problem$free,
                              gradient_total)
  solve_fit(problem, objective, function(p) map_model(map, p), sequences, call, x$control,
            x$starts, kind = "map", with_vcov = with_vcov, map = map)
}

# The log-likelihood and gradient in theta, summed over the sequences.
gradient_total <- function(parts) {
  ll <- 0
  g <- 0
  for (part in parts) {
    ll <- ll + attr(part, "loglik")
    g <- g + as.numeric(part)
  }
  list(loglik = ll, score = g)
}

# The start values of a map's parameters, as doubles.
check_theta <- function(theta) {
  if (!finite_numbers(theta))
    arg_error("'theta' must be a vector of finite start values for the parameters of the map")
  named <- names(theta)
  if (any(length(named) != length(theta), anyNA(named), !nzchar(named), anyDuplicated(named)))
    arg_error("'theta' must have distinct names")
  storage.mode(theta) <- "double"
  theta
}

finite_numbers <- function(x) {
  is.numeric(x) && !is.object(x) && length(x) > 0L && all(is.finite(x))
}

# The model of a parameter vector: the map may return a model from hawkes()
# or a list of its arguments, which goes through hawkes() like any model.
map_model <- function(map, theta, what = "the parameter map") {
  m <- map(theta)
  if (inherits(m, "hawkes_model")) return(m)
  if (is_model_arguments(m)) {
    args <- c("mu", "alpha", "beta", "eta", "initial_state", "kernel_mapping", "components")
    return(do.call(hawkes, m[intersect(args, names(m))]))
  }
  abort(sprintf("%s must return a model from hawkes() or a list with at least 'mu', 'alpha' %s",
                what, "and 'beta'"), class = "vortelle_callback_error")
}

# A plain list with at least the arguments mu, alpha and beta of hawkes().
is_model_arguments <- function(m) {
  is.list(m) && !is.object(m) && !is.null(m$mu) && !is.null(m$alpha) && !is.null(m$beta)
}

# Bounds for theta: none by default; named or full-length vectors, a single
# parameter's bound winning over its block's.
theta_bounds <- function(theta, lower, upper) {
  given_bounds(theta, rep(-Inf, length(theta)), lower, upper, unnamed = TRUE)
}
