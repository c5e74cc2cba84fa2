# Standard errors of the mean offspring of a fit made without a parameter
# map, from the few parameters each entry depends on: G[i, h] involves only
# alpha, beta (and eta) of the cells (i, c) of the columns c that h
# triggers.  The dense Jacobian would have K^2 rows and K + 2 K C columns,
# gigabytes at K = 100; its nonzero entries are 2 or 3 per cell.

# The nonzero entries of d vec(G) / d(model parameters): row in vec(G),
# column in model_parameters() order, value.
offspring_entries <- function(model, mark_mean) {
  K <- model$K
  cells <- K * model$C
  h <- rep(rep(seq_len(K), lengths(model$kernel_mapping)), each = K)
  col <- rep(unlist(model$kernel_mapping), each = K)
  i <- rep(seq_len(K), length.out = length(h))
  row <- i + (h - 1L) * K
  cell <- i + (col - 1L) * K
  b <- model$beta[cell]
  jump <- model$alpha[cell]
  m <- mark_mean[h] - 1
  marked <- !is.null(model$eta)
  if (marked) jump <- jump + model$eta[cell] * m
  data.frame(row = c(row, row, if (marked) row),
             col = c(K + cell, K + cells + cell, if (marked) K + 2L * cells + cell),
             value = c(1 / b, -jump / b^2, if (marked) m / b))
}

# Delta-method standard errors of every G[i, h] and of the spectral radius
# (gradient `radius_gradient` with respect to vec(G)), with the fit's
# covariance of its free parameters.
sparse_branching_se <- function(fit, model, mark_mean, radius_gradient) {
  K <- model$K
  e <- offspring_entries(model, mark_mean)
  e$free <- match(e$col, which(fit$free))
  e <- e[!is.na(e$free), , drop = FALSE]
  # Parameters held at a bound count as known (no variance); one without a
  # standard error otherwise leaves what depends on it without one.
  V <- fit$vcov
  held <- if (is.null(fit$on_bound)) rep(FALSE, nrow(V)) else fit$on_bound
  V[held, ] <- 0
  V[, held] <- 0
  # Pairs of entries of the same G[i, h]: sum of v_a v_b V[a, b].
  pairs <- merge(e, e, by = "row")
  terms <- pairs$value.x * pairs$value.y * V[cbind(pairs$free.x, pairs$free.y)]
  variance <- numeric(K * K)
  if (nrow(pairs)) {
    sums <- rowsum(terms, pairs$row)
    variance[as.integer(rownames(sums))] <- sums
  }
  se <- matrix(sqrt(pmax(variance, 0)), K, K)
  # An entry that moves with a parameter held at a bound has no standard
  # error, as that parameter has none (NA in vcov()).
  se[unique(e$row[held[e$free] & e$value != 0])] <- NA
  g <- numeric(sum(fit$free))
  if (nrow(e)) {
    parts <- rowsum(radius_gradient[e$row] * e$value, e$free)
    g[as.integer(rownames(parts))] <- parts
  }
  used <- g != 0
  if (anyNA(g) || anyNA(V[used, used])) return(list(se = se, radius_se = NA_real_))
  radius_se <- sqrt(max(sum(g[used] * (V[used, used, drop = FALSE] %*% g[used])), 0))
  list(se = se, radius_se = radius_se)
}
