# What a window that ends after the last event costs: the log-likelihood and
# its score on [0, last event] against [0, last event + 10], whose compensator
# after the last event is added in closed form, at K = 1 and K = 5.
suppressPackageStartupMessages(library(vortelle))

models <- list(
  "K = 1" = hawkes(mu = 0.5, alpha = 0.6, beta = 1.5),
  "K = 5" = hawkes(mu = rep(0.1, 5), alpha = matrix(0.03, 5, 5) + diag(0.3, 5),
                   beta = matrix(seq(1, 3, length.out = 25), 5)))
timed <- function(expr) {
  t0 <- bench::hires_time()
  force(expr)
  as.numeric(bench::hires_time() - t0)
}
rows <- list()
for (name in names(models)) {
  m <- models[[name]]
  set.seed(1)
  p <- hsim(m, n = 1e5)
  last <- max(p$time)
  for (score in c(FALSE, TRUE)) {
    # Interleaved, so that both see the same load of a shared machine.
    seconds <- matrix(NA_real_, 40L, 2L)
    for (r in seq_len(nrow(seconds))) {
      seconds[r, 1L] <- timed(hawkes_loglik(m, p$time, p$type, score = score))
      seconds[r, 2L] <- timed(hawkes_loglik(m, p$time, p$type, end = last + 10, score = score))
    }
    medians <- apply(seconds, 2L, stats::median)
    rows[[length(rows) + 1L]] <- data.frame(
      model = name, score = score, plain_ms = 1000 * medians[1], window_ms = 1000 * medians[2],
      ratio = medians[2] / medians[1])
  }
}
cat("log-likelihood of 1e5 events, medians of 40 interleaved runs each\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
