# Power-law (Omori-Utsu) kernels as sums of exponentials.
#
# The kernel phi(t) = n theta c^theta / (t + c)^(1 + theta) of a source has
# the Laplace representation
#   phi(t) = n / (c Gamma(theta)) * integral_0^Inf u^theta e^(-u) e^(-u t / c) du,
# a mixture of exponentials e^(-u t / c) whose rates u follow a Gamma(theta, 1)
# law (u^(theta - 1) e^(-u) / Gamma(theta)) weighted by u / c.  The integral
# is a trapezoid rule in log u on a geometric grid u_1 > u_2 > ... of step
# `powerlaw_step`, from `powerlaw_top` down; the mass of the Gamma law below
# the grid goes to one last term whose rate is the mean rate of that mass, so
# that the kernel keeps both its integral and its value at times that the
# grid resolves.  The masses are then normalised to sum to 1: the kernel
# integrates to n exactly.  A source's columns are then ordinary exponential
# kernel columns: amplitude n * mass_k * u_k / c and decay u_k / c.

powerlaw_step <- 0.5
powerlaw_top <- 64
powerlaw_min_terms <- 10L

# Regularised lower incomplete gamma P(a, x) and its derivative in a, from the
# series x^a e^-x sum_j x^j / Gamma(a + j + 1); x stays below 1 here
# (at least `powerlaw_min_terms` terms), where 40 terms reach double precision.
lower_gamma <- function(a, x) {
  j <- 0:39
  term <- exp((a + j) * log(x) - x - lgamma(a + j + 1))
  c(value = sum(term), da = sum(term * (log(x) - digamma(a + j + 1))))
}

# The columns of one source with n = 1: amplitudes `a` and decays `b`, and
# their derivatives in theta and c.
powerlaw_columns <- function(theta, c, terms) {
  h <- powerlaw_step
  u <- powerlaw_top * exp(-h * (seq_len(terms - 1L) - 1))
  mass <- h * exp(theta * log(u) - u - lgamma(theta))
  dmass <- mass * (log(u) - digamma(theta))
  edge <- u[terms - 1L] * exp(-h / 2)
  P0 <- lower_gamma(theta, edge)
  P1 <- lower_gamma(theta + 1, edge)
  # The mass below the grid, at its mean rate theta P(theta + 1) / P(theta);
  # for a large theta that mass underflows, and the rate no longer matters.
  if (P0[["value"]] > 0) {
    tail_rate <- theta * P1[["value"]] / P0[["value"]]
    dtail_rate <- (P1[["value"]] + theta * P1[["da"]]) / P0[["value"]] -
      tail_rate * P0[["da"]] / P0[["value"]]
  } else {
    tail_rate <- edge * theta / (theta + 1)
    dtail_rate <- 0
  }
  u <- c(u, tail_rate)
  du <- c(numeric(terms - 1L), dtail_rate)
  mass <- c(mass, P0[["value"]])
  dmass <- c(dmass, P0[["da"]])
  total <- sum(mass)
  share <- mass / total
  dshare <- (dmass - share * sum(dmass)) / total
  a <- share * u / c
  b <- u / c
  list(a = a, b = b, a_theta = (dshare * u + share * du) / c, b_theta = du / c,
       a_c = -a / c, b_c = -b / c)
}

# Terms that keep the kernel within about 1e-3 of the power law over
# [0, ratio * c]: the grid must reach rates below 1e-2 / ratio.
powerlaw_terms <- function(ratio) {
  max(powerlaw_min_terms,
      as.integer(ceiling((log(powerlaw_top) - log(1e-2 / ratio)) / powerlaw_step)) + 2L)
}

# Largest relative error of the approximation to the kernel of a source over
# [0, span]: at 0 and on a geometric grid of times from c / 1000 to span.
powerlaw_error <- function(theta, c, terms, span) {
  cols <- powerlaw_columns(theta, c, terms)
  t <- c(0, exp(seq(log(c / 1000), log(max(span, c)), length.out = 400L)))
  exact <- theta * c^theta / (t + c)^(1 + theta)
  approx <- colSums(cols$a * exp(-outer(cols$b, t)))
  max(abs(approx / exact - 1))
}

# A model with power-law kernels: the exponential model of its columns
# (terms columns per source, source j's first), with the power-law
# parameters kept in `powerlaw`.
powerlaw_model <- function(mu, n, theta, c, terms, initial_state, components) {
  mu <- powerlaw_baselines(mu)
  K <- length(mu)
  if (is.null(n) || is.null(theta) || is.null(c))
    arg_error("a power-law kernel needs 'n', 'theta' and 'c'")
  n <- as_kernel_matrix(n, "n", K, K)
  if (any(n < 0)) domain_error("'n' must be nonnegative")
  shared <- length(theta) == 1L && length(c) == 1L
  theta <- source_values(theta, "theta", K)
  c <- source_values(c, "c", K)
  auto <- is.null(terms)
  terms <- check_terms(if (auto) powerlaw_terms(1e6) else terms)
  columns <- lapply(seq_len(K), function(j) powerlaw_columns(theta[j], c[j], terms))
  alpha <- do.call(cbind, lapply(seq_len(K), function(j) outer(n[, j], columns[[j]]$a)))
  beta <- do.call(cbind, lapply(seq_len(K), function(j)
    matrix(columns[[j]]$b, K, terms, byrow = TRUE)))
  mapping <- lapply(seq_len(K), function(j) (j - 1L) * terms + seq_len(terms))
  model <- hawkes(mu, alpha, beta, initial_state = initial_state, kernel_mapping = mapping,
                  components = components)
  model$powerlaw <- list(n = n, theta = theta, c = c, shared = shared, terms = terms,
                         auto = auto)
  class(model) <- c("hawkes_powerlaw", class(model))
  model
}

powerlaw_baselines <- function(mu) {
  mu <- check_real(mu, "mu")
  if (length(mu) < 1L) arg_error("'mu' must hold one baseline per component")
  if (any(mu < 0)) domain_error("'mu' must be nonnegative")
  mu
}

# The number of exponential terms per source, as an integer.
check_terms <- function(terms) {
  if (!is_term_count(terms))
    abort(sprintf("'terms' must be a whole number from %d to 400", powerlaw_min_terms),
          class = c("vortelle_terms_error", "vortelle_argument_error"))
  as.integer(terms)
}

is_term_count <- function(x) {
  is.numeric(x) && length(x) == 1L && is.finite(x) && is_whole_between(x, powerlaw_min_terms, 400)
}

is_whole_between <- function(x, lower, upper) x == round(x) && x >= lower && x <= upper

# theta or c of every source: one shared value or one per source, positive.
source_values <- function(x, name, K) {
  x <- check_real(x, name)
  if (!length(x) %in% c(1L, K))
    arg_error(sprintf("'%s' must have one value, or one per component (%d)", name, K))
  if (any(x <= 0)) domain_error(sprintf("'%s' must be positive", name))
  rep_len(as.vector(x), K)
}

# The power-law parameters in a fixed order: mu, n (column by column, the
# source second), then theta and c, one of each or one per source.
powerlaw_parameters <- function(model) {
  p <- model$powerlaw
  K <- model$K
  rows <- model_components(model)
  if (K == 1L) {
    return(c(mu = model$mu[1L], n = p$n[1L, 1L], theta = p$theta[1L], c = p$c[1L]))
  }
  each <- if (p$shared) 1L else K
  source <- if (p$shared) "" else sprintf("[%s]", rows)
  stats::setNames(c(model$mu, p$n, p$theta[seq_len(each)], p$c[seq_len(each)]),
                  c(sprintf("mu[%s]", rows), sprintf("n[%s,%s]", rep(rows, K), rep(rows, each = K)),
                    paste0("theta", source), paste0("c", source)))
}

# The model at power-law parameters `par` (in the order above), on the grid
# of `model`.
set_powerlaw_parameters <- function(model, par) {
  K <- model$K
  p <- model$powerlaw
  par <- unname(par)
  each <- if (p$shared) 1L else K
  mu <- par[seq_len(K)]
  n <- matrix(par[K + seq_len(K * K)], K, K)
  theta <- par[K + K * K + seq_len(each)]
  c <- par[K + K * K + each + seq_len(each)]
  out <- powerlaw_model(mu, n, theta, c, p$terms, model$initial_state, model$components)
  out$powerlaw$shared <- p$shared
  out$powerlaw$auto <- p$auto
  out
}

# The score in the power-law parameters from the score `s` in the model's
# mu, alpha and beta (the routine's), through the map's Jacobian: the
# amplitudes are n[i, j] a_k(theta_j, c_j), the decays b_k(theta_j, c_j).
powerlaw_score <- function(model, s) {
  K <- model$K
  p <- model$powerlaw
  terms <- p$terms
  sa <- s$alpha
  sb <- s$beta
  dn <- matrix(0, K, K)
  dtheta <- dc <- numeric(K)
  for (j in seq_len(K)) {
    cols <- (j - 1L) * terms + seq_len(terms)
    unit <- powerlaw_columns(p$theta[j], p$c[j], terms)
    dn[, j] <- sa[, cols, drop = FALSE] %*% unit$a
    weighted <- colSums(p$n[, j] * sa[, cols, drop = FALSE])
    beta_total <- colSums(sb[, cols, drop = FALSE])
    dtheta[j] <- sum(weighted * unit$a_theta) + sum(beta_total * unit$b_theta)
    dc[j] <- sum(weighted * unit$a_c) + sum(beta_total * unit$b_c)
  }
  if (p$shared) {
    dtheta <- sum(dtheta)
    dc <- sum(dc)
  }
  c(s$mu, dn, dtheta, dc)
}

#' @export
coef.hawkes_powerlaw <- function(object, ...) powerlaw_parameters(object)

#' @export
print.hawkes_powerlaw <- function(x, digits = getOption("digits") - 3L, ...) {
  p <- x$powerlaw
  cat(sprintf("Hawkes model: %d component%s, power-law kernels of %d exponential terms\n",
              x$K, if (x$K == 1L) "" else "s", p$terms))
  components <- model_components(x)
  show <- function(label, v) {
    cat(label, "\n", sep = "")
    if (is.matrix(v)) dimnames(v) <- list(components, components) else names(v) <- components
    print(signif(v, digits), ...)
  }
  show("mu:", x$mu)
  show("n (mean offspring, target by source):", p$n)
  show("theta:", p$theta)
  show("c:", p$c)
  rho <- largest_modulus(p$n)
  cat(sprintf("branching ratio: %s (%s)\n", format(signif(rho, digits)),
              if (rho < 1) "stationary" else "not stationary"))
  invisible(x)
}

# --- fits ----------------------------------------------------------------------

# The fit of a power-law model: the likelihood and its analytic score in the
# exponential columns (the routine's), carried to (mu, n, theta, c) by the
# Jacobian of the columns.  The grid is fixed at the start: unless the start
# model set `terms`, it reaches ten times the longest window over the
# smallest start c, so that c may fall tenfold within the accuracy.
fit_powerlaw <- function(x, call, with_vcov = TRUE) {
  sequences <- fit_sequences(x$data, x$model, x$K, x$type, x$mark, x$time_unit, x$start, x$end)
  span <- window_span(sequences)
  model <- powerlaw_start(start_model(x$model, x$K, sequences), span)
  if (!is.null(x$theta))
    model <- set_powerlaw_parameters(model, check_powerlaw_theta(x$theta, model))
  par <- powerlaw_parameters(model)
  block <- sub("\\[.*$", "", names(par))
  default <- c(mu = 0, n = 0, theta = 0.01, c = 1e-9 * span)[block]
  # Above theta = 6 the grid no longer holds the kernel within 1e-3.
  upper <- x$upper
  if (!"theta" %in% names(upper)) upper <- c(upper, theta = 6)
  problem <- fit_problem(par, x$fixed, given_bounds(par, default, x$lower, upper))
  model_at <- function(p) set_powerlaw_parameters(model, p)
  handle <- data_handle(sequences, x$cl, guarded(sequence_score))
  on.exit(handle$close(), add = TRUE)
  # (the model of the last parameters, which the score's Jacobian needs)
  at <- NULL
  arguments <- function(full) {
    at <<- tryCatch(model_at(full), vortelle_domain_error = function(e) NULL)
    if (!is.null(at)) list(model = at)
  }
  objective <- free_objective(handle, arguments, par, problem$free, function(results)
    list(loglik = sum_loglik(results), score = powerlaw_score(at, summed_scores(results, at))))
  # Refits (update(), profile intervals) keep this grid.
  inputs <- x
  inputs$model <- model
  inputs$model$powerlaw$auto <- FALSE
  inputs$K <- NULL
  fit <- solve_fit(problem, objective, model_at, sequences, call, x$control, x$starts,
                   kind = "map", with_vcov = with_vcov, map = model_at, inputs = inputs)
  p <- fit$model$powerlaw
  fit$kernel_error <- max(vapply(seq_len(fit$model$K), function(j)
    powerlaw_error(p$theta[j], p$c[j], p$terms, span), 0))
  fit
}

# The scores of the sequences summed, as matrices in the model's layout.
summed_scores <- function(results, model) {
  K <- model$K
  C <- model$C
  total <- list(mu = numeric(K), alpha = matrix(0, K, C), beta = matrix(0, K, C))
  for (r in results) for (part in names(total)) total[[part]] <- total[[part]] + r$score[[part]]
  total
}

# A power-law start: the model given, or from an exponential one the same
# mean offspring, theta = 1 and c the mean inverse decay of each source; its
# grid chosen for the window `span` unless `terms` was given.
powerlaw_start <- function(model, span) {
  if (!inherits(model, "hawkes_powerlaw")) {
    if (!is.null(model$eta) || any(model$alpha < 0))
      abort("a power-law start from an exponential model needs nonnegative jumps and no marks",
            class = "vortelle_unsupported")
    G <- offspring_matrix(model)
    c <- vapply(seq_len(model$K), function(j)
      mean(1 / model$beta[, model$kernel_mapping[[j]]]), 0)
    model <- hawkes(model$mu, kernel = "powerlaw", n = G, theta = 1, c = c,
                    components = model$components)
  }
  p <- model$powerlaw
  if (!p$auto) return(model)
  terms <- powerlaw_terms(10 * span / min(p$c))
  out <- powerlaw_model(model$mu, p$n, p$theta, p$c, terms, NULL, model$components)
  out$powerlaw$shared <- p$shared
  out
}

check_powerlaw_theta <- function(theta, model) {
  names0 <- names(powerlaw_parameters(model))
  if (!is.numeric(theta) || is.object(theta) || !identical(sort(names(theta)), sort(names0)))
    arg_error(sprintf("'theta' of a power-law fit must be named %s",
                      paste(names0, collapse = ", ")))
  theta[names0]
}

# Whether hawkes_fit() fits power-law kernels: kernel = "powerlaw", or a
# power-law start model.
powerlaw_requested <- function(kernel, model) {
  if (!is.null(kernel) && !(is.character(kernel) && length(kernel) == 1L &&
                            kernel %in% c("exponential", "powerlaw")))
    arg_error("'kernel' must be \"exponential\" or \"powerlaw\"")
  if (identical(kernel, "exponential") && inherits(model, "hawkes_powerlaw"))
    arg_error("the start model has power-law kernels; leave 'kernel' out or give \"powerlaw\"")
  identical(kernel, "powerlaw") || inherits(model, "hawkes_powerlaw")
}
