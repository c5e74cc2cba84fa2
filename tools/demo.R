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

# Diagnostics per component: time-rescaled residuals against Exp(1).
cat("\n")
print(gof(fit))
cat("\n")
print(branching(fit))

# Residual Q-Q plots and the fitted intensity, side by side in out/.
dir.create("out", showWarnings = FALSE)
open_device <- function(name, width, height) {
  if (capabilities("cairo")) {
    file <- file.path("out", paste0(name, ".png"))
    grDevices::png(file, width = width, height = height, type = "cairo")
  } else if (capabilities("png")) {
    file <- file.path("out", paste0(name, ".png"))
    grDevices::png(file, width = width, height = height)
  } else {
    file <- file.path("out", paste0(name, ".pdf"))
    grDevices::pdf(file, width = width / 80, height = height / 80)
  }
  file
}
qq_file <- open_device("residuals-qq", 960, 480)
p <- plot(fit)
invisible(grDevices::dev.off())
intensity_file <- open_device("intensity", 960, 640)
plot(fit, which = "intensity")
invisible(grDevices::dev.off())
cat(sprintf("\nResidual Q-Q plots (Kolmogorov-Smirnov p = %s) written to %s\n",
            paste(format(p, digits = 3), collapse = ", "), normalizePath(qq_file)))
cat(sprintf("Fitted intensity written to %s\n", normalizePath(intensity_file)))

# Forecast: expected events in the next 20 time units, with simulation intervals.
cat("\n")
print(predict(fit, horizon = 20, nsim = 500, seed = 1))
