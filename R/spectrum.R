# Second-order structure of the counts of a stationary Hawkes process in bins
# of width `bin`, exact for kernels that are sums of exponentials.
#
# Write the excitation cells as the vector s (cell (i, c) at i + K (c - 1)),
# with the cells' mean removed.  Between and at events ds = F s dt + A dM, and
# the centred counts are dN - Lambda dt = H s dt + dM, where dM is the
# martingale part of the counts (variance diag(Lambda) dt), A the jumps
# (column h: the jumps an event of h gives to every cell), H sums the cells of
# each component and F = A H - diag(beta), the drift (expectation_system(),
# R/forecast.R).
# The cells' stationary variance P solves F P + P F' + A diag(Lambda) A' = 0,
# and the covariance density of the counts is, for u > 0,
#   Cov(dN(t + u), dN(t)) / (dt du) = H exp(F u) R,  R = P H' + A diag(Lambda),
# with diag(Lambda) delta(u) at u = 0.  Integrating it over two bins gives
# the bin autocovariances Gamma(h) = Cov(X[n + h], X[n]):
#   Gamma(0) = Lambda bin + H J R + (H J R)',  J = int_0^bin (bin - u) exp(F u) du,
#   Gamma(h) = H E exp(F bin)^(h - 1) E R (h >= 1),  E = int_0^bin exp(F u) du,
# a matrix-geometric sequence; the spectral density of the binned counts,
# sum over h of Gamma(h) exp(-i h w), is then a geometric series summed
# exactly: no truncation, and the aliasing of the continuous spectrum is in it.

# The mean dynamics of the cells, d E[s] = drift E[s] dt, the jumps A and the
# matrix H that sums each component's cells.  Cells that no event jumps stay
# at 0 in the stationary regime and are left out: a model with few
# excitations has a small state.
cell_dynamics <- function(model) {
  sys <- expectation_system(model, 1)
  keep <- rowSums(sys$jumps != 0) > 0
  state <- sys$state[keep]
  list(drift = sys$M[state, state, drop = FALSE], jumps = sys$jumps[keep, , drop = FALSE],
       sum = sys$P[, keep, drop = FALSE])
}

# The pieces of Gamma(.) for `model` (exponential kernels, constant baseline,
# stationary): Gamma(0), and C, A, B with Gamma(h) = C A^(h - 1) B.
bin_covariance <- function(model, bin) {
  sys <- cell_dynamics(model)
  drift <- sys$drift
  A <- sys$jumps
  H <- sys$sum
  rate <- stationary_rate(model)
  d <- nrow(drift)
  P <- lyapunov(drift, A %*% (rate * t(A)))
  R <- P %*% t(H) + A %*% diag(rate, model$K)
  # exp(F bin), E and J from one exponential of a block matrix (Van Loan):
  # its first block row holds exp(F bin), int exp(F u) du and
  # int (bin - u) exp(F u) du, with no inverse of F.
  I <- diag(d)
  Z <- matrix(0, d, d)
  big <- rbind(cbind(drift, I, Z), cbind(Z, Z, I), cbind(Z, Z, Z)) * bin
  X <- expm_pade(big)
  block <- function(j) X[seq_len(d), (j - 1L) * d + seq_len(d), drop = FALSE]
  E <- block(2L)
  HJR <- H %*% block(3L) %*% R
  list(gamma0 = diag(rate * bin, model$K) + HJR + t(HJR), C = H %*% E, A = block(1L),
       B = E %*% R)
}

# The solution P of D P + P D' + Q = 0 (D stable), through its vectorised
# form (I x D + D x I) vec(P) = -vec(Q).
lyapunov <- function(drift, Q) {
  d <- nrow(drift)
  I <- diag(d)
  P <- matrix(solve(kronecker(I, drift) + kronecker(drift, I), -as.vector(Q)), d, d)
  (P + t(P)) / 2
}

# Lag-h autocovariances Gamma(0), ..., Gamma(lags) of the binned counts, as a
# K x K x (lags + 1) array.
bin_autocovariances <- function(model, bin, lags) {
  g <- bin_covariance(model, bin)
  out <- array(0, c(model$K, model$K, lags + 1L))
  out[, , 1L] <- g$gamma0
  power <- diag(nrow(g$A))
  for (h in seq_len(lags)) {
    out[, , h + 1L] <- g$C %*% power %*% g$B
    power <- power %*% g$A
  }
  out
}

# The spectral density of the binned counts at frequencies `w` (radians per
# bin): S(w) = Gamma(0) + M(w) + M(w)^H with
# M(w) = sum_{h >= 1} C A^(h - 1) B exp(-i h w) = z C (I - z A)^(-1) B,
# z = exp(-i w).  Returned as a length(w) x K^2 complex matrix, row j holding
# vec(S(w[j])).  Through the eigenvalues of A the resolvent is a sum of
# rank-one terms and all frequencies are one matrix product; when the
# eigenvectors are ill-conditioned (nearly repeated decays) each frequency
# is solved on its own instead.
bin_spectrum <- function(model, bin, w) {
  g <- bin_covariance(model, bin)
  z <- exp(-1i * w)
  K <- model$K
  e <- eigen(g$A)
  V <- e$vectors
  inverse <- if (rcond(V) > 1e-10) tryCatch(solve(V), error = function(err) NULL)
  if (!is.null(inverse)) {
    CV <- g$C %*% V
    VB <- inverse %*% g$B
    # vec(M) over (k, l) in column-major order: sum_j CV[k, j] VB[j, l] q_j(w).
    W <- vapply(seq_along(e$values), function(j) as.vector(CV[, j] %o% VB[j, ]),
                complex(K * K))
    W <- matrix(W, K * K)
    q <- outer(z, e$values, function(z, l) z / (1 - z * l))
    M <- q %*% t(W)
  } else {
    d <- nrow(g$A)
    M <- t(vapply(z, function(zj) as.vector(zj * g$C %*% solve(diag(d) - zj * g$A, g$B)),
                  complex(K * K)))
  }
  # M(w)^H: entry (k, l) of the conjugate transpose is conj(M[l, k]).
  swap <- as.vector(t(matrix(seq_len(K * K), K)))
  sweep(M + Conj(M[, swap, drop = FALSE]), 2L, as.vector(g$gamma0), `+`)
}
