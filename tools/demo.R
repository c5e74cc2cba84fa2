# A short tour of vortelle: simulate, evaluate and fit.
library(vortelle)
cat("vortelle", as.character(packageVersion("vortelle")), "\n\n")

# A bivariate model: each component excites itself and the other.
truth <- hawkes(mu = c(0.4, 0.25),
                alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2),
                beta = matrix(c(1.5, 1.5, 2.5, 2.5), 2))
print(truth)

set.seed(2024)
path <- hsim(truth, n = 4000)
cat("\n")
print(path)

cat("\nlog-likelihood at the true parameters:", format(as.numeric(hawkes_loglik(truth, path))), "\n")

# Fit from a rough start with the analytic score.
start <- hawkes(mu = c(0.3, 0.3), alpha = matrix(0.2, 2, 2), beta = 2)
fit <- hawkes_fit(start, path)
cat("\n")
print(summary(fit))

true <- setNames(c(truth$mu, truth$alpha, truth$beta), names(coef(fit)))
se <- sqrt(diag(vcov(fit)))
cat("\nEstimates beside the true values:\n")
print(round(cbind(true = true, estimate = coef(fit), se = se,
                  z = (coef(fit) - true) / se), 3))

# Residual Q-Q plot against Exp(1).
dir.create("out", showWarnings = FALSE)
if (capabilities("png")) {
  file <- file.path("out", "residuals-qq.png")
  grDevices::png(file, width = 640, height = 640)
} else if (capabilities("cairo")) {
  file <- file.path("out", "residuals-qq.png")
  grDevices::png(file, width = 640, height = 640, type = "cairo")
} else {
  file <- file.path("out", "residuals-qq.pdf")
  grDevices::pdf(file)
}
p <- plot(fit)
invisible(grDevices::dev.off())
cat(sprintf("\nResidual Q-Q plot (Kolmogorov-Smirnov p = %.3f) written to %s\n", p,
            normalizePath(file)))
