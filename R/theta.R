# Fitting the parameters theta of a user's map theta -> model.
#
# The gradient with respect to theta comes from hawkes_gradient() (state
# sensitivities, with the Jacobians of the map by central differences), one
# call per sequence and evaluation.

fit_theta <- function(call, map, data, type, mark, fixed, start, lower, upper, cl, control,
                      time_unit = NULL) {
  if (!is.numeric(start) || !length(start) || any(!is.finite(start)) || is.object(start))
    stop("'start' must be a vector of finite start values for the parameters of the map",
         call. = FALSE)
  if (is.null(names(start)) || anyNA(names(start)) || any(names(start) == "") ||
      anyDuplicated(names(start)))
    stop("'start' must have distinct names", call. = FALSE)
  if (!is.list(control)) stop("'control' must be a list of optim() controls", call. = FALSE)
  if (!is.null(cl)) cluster_ready(cl)
  storage.mode(start) <- "double"
  model <- map_model(map, start)
  sequences <- as_sequences(data, model, type, mark, time_unit)
  free <- !select_parameters(fixed, names(start), "fixed")
  if (!any(free)) stop("every parameter is fixed; nothing to fit", call. = FALSE)
  bounds <- theta_bounds(start, lower, upper)

  evaluate <- theta_evaluator(sequences, map, cl)
  on.exit(evaluate$close(), add = TRUE)
  theta <- start
  objective <- cached_objective(function(p) {
    theta[free] <- p
    r <- tryCatch(evaluate$run(theta), error = function(e) NULL)
    if (is.null(r)) list(loglik = -Inf, score = rep(NaN, length(p)))
    else list(loglik = r$loglik, score = r$gradient[free])
  })
  first <- evaluate$run(start)
  if (!is.finite(first$loglik))
    stop("the log-likelihood is not finite at the start values", call. = FALSE)
  opt <- run_optim(start[free], objective, bounds$lower[free], bounds$upper[free], control)

  theta[free] <- opt$par
  new_fit(opt, objective, map_model(map, theta), theta, free, sequences, call,
          evaluations = 1L, map = map)
}

# The model of a parameter vector: the map may return a model from hawkes()
# or a list of its arguments.
map_model <- function(map, theta) {
  m <- map(theta)
  if (inherits(m, "hawkes_model")) return(m)
  if (is.list(m) && !is.null(m$mu) && !is.null(m$alpha) && !is.null(m$beta)) {
    args <- c("mu", "alpha", "beta", "eta", "initial_state", "kernel_mapping")
    return(do.call(hawkes, m[intersect(args, names(m))]))
  }
  stop("the parameter map must return a model from hawkes() (or a list of its arguments)",
       call. = FALSE)
}

# Bounds for theta: none by default; named or full-length vectors.
theta_bounds <- function(start, lower, upper) {
  fill <- function(given, default, arg) {
    out <- rep(default, length(start))
    if (is.null(given)) return(out)
    if (!is.numeric(given) || anyNA(given))
      stop(sprintf("'%s' must be a numeric vector", arg), call. = FALSE)
    if (is.null(names(given))) {
      if (length(given) != 1L && length(given) != length(start))
        stop(sprintf("unnamed '%s' must have one value or one per parameter", arg), call. = FALSE)
      out[] <- given
      return(out)
    }
    for (nm in names(given)) out[select_parameters(nm, names(start), arg)] <- given[[nm]]
    out
  }
  lo <- fill(lower, -Inf, "lower")
  hi <- fill(upper, Inf, "upper")
  if (any(lo >= hi)) stop("each lower bound must be below its upper bound", call. = FALSE)
  list(lower = lo, upper = hi)
}

# run(theta) -> list(loglik, gradient) summed over the sequences (in sequence
# order), in this process or with the sequences kept on the workers of `cl`.
theta_evaluator <- function(sequences, map, cl) {
  handle <- data_handle(sequences, cl, sequence_gradient, list(map = map))
  list(run = function(theta) {
         ll <- 0
         g <- 0
         for (p in handle$run(theta = theta)) {
           ll <- ll + attr(p, "loglik")
           g <- g + as.numeric(p)
         }
         list(loglik = ll, gradient = g)
       },
       close = handle$close)
}

sequence_gradient <- function(seq, theta, map) {
  hawkes_gradient(theta, map, seq$inter_arrival, seq$type, seq$mark)
}
