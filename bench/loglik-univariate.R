# Univariate likelihood and fit as a user calls them, beside hawkesbow
# (exponential kernel; its branching ratio times its decay is our jump
# alpha), interleaved in one process:
#
#   1. one log-likelihood, hawkes_loglik(m, t) against model$loglik(t, T),
#      at 1e5 and 1e6 events: on the same times again (the converted
#      sequence is kept) and on a fresh copy of the times (converted anew);
#      and the value with the score (what a fit evaluates) against
#      model$loglikngrad(t, T);
#   2. the fit, hawkes_fit(hawkes(0.3, 0.5, 1.5), t) against
#      mle(t, "Exponential", T) from the same start, at 1e5 and 1e6 events,
#      with both log-likelihoods at the estimates and the evaluations each
#      took (ours include the six that the standard errors need; mle()
#      gives none);
#   3. the fit of the 1,248-event Phuket catalogue (PtProcess).
#
#   R_LIBS=.rlib Rscript bench/loglik-univariate.R
#
# hawkesbow and PtProcess are comparison packages only, installed into a
# temporary library when missing (VORTELLE_CRANLIB names one to reuse).
# Times are medians of process (CPU) time over interleaved repetitions, which
# a shared machine disturbs less than wall time.
suppressPackageStartupMessages(library(vortelle))

source("bench/lib/comparison.R")
lib <- attach_comparison(c("hawkesbow", "PtProcess"))

# Medians of interleaved timings; `prepare` runs untimed before each round.
interleaved <- function(exprs, reps, env, prepare = NULL) {
  times <- matrix(NA_real_, reps, length(exprs), dimnames = list(NULL, names(exprs)))
  for (r in seq_len(reps)) {
    if (!is.null(prepare)) eval(prepare, env)
    for (nm in names(exprs))
      times[r, nm] <- as.numeric(bench::system_time(eval(exprs[[nm]], env))[["process"]])
  }
  apply(times, 2, median)
}

model <- vortelle::hawkes(0.5, 0.4, 1.2)
start <- vortelle::hawkes(0.3, 0.5, 1.5)
sizes <- c(1e5, 1e6)
paths <- lapply(sizes, function(n) {
  set.seed(n)
  hsim(model, n = n)$time
})

# 1. One log-likelihood.
rows <- list()
for (s in seq_along(sizes)) {
  t <- paths[[s]]
  end <- t[length(t)]
  hb <- new(Exponential)
  hb$param <- c(0.5, 0.4 / 1.2, 1.2)
  fresh <- t
  seq <- vortelle:::as_sequences(t, model, NULL, NULL, NULL, NULL, NULL)[[1L]]
  med <- interleaved(list(
    same = quote(hawkes_loglik(model, t)),
    fresh = quote(hawkes_loglik(model, fresh)),
    hawkesbow = quote(hb$loglik(t, end)),
    score = quote(vortelle:::sequence_score(seq, model)),
    hawkesbow_grad = quote(hb$loglikngrad(t, end))), if (sizes[s] > 1e5) 15 else 41,
    environment(), prepare = quote({ fresh <- t; fresh[1] <- fresh[1] }))  # a new vector, untimed
  rows[[s]] <- data.frame(n = sizes[s], same_ms = 1e3 * med[["same"]],
                          fresh_ms = 1e3 * med[["fresh"]], hawkesbow_ms = 1e3 * med[["hawkesbow"]],
                          same_vs_hawkesbow = med[["same"]] / med[["hawkesbow"]],
                          fresh_vs_hawkesbow = med[["fresh"]] / med[["hawkesbow"]],
                          score_vs_grad = med[["score"]] / med[["hawkesbow_grad"]],
                          agree = all.equal(as.numeric(hawkes_loglik(model, t)),
                                            hb$loglik(t, end)))
}
cat("\n== one log-likelihood\n"); print(do.call(rbind, rows), digits = 3, row.names = FALSE)

# 2. and 3. Fits.
# mle() starts from random values unless given `init` (mu, branching ratio,
# decay): it gets our start, so that both searches set out from one point.
fit_row <- function(label, t, end, reps) {
  init <- c(start$mu, start$alpha / start$beta, start$beta)
  ours <- hawkes_fit(start, t, end = end)
  theirs <- suppressWarnings(mle(t, "Exponential", end, init = init))
  med <- interleaved(list(
    vortelle = quote(hawkes_fit(start, t, end = end)),
    hawkesbow = quote(suppressWarnings(mle(t, "Exponential", end, init = init)))), reps,
    environment())
  data.frame(data = label, vortelle_s = med[["vortelle"]], hawkesbow_s = med[["hawkesbow"]],
             ratio = med[["vortelle"]] / med[["hawkesbow"]], evaluations = ours$evaluations,
             hawkesbow_evaluations = theirs$opt$iterations,
             loglik_vortelle = ours$loglik, loglik_hawkesbow = theirs$model$loglik(t, end))
}
catalogue <- new.env()
utils::data("Phuket", package = "PtProcess", lib.loc = lib, envir = catalogue)
quakes <- catalogue$Phuket$time
fits <- rbind(
  fit_row("simulated 1e5", paths[[1]], paths[[1]][length(paths[[1]])], 9),
  fit_row("simulated 1e6", paths[[2]], paths[[2]][length(paths[[2]])], 11),
  fit_row("Phuket 1248", quakes, ceiling(max(quakes)), 41))
cat("\n== fits\n"); print(fits, digits = 7, row.names = FALSE)
