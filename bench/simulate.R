# Simulator throughput against the random-number floor, measured side by
# side in one run (`make bench`, or Rscript bench/simulate.R; a few minutes).
#
# floor: R's rexp() + runif() of as many numbers as the routine draws.  The
#   exact draw takes 2 K numbers per event; thinning takes two per candidate,
#   and its candidates are counted from how far the run moved R's stream.
# hawkes: simulateHawkes() of the CRAN package 'hawkes' on the same K = 1
#   model, per event (installed into a temporary library when missing).
# hsim: the whole hsim() call over the routine alone, at n = 1e6.
# branching: hsim(method = "branching") per event at K = 1, 10 and 100
#   against the exact simulator, and a K = 100 network of 1e6 events.
# Times are elapsed medians; machines are noisy, so read the ratios.
suppressPackageStartupMessages({
  library(vortelle)
  library(bench)
})

# Every event jumps every cell, with a branching ratio of 1/2; `spread` makes
# the decays differ within a row (thinning).
model <- function(K, C, spread = FALSE) {
  beta <- outer(seq_len(K), seq_len(C), function(k, c) 0.5 + k / K + if (spread) c else 1)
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

# Uniform numbers that `f` takes from R's Mersenne-Twister stream: the stream
# is replayed in blocks of its 624-word state until it matches.
uniforms_used <- function(f, seed = 1) {
  set.seed(seed); f(); after <- .Random.seed
  set.seed(seed)
  used <- 0
  while (!identical(.Random.seed[-2], after[-2])) {
    runif(624); used <- used + 624
  }
  used + after[2] - .Random.seed[2]
}

# Uniforms per exponential draw of R's sampler (about 1.44).
per_exp <- uniforms_used(function() rexp(1e6)) / 1e6

# Elapsed medians of expressions timed in turn, round after round, so that
# the load of a shared machine falls on all of them alike.
medians <- function(..., iterations) {
  exprs <- as.list(substitute(list(...)))[-1L]
  env <- parent.frame()
  times <- matrix(NA_real_, iterations, length(exprs), dimnames = list(NULL, names(exprs)))
  for (i in seq_len(iterations)) {
    for (e in names(exprs)) {
      start <- bench::hires_time()
      eval(exprs[[e]], env)
      times[i, e] <- bench::hires_time() - start
    }
  }
  apply(times, 2, median)
}

simulators <- list(exact = vortelle:::hawkes_simulate_equal_cpp,
                   thinning = vortelle:::hawkes_simulate_cpp)
cases <- list(c(K = 1, C = 1, thin = 0), c(K = 5, C = 1, thin = 0), c(K = 5, C = 3, thin = 0),
              c(K = 1, C = 2, thin = 1))
rows <- list()
for (case in cases) {
  K <- case[["K"]]; C <- case[["C"]]; thin <- case[["thin"]] == 1
  routine <- if (thin) simulators$thinning else simulators$exact
  small <- inputs(model(K, C, spread = thin), 1e5)
  large <- inputs(model(K, C, spread = thin), 1e6)
  # numbers drawn per run: 2K per event for the exact draw; for thinning two
  # per candidate (one uniform, one exponential)
  draws <- function(a) {
    n <- length(a$inter_arrival)
    if (thin) round(uniforms_used(function() run(a, routine)) / (1 + per_exp)) else K * (n - 1)
  }
  d_small <- draws(small)
  d_large <- draws(large)
  set.seed(1)
  t <- medians(sim_small = run(small, routine), floor_small = { rexp(d_small); runif(d_small) },
               sim_large = run(large, routine), floor_large = { rexp(d_large); runif(d_large) },
               iterations = 11)
  for (size in c("small", "large")) {
    n <- length(get(size)$inter_arrival)
    sim <- t[[paste0("sim_", size)]]
    flo <- t[[paste0("floor_", size)]]
    rows[[length(rows) + 1]] <- data.frame(
      method = if (thin) "thinning" else "exact", K = K, C = C, n = n,
      draws_per_event = round(2 * get(paste0("d_", size)) / (n - 1), 2),
      sim_s = signif(sim, 3), floor_s = signif(flo, 3),
      ns_per_event = round(1e9 * sim / (n - 1)), over_floor = round(sim / flo, 2),
      growth = if (size == "large") round(sim / t[["sim_small"]], 1) else NA_real_,
      floor_growth = if (size == "large") round(flo / t[["floor_small"]], 1) else NA_real_)
  }
  rm(small, large)
}
table <- do.call(rbind, rows)
cat("Simulators over the random-number floor (elapsed medians of 11 interleaved rounds;",
    "growth = time at 1e6 / 1e5);",
    "long double:", capabilities("long.double"), "\n")
print(table, row.names = FALSE)

# K = 1 against hawkes::simulateHawkes over a horizon holding about n events
# (stationary rate mu / (1 - 1/2) = 2).
lib <- "/tmp/vortelle-cranlib"
if (!requireNamespace("hawkes", lib.loc = lib, quietly = TRUE)) {
  lib <- file.path(tempdir(), "lib")
  dir.create(lib, showWarnings = FALSE)
  install.packages("hawkes", lib = lib, quiet = TRUE)
}
m1 <- model(1, 1)
horizon <- 5e4
set.seed(1)
events <- length(hawkes::simulateHawkes(m1$mu, m1$alpha[1], m1$beta[1], horizon)[[1]])
a <- inputs(m1, events + 1)
t <- medians(vortelle = run(a, simulators$exact),
             hawkes = hawkes::simulateHawkes(m1$mu, m1$alpha[1], m1$beta[1], horizon),
             iterations = 11)
cat(sprintf("\nK = 1, %d events: vortelle %.0f ns/event, hawkes::simulateHawkes %.0f ns/event, ratio %.1f\n",
            events, 1e9 * t[["vortelle"]] / events, 1e9 * t[["hawkes"]] / events,
            t[["hawkes"]] / t[["vortelle"]]))

# hsim() over the routine alone at n = 1e6 (equal decays: the exact simulator).
h <- hawkes(mu = c(1, 1), alpha = matrix(0.25, 2, 2), beta = 1)
n <- 1e6
hs <- list(mu = h$mu, alpha = h$alpha, beta = h$beta, initial_state = h$initial_state,
           kernel_mapping = h$mapping0)
t <- medians(routine = run(inputs(hs, n + 1), simulators$exact), hsim = hsim(h, n = n),
             iterations = 7)
cat(sprintf("hsim() at n = 1e6, K = 2: routine %.3f s (fresh inputs), hsim %.3f s, overhead %.1f%%\n",
            t[["routine"]], t[["hsim"]], 100 * (t[["hsim"]] / t[["routine"]] - 1)))

# Simulation by branching (hsim(method = "branching")): sparse networks of K
# components, three parents each (jump 0.5, decay 2, baseline 0.05; K = 1 is
# one self-exciting component of the same branching ratio 3/4), up to the
# horizon that holds about `events` events at the stationary rate.  Cost per
# event of the branching simulator, and of the exact one on the same model
# at 2e4 events, side by side; then K = 100 at 1e6 events.
sparse <- function(K) {
  if (K == 1L) return(hawkes(mu = 0.05, alpha = 1.5, beta = 2))
  set.seed(3)
  A <- matrix(0, K, K)
  for (i in seq_len(K)) A[i, sample(K, 3)] <- 0.5
  hawkes(mu = rep(0.05, K), alpha = A, beta = 2)
}
horizon_for <- function(m, events) events / sum(solve(diag(m$K) - branching(m)$matrix, m$mu))
rows <- list()
for (K in c(1L, 10L, 100L)) {
  m <- sparse(K)
  h_small <- horizon_for(m, 2e4)
  h_large <- horizon_for(m, 2e5)
  set.seed(1)
  counts <- c(small = length(hsim(m, horizon = h_small, method = "branching")$time),
              large = length(hsim(m, horizon = h_large, method = "branching")$time),
              exact = length(hsim(m, horizon = h_small)$time))
  set.seed(1)
  t <- medians(branching_small = hsim(m, horizon = h_small, method = "branching"),
               branching_large = hsim(m, horizon = h_large, method = "branching"),
               exact_small = hsim(m, horizon = h_small), iterations = 5)
  rows[[length(rows) + 1L]] <- data.frame(
    K = K, branching_us_2e4 = round(1e6 * t[["branching_small"]] / counts[["small"]], 2),
    branching_us_2e5 = round(1e6 * t[["branching_large"]] / counts[["large"]], 2),
    exact_us_2e4 = round(1e6 * t[["exact_small"]] / counts[["exact"]], 2),
    exact_over_branching = round(t[["exact_small"]] / t[["branching_small"]] *
                                   counts[["small"]] / counts[["exact"]], 1))
}
cat("\nhsim(method = \"branching\") per event (elapsed medians of 5 interleaved rounds,",
    "microseconds; sparse networks, three parents each)\n")
print(do.call(rbind, rows), row.names = FALSE)
m <- sparse(100L)
h <- horizon_for(m, 1e6)
set.seed(1)
t <- medians(branching = p <- hsim(m, horizon = h, method = "branching"), iterations = 3)
cat(sprintf("K = 100, horizon %.0f: %d events in %.2f s (%.2f us/event), path of %.0f MB\n",
            h, length(p$time), t[["branching"]], 1e6 * t[["branching"]] / length(p$time),
            as.numeric(object.size(p)) / 2^20))
t <- medians(intensities = as.data.frame(p), iterations = 1)
cat(sprintf("its intensities at the events (as.data.frame): %.1f s\n", t[["intensities"]]))
