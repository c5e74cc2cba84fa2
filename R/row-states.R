# The log-likelihood term of one component from the unit excitation of each
# kernel column, with the row's decays free or held.
#
# Component i has intensity lambda_i(t) = mu_i + sum_c alpha_ic S_c(t; beta_ic),
# where S_c(t; b) = sum over earlier events k that trigger column c of
# exp(-b (t - t_k)).  Its term is
#   l_i = sum_j log lambda_i(t_j) - mu_i T - sum_c alpha_ic Q_c(beta_ic),
# over the events j of i, with Q_c(b) = sum_k (1 - exp(-b (end - t_k))) / b.
# With D_c = -dS_c/db = sum_k (t - t_k) exp(-b (t - t_k)) and
# E_c = d2S_c/db2 = sum_k (t - t_k)^2 exp(-b (t - t_k)) the score and the
# Hessian are exact.  A column is formed anew only when its decay changes,
# from the events of i and those that trigger c alone (not the whole data),
# so a row whose amplitudes are mostly 0 (their decays held) costs little
# more than one whose decays are all held.

# The events a row needs: per sequence the times (from the window start),
# types and the window length, and which components trigger each column.
row_events <- function(model, sequences) {
  list(sequences = lapply(sequences, function(s)
         list(time = s$time - s$start, type = s$type[-1L], end = s$end - s$start)),
       triggers = lapply(seq_len(model$C), function(c)
         which(vapply(model$kernel_mapping, function(cols) c %in% cols, NA))))
}

# S, D and (with `curvature`) E of column `c` at decay `b` for the events of
# component `i`, pooled over the sequences, and Q with its first two
# derivatives.  The likelihood routine forms the sums in one pass over the
# events of i and the triggering ones: with those as component 1 and the rest
# as component 2, a unit jump at events of 1 gives S, and a jump of the
# event's own time (its mark, through a mark effect) gives sum_k t_k
# exp(-b (t - t_k)), from which D = t S - that sum; E likewise from the
# squared times.  (Times count from the window start, so the differences lose
# few digits.)
column_sums <- function(events, i, c, b, curvature = FALSE) {
  parts <- lapply(events$sequences, function(s) {
    trig <- s$type %in% events$triggers[[c]]
    keep <- trig | s$type == i
    t <- s$time[keep]
    sums <- function(power) {
      rows <- list(inter_arrival = c(0, diff(c(0, t))), type = c(0L, 2L - trig[keep]),
                   mark = c(1, t^power + 1))
      probe <- hawkes(mu = c(1, 1), alpha = matrix(c(1, 1, 0, 0, 0, 0), 2), beta = b,
                      eta = matrix(c(0, 0, 1, 1, 0, 0), 2), kernel_mapping = list(1:2, 3L))
      loglik_routine(rows, probe, infer = TRUE)$lambda_component[-1L, 1:2, drop = FALSE]
    }
    one <- sums(1)
    query <- s$type[keep] == i
    tq <- t[query]
    S <- one[query, 1L]
    out <- list(S = S, D = tq * S - one[query, 2L])
    if (curvature) out$E <- tq^2 * S - 2 * tq * one[query, 2L] + sums(2)[query, 2L]
    x <- s$end - s$time[trig]
    y <- b * x
    c(out, list(Q = sum(x * decay_shape(y)), Q1 = sum(x^2 * tail_slope(y)),
                Q2 = sum(x^3 * tail_curvature(y))))
  })
  pooled <- function(what) unlist(lapply(parts, `[[`, what), use.names = FALSE)
  summed <- function(what) sum(vapply(parts, `[[`, 0, what))
  list(S = pooled("S"), D = pooled("D"), E = if (curvature) pooled("E"), Q = summed("Q"),
       Q1 = summed("Q1"), Q2 = summed("Q2"), b = b, curvature = curvature)
}

# (1 - exp(-y)) / y and its second derivative, with their series where the
# closed forms cancel.
decay_shape <- function(y) ifelse(y == 0, 1, -expm1(-y) / ifelse(y == 0, 1, y))

tail_curvature <- function(y) {
  out <- (2 - exp(-y) * (y^2 + 2 * y + 2)) / y^3
  small <- y < 0.1
  if (any(small)) {
    z <- y[small]
    out[small] <- 1 / 3 - z / 4 + z^2 / 10 - z^3 / 36 + z^4 / 168 - z^5 / 960 + z^6 / 6480
  }
  out
}

# The columns of a row at its current decays, formed anew as decays change.
# `at(b, slope, curvature)` brings every column to the decays `b`, with D for
# the columns flagged in `slope` and E for those in `curvature`, and returns
# the state: U (events x columns), D and E likewise, and Q, Q1, Q2.  The
# state lives in the job's environment `columns`, shared by every objective
# made from the job (and its copies), so that a fit started where the last
# one ended forms nothing anew.
column_cache <- function(job) {
  C <- length(job$Q)
  env <- job$columns
  if (is.null(env$state))
    env$state <- list(U = job$U, D = matrix(0, nrow(job$U), C), E = matrix(0, nrow(job$U), C),
                      Q = job$Q, Q1 = numeric(C), Q2 = numeric(C), b = job$decays,
                      slope = rep(FALSE, C), curvature = rep(FALSE, C))
  list(at = function(b, slope, curvature = rep(FALSE, C)) {
    st <- env$state
    stale <- b != st$b | slope & !st$slope | curvature & !st$curvature
    for (c in which(stale)) {
      s <- column_sums(job$events, job$component, c, b[c], curvature[c])
      st$U[, c] <- s$S
      st$D[, c] <- s$D
      if (curvature[c]) st$E[, c] <- s$E
      st$Q[c] <- s$Q
      st$Q1[c] <- s$Q1
      st$Q2[c] <- s$Q2
      st$b[c] <- b[c]
      st$slope[c] <- TRUE
      st$curvature[c] <- curvature[c]
    }
    if (any(stale)) env$state <- st
    st
  })
}

# evaluate(p) -> list(loglik, score) of the row's free parameters `p`, from
# its columns (layout of the row: mu, then alpha and beta by column).
states_objective <- function(job) {
  full <- job$par
  free <- job$free
  C <- length(job$Q)
  amplitudes <- 1L + seq_len(C)
  decays <- 1L + C + seq_len(C)
  moving <- free[decays]
  cache <- column_cache(job)
  function(p) {
    full[free] <- p
    st <- cache$at(full[decays], moving)
    mu <- full[1L]
    alpha <- full[amplitudes]
    intensity <- mu + drop(st$U %*% alpha)
    if (any(!(intensity > 0))) return(list(loglik = -Inf, score = rep(NaN, length(p))))
    inv <- 1 / intensity
    ll <- sum(log(intensity)) - mu * job$span - sum(st$Q * alpha)
    slope <- ifelse(moving, alpha * (-drop(crossprod(st$D, inv)) - st$Q1), 0)
    score <- c(sum(inv) - job$span, drop(crossprod(st$U, inv)) - st$Q, slope)
    list(loglik = ll, score = score[free])
  }
}

# The exact Hessian of a row's term over its free parameters:
# -sum_j g_j g_j' / lambda_j^2 with g_j the gradient of lambda_i(t_j), plus the
# second derivatives of the intensities and the compensator in the decays.
states_hessian <- function(job) {
  full <- job$par
  free <- job$free
  C <- length(job$Q)
  amplitudes <- 1L + seq_len(C)
  decays <- 1L + C + seq_len(C)
  moving <- free[decays]
  cache <- column_cache(job)
  function(p) {
    full[free] <- p
    st <- cache$at(full[decays], moving, moving)
    alpha <- full[amplitudes]
    intensity <- full[1L] + drop(st$U %*% alpha)
    G <- cbind(1, st$U, -sweep(st$D, 2L, alpha, `*`)) / intensity
    H <- -crossprod(G)
    inv <- 1 / intensity
    for (c in which(moving)) {
      cross <- -sum(st$D[, c] * inv) - st$Q1[c]
      H[amplitudes[c], decays[c]] <- H[amplitudes[c], decays[c]] + cross
      H[decays[c], amplitudes[c]] <- H[decays[c], amplitudes[c]] + cross
      H[decays[c], decays[c]] <- H[decays[c], decays[c]] +
        alpha[c] * (sum(st$E[, c] * inv) - st$Q2[c])
    }
    H[free, free, drop = FALSE]
  }
}
