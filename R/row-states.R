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

# What column `c` of component `i` needs, per sequence, for column_sums():
# the likelihood routine's rows of the events of i and of those that trigger
# c (component 1 the triggering ones, 2 the rest), with marks the times and
# the squared times; which rows are events of i and their times; and the time
# from each triggering event to the window end.
column_data <- function(events, i, c) {
  lapply(events$sequences, function(s) {
    trig <- s$type %in% events$triggers[[c]]
    keep <- trig | s$type == i
    t <- s$time[keep]
    query <- s$type[keep] == i
    rows <- list(inter_arrival = c(0, diff(c(0, t))), type = c(0L, 2L - trig[keep]))
    list(rows = rows, marks = list(c(1, t + 1), c(1, t^2 + 1)), query = c(FALSE, query),
         t = t[query], x = s$end - s$time[trig])
  })
}

# A model whose cells of component 1 hold, before each row, the sums over
# earlier events of component 1 of exp(-b (t - t_k)) (column 1) and of
# (x_k - 1) exp(-b (t - t_k)), x_k the event's mark (column 2).  Built as
# hawkes() would, without its checks, since it is made at every new decay.
column_probe <- function(b) {
  list(mu = c(1, 1), alpha = matrix(c(1, 1, 0, 0, 0, 0), 2L), beta = matrix(b, 2L, 3L),
       eta = matrix(c(0, 0, 1, 1, 0, 0), 2L), initial_state = matrix(0, 2L, 3L),
       mapping0 = list(0:1, 2L), K = 2L, C = 3L)
}

# S, D and (with `curvature`) E of a column (its column_data() `data`) at
# decay `b` for the events of the row's component, pooled over the
# sequences, and Q with its first two derivatives.  The likelihood routine
# forms the sums in one pass over the events of the component and the
# triggering ones: a unit jump gives S, and a jump of the event's own time
# (its mark) gives sum_k t_k exp(-b (t - t_k)), from which D = t S - that
# sum; E likewise from the squared times.  (Times count from the window
# start, so the differences lose few digits.)
column_sums <- function(data, b, curvature = FALSE) {
  probe <- column_probe(b)
  parts <- lapply(data, function(d) {
    one <- probe_sums(d, probe, 1L)
    S <- one[, 1L]
    out <- list(S = S, D = d$t * S - one[, 2L])
    if (curvature) out$E <- d$t^2 * S - 2 * d$t * one[, 2L] + probe_sums(d, probe, 2L)[, 2L]
    y <- b * d$x
    c(out, list(Q = sum(d$x * decay_shape(y)), Q1 = sum(d$x^2 * tail_slope(y)),
                Q2 = if (curvature) sum(d$x^3 * tail_curvature(y)) else 0))
  })
  pool_parts(parts, b, curvature)
}

# E and Q2 alone, for a column whose S and D at decay `b` are at hand (the
# Hessian is asked for where the objective was just evaluated): one pass of
# the routine instead of two, since t S - D gives the sums of t_k
# exp(-b (t - t_k)) that E needs.
column_curvature <- function(data, b, S, D) {
  probe <- column_probe(b)
  first <- 0L
  parts <- lapply(data, function(d) {
    at <- first + seq_along(d$t)
    first <<- first + length(d$t)
    marked <- d$t * S[at] - D[at]
    E <- d$t^2 * S[at] - 2 * d$t * marked + probe_sums(d, probe, 2L)[, 2L]
    list(E = E, Q2 = sum(d$x^3 * tail_curvature(b * d$x)))
  })
  pool_parts(parts, b, TRUE, c("E", "Q2"))
}

# The routine's sums at the events of the row's component for the marks of
# power `power` (1: the times, 2: the squared times).
probe_sums <- function(d, probe, power) {
  rows <- d$rows
  rows$mark <- d$marks[[power]]
  loglik_routine(rows, probe, infer = TRUE)$lambda_component[d$query, 1:2, drop = FALSE]
}

# The sums of the sequences as one: the events' values end to end, the
# window terms added.
pool_parts <- function(parts, b, curvature, what = c("S", "D", "E", "Q", "Q1", "Q2")) {
  if (length(parts) == 1L) return(c(parts[[1L]], list(b = b)))
  pooled <- function(w) unlist(lapply(parts, `[[`, w), use.names = FALSE)
  summed <- function(w) sum(vapply(parts, `[[`, 0, w))
  out <- list(S = if ("S" %in% what) pooled("S"), D = if ("D" %in% what) pooled("D"),
              E = if (curvature) pooled("E"))
  for (w in intersect(what, c("Q", "Q1", "Q2"))) out[[w]] <- summed(w)
  c(out, list(b = b))
}

# (1 - exp(-y)) / y and its second derivative, with their series where the
# closed forms cancel.
decay_shape <- function(y) {
  out <- -expm1(-y) / y
  out[y == 0] <- 1
  out
}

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
  if (is.null(env$state)) {
    env$data <- vector("list", C)
    env$state <- list(U = job$U, D = matrix(0, nrow(job$U), C), E = matrix(0, nrow(job$U), C),
                      Q = job$Q, Q1 = numeric(C), Q2 = numeric(C), b = job$decays,
                      slope = rep(FALSE, C), curvature = rep(FALSE, C))
  }
  list(at = function(b, slope, curvature = rep(FALSE, C)) {
    st <- env$state
    stale <- b != st$b | slope & !st$slope | curvature & !st$curvature
    for (c in which(stale)) {
      if (is.null(env$data[[c]])) env$data[[c]] <- column_data(job$events, job$component, c)
      if (b[c] == st$b[c] && st$slope[c]) {
        # (S and D are current: only the curvature is missing)
        s <- column_curvature(env$data[[c]], b[c], st$U[, c], st$D[, c])
        st$E[, c] <- s$E
        st$Q2[c] <- s$Q2
        st$curvature[c] <- TRUE
        next
      }
      s <- column_sums(env$data[[c]], b[c], curvature[c])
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

# What the objective and the Hessian of a row share: the row's parameters
# `full`, which are `free`, the positions of the `amplitudes` and `decays`,
# which decays are `moving`, and its column `cache`.
row_layout <- function(job) {
  C <- length(job$Q)
  decays <- 1L + C + seq_len(C)
  list(full = job$par, free = job$free, amplitudes = 1L + seq_len(C), decays = decays,
       moving = job$free[decays], cache = column_cache(job))
}

# A row's evaluation from its columns: the objective and its exact Hessian.
states_evaluation <- function(job) {
  list(evaluate = states_objective(job), hessian = states_hessian(job))
}

# evaluate(p) -> list(loglik, score) of the row's free parameters `p`, from
# its columns (layout of the row: mu, then alpha and beta by column).
states_objective <- function(job) {
  r <- row_layout(job)
  function(p) {
    full <- replace(r$full, r$free, p)
    st <- r$cache$at(full[r$decays], r$moving)
    mu <- full[1L]
    alpha <- full[r$amplitudes]
    intensity <- mu + drop(st$U %*% alpha)
    if (any(!(intensity > 0))) return(list(loglik = -Inf, score = rep(NaN, length(p))))
    inv <- 1 / intensity
    ll <- sum(log(intensity)) - mu * job$span - sum(st$Q * alpha)
    slope <- ifelse(r$moving, alpha * (-drop(crossprod(st$D, inv)) - st$Q1), 0)
    score <- c(sum(inv) - job$span, drop(crossprod(st$U, inv)) - st$Q, slope)
    list(loglik = ll, score = score[r$free])
  }
}

# The exact Hessian of a row's term over its free parameters:
# -sum_j g_j g_j' / lambda_j^2 with g_j the gradient of lambda_i(t_j), plus the
# second derivatives of the intensities and the compensator in the decays.
states_hessian <- function(job) {
  r <- row_layout(job)
  function(p) {
    full <- replace(r$full, r$free, p)
    st <- r$cache$at(full[r$decays], r$moving, r$moving)
    alpha <- full[r$amplitudes]
    intensity <- full[1L] + drop(st$U %*% alpha)
    # (rep(): a component without events has no rows)
    G <- cbind(rep(1, nrow(st$U)), st$U, -sweep(st$D, 2L, alpha, `*`)) / intensity
    H <- -crossprod(G)
    inv <- 1 / intensity
    for (c in which(r$moving)) {
      cross <- -sum(st$D[, c] * inv) - st$Q1[c]
      H[r$amplitudes[c], r$decays[c]] <- H[r$amplitudes[c], r$decays[c]] + cross
      H[r$decays[c], r$amplitudes[c]] <- H[r$decays[c], r$amplitudes[c]] + cross
      H[r$decays[c], r$decays[c]] <- H[r$decays[c], r$decays[c]] +
        alpha[c] * (sum(st$E[, c] * inv) - st$Q2[c])
    }
    H[r$free, r$free, drop = FALSE]
  }
}
