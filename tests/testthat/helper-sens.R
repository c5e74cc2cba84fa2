# Fixtures for the sensitivity tests: small parameterised models and event
# data, and the log-likelihood as a plain function of theta.

# Two components, two kernel columns (component h triggers column h), marks.
sens_param_fn <- function(theta) {
  list(mu = c(exp(theta[["a"]]), 0.3 + theta[["b"]]^2),
       alpha = matrix(c(0.4, 0.1 * theta[["a"]], 0.2, 0.3) * c(1, 1, theta[["b"]], 1), 2, 2),
       beta = matrix(c(1.2, 2, 0.8, 1.5) * exp(c(theta[["c"]], 0, 0, theta[["c"]])), 2, 2),
       eta = matrix(c(0.1, 0.05 * theta[["c"]], theta[["a"]] / 10, 0), 2, 2),
       initial_state = matrix(c(0.2 * theta[["b"]], 0, 0.1, 0.05), 2, 2))
}
sens_theta <- c(a = -0.3, b = 0.7, c = 0.2)

# Events at exponential gaps with a few zero gaps; marks around 1.
sens_events <- function(n, K = 2L, seed = 1L) {
  set.seed(seed)
  dt <- c(0, rexp(n - 1L, 2))
  dt[c(5, 9)[c(5, 9) <= n]] <- 0
  list(inter_arrival = dt, type = c(1L, sample.int(K, n - 1L, TRUE)),
       mark = c(1, runif(n - 1L, 0.5, 2)))
}

# The events of sens_events() as event times, types and marks.
sens_times <- function(ev) {
  list(time = cumsum(ev$inter_arrival)[-1], type = ev$type[-1], mark = ev$mark[-1])
}

# Log-likelihood of the same model and data as hawkes_gradient() evaluates,
# through the routine without sensitivities.
sens_loglik <- function(theta, param_fn, ev, baseline = NULL, impact = NULL, stateful = FALSE) {
  p <- param_fn(theta)
  K <- length(p$mu)
  C <- ncol(as.matrix(p$beta))
  mapping <- if (is.null(p$kernel_mapping)) as.list(seq_len(K) - 1L) else
    lapply(p$kernel_mapping, function(x) as.integer(x) - 1L)
  n <- length(ev$inter_arrival)
  observed <- if (!is.null(baseline))
    vortelle:::hawkes_baseline_cpp(baseline, list(n = NULL, theta = theta), K, n, NULL, FALSE, TRUE)$path
  args <- if (!is.null(impact)) {
    if (stateful) list(n = NULL, theta = theta, lambda_component_n = NULL)
    else list(n = NULL, theta = theta)
  }
  init <- if (is.null(p$initial_state)) matrix(0, K, C) else p$initial_state
  vortelle:::hawkes_loglik_cpp(ev$inter_arrival, ev$type, ev$mark, p$mu, as.matrix(p$alpha),
                               as.matrix(p$beta), p$eta, init, mapping, FALSE, FALSE, NULL,
                               impact, FALSE, FALSE, observed, args, NULL, TRUE)$loglikelihood
}

# The likelihood routine in sensitivity mode on a fixed two-component model;
# `...` replaces any of its arguments.
sens_loglik_cpp <- function(spec, ...) {
  a <- list(inter_arrival = c(0, 0.5, 0.25, 1), type = c(NA, 1L, 2L, 1L), mark = c(1, 1, 2, 0.5),
            mu = c(0.5, 0.4), alpha = matrix(0.2, 2, 2), beta = matrix(c(1, 2, 1.5, 3), 2, 2),
            eta = NULL, initial_state = matrix(0, 2, 2), kernel_mapping = list(0L, 1L),
            infer = FALSE, gradient = TRUE, impact_matrix = NULL, impact = NULL,
            keep_lambda = FALSE, keep_lambda_component = FALSE, observed_baseline = NULL,
            impact_arguments = NULL, sensitivity_spec = spec, evaluate_in_namespace = FALSE)
  over <- list(...)
  a[names(over)] <- over
  do.call(vortelle:::hawkes_loglik_cpp, unname(a))
}

# A valid sensitivity_spec for sens_loglik_cpp's model with P parameters.
sens_spec <- function(P = 2L, K = 2L, C = 2L) {
  nm <- if (P) paste0("p", seq_len(P)) else character(0)
  z <- function(r) matrix(0, r, P)
  list(names = nm, mu = z(K), alpha = z(K * C), beta = z(K * C), eta = z(K * C),
       initial = z(K * C), stateful = FALSE)
}
