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
  vec_solve(S, K)$inverse
}

# Inverse and log determinant of Hermitian positive definite matrices, one
# per row, by Gauss-Jordan elimination run on all rows at once: the pivots
# of a positive definite matrix are positive, so no pivoting is needed, and
# their logs sum to the log determinant.
vec_solve <- function(S, K) {
  at <- function(a, b) a + (b - 1L) * K
  A <- S
  inverse <- matrix(0i, nrow(S), K * K)
  inverse[, at(seq_len(K), seq_len(K))] <- 1
  logdet <- numeric(nrow(S))
  for (j in seq_len(K)) {
    pivot <- A[, at(j, j)]
    logdet <- logdet + log(Re(pivot))
    row_j <- at(j, seq_len(K))
    A[, row_j] <- A[, row_j] / pivot
    inverse[, row_j] <- inverse[, row_j] / pivot
    for (i in setdiff(seq_len(K), j)) {
      row_i <- at(i, seq_len(K))
      f <- A[, at(i, j)]
      A[, row_i] <- A[, row_i] - f * A[, row_j]
      inverse[, row_i] <- inverse[, row_i] - f * inverse[, row_j]
    }
  }
  list(inverse = inverse, logdet = logdet)
}

vec_trace <- function(X, K) Re(rowSums(X[, seq(1L, K * K, by = K + 1L), drop = FALSE]))

# The score of the criterion in the log-parameters u is, parameter by
# parameter, a - sum over frequencies of Re tr(W(w) I(w)) with
# a = sum Re tr(S^-1 dS) and W = S^-1 dS S^-1: linear in the periodogram, so
# one set of (a, W) serves the data and every simulated set.  dS by central
# differences of the exact spectrum.
# Frequency 0 adds (log det S0 + n e' S0^-1 e) / 2, e = mean - m, whose
# derivative is (tr(S0^-1 dS0) - n e' S0^-1 dS0 S0^-1 e - 2 n dm' S0^-1 e) / 2
# with dm the derivative of the mean m = Lambda bin: kept as S0^-1, dS0, dm.
whittle_score_parts <- function(model, free, u, data) {
  K <- model$K
  w <- c(if (data$zero) 0, data$periodogram$w)
  at <- function(v) {
    m <- counts_model_at(model, free, v)
    list(S = bin_spectrum(m, data$bin, w), mean = stationary_rate(m) * data$bin)
  }
  centre <- at(u)
  skip_zero <- function(X) if (data$zero) X[-1L, , drop = FALSE] else X
  Sinv <- vec_inverse(centre$S, K)
  h <- 1e-5
  parts <- lapply(seq_along(u), function(p) {
    step <- replace(numeric(length(u)), p, h)
    up <- at(u + step)
    down <- at(u - step)
    dS <- (up$S - down$S) / (2 * h)
    G <- vec_products(Sinv, dS, K)
    W <- vec_products(G, Sinv, K)
    list(a = sum(vec_trace(skip_zero(G), K)), W = skip_zero(W),
         dS0 = if (data$zero) Re(matrix(dS[1L, ], K)), dm = (up$mean - down$mean) / (2 * h))
  })
  list(parts = parts, mean = centre$mean, S0inv = if (data$zero) Re(matrix(Sinv[1L, ], K)))
}

# The score for the counts summarised by `pg` (periodogram()).
whittle_score <- function(parts, pg, K) {
  swap <- as.vector(t(matrix(seq_len(K * K), K)))
  e <- pg$mean - parts$mean
  vapply(parts$parts, function(p) {
    value <- p$a - sum(Re(p$W * pg$I[, swap, drop = FALSE]))
    if (is.null(p$dS0)) return(value)
    r <- parts$S0inv %*% e
    value + (sum(diag(parts$S0inv %*% p$dS0)) - pg$n * sum(r * (p$dS0 %*% r)) -
               2 * pg$n * sum(p$dm * r)) / 2
  }, 0)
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
    whittle_score(whittle_score_parts(model, fit$free, v, data), data$periodogram, K)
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
  scores <- vapply(sims, function(x) whittle_score(parts, periodogram(x), K), numeric(k))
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
  burn <- 10 / min(-Re(eigen(cell_dynamics(model)$drift, only.values = TRUE)$values))
  jumps <- expectation_system(model, 1)$jumps
  model$initial_state[] <- (jumps %*% stationary_rate(model)) / as.vector(model$beta)
  p <- hsim(model, horizon = burn + bins * bin)
  keep <- p$time > burn
  bin_of <- pmin(ceiling((p$time[keep] - burn) / bin), bins)
  matrix(tabulate(bin_of + (p$type[keep] - 1L) * bins, bins * model$K), bins, model$K,
         dimnames = list(NULL, model_components(model)))
}
