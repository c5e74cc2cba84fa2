# Maximum-likelihood fitting with the analytic score.
#
# A fit maximises over the free parameters within bounds (R/maximise.R):
# L-BFGS-B on the exact score, then Newton steps with the score's
# finite-difference Hessian, whose expected gain says whether the optimum is
# reached.  The standard errors come from the observed information at the
# estimate.  A fit that cannot show it converged says
# so (a warning, and the first line of print()); an evaluation that fails for
# any reason other than a point outside the model's domain stops the fit.

hawkes_fit <- function(model, data, type = NULL, mark = NULL, fixed = NULL, theta = NULL,
                       lower = NULL, upper = NULL, cl = NULL, control = list(), start = NULL,
                       end = NULL, K = NULL, starts = 1L, time_unit = NULL, baseline = NULL,
                       rowwise = FALSE, penalty = NULL, lambda = NULL, refit = FALSE) {
  call <- match.call()
  if (!is.null(K)) {
    if (missing(data)) {
      data <- model
      model <- NULL
      names(call)[names(call) == "model"] <- "data"
    } else if (!missing(model) && is_event_times(model) && is.null(type)) {
      # hawkes_fit(times, types, K = 2): the times and types came in by position.
      type <- data
      data <- model
      model <- NULL
    } else if (missing(model) || is.null(model)) {
      model <- NULL
    } else {
      abort("give either a start 'model' or the number of components 'K', not both")
    }
    K <- check_count(K, "K")
  } else if (missing(model)) {
    abort("give a start 'model', a parameter map or the number of components 'K'")
  }
  check_control(control)
  starts <- check_count(starts, "starts")
  inputs <- list(model = model, data = data, type = type, mark = mark, fixed = fixed,
                 theta = theta, lower = lower, upper = upper, cl = cl, control = control,
                 start = start, end = end, K = K, starts = starts, time_unit = time_unit,
                 baseline = baseline, rowwise = rowwise, penalty = penalty, lambda = lambda,
                 refit = refit)
  if (!is.null(cl)) cluster_ready(cl)
  check_penalty_arguments(penalty, lambda, refit, rowwise)
  network <- rowwise || !is.null(penalty)
  if (network && is.function(model))
    abort("row-wise and penalised fits need a model given directly, not a parameter map")
  if (!is.null(baseline) || has_profile(model)) {
    if (network) abort("row-wise and penalised fits need constant baselines")
    fit <- fit_profile(call, model, K, baseline, data, type, mark, fixed, theta, lower, upper,
                       cl, control, start, end, starts, time_unit)
    return(keep_inputs(fit, inputs))
  }
  if (is.function(model))
    return(fit_theta(call, model, data, type, mark, fixed, theta, lower, upper, cl, control,
                     start, end, starts, time_unit, inputs))
  if (is.null(K)) check_model(model)
  if (!is.null(theta)) abort("'theta' is for a parameter map; the model holds the start values")
  sequences <- as_sequences(data, if (is.null(K)) model else K, type, mark, time_unit, start, end)
  check_events(sequences)
  if (!is.null(K)) model <- data_start_model(sequences, K)
  model <- name_components_from(model, sequences)
  par <- model_parameters(model)
  free <- !select_parameters(fixed, names(par), "fixed")
  if (!any(free)) abort("every parameter is fixed; nothing to fit")
  bounds <- parameter_bounds(par, lower, upper, window_span(sequences))
  if (network) {
    fit <- fit_network(call, model, sequences, par, free, bounds, cl, control, starts, penalty,
                       lambda, refit)
    fit$bounds <- named_bounds(bounds, names(par))
    return(keep_inputs(fit, inputs))
  }

  handle <- data_handle(sequences, cl, guarded(sequence_score))
  on.exit(handle$close(), add = TRUE)
  objective <- free_objective(handle, model, par, free, function(results)
    list(loglik = sum_loglik(results), score = sum_score(results, model)))
  problem <- list(evaluate = objective$evaluate, start = pmin(pmax(par[free], bounds$lower[free]),
                                                          bounds$upper[free]),
                  lower = bounds$lower[free],
                  upper = bounds$upper[free], names = names(par)[free], control = control,
                  owner = parameter_component(model)[free],
                  ran_off = tie_check(sequences, function(p) {
                    par[free] <- p
                    set_model_parameters(model, par)
                  }))
  run <- held_warnings(maximise_from(problem, starts))
  par[free] <- run$value$par
  new_fit(run, objective, set_model_parameters(model, par), par, free, sequences, call,
          inputs = inputs, bounds = named_bounds(bounds, names(par)))
}

# The optimiser's controls a user may set: the fit sets the sign and the
# scale of the problem itself.
check_control <- function(control) {
  if (!is.list(control) || is.object(control) || length(control) &&
      (is.null(names(control)) || any(names(control) == "")))
    abort("'control' must be a named list of optim() controls")
  own <- intersect(names(control), c("fnscale", "parscale", "ndeps"))
  if (length(own))
    abort(sprintf("'control' must not set %s: the fit sets %s itself",
                  paste(sprintf("'%s'", own), collapse = ", "),
                  if (length(own) > 1L) "them" else "it"))
}

named_bounds <- function(bounds, names) {
  list(lower = stats::setNames(bounds$lower, names), upper = stats::setNames(bounds$upper, names))
}

# The longest observation window.
window_span <- function(sequences) {
  span <- max(vapply(sequences, function(s) s$end - s$start, 0))
  if (span > 0) span else 1
}

# Event times given where a start model was expected.
is_event_times <- function(x) {
  inherits(x, c("POSIXct", "POSIXlt", "difftime")) || is.numeric(x) && !is.object(x)
}

# The component whose intensity a model parameter enters: mu[i], alpha[i,c],
# beta[i,c] and eta[i,c] all belong to component i.
parameter_component <- function(model) {
  cells <- rep(seq_len(model$K), model$C)
  c(seq_len(model$K), cells, cells, if (!is.null(model$eta)) cells)
}

# Data that cannot be fitted: no events at all.
check_events <- function(sequences) {
  if (count_events(sequences) == 0L) abort("there are no events to fit")
}

# The value of `expr` with the warnings it raised held back.
held_warnings <- function(expr) {
  held <- list()
  value <- withCallingHandlers(expr, warning = function(w) {
    held[[length(held) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = held)
}

# The fitted object from the held result of maximise_from(); its warnings are
# given now, unless tied event times explain the failure.  `...` adds
# further elements.
# A fit that update() and profile intervals can make anew.
keep_inputs <- function(fit, inputs) {
  fit$inputs <- inputs
  fit
}

new_fit <- function(run, objective, model, coefficients, free, sequences, call,
                    evaluations = 0L, ...) {
  best <- run$value
  fit <- structure(list(model = model, coefficients = coefficients, free = free,
                        vcov = best$vcov, on_bound = best$on_bound, loglik = best$loglik,
                        score = best$score,
                        largest_score = best$largest_score,
                        nobs = count_events(sequences), sequences = sequences,
                        end_states = window_end_states(model, sequences),
                        convergence = best$convergence, message = best$message,
                        evaluations = objective$count() + evaluations, starts = best$starts,
                        call = call, ...),
                   class = "hawkes_fit")
  if (!warn_ties(fit)) for (w in run$warnings) warning(w)
  fit
}

# Tied event times of one sequence; without ties (the usual case) one pass
# over the times that allocates nothing, instead of vectors the size of the data.
count_sequence_ties <- function(s) {
  if (s$events < 2L || !is.unsorted(s$time, strictly = TRUE)) return(0)
  sum(s$inter_arrival[-1L][-1L] == 0)
}

# With tied event times the likelihood grows without bound as a jump and its
# decay grow together.  tie_check() gives, for data with ties, a function
# of the free parameters that says whether a run went off that way (its
# fastest decay far beyond the mean gap between events), so that such a run
# is never called converged; NULL without ties.  `model_of` maps the free
# parameters to the model.
count_ties <- function(sequences) sum(vapply(sequences, count_sequence_ties, 0))

mean_gap <- function(sequences) {
  sum(vapply(sequences, function(s) s$end - s$start, 0)) / max(count_events(sequences), 1L)
}

tie_check <- function(sequences, model_of) {
  if (!count_ties(sequences)) return(NULL)
  gap <- mean_gap(sequences)
  function(p) {
    beta <- tryCatch(model_of(p)$beta, vortelle_domain_error = function(e) NULL)
    if (!is.null(beta) && max(beta) * gap > 1e4)
      "the likelihood is unbounded along tied event times" else NULL
  }
}

# A fit that ran off along tied times is flagged.
warn_ties <- function(fit) {
  ties <- count_ties(fit$sequences)
  if (!ties) return(FALSE)
  ran_off <- max(fit$model$beta) * mean_gap(fit$sequences) > 1e4 || fit$convergence != 0L
  if (ran_off)
    warning(sprintf(paste("the data have %d tied event time%s and the likelihood is unbounded",
                          "along them (a jump and its decay growing together); the estimates",
                          "ran off to decay %s"), ties, if (ties == 1) "" else "s",
                    format(signif(max(fit$model$beta), 3L))), call. = FALSE)
  ran_off
}

# Which parameters a character vector names: full names (alpha[1,2]) or
# whole blocks (alpha).
select_parameters <- function(which, names, arg) {
  if (is.null(which)) return(rep(FALSE, length(names)))
  if (!is.character(which)) abort(sprintf("'%s' must name parameters", arg))
  block <- sub("\\[.*$", "", names)
  unknown <- setdiff(which, c(names, block))
  if (length(unknown))
    abort(sprintf("unknown parameter%s in '%s': %s", if (length(unknown) > 1L) "s" else "", arg,
                  paste(unknown, collapse = ", ")))
  names %in% which | block %in% which
}

# Named bounds override defaults: blocks first, then single parameters, so a
# single parameter's bound wins over its block's whatever the order given.
override_bounds <- function(bound, given, names, arg) {
  if (is.null(given)) return(bound)
  if (!is.numeric(given) || is.object(given) || is.null(names(given)) || anyNA(given) ||
      any(names(given) == ""))
    abort(sprintf("'%s' must be a named numeric vector", arg))
  single <- names(given) %in% names
  for (nm in c(names(given)[!single], names(given)[single]))
    bound[select_parameters(nm, names, arg)] <- given[[nm]]
  bound
}

# Default bounds keep baselines nonnegative, decays positive and jumps
# nonnegative; `lower` and `upper` override them by parameter or block.
parameter_bounds <- function(par, lower, upper, span = 1) {
  block <- sub("\\[.*$", "", names(par))
  # Decays stay above a small fraction of the inverse window length: in the
  # unit of the data, so that a change of time unit only rescales the fit.
  lo <- c(mu = 0, alpha = 0, beta = sqrt(.Machine$double.eps) / span, eta = -Inf)[block]
  lo <- override_bounds(lo, lower, names(par), "lower")
  hi <- override_bounds(rep(Inf, length(par)), upper, names(par), "upper")
  if (any(lo >= hi)) abort("each lower bound must be below its upper bound")
  list(lower = unname(lo), upper = hi)
}

# The objective of a fit in its free parameters `free` of `par`: the model
# with those parameters, evaluated on every sequence through `handle`, and
# total(results) -> list(loglik, score of all parameters) over the sequences.
free_objective <- function(handle, model, par, free, total) {
  cached_objective(function(p) {
    full <- par
    full[free] <- p
    results <- handle$run(model = set_model_parameters(model, full))
    if (any_domain_failure(results)) return(list(loglik = -Inf, score = rep(NaN, length(p))))
    out <- total(results)
    list(loglik = out$loglik, score = out$score[free])
  })
}

sum_loglik <- function(results) {
  total <- 0
  for (r in results) total <- total + r$loglikelihood
  total
}

sum_score <- function(results, model) {
  total <- 0
  for (r in results) {
    s <- r$score
    total <- total + c(s$mu, s$alpha, s$beta, if (!is.null(model$eta)) s$eta)
  }
  total
}

# f(seq, ...) with failures outside the model's domain (parameters that
# hawkes() or the routine rejects, signalled as "vortelle_domain_error")
# returned as list(domain = message); every other error (a user function's,
# a worker's) propagates.
guarded <- function(f) {
  force(f)
  function(seq, ...) {
    tryCatch(f(seq, ...), vortelle_domain_error = function(e) list(domain = conditionMessage(e)))
  }
}

any_domain_failure <- function(results) {
  for (r in results) if (is.list(r) && !is.null(r[["domain"]])) return(TRUE)
  FALSE
}

# Wraps f(p) -> list(loglik, score): remembers the last few points (the
# optimiser asks for value and score separately, and the Newton steps come
# back to the point they difference around) and counts calls.
cached_objective <- function(f, keep = 4L) {
  points <- vector("list", keep)
  values <- vector("list", keep)
  calls <- 0L
  evaluate <- function(p) {
    for (i in seq_len(min(calls, keep))) if (identical(points[[i]], p)) return(values[[i]])
    value <- f(p)
    calls <<- calls + 1L
    slot <- (calls - 1L) %% keep + 1L  # the oldest point makes way
    points[[slot]] <<- p
    values[[slot]] <<- value
    value
  }
  list(evaluate = evaluate, count = function() calls)
}

merge_controls <- function(defaults, given) {
  defaults[names(given)] <- given
  defaults
}
