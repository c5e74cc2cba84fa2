# Fits from binned counts (hawkes_fit_counts, the Whittle criterion of the
# exact spectrum of the counts) beside hawkesbow's Whittle fit, and against
# the exact fit of the events behind the counts.  Univariate exponential
# kernel, baseline 1, jump 1.2, decay 2 (0.6 offspring per event):
#
#   1. the same simulated counts (bins of width 1) fitted by both: the
#      estimates of (mu, branching ratio, decay), their difference over our
#      standard error, and the CPU time per fit (medians, interleaved); ours
#      with frequency 0 (the default) and without it (zero = FALSE);
#   2. coverage of our 95% Wald intervals (sandwich standard errors) over
#      simulated fits, and the mean standard error over the spread of the
#      estimates;
#   3. the loss against the maximum likelihood fit of the event times, as the
#      bin width grows: spread of the estimates of both fits over the same
#      paths (ours with and without frequency 0).
#
#   R_LIBS=.rlib Rscript bench/counts.R [replicates]
#
# hawkesbow is a comparison package only, installed into a temporary
# library when missing (VORTELLE_CRANLIB names one to reuse).
suppressPackageStartupMessages(library(vortelle))

source("bench/lib/comparison.R")
lib <- attach_comparison("hawkesbow")

args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 100L
truth <- vortelle::hawkes(mu = 1, alpha = 1.2, beta = 2)
horizon <- 2000
natural <- c(mu = 1, ratio = 0.6, beta = 2)

cpu <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}
bin_counts <- function(p, bin) tabulate(ceiling(p$time / bin), round(horizon / bin))
# Estimates and standard errors of (mu, branching ratio, decay) from a fit.
ours_natural <- function(fit) {
  est <- coef(fit)
  b <- branching(fit)
  list(est = c(mu = est[[1]], ratio = b$radius, beta = est[[3]]),
       se = c(sqrt(vcov(fit)[1, 1]), b$radius_se, sqrt(vcov(fit)[3, 3])))
}

# 1 and 2: the same counts fitted by both; our intervals' coverage.
rows <- list()
for (r in seq_len(reps)) {
  set.seed(r)
  p <- hsim(truth, horizon = horizon)
  x <- bin_counts(p, 1)
  ours_s <- cpu(fit <- hawkes_fit_counts(x, bin = 1, nsim = 50, seed = r))
  bare_s <- cpu(hawkes_fit_counts(x, bin = 1, nsim = 0))
  classical_s <- cpu(classical <- hawkes_fit_counts(x, bin = 1, zero = FALSE, nsim = 50,
                                                    seed = r))
  theirs_s <- cpu(theirs <- suppressWarnings(whittle(x, "Exponential", binsize = 1)))
  o <- ours_natural(fit)
  c0 <- ours_natural(classical)
  rows[[r]] <- data.frame(rep = r, par = names(natural), ours = o$est, se = o$se,
                          ours0 = c0$est, se0 = c0$se, theirs = theirs$par, ours_s = ours_s,
                          bare_s = bare_s, classical_s = classical_s, theirs_s = theirs_s)
}
all <- do.call(rbind, rows)
all$gap_se <- (all$ours - all$theirs) / all$se
all$gap0_se <- (all$ours0 - all$theirs) / all$se0
all$covered <- abs(all$ours - natural[all$par]) < qnorm(0.975) * all$se
all$covered0 <- abs(all$ours0 - natural[all$par]) < qnorm(0.975) * all$se0

cat(sprintf("== 1. same counts, %d bins of width 1, %d replicates (shared machine: CPU s)\n",
            horizon, reps))
cat("ours with frequency 0 (default) against hawkesbow, gaps over our standard error:\n")
print(do.call(rbind, lapply(split(all, all$par), function(d) data.frame(
  truth = natural[[d$par[1]]], ours_mean = mean(d$ours), theirs_mean = mean(d$theirs),
  median_abs_gap_over_se = median(abs(d$gap_se)), within_1_se = mean(abs(d$gap_se) < 1),
  within_2_se = mean(abs(d$gap_se) < 2),
  # hawkesbow's criterion leaves the mean out: its spread is that of ours
  # without frequency 0, whose standard error se0 stands for it here.
  within_1_se0 = mean(abs(d$ours - d$theirs) < d$se0),
  within_2_se0 = mean(abs(d$ours - d$theirs) < 2 * d$se0))))[names(natural), ], digits = 3)
cat("ours without frequency 0 (zero = FALSE) against hawkesbow:\n")
print(do.call(rbind, lapply(split(all, all$par), function(d) data.frame(
  ours0_mean = mean(d$ours0), median_abs_gap_over_se0 = median(abs(d$gap0_se)),
  within_1_se0 = mean(abs(d$gap0_se) < 1), within_2_se0 = mean(abs(d$gap0_se) < 2),
  median_abs_gap = median(abs(d$ours0 - d$theirs)))))[names(natural), ], digits = 3)
times <- c(ours_with_se = median(all$ours_s[all$par == "mu"]),
           ours_fit_only = median(all$bare_s[all$par == "mu"]),
           ours_zero_false_with_se = median(all$classical_s[all$par == "mu"]),
           hawkesbow = median(all$theirs_s[all$par == "mu"]))
print(round(rbind(median_cpu_s = times, ratio_to_hawkesbow = times / times[["hawkesbow"]]), 3))

cat(sprintf("\n== 2. coverage of 95%% Wald intervals over %d fits (nsim = 50)\n", reps))
print(do.call(rbind, lapply(split(all, all$par), function(d) data.frame(
  coverage = mean(d$covered), mean_se = mean(d$se), sd_estimates = sd(d$ours),
  se_over_sd = mean(d$se) / sd(d$ours), coverage0 = mean(d$covered0), mean_se0 = mean(d$se0),
  sd_estimates0 = sd(d$ours0), se_over_sd0 = mean(d$se0) / sd(d$ours0))))[names(natural), ],
  digits = 3)

# 3: loss against the exact fit of the events, as the bin width grows.
bins <- c(0.25, 0.5, 1, 2, 4)
loss_reps <- max(10L, reps %/% 3L)
est <- array(NA_real_, c(loss_reps, 2L * length(bins) + 1L, 3L),
             dimnames = list(NULL, c("exact", paste0("bin_", bins), paste0("bin_", bins, "_no0")),
                             names(natural)))
for (r in seq_len(loss_reps)) {
  set.seed(1000 + r)
  p <- hsim(truth, horizon = horizon)
  exact <- hawkes_fit(truth, p, end = horizon)
  est[r, 1L, ] <- c(coef(exact)[[1]], branching(exact)$radius, coef(exact)[[3]])
  for (j in seq_along(bins)) for (zero in c(TRUE, FALSE)) {
    fit <- suppressWarnings(hawkes_fit_counts(bin_counts(p, bins[j]), bin = bins[j],
                                              zero = zero, nsim = 0))
    est[r, j + 1L + (!zero) * length(bins), ] <- c(coef(fit)[[1]], branching(fit)$radius,
                                                  coef(fit)[[3]])
  }
}
cat(sprintf(paste("\n== 3. loss against the exact fit of the events: sd of the estimates over",
                  "%d paths, and over the exact fit's sd (decay 2: bin width x decay = 2 x bin;",
                  "_no0: zero = FALSE)\n"), loss_reps))
spread <- apply(est, c(2, 3), sd)
print(round(spread, 4))
print(round(sweep(spread, 2, spread["exact", ], "/"), 2))
bias <- sweep(apply(est, c(2, 3), mean), 2, natural)
cat("mean estimate minus truth:\n")
print(round(bias, 4))
