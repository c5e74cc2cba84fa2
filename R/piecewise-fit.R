# Fitting a model with a piecewise baseline: the bins of every component and
# the kernel parameters, by the optimiser of hawkes_fit() on the exact score
# (R/piecewise.R), with the same convergence verdict and standard errors.

fit_profile <- function(call, model, K, baseline, data, type, mark, fixed, theta, lower, upper,
                        cl, control, start, end, starts, time_unit, chunks = NULL) {
  if (is.function(model)) abort("a piecewise baseline is not available with a parameter map",
                                class = "vortelle_unsupported")
  if (!is.null(theta)) arg_error("'theta' is for a parameter map; the model holds the start values")
  if (!is.null(baseline) && !is_piecewise(baseline))
    arg_error("'baseline' must be a piecewise baseline made by piecewise()")
  if (is.null(K)) check_model(model)
  sequences <- fit_sequences(data, model, K, type, mark, time_unit, start, end)
  model <- start_model(model, K, sequences)
  flat <- !has_profile(model)
  model <- resolve_profile(model, baseline)
  layouts <- profile_layouts(model, sequences)
  model <- weigh_profile(model, Reduce(`+`, lapply(layouts, `[[`, "exposure")))
  if (flat) model <- profile_start(model, sequences, layouts)
  model$profile$scale <- layouts[[1L]]$clock$scale
  par <- model_parameters(model)
  problem <- fit_problem(par, fixed, parameter_bounds(par, lower, upper, window_span(sequences)))

  handle <- profile_handle(model, sequences, layouts, cl, chunk_count(chunks, sequences, cl))
  on.exit(handle$close(), add = TRUE)
  objective <- free_objective(handle, model, par, problem$free, function(results) {
    g <- 0
    for (r in results) g <- g + r$gradient
    list(loglik = sum_loglik(results), score = g)
  })
  # A bin's score depends on no other bin: the events in a bin see only its
  # value, and the integral is linear in the bins.
  solve_fit(problem, objective, function(p) set_model_parameters(model, p), sequences, call,
            control, starts, owner = profile_owner(model),
            diagonal = seq_along(par) <= length(model$profile$mu), ties = FALSE)
}

profile_fit_sequence <- function(seq, model) {
  profile_sequence(seq, model, seq$profile_layout, score = TRUE)
}

# The data of a fit, kept where they are evaluated: run(model) gives each
# sequence's (or each chunk's) log-likelihood and gradient.
profile_handle <- function(model, sequences, layouts, cl, k) {
  if (k == 1L) {
    laid_out <- Map(function(seq, layout) c(seq, list(profile_layout = layout)), sequences,
                    layouts)
    return(data_handle(laid_out, cl, guarded(profile_fit_sequence)))
  }
  plan_handle(profile_chunk_plan(model, sequences, k), cl, profile_chunk_part)
}

# The component each parameter belongs to (the log-likelihood is a sum of one
# term per component, so the Hessian is block diagonal).
profile_owner <- function(model) {
  c(rep(seq_len(model$K), each = ncol(model$profile$mu)), parameter_component(model)[-seq_len(model$K)])
}

# Start bins from a flat start: each component's level scaled by the bin's
# event rate relative to the component's overall rate (a tenth at least, so
# that no bin starts at zero).
profile_start <- function(model, sequences, layouts) {
  K <- model$K
  B <- ncol(model$profile$mu)
  counts <- matrix(Reduce(`+`, Map(function(seq, l) {
    rows <- seq_len(seq$events) + 1L
    tabulate((l$columns[rows] - 1L) * K + seq$type[rows], K * B)
  }, sequences, layouts)), K, B)
  exposure <- Reduce(`+`, lapply(layouts, `[[`, "exposure"))
  rate <- sweep(counts, 2L, exposure, `/`)
  overall <- rowSums(counts) / sum(exposure)
  relative <- pmax(sweep(rate, 1L, pmax(overall, 1e-300), `/`), 0.1)
  set_profile(model, model$mu * relative)
}

# Derivatives of the parameters of a constant-baseline model (each
# component's mean level, then the kernel parameters) with respect to the free coefficients of a profile fit.
profile_model_jacobian <- function(fit) {
  model <- fit$model
  K <- model$K
  B <- ncol(model$profile$mu)
  kernel <- length(fit$free) - K * B
  J <- matrix(0, K + kernel, K * B + kernel)
  J[cbind(rep(seq_len(K), each = B), seq_len(K * B))] <- rep(model$profile$weight, K)
  J[K + seq_len(kernel), K * B + seq_len(kernel)] <- diag(kernel)
  J[, fit$free, drop = FALSE]
}
