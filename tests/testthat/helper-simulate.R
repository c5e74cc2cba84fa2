# Shared fixtures and plain-R replays for the simulator tests.

sim_cpp <- function(a) {
  vortelle:::hawkes_simulate_cpp(a$mu, a$alpha, a$beta, a$initial_state, a$kernel_mapping,
                                 a$N, a$Nc, a$inter_arrival, a$type, a$mark)
}
sim_equal_cpp <- function(a) {
  vortelle:::hawkes_simulate_equal_cpp(a$mu, a$alpha, a$beta, a$initial_state, a$kernel_mapping,
                                       a$N, a$Nc, a$inter_arrival, a$type, a$mark)
}
sim_callbacks_cpp <- function(a, eta = NULL, rmark = NULL, impact = NULL, template = NULL) {
  vortelle:::hawkes_simulate_callbacks_cpp(a$mu, a$alpha, a$beta, a$initial_state,
                                           a$kernel_mapping, a$N, a$Nc, a$inter_arrival,
                                           a$type, a$mark, eta, rmark, impact, template)
}

# Fresh arguments for one run (the routines write some of them in place, so
# every call gets its own objects).
sim_args <- function(mu, alpha, beta, initial_state = 0 * beta, n = 6,
                     kernel_mapping = NULL, mark = rep(1, n)) {
  K <- nrow(beta)
  if (is.null(kernel_mapping)) kernel_mapping <- lapply(seq_len(K) - 1L, function(e) e %% ncol(beta))
  list(mu = mu, alpha = alpha, beta = beta, initial_state = initial_state,
       kernel_mapping = kernel_mapping, N = matrix(0, n, K), Nc = matrix(0, n, K),
       inter_arrival = numeric(n), type = numeric(n), mark = mark + 0)
}

# The component history layout: the C cells of component 1, then component 2...
history_row <- function(S) as.vector(t(S))

# Waiting time until the integrated excitation total * (1 - exp(-b t)) / b
# reaches an Exp(1) level -log(u); Inf when it never does.
excitation_wait_r <- function(b, u, total) {
  if (!(total > 0)) return(Inf)
  q <- b * log(u) / total
  if (q > -1) -log1p(q) / b else Inf
}

# Plain-R replay of one simulated path from R's own random stream.
# method "exact": per event rexp for every component, then runif for every
# component; "thinning": per-component thinning with the post-event intensity
# as bound.  rmark / eta / impact follow the callback simulator's protocol.
replay_path <- function(a, method = c("exact", "thinning"), eta = NULL, rmark = NULL,
                        impact = NULL, template = NULL) {
  method <- match.arg(method)
  beta <- a$beta; mu <- a$mu
  K <- nrow(beta); C <- ncol(beta); n <- length(a$inter_arrival)
  trig <- lapply(a$kernel_mapping, function(v) sort(unique(as.integer(v))) + 1L)
  out <- list(inter_arrival = a$inter_arrival + 0, type = a$type + 0, mark = a$mark + 0,
              N = a$N + 0, Nc = a$Nc + 0,
              lambda = matrix(0, n, K), lambda_component = matrix(0, n, K * C),
              rambda = matrix(0, n, K), rambda_component = matrix(0, n, K * C),
              generated = 1L)
  S <- a$initial_state
  out$lambda[1, ] <- out$rambda[1, ] <- mu + rowSums(S)
  out$lambda_component[1, ] <- out$rambda_component[1, ] <- history_row(S)
  if (n < 2) return(out)
  for (l in 2:n) {
    if (method == "exact") {
      # (a baseline too small for its scale 1 / mu draws NaN, which never wins)
      E <- suppressWarnings(vapply(seq_len(K), function(j) rexp(1, mu[j]), 0))
      U <- runif(K)
      h <- Inf; w <- 0L
      for (j in seq_len(K)) if (isTRUE(E[j] < h)) { h <- E[j]; w <- j }
      for (j in seq_len(K)) {
        W <- excitation_wait_r(beta[j, 1], U[j], sum(S[j, ]))
        if (W < h) { h <- W; w <- j }
      }
    } else {
      h <- Inf; w <- 0L
      for (j in seq_len(K)) {
        B <- sum(S[j, ]) + mu[j]
        if (B == 0) next
        t <- 0
        repeat {
          t <- t + rexp(1, B)
          U <- runif(1, 0, B)
          if (U < sum(exp(-beta[j, ] * t) * S[j, ]) + mu[j]) {
            if (t < h) { h <- t; w <- j }
            break
          }
        }
      }
    }
    if (!is.finite(h)) break
    out$inter_arrival[l] <- h
    out$type[l] <- w
    out$N[l, ] <- out$N[l - 1, ]; out$Nc[l, ] <- out$Nc[l - 1, ]
    out$N[l, w] <- out$N[l, w] + 1
    if (!is.null(rmark)) out$mark[l] <- as.double(rmark())
    out$Nc[l, w] <- out$Nc[l, w] + out$mark[l]
    D <- S * exp(-beta * h)
    out$lambda_component[l, ] <- history_row(D)
    out$lambda[l, ] <- mu + rowSums(D)
    S <- D
    S[, trig[[w]]] <- S[, trig[[w]]] + a$alpha[, trig[[w]]]
    if (!is.null(eta)) S[, trig[[w]]] <- S[, trig[[w]]] + (out$mark[l] - 1) * eta[, trig[[w]]]
    if (!is.null(impact)) {
      arg <- template; arg[] <- D
      S <- S + impact(lambda_component_n = arg, event = as.double(w))
    }
    out$rambda_component[l, ] <- history_row(S)
    out$rambda[l, ] <- mu + rowSums(S)
    out$generated <- as.integer(l)
  }
  out
}

# Compares a routine's path with a replay: identical types and counts, times
# and states equal to rounding.
expect_same_path <- function(res, ref, tolerance = 1e-10) {
  testthat::expect_identical(names(res), names(ref))
  testthat::expect_identical(res$generated, ref$generated)
  testthat::expect_identical(res$type, ref$type)
  testthat::expect_identical(res$N, ref$N)
  for (el in c("inter_arrival", "mark", "Nc", "lambda", "lambda_component", "rambda",
               "rambda_component"))
    testthat::expect_equal(res[[el]], ref[[el]], tolerance = tolerance, info = el)
}

# Runs f with R's random stream seeded, returning f's value and the stream's
# state afterwards.
with_seed_state <- function(seed, f) {
  set.seed(seed)
  value <- f()
  list(value = value, seed = get(".Random.seed", envir = globalenv()))
}

# Pearson's chi-square p-value of `counts` against the probabilities `pmf`
# of 0, 1, 2, ..., cells pooled at both ends to expected counts of at least 5.
chisq_p <- function(counts, pmf) {
  support <- seq_along(pmf) - 1L
  expected <- length(counts) * pmf
  cell <- pmin(pmax(support, min(which(cumsum(expected) >= 5)) - 1L),
               max(which(rev(cumsum(rev(expected))) >= 5)) - 1L)
  observed <- tapply(tabulate(pmin(counts, max(support)) + 1L, length(pmf)), cell, sum)
  expected <- tapply(expected, cell, sum)
  stats::pchisq(sum((observed - expected)^2 / expected), length(expected) - 1L,
                lower.tail = FALSE)
}
