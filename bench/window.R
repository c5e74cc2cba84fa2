# What a window that ends after the last event costs: the log-likelihood and
# its score on [0, last event] against [0, last event + 10], which closes the
# window with one extra row of an extra component, at K = 1 and K = 5.
suppressPackageStartupMessages(library(vortelle))

models <- list(
  "K = 1" = hawkes(mu = 0.5, alpha = 0.6, beta = 1.5),
  "K = 5" = hawkes(mu = rep(0.1, 5), alpha = matrix(0.03, 5, 5) + diag(0.3, 5),
                   beta = matrix(seq(1, 3, length.out = 25), 5)))
rows <- list()
for (name in names(models)) {
  m <- models[[name]]
  set.seed(1)
  p <- hsim(m, n = 1e5)
  last <- max(p$time)
  for (score in c(FALSE, TRUE)) {
    b <- bench::mark(plain = hawkes_loglik(m, p$time, p$type, score = score),
                     window = hawkes_loglik(m, p$time, p$type, end = last + 10, score = score),
                     iterations = 30, check = FALSE, filter_gc = FALSE)
    rows[[length(rows) + 1L]] <- data.frame(
      model = name, score = score, plain_ms = 1000 * as.numeric(b$median[1]),
      window_ms = 1000 * as.numeric(b$median[2]),
      ratio = as.numeric(b$median[2]) / as.numeric(b$median[1]))
  }
}
cat("log-likelihood of 1e5 events, medians of 30 runs each, side by side\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
