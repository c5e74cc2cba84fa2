# Helpers for the likelihood tests: a caller with defaults, random models and
# an independent plain-R likelihood written from the model's definition
# (intensities as sums over past events, compensators as closed-form
# integrals), not from the routine's recursion.

loglik_args <- function(inter_arrival, type, mark = rep(1, length(inter_arrival)),
                        mu, alpha, beta, eta = NULL, initial_state = 0 * alpha,
                        kernel_mapping = rep(list(0L), nrow(beta)), infer = FALSE,
                        gradient = FALSE, impact_matrix = NULL, impact = NULL,
                        keep_lambda = FALSE, keep_lambda_component = FALSE,
                        observed_baseline = NULL, impact_arguments = NULL,
                        sensitivity_spec = NULL, evaluate_in_namespace = FALSE) {
  list(inter_arrival = inter_arrival, type = type, mark = mark, mu = mu, alpha = alpha,
       beta = beta, eta = eta, initial_state = initial_state,
       kernel_mapping = kernel_mapping, infer = infer, gradient = gradient,
       impact_matrix = impact_matrix, impact = impact, keep_lambda = keep_lambda,
       keep_lambda_component = keep_lambda_component,
       observed_baseline = observed_baseline, impact_arguments = impact_arguments,
       sensitivity_spec = sensitivity_spec,
       evaluate_in_namespace = evaluate_in_namespace)
}

# Calls the routine with an argument list as from loglik_args; an optional
# element removed with `a$x <- NULL` is passed as NULL.
loglik_arg_names <- names(formals(loglik_args))
run_loglik <- function(a) {
  do.call(vortelle:::hawkes_loglik_cpp, lapply(loglik_arg_names, function(nm) a[[nm]]))
}

# A random model with K components, C columns and n rows (row 0 included).
random_loglik_model <- function(K, C, n, seed, marks = FALSE, eta = FALSE,
                                observed = FALSE, impacts = FALSE, infer = FALSE) {
  set.seed(seed)
  kc <- K * C
  beta <- matrix(runif(kc, 0.5, 3), K, C)
  mapping <- lapply(seq_len(K), function(h) {
    cols <- sample.int(C, sample.int(C, 1)) - 1L
    as.integer(cols)
  })
  a <- loglik_args(
    inter_arrival = c(0, rexp(n - 1, 2)),
    type = c(sample.int(K, 1), sample.int(K, n - 1, replace = TRUE)),
    mark = if (marks) c(1, runif(n - 1, 0.5, 2.5)) else rep(1, n),
    mu = runif(K, 0.2, 1),
    alpha = matrix(runif(kc, 0.05, 0.6), K, C),
    beta = beta,
    eta = if (eta) matrix(runif(kc, -0.1, 0.2), K, C) else NULL,
    initial_state = matrix(runif(kc, 0, 0.5), K, C),
    kernel_mapping = mapping,
    infer = infer)
  if (observed) {
    cols <- n + (infer && n > 1)
    a$observed_baseline <- matrix(runif(K * cols, 0.2, 1.5), K, cols)
  }
  if (impacts) a$impact_matrix <- matrix(runif(kc * n, -0.05, 0.2), kc, n)
  a
}

# The model written out directly.  `impact_fn(n, state)` optionally gives an
# extra K x C jump from the 1-based row number and the pre-jump state.
reference_loglik <- function(a, impact_fn = NULL) {
  K <- nrow(a$beta); C <- ncol(a$beta); n <- length(a$inter_arrival)
  times <- cumsum(a$inter_arrival)
  beta <- a$beta
  base <- function(i, j) {  # baseline of component i on the interval ending at row j (1-based)
    if (is.null(a$observed_baseline)) a$mu[i] else a$observed_baseline[i, j]
  }
  jumps <- vector("list", n)  # K x C jump of each event row
  state_at <- function(t, before) {  # state at time t from events at rows < before
    s <- a$initial_state * exp(-beta * t)
    for (e in seq_len(before - 1)[-1]) s <- s + jumps[[e]] * exp(-beta * (t - times[e]))
    s
  }
  pre <- post <- vector("list", n)
  pre[[1]] <- post[[1]] <- a$initial_state
  for (j in seq_len(n)[-1]) {
    s <- state_at(times[j], j)
    pre[[j]] <- s
    h <- a$type[j]
    J <- matrix(0, K, C)
    cols <- a$kernel_mapping[[h]] + 1
    J[, cols] <- a$alpha[, cols]
    if (!is.null(a$eta)) J[, cols] <- J[, cols] + (a$mark[j] - 1) * a$eta[, cols]
    if (!is.null(a$impact_matrix)) J[, cols] <- J[, cols] + matrix(a$impact_matrix[, j], K, C)[, cols]
    if (!is.null(impact_fn)) J[, cols] <- J[, cols] + impact_fn(j, s)[, cols]
    jumps[[j]] <- J
    post[[j]] <- s + J
  }
  # Integrated intensity of component i over (0, t], t a row time.
  compensator <- function(i, upto) {
    t <- times[upto]
    total <- sum(a$initial_state[i, ] * (1 - exp(-beta[i, ] * t)) / beta[i, ])
    for (e in seq_len(upto)[-1])
      total <- total + sum(jumps[[e]][i, ] * (1 - exp(-beta[i, ] * (t - times[e]))) / beta[i, ])
    for (j in seq_len(upto)[-1]) total <- total + base(i, j) * a$inter_arrival[j]
    total
  }
  lambda <- t(vapply(seq_len(n), function(j) {
    vapply(seq_len(K), function(i) (if (j == 1) a$mu[i] else base(i, j)) + sum(pre[[j]][i, ]), 0)
  }, numeric(K)))
  rambda <- t(vapply(seq_len(n), function(j) {
    vapply(seq_len(K), function(i) {
      ob <- a$observed_baseline
      b <- if (j == 1 || is.null(ob)) a$mu[i] else if (j < ncol(ob)) base(i, j + 1) else NA
      b + sum(post[[j]][i, ])
    }, 0)
  }, numeric(K)))
  dim(lambda) <- dim(rambda) <- c(n, K)
  flat <- function(s) as.vector(t(s))  # history layout: the C cells of each component together
  lambda_component <- matrix(t(vapply(pre, flat, numeric(K * C))), n, K * C)
  rambda_component <- matrix(t(vapply(post, flat, numeric(K * C))), n, K * C)
  events <- seq_len(n)[-1]
  log_terms <- vapply(events, function(j) log(lambda[j, a$type[j]]), 0)
  comp <- vapply(seq_len(K), function(i) compensator(i, n), 0)
  residuals <- lapply(seq_len(K), function(i) {
    rows <- events[a$type[events] == i]
    if (length(rows) < 2) return(numeric(0))
    cum <- vapply(rows, function(j) compensator(i, j), 0)
    diff(cum)
  })
  list(loglikelihood = sum(log_terms) - sum(comp), lambda = lambda,
       lambda_component = lambda_component, rambda = rambda,
       rambda_component = rambda_component, residuals = residuals)
}

expect_rel_equal <- function(object, expected, tol = 1e-10) {
  expect_equal(object, expected, tolerance = tol)
}
