# Accuracy of the standard errors: for simulated bivariate fits, the largest
# relative difference per fit between the fit's standard errors and those of
# the observed information at the returned estimate (numDeriv's Jacobian of
# the exact score, on parameters scaled to 1, symmetrised), and the same
# with the event times in other units (standard errors rescaled back to the
# original unit and compared with the fit in that unit).
#
#   Rscript bench/se-accuracy.R [fits]

suppressPackageStartupMessages(library(vortelle))
args <- commandArgs(trailingOnly = TRUE)
fits <- if (length(args)) as.integer(args[[1L]]) else 24L

truth <- hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2), beta = 1.5)
horizon <- 500

reference_se <- function(fit, p) {
  par <- coef(fit)
  score <- function(q) {
    s <- attr(hawkes_loglik(vortelle:::set_model_parameters(fit$model, q), p, end = horizon,
                            score = TRUE), "score")
    c(s$mu, s$alpha, s$beta)
  }
  size <- ifelse(par == 0, 1, abs(par))
  J <- numDeriv::jacobian(function(u) score(u * size) * size, par / size)
  H <- (J + t(J)) / 2 / outer(size, size)
  keep <- is.finite(diag(vcov(fit)))
  out <- rep(NA_real_, length(par))
  out[keep] <- sqrt(diag(solve(-H[keep, keep])))
  out
}

rows <- lapply(seq_len(fits), function(seed) {
  set.seed(seed)
  p <- hsim(truth, horizon = horizon)
  fit <- suppressWarnings(hawkes_fit(truth, p, end = horizon))
  se <- sqrt(diag(vcov(fit)))
  at_estimate <- max(abs(se / reference_se(fit, p) - 1), na.rm = TRUE)
  units <- vapply(c(1e-9, 1e-6, 1e-4, 1e9), function(s) {
    scaled <- suppressWarnings(tryCatch(
      hawkes_fit(hawkes(mu = truth$mu / s, alpha = truth$alpha / s, beta = truth$beta / s),
                 p$time * s, p$type, end = horizon * s), error = function(e) NULL))
    if (is.null(scaled)) return(Inf)
    max(abs(sqrt(diag(vcov(scaled))) * s / se - 1))
  }, 0)
  c(at_estimate = at_estimate, other_units = max(units))
})
r <- do.call(rbind, rows)
cat(sprintf("%d bivariate fits of %d time units\n", fits, horizon))
cat("largest relative SE error per fit (NA counts as Inf):\n")
r[is.na(r)] <- Inf
print(t(apply(r, 2, function(x) c(median = median(x), max = max(x)))))
