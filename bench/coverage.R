# Coverage of 95% intervals over simulated fits.
#
# Paths of a bivariate model (about 2,000 events each) and of a univariate
# one, each observed over a window that goes on past its last event, are
# fitted from data-driven starts (hawkes_fit(data, K = )).  For every
# parameter and for the spectral radius of the branching matrix we count the
# share of Wald intervals that cover the truth, and on the first paths the
# share of profile-likelihood intervals; the median fit time is reported
# beside them.
#
#   Rscript bench/coverage.R [model] [paths] [profiled paths]
#
# model is "bivariate", "univariate" or "both" (default); 400 paths and 200
# profiled paths by default.  One line per path is appended to
# bench/results/coverage-<model>.csv as it is done, so a run cut short still
# gives the numbers of the paths that finished; a run continues where the
# file ends.  The table is printed at the end (or alone, with paths = 0).

suppressPackageStartupMessages(library(vortelle))

args <- commandArgs(trailingOnly = TRUE)
which_models <- if (length(args) >= 1L) args[[1L]] else "both"
paths <- if (length(args) >= 2L) as.integer(args[[2L]]) else 400L
profiled <- if (length(args) >= 3L) as.integer(args[[3L]]) else 200L

settings <- list(
  bivariate = list(model = hawkes(mu = c(0.4, 0.25), alpha = matrix(c(0.5, 0.2, 0.3, 0.6), 2),
                                  beta = 1.5),
                   horizon = 1500),
  univariate = list(model = hawkes(mu = 0.5, alpha = 0.8, beta = 2), horizon = 2400))

dir.create("bench/results", showWarnings = FALSE, recursive = TRUE)

one_path <- function(setting, seed, profile) {
  truth <- setting$model
  set.seed(seed)
  p <- hsim(truth, horizon = setting$horizon)
  time <- system.time(fit <- suppressWarnings(
    hawkes_fit(p$time, K = truth$K, type = p$type, end = setting$horizon)))[["elapsed"]]
  par <- vortelle:::model_parameters(truth)
  wald <- confint(fit)
  b <- suppressWarnings(branching(fit))
  row <- data.frame(seed = seed, events = length(p$time), converged = fit$convergence == 0L,
                    fit_seconds = time, radius = b$radius, radius_se = b$radius_se)
  for (k in seq_along(par)) {
    nm <- names(par)[k]
    row[[paste0("est:", nm)]] <- coef(fit)[[nm]]
    row[[paste0("wald_lo:", nm)]] <- wald[nm, 1L]
    row[[paste0("wald_hi:", nm)]] <- wald[nm, 2L]
  }
  if (profile) {
    prof <- suppressWarnings(confint(fit, method = "profile"))
    for (nm in names(par)) {
      row[[paste0("prof_lo:", nm)]] <- prof[nm, 1L]
      row[[paste0("prof_hi:", nm)]] <- prof[nm, 2L]
    }
  }
  row
}

run_model <- function(name) {
  setting <- settings[[name]]
  file <- sprintf("bench/results/coverage-%s.csv", name)
  done <- if (file.exists(file)) nrow(utils::read.csv(file, check.names = FALSE)) else 0L
  for (seed in seq_len(paths)[seq_len(paths) > done]) {
    row <- one_path(setting, seed, profile = seed <= profiled)
    utils::write.table(row, file, sep = ",", append = file.exists(file),
                       col.names = !file.exists(file), row.names = FALSE)
  }
  file
}

covers <- function(lo, hi, truth) !is.na(lo) & !is.na(hi) & lo <= truth & truth <= hi

coverage_table <- function(name) {
  file <- sprintf("bench/results/coverage-%s.csv", name)
  if (!file.exists(file)) return(invisible(NULL))
  r <- utils::read.csv(file, check.names = FALSE)
  truth <- settings[[name]]$model
  par <- vortelle:::model_parameters(truth)
  rho <- branching(truth)$radius
  z <- stats::qnorm(0.975)
  profiled_rows <- if ("prof_lo:mu[1]" %in% names(r)) !is.na(r[["prof_lo:mu[1]"]]) |
    !is.na(r[["prof_hi:mu[1]"]]) else rep(FALSE, nrow(r))
  share <- function(x) sprintf("%.1f%%", 100 * mean(x))
  rows <- lapply(names(par), function(nm) {
    wald <- covers(r[[paste0("wald_lo:", nm)]], r[[paste0("wald_hi:", nm)]], par[[nm]])
    est <- r[[paste0("est:", nm)]]
    prof <- if (any(profiled_rows))
      covers(r[[paste0("prof_lo:", nm)]], r[[paste0("prof_hi:", nm)]], par[[nm]])[profiled_rows]
    wald_lo <- r[[paste0("wald_lo:", nm)]]
    wald_hi <- r[[paste0("wald_hi:", nm)]]
    data.frame(parameter = nm, truth = par[[nm]],
               wald = share(wald), wald_missing = sum(is.na(wald_lo)),
               below = sum(wald_hi < par[[nm]], na.rm = TRUE),
               above = sum(wald_lo > par[[nm]], na.rm = TRUE),
               profile = if (is.null(prof)) NA else share(prof),
               median_bias = signif(stats::median(est) - par[[nm]], 3))
  })
  radius <- covers(r$radius - z * r$radius_se, r$radius + z * r$radius_se, rho)
  rows[[length(rows) + 1L]] <- data.frame(
    parameter = "spectral radius", truth = signif(rho, 4), wald = share(radius),
    wald_missing = sum(is.na(r$radius_se)),
    below = sum(r$radius + z * r$radius_se < rho, na.rm = TRUE),
    above = sum(r$radius - z * r$radius_se > rho, na.rm = TRUE), profile = NA,
    median_bias = signif(stats::median(r$radius) - rho, 3))
  cat(sprintf(paste("\n%s: %d paths (median %d events), %d profiled; %.1f%% converged;",
                    "median fit time %.3f s\n"), name, nrow(r), as.integer(stats::median(r$events)),
              sum(profiled_rows), 100 * mean(r$converged), stats::median(r$fit_seconds)))
  cat("(below/above: intervals lying wholly below/above the truth)\n")
  print(do.call(rbind, rows), row.names = FALSE)
}

models <- if (which_models == "both") names(settings) else which_models
for (name in models) if (paths > 0L) run_model(name)
for (name in models) coverage_table(name)
