# Network-sized models: the likelihood's cost per event as K = C grows, on
# the full pass (every row decays all K * C cells) and on the lazy pass
# (a row touches the C cells of its component's row and the K cells of its
# mapped column), measured side by side in one process through the switch
# VORTELLE_LOGLIK_PASS.  Models have one decay per row and a sparse alpha
# (each component excites itself and 5 others), as networks do.
#
#   1. per-event cost at K = C = 10 and 100, 2e4 events, plain and score,
#      both paths, and the ratio of K = 100 to K = 10;
#   2. the crossing point of the two paths (K = C from 4 to 32), which sets
#      the automatic choice;
#   3. value and score of K = C = 100 with 1e6 events (automatic choice).
#
#   R_LIBS=.rlib Rscript bench/loglik-network.R
#
# Times are medians of process (CPU) time over interleaved repetitions.
suppressPackageStartupMessages(library(vortelle))

loglik <- vortelle:::hawkes_loglik_cpp
run <- function(d, gradient) {
  loglik(d$inter_arrival, d$type, d$mark, d$mu, d$alpha, d$beta, NULL, d$initial_state,
         d$kernel_mapping, FALSE, gradient, NULL, NULL, FALSE, FALSE, NULL, NULL, NULL, FALSE)
}
with_pass <- function(pass, expr) {
  old <- Sys.getenv("VORTELLE_LOGLIK_PASS", NA)
  Sys.setenv(VORTELLE_LOGLIK_PASS = pass)
  on.exit(if (is.na(old)) Sys.unsetenv("VORTELLE_LOGLIK_PASS")
          else Sys.setenv(VORTELLE_LOGLIK_PASS = old))
  expr
}

# Cell (i, c): the effect of component c on component i, decaying at the
# rate of component i; component h jumps column h.
network <- function(K, n, seed = 1) {
  set.seed(seed)
  alpha <- matrix(0, K, K)
  for (c in seq_len(K)) alpha[unique(c(c, sample.int(K, min(K, 5)))), c] <- runif(1, 0.01, 0.1)
  list(inter_arrival = c(0, rexp(n - 1, K)), type = c(1L, sample.int(K, n - 1, replace = TRUE)),
       mark = rep(1, n), mu = rep(0.5, K), alpha = alpha,
       beta = matrix(seq(0.8, 2.5, length.out = K), K, K), initial_state = matrix(0, K, K),
       kernel_mapping = as.list(seq_len(K) - 1L))
}

source("bench/lib/timing.R")

per_event_us <- function(d, reps) {
  n <- length(d$inter_arrival) - 1
  cpu <- cpu_medians(list(
    full_plain = quote(with_pass("full", run(d, FALSE))),
    lazy_plain = quote(with_pass("lazy", run(d, FALSE))),
    full_score = quote(with_pass("full", run(d, TRUE))),
    lazy_score = quote(with_pass("lazy", run(d, TRUE)))), reps, environment())
  cpu / n * 1e6
}

# 1. K = C = 10 and 100.
small <- per_event_us(network(10, 2e4), 9)
large <- per_event_us(network(100, 2e4), 5)
cost <- data.frame(K = c(10, 100), rbind(small, large), row.names = NULL)
growth <- data.frame(
  path = c("full", "lazy"),
  plain_100_vs_10 = c(large[["full_plain"]] / small[["full_plain"]],
                      large[["lazy_plain"]] / small[["lazy_plain"]]),
  score_100_vs_10 = c(large[["full_score"]] / small[["full_score"]],
                      large[["lazy_score"]] / small[["lazy_score"]]))
cat("\n== per-event cost (microseconds), 2e4 events\n"); print(cost, digits = 3)
cat("\n== growth from K = C = 10 to 100\n"); print(growth, digits = 3)

# 2. Where the lazy pass starts to pay.
cross <- do.call(rbind, lapply(c(4, 6, 8, 12, 16, 24, 32), function(K) {
  t <- per_event_us(network(K, 2e4, seed = K), 7)
  data.frame(K = K, cells = K * K, touched = 2 * K,
             plain_lazy_vs_full = t[["lazy_plain"]] / t[["full_plain"]],
             score_lazy_vs_full = t[["lazy_score"]] / t[["full_score"]])
}))
cat("\n== lazy / full time by size (below 1: the lazy pass is faster)\n"); print(cross, digits = 3)

# 3. K = C = 100, 1e6 events, value and score on the automatic choice.
big <- network(100, 1e6)
t_big <- cpu_medians(list(plain = quote(run(big, FALSE)), score = quote(run(big, TRUE))), 3,
                     environment())
cat("\n== K = C = 100, 1e6 events, automatic path (seconds)\n"); print(t_big, digits = 3)
