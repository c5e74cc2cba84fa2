# Standard errors of a Whittle fit: the sandwich H^-1 V H^-1 on the log scale
# of the free parameters, V the variance of the Whittle score over counts
# simulated from the fitted model.

# Per-frequency matrix algebra on rows of vec(.) (one row per frequency):
# all frequencies go at once, the loops run over the K x K entries only.
vec_products <- function(X, Y, K) {
  out <- matrix(0i, nrow(X), K * K)
  for (a in seq_len(K)) for (b in seq_len(K)) for (c in seq_len(K))
    out[, a + (b - 1L) * K] <- out[, a + (b - 1L) * K] + X[, a + (c - 1L) * K] * Y[, c + (b - 1L) * K]
  out
}

vec_inverse <- function(S, K) {
  if (K == 1L) return(1 / S)
  if (K == 2L) {
    det <- S[, 1L] * S[, 4L] - S[, 2L] * S[, 3L]
    return(cbind(S[, 4L], -S[, 2L], -S[, 3L], S[, 1L]) / det)
  }
  t(vapply(seq_len(nrow(S)), function(j) as.vector(solve(matrix(S[j, ], K))), complex(K * K)))
}

vec_trace <- function(X, K) Re(rowSums(X[, seq(1L, K * K, by = K + 1L), drop = FALSE]))

# The score of the criterion in the log-parameters u is, parameter by
# parameter, a - sum over frequencies of Re tr(W(w) I(w)) with
# a = sum Re tr(S^-1 dS) and W = S^-1 dS S^-1: linear in the periodogram, so
# one set of (a, W) serves the data and every simulated set.  dS by central
# differences of the exact spectrum.
whittle_score_parts <- function(model, free, u, data) {
  K <- model$K
  w <- data$periodogram$w
  at <- function(v) bin_spectrum(counts_model_at(model, free, v), data$bin, w)
  Sinv <- vec_inverse(at(u), K)
  h <- 1e-5
  lapply(seq_along(u), function(p) {
    step <- replace(numeric(length(u)), p, h)
    dS <- (at(u + step) - at(u - step)) / (2 * h)
    G <- vec_products(Sinv, dS, K)
    list(a = sum(vec_trace(G, K)), W = vec_products(G, Sinv, K))
  })
}

whittle_score <- function(parts, I, K) {
  swap <- as.vector(t(matrix(seq_len(K * K), K)))
  vapply(parts, function(p) p$a - sum(Re(p$W * I[, swap, drop = FALSE])), 0)
}

# The covariance of the free parameters (on their own scale).
whittle_vcov <- function(fit, data, nsim, seed) {
  names <- names(fit$coefficients)[fit$free]
  k <- length(fit$u)
  none <- matrix(NA_real_, k, k, dimnames = list(names, names))
  if (nsim == 0L) return(none)
  model <- fit$model
  K <- model$K
  score <- function(v) {
    whittle_score(whittle_score_parts(model, fit$free, v, data), data$periodogram$I, K)
  }
  H <- score_hessian(fit$u, score, rep(1, k), rep(-Inf, k), rep(Inf, k), central = TRUE)
  Hinv <- tryCatch(solve(H), error = function(e) NULL)
  if (is.null(Hinv) || any(!is.finite(Hinv)) || any(diag(Hinv) <= 0)) {
    warn("no standard errors: the Hessian of the Whittle criterion is singular at the estimate",
         class = "vortelle_no_se")
    return(none)
  }
  parts <- whittle_score_parts(model, fit$free, fit$u, data)
  sims <- with_seed(seed, lapply(seq_len(nsim), function(j) simulate_counts(model, data$bin,
                                                                            nrow(data$x))))
  scores <- vapply(sims, function(x) whittle_score(parts, periodogram(x)$I, K), numeric(k))
  V <- stats::var(matrix(t(scores), nsim))
  theta <- exp(fit$u)
  out <- (Hinv %*% V %*% Hinv) * outer(theta, theta)
  dimnames(out) <- list(names, names)
  out
}

# Counts in `bins` bins of width `bin` of the stationary process: the path
# starts from the stationary mean of every cell and the first 10 relaxation
# times (1 / the smallest decay rate of the mean dynamics) are dropped.
simulate_counts <- function(model, bin, bins) {
  sys <- expectation_system(model, 1)
  F <- sys$M[sys$state, sys$state, drop = FALSE]
  burn <- 10 / min(-Re(eigen(F, only.values = TRUE)$values))
  model$initial_state[] <- (sys$jumps %*% stationary_rate(model)) / as.vector(model$beta)
  p <- hsim(model, horizon = burn + bins * bin)
  keep <- p$time > burn
  bin_of <- pmin(ceiling((p$time[keep] - burn) / bin), bins)
  matrix(tabulate(bin_of + (p$type[keep] - 1L) * bins, bins * model$K), bins, model$K,
         dimnames = list(NULL, model_components(model)))
}
