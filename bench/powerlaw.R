# Power-law kernels beside hawkesbow's power-law maximum likelihood, on
# data that hawkesbow simulates (its cluster simulation, baseline 0.5,
# 0.6 offspring per event, Pareto offspring times with shape theta = 0.8 and
# scale c = 0.2, which is our kernel with the same n, theta and c):
#
#   1. the log-likelihood at the truth, ours (a sum of exponentials) against
#      hawkesbow's (the exact power law, O(n^2)), per event;
#   2. the fits: estimates, standard errors (ours from the fit, hawkesbow's
#      from the inverse of a numerical Hessian of its log-likelihood), the difference over the larger
#      standard error, and the log-likelihoods at the estimates;
#   3. time per fit (median CPU time over interleaved repetitions).
#
#   R_LIBS=.rlib Rscript bench/powerlaw.R [horizons...]
#
# hawkesbow is a comparison package only, installed into a temporary
# library when missing (VORTELLE_CRANLIB names one to reuse).
suppressPackageStartupMessages(library(vortelle))

source("bench/lib/comparison.R")
lib <- attach_comparison("hawkesbow")

args <- commandArgs(trailingOnly = TRUE)
horizons <- if (length(args)) as.numeric(args) else c(500, 2000, 5000)
truth <- c(mu = 0.5, n = 0.6, theta = 0.8, c = 0.2)

cpu <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}

rows <- list()
for (end in horizons) {
  set.seed(end)
  x <- hawkesbow::hawkes(end, fun = truth[["mu"]], repr = truth[["n"]], family = "powerlaw",
                         shape = truth[["theta"]], scale = truth[["c"]])
  t <- sort(x$p)
  events <- length(t)
  at_truth <- vortelle::hawkes(mu = truth[["mu"]], kernel = "powerlaw", n = truth[["n"]],
                               theta = truth[["theta"]], c = truth[["c"]])
  exact <- new(PowerLaw)
  exact$param <- unname(truth)
  gap_truth <- (as.numeric(hawkes_loglik(at_truth, t, end = end)) - exact$loglik(t, end)) / events

  reps <- if (events > 4000) 3L else 5L
  ours_s <- theirs_s <- numeric(reps)
  for (r in seq_len(reps)) {
    ours_s[r] <- cpu(ours <- hawkes_fit(t, K = 1, kernel = "powerlaw", end = end))
    theirs_s[r] <- cpu(theirs <- suppressWarnings(mle(t, "PowerLaw", end)))
  }
  theirs_par <- stats::setNames(theirs$par, names(truth))
  # hawkesbow's power law has no Hessian: numerical, of its own log-likelihood.
  hessian <- numDeriv::hessian(function(p) {
    theirs$model$param <- p
    theirs$model$loglik(t, end)
  }, theirs$par)
  theirs$model$param <- theirs$par
  theirs_se <- stats::setNames(sqrt(diag(solve(-hessian))), names(truth))
  ours_se <- sqrt(diag(vcov(ours)))
  for (p in names(truth))
    rows[[length(rows) + 1L]] <- data.frame(
      events = events, parameter = p, truth = truth[[p]], vortelle = coef(ours)[[p]],
      se = ours_se[[p]], hawkesbow = theirs_par[[p]], se_hawkesbow = theirs_se[[p]],
      diff_over_se = abs(coef(ours)[[p]] - theirs_par[[p]]) / max(ours_se[[p]], theirs_se[[p]]))
  exact_at_estimate <- new(PowerLaw)
  exact_at_estimate$param <- unname(coef(ours))
  cat(sprintf(paste("\n%d events: log-likelihood at the truth, ours - exact: %.2e per event;",
                    "at the estimates: vortelle %.3f (exact power law %.3f), hawkesbow %.3f;",
                    "kernel error over the window %.1e, %d terms;",
                    "time per fit: vortelle %.2f s, hawkesbow %.2f s\n"),
              events, gap_truth, ours$loglik, exact_at_estimate$loglik(t, end),
              theirs$model$loglik(t, end), ours$kernel_error, ours$model$powerlaw$terms,
              stats::median(ours_s), stats::median(theirs_s)))
}
cat("\n== estimates and standard errors\n")
print(do.call(rbind, rows), digits = 3, row.names = FALSE)
