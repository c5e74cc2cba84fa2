# Two builds of the package side by side: the likelihood's main modes and
# the three simulators, timed in child processes that alternate between the
# two libraries, so that both meet the same load.  For changes to the
# compiled code that must not change its speed.
#
#   R CMD INSTALL --library=/tmp/before <checkout of the old commit>
#   Rscript bench/builds.R /tmp/before .rlib [rounds]
#
# Each child times every case over three interleaved rounds (CPU medians,
# bench/lib/timing.R); the table gives the median over the children of each
# build and the ratio after / before.  On a loaded machine run both builds
# through the same library path once each way (A/B, then B/A) if in doubt:
# a ratio far from 1 on the R-bound callback case shows the noise floor.
args <- commandArgs(TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE),
                                                             value = TRUE))))

child <- function(reps) {
  suppressPackageStartupMessages(library(vortelle))
  source(file.path(here, "lib", "timing.R"))
  ns <- asNamespace("vortelle")
  loglik <- ns$hawkes_loglik_cpp
  set.seed(7)
  events <- function(n, K) list(dt = c(0, rexp(n - 1, 2)), type = c(1L, sample.int(K, n - 1, TRUE)),
                                mark = c(1, runif(n - 1, 0.5, 1.5)))
  lik <- function(s, mu, alpha, beta, map, gradient = FALSE, infer = FALSE, spec = NULL,
                  eta = NULL)
    loglik(s$dt, s$type, s$mark, mu, alpha, beta, eta, alpha * 0, map, infer, gradient, NULL,
           NULL, FALSE, FALSE, NULL, NULL, spec, FALSE)
  u <- events(2e5, 1)
  s5 <- events(2e4, 5)
  b5 <- matrix(rep(c(1, 1.5, 2, 2.5, 3), 5), 5, 5, byrow = TRUE)
  map5 <- rep(list(0:4), 5)
  s2 <- events(2e4, 2)
  b2 <- matrix(c(1.5, 2, 1.2, 2.5), 2)
  cells <- function(P) matrix(runif(4 * P), 4, P)
  spec <- list(names = paste0("p", 1:5), mu = matrix(runif(10), 2), alpha = cells(5),
               beta = cells(5), eta = cells(5), initial = cells(5), stateful = FALSE)
  KN <- 48L
  sN <- events(2e4, KN)
  bN <- matrix(1 + runif(KN * KN), KN, KN)
  mapN <- as.list(seq_len(KN) - 1L)
  path_args <- function(K, C, n, beta)
    list(mu = rep(1, K), alpha = beta / (2 * K * C), beta = beta, init = matrix(0, K, C),
         map = rep(list(seq_len(C) - 1L), K), N = matrix(0, n, K), Nc = matrix(0, n, K),
         dt = numeric(n), type = numeric(n), mark = rep(1, n))
  simulate <- function(routine, a, ...) {
    set.seed(1)
    ns[[routine]](a$mu, a$alpha, a$beta, a$init, a$map, a$N + 0, a$Nc + 0, a$dt + 0, a$type,
                  a$mark + 0, ...)
  }
  thin <- path_args(2, 2, 2e4, b2)
  equal <- path_args(5, 5, 5e4, matrix(rep(1:5, 5), 5))
  marked <- path_args(2, 2, 5e3, matrix(c(1.5, 2, 1.5, 2), 2))
  rmark <- function() runif(1, 0.5, 1.5)
  # Each case with its repeat count (about 50 ms a round).
  cases <- list(
    univariate_value = list(quote(lik(u, 1, matrix(0.5), matrix(1.2), list(0L))), 20),
    univariate_score = list(quote(lik(u, 1, matrix(0.5), matrix(1.2), list(0L), TRUE)), 8),
    K5_C5_value = list(quote(lik(s5, rep(1, 5), b5 / 40, b5, map5)), 25),
    K5_C5_score = list(quote(lik(s5, rep(1, 5), b5 / 40, b5, map5, TRUE)), 6),
    K2_infer = list(quote(lik(s2, c(1, 1), b2 / 8, b2, list(0L, 1L), infer = TRUE)), 40),
    K2_sensitivities_P5 = list(quote(lik(s2, c(1, 1), b2 / 8, b2, list(0L, 1L), TRUE,
                                         spec = spec, eta = b2 / 8)), 6),
    K48_lazy_value = list(quote(lik(sN, rep(0.1, KN), bN / 192, bN, mapN)), 4),
    K48_lazy_score = list(quote(lik(sN, rep(0.1, KN), bN / 192, bN, mapN, TRUE)), 1),
    simulate_thinning = list(quote(simulate("hawkes_simulate_cpp", thin)), 10),
    simulate_equal = list(quote(simulate("hawkes_simulate_equal_cpp", equal)), 1),
    simulate_callbacks = list(quote(simulate("hawkes_simulate_callbacks_cpp", marked, NULL,
                                             rmark, NULL, NULL)), 1))
  exprs <- lapply(cases, function(x) bquote(for (i in seq_len(.(x[[2]]))) .(x[[1]])))
  t <- cpu_medians(exprs, reps)
  cat(sprintf("%s %.6f\n", names(t), t), sep = "")
}

if (length(args) >= 2 && args[1] == "--child") {
  child(as.integer(args[2]))
} else {
  if (length(args) < 2) {
    # `make bench` runs every file without arguments: nothing to compare.
    cat("bench/builds.R compares two builds: Rscript bench/builds.R LIB_BEFORE LIB_AFTER [rounds]\n")
    quit(save = "no")
  }
  libs <- c(before = normalizePath(args[1]), after = normalizePath(args[2]))
  rounds <- if (length(args) >= 3) as.integer(args[3]) else 5L
  script <- file.path(here, "builds.R")
  runs <- list()
  # The build that goes first alternates from round to round, so that a
  # drift of the machine's load favours neither.
  for (r in seq_len(rounds)) for (build in if (r %% 2) names(libs) else rev(names(libs))) {
    out <- system2("Rscript", c("--vanilla", shQuote(script), "--child", "3"), stdout = TRUE,
                   env = paste0("R_LIBS=", libs[[build]]))
    x <- read.table(text = out, col.names = c("case", "seconds"))
    runs[[length(runs) + 1]] <- cbind(build = build, x)
  }
  d <- do.call(rbind, runs)
  m <- tapply(d$seconds, list(factor(d$case, unique(d$case)), d$build), median)
  cat(sprintf("Median CPU ms per round over %d children of each build\n", rounds))
  print(data.frame(case = rownames(m), before_ms = round(1000 * m[, "before"], 1),
                   after_ms = round(1000 * m[, "after"], 1),
                   ratio = round(m[, "after"] / m[, "before"], 3)), row.names = FALSE)
}
