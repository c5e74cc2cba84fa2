# Simulator throughput: events per second of the exact draw and of thinning,
# against the floor of drawing the exact draw's 2*K*n random numbers in R
# alone (one rexp and one runif call).  Run with `make bench` (about a minute).
# With one kernel column every row has a single decay, so (K, C) = (1, 1) has
# no thinning figure.
suppressPackageStartupMessages({
  library(vortelle)
  library(bench)
})

model <- function(K, C, thinning) {
  # decays differ within a row only for thinning; every event jumps every cell,
  # with a branching ratio of 1/2
  beta <- if (thinning) outer(seq_len(K), seq_len(C), function(k, c) 0.5 + k / K + c) else
    outer(seq_len(K), seq_len(C), function(k, c) 0.5 + k / K + 0 * c)
  list(mu = rep(1, K), alpha = 0.5 * beta / (K * C), beta = beta,
       initial_state = matrix(0, K, C), kernel_mapping = rep(list(seq_len(C) - 1L), K))
}

# The routine's inputs, built once per configuration; the routine writes
# inter_arrival, N and Nc in place, which later runs simply overwrite.
inputs <- function(m, n) {
  K <- length(m$mu)
  c(m, list(N = matrix(0, n, K), Nc = matrix(0, n, K), inter_arrival = numeric(n),
            type = numeric(n), mark = rep(1, n)))
}

run <- function(a, routine) {
  routine(a$mu, a$alpha, a$beta, a$initial_state, a$kernel_mapping, a$N, a$Nc,
          a$inter_arrival, a$type, a$mark)
}

# Median elapsed time (bench::mark) and median process (CPU) time of the
# same number of runs; on a shared machine the CPU time is the steadier one.
time_of <- function(expr_fn, iterations) {
  b <- bench::mark(expr_fn(), iterations = iterations, check = FALSE, filter_gc = FALSE,
                   memory = FALSE)
  cpu <- vapply(seq_len(iterations), function(i) as.numeric(bench::bench_time(expr_fn())[[1]]), 0)
  c(real = as.numeric(b$median), cpu = median(cpu))
}

rows <- list()
for (size in list(c(1, 1), c(2, 2), c(5, 3))) {
  K <- size[1]; C <- size[2]
  for (n in c(1e5, 1e6)) {
    iterations <- if (n < 1e6) 7 else 3
    exact <- inputs(model(K, C, FALSE), n)
    set.seed(1)
    t_exact <- time_of(function() run(exact, vortelle:::hawkes_simulate_cpp), iterations)
    t_floor <- time_of(function() { rexp(K * n); runif(K * n) }, iterations)
    t_thin <- c(real = NA_real_, cpu = NA_real_)
    if (C > 1) {
      thin <- inputs(model(K, C, TRUE), n)
      t_thin <- time_of(function() run(thin, vortelle:::hawkes_simulate_cpp), iterations)
      rm(thin)
    }
    rm(exact)
    rows[[length(rows) + 1]] <- data.frame(
      K = K, C = C, n = n,
      exact_s = signif(t_exact[["real"]], 3), floor_s = signif(t_floor[["real"]], 3),
      ratio = round(t_exact[["real"]] / t_floor[["real"]], 2),
      cpu_ratio = round(t_exact[["cpu"]] / t_floor[["cpu"]], 2),
      exact_ev_s = signif((n - 1) / t_exact[["real"]], 3),
      thin_s = signif(t_thin[["real"]], 3),
      thin_ev_s = signif((n - 1) / t_thin[["real"]], 3))
  }
}
table <- do.call(rbind, rows)
# growth from n = 1e5 to 1e6 (10 for linear cost)
table$growth_exact <- NA_real_
table$growth_thin <- NA_real_
big <- table$n == 1e6
table$growth_exact[big] <- round(table$exact_s[big] / table$exact_s[!big], 1)
table$growth_thin[big] <- round(table$thin_s[big] / table$thin_s[!big], 1)
cat("Medians of 7 (n = 1e5) or 3 (n = 1e6) runs; times in seconds (elapsed);\n",
    "ratio / cpu_ratio: exact draw over the floor rexp(K n) + runif(K n) in elapsed / CPU time;\n",
    "growth: time at n = 1e6 over time at n = 1e5 (10 is linear); long double:",
    capabilities("long.double"), "\n")
print(table, row.names = FALSE)
