# Fitting the parameters theta of a user's map theta -> model.
#
# The gradient with respect to theta comes from the state sensitivities (with
# the Jacobians of the map by difference quotients that stay within the
# bounds), one routine call per sequence and evaluation.

fit_theta <- function(call, map, data, type, mark, fixed, theta, lower, upper, cl, control,
                      start, end, starts, time_unit = NULL, inputs = NULL) {
  if (!is.numeric(theta) || !length(theta) || any(!is.finite(theta)) || is.object(theta))
    abort("'theta' must be a vector of finite start values for the parameters of the map")
  if (is.null(names(theta)) || anyNA(names(theta)) || any(names(theta) == "") ||
      anyDuplicated(names(theta)))
    abort("'theta' must have distinct names")
  storage.mode(theta) <- "double"
  model <- map_model(map, theta)
  sequences <- as_sequences(data, model, type, mark, time_unit, start, end)
  check_events(sequences)
  free <- !select_parameters(fixed, names(theta), "fixed")
  if (!any(free)) abort("every parameter is fixed; nothing to fit")
  bounds <- theta_bounds(theta, lower, upper)

  handle <- data_handle(sequences, cl, guarded(sequence_gradient),
                        list(map = map, lower = bounds$lower, upper = bounds$upper))
  on.exit(handle$close(), add = TRUE)
  full <- theta
  objective <- cached_objective(function(p) {
    full[free] <- p
    parts <- handle$run(theta = full)
    if (any_domain_failure(parts)) return(list(loglik = -Inf, score = rep(NaN, length(p))))
    ll <- 0
    g <- 0
    for (part in parts) {
      ll <- ll + attr(part, "loglik")
      g <- g + as.numeric(part)
    }
    list(loglik = ll, score = g[free])
  })
  problem <- list(evaluate = objective$evaluate, start = theta[free],
                  lower = bounds$lower[free], upper = bounds$upper[free],
                  names = names(theta)[free], control = control,
                  ran_off = tie_check(sequences, function(p) {
                    full[free] <- p
                    map_model(map, full)
                  }))
  run <- held_warnings(maximise_from(problem, starts))
  full[free] <- run$value$par
  new_fit(run, objective, map_model(map, full), full, free, sequences, call, map = map,
          inputs = inputs, bounds = named_bounds(bounds, names(theta)))
}

# The model of a parameter vector: the map may return a model from hawkes()
# or a list of its arguments, which goes through hawkes() like any model.
map_model <- function(map, theta, what = "the parameter map") {
  m <- map(theta)
  if (inherits(m, "hawkes_model")) return(m)
  if (is.list(m) && !is.object(m) && !is.null(m$mu) && !is.null(m$alpha) && !is.null(m$beta)) {
    args <- c("mu", "alpha", "beta", "eta", "initial_state", "kernel_mapping", "components")
    return(do.call(hawkes, m[intersect(args, names(m))]))
  }
  abort(sprintf("%s must return a model from hawkes() or a list with at least 'mu', 'alpha' %s",
                if (what == "param_fn") "'param_fn'" else what, "and 'beta'"))
}

# Bounds for theta: none by default; named or full-length vectors, a single
# parameter's bound winning over its block's.
theta_bounds <- function(theta, lower, upper) {
  fill <- function(given, default, arg) {
    out <- rep(default, length(theta))
    if (is.null(given)) return(out)
    if (!is.numeric(given) || is.object(given) || anyNA(given))
      abort(sprintf("'%s' must be a numeric vector", arg))
    if (is.null(names(given))) {
      if (length(given) != 1L && length(given) != length(theta))
        abort(sprintf("unnamed '%s' must have one value or one per parameter", arg))
      out[] <- given
      return(out)
    }
    override_bounds(out, given, names(theta), arg)
  }
  lo <- fill(lower, -Inf, "lower")
  hi <- fill(upper, Inf, "upper")
  if (any(lo >= hi)) abort("each lower bound must be below its upper bound")
  if (any(theta < lo | theta > hi)) abort("the start values 'theta' must lie within the bounds")
  list(lower = lo, upper = hi)
}
