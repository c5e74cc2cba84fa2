# The power-law fit of a real catalogue beside PtProcess's temporal ETAS
# model, on the 1,248 shocks of magnitude 5 and above of the Phuket catalogue
# (days 0 to 1827).  ETAS's intensity mu + A sum exp(alpha (M_k - 5))
# (1 + (t - t_k) / c)^(-p) with alpha = 0 is our power law with
# theta = p - 1 and n = A c / (p - 1):
#
#   1. both fits with alpha = 0: estimates in (mu, n, theta, c), standard
#      errors (PtProcess's from a numerical Hessian of its log-likelihood,
#      carried to (n, theta, c) by the delta method), the difference over
#      the larger standard error, log-likelihoods and CPU time per fit;
#   2. the full ETAS fit (alpha free), whose magnitude effect our unmarked
#      power law does not have, for its log-likelihood.
#
#   R_LIBS=.rlib Rscript bench/etas.R
#
# PtProcess is a comparison package only, installed into a temporary library
# when missing (VORTELLE_CRANLIB names one to reuse).
suppressPackageStartupMessages(library(vortelle))

source("bench/lib/comparison.R")
lib <- attach_comparison("PtProcess")

data("Phuket", package = "PtProcess", envir = environment())
TT <- c(0, 1827)
shocks <- data.frame(time = Phuket$time, magnitude = Phuket$magnitude - 5)

cpu <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}

# ETAS by PtProcess: its negative log-likelihood minimised on the log scale
# of (mu, A, c, p - 1), alpha held at `alpha` or, when NULL, free.
etas_fit <- function(alpha = 0) {
  x <- mpp(data = shocks, gif = etas_gif, marks = list(NULL, NULL),
           params = c(0.2, 0.3, 0, 0.05, 1.2), gmap = expression(params[1:5]), mmap = NULL,
           TT = TT)
  map <- function(y, q) {
    y$params <- c(exp(q[1:2]), if (is.null(alpha)) q[5] else alpha, exp(q[3]), 1 + exp(q[4]))
    y
  }
  start <- c(log(c(0.2, 0.3, 0.05, 0.2)), if (is.null(alpha)) 0.5)
  opt <- stats::optim(start, neglogLik, object = x, pmap = map,
                      control = list(maxit = 5000, reltol = 1e-12))
  opt <- stats::optim(opt$par, neglogLik, object = x, pmap = map, method = "BFGS",
                      control = list(maxit = 1000, reltol = 1e-14))
  list(params = map(x, opt$par)$params, loglik = -opt$value, x = x)
}

theirs_s <- cpu(etas <- etas_fit(0))
ours_s <- cpu(ours <- hawkes_fit(shocks["time"], K = 1, kernel = "powerlaw", end = TT[2]))

# ETAS's (mu, A, c, p) to our (mu, n, theta, c).
to_ours <- function(q) c(mu = q[[1]], n = q[[2]] * q[[3]] / (q[[4]] - 1), theta = q[[4]] - 1,
                         c = q[[3]])
natural <- etas$params[c(1, 2, 4, 5)]
loglik_at <- function(q) {
  y <- etas$x
  y$params <- c(q[1:2], 0, q[3:4])
  -neglogLik(q, y, pmap = function(z, p) {
    z$params <- c(p[1:2], 0, p[3:4])
    z
  })
}
H <- numDeriv::hessian(loglik_at, natural)
J <- numDeriv::jacobian(to_ours, natural)
theirs_se <- sqrt(diag(J %*% solve(-H) %*% t(J)))
theirs_par <- to_ours(natural)
ours_se <- sqrt(diag(vcov(ours)))
table <- data.frame(parameter = names(coef(ours)), vortelle = coef(ours), se = ours_se,
                    etas = theirs_par, se_etas = theirs_se,
                    diff_over_se = abs(coef(ours) - theirs_par) / pmax(ours_se, theirs_se))
cat(sprintf("\n== Phuket, %d shocks, alpha = 0\n", nrow(shocks)))
print(table, digits = 3, row.names = FALSE)
cat(sprintf(paste("log-likelihood: vortelle %.3f, ETAS (PtProcess) %.3f; kernel error over",
                  "the window %.1e (%d terms); CPU time per fit: vortelle %.2f s,",
                  "PtProcess %.2f s\n"),
            ours$loglik, etas$loglik, ours$kernel_error, ours$model$powerlaw$terms, ours_s,
            theirs_s))

full_s <- cpu(full <- etas_fit(NULL))
cat(sprintf(paste("\n== full temporal ETAS (alpha free): alpha %.3f, log-likelihood %.3f",
                  "(%.1f above the power law without magnitudes), %.2f s\n"),
            full$params[3], full$loglik, full$loglik - etas$loglik, full_s))
