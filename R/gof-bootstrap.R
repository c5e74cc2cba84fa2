# Goodness of fit that holds after estimation: the parametric bootstrap.
#
# The Kolmogorov-Smirnov and Ljung-Box tests of gof() treat the fitted
# parameters as known.  Estimated from the same data, the parameters bend
# the fitted compensator towards the events, and the residuals look more
# exponential than they would under the true parameters: the naive tests
# reject too rarely.  Here the statistics of the data are compared with
# their distribution over data sets simulated from the fit on the same
# windows and refitted the same way from the estimate.

# The statistics of one fit: per component and pooled, the KS statistic and
# the Ljung-Box p-value (small when the residuals are autocorrelated), from
# the fit's gof_table() and pooled residuals when they are at hand.
gof_statistics <- function(fit, table = gof_table(fit), pooled = pooled_residuals(fit)) {
  rbind(as.matrix(table[c("ks_statistic", "ljung_box_p")]),
        pooled = c(ks_exp(pooled)[["statistic"]], ljung_box_p(pooled)))
}

# Every event's residual (the compensator of its component since that
# component's previous event, or the window start), in time order within
# each window and windows in order: the pooled series whose autocorrelation
# the Ljung-Box test checks.
pooled_residuals <- function(fit) {
  model <- fit$model
  unlist(lapply(fit$sequences, function(seq) {
    w <- replay_window(model, seq)
    r <- window_residuals(w, model$K)
    at <- unlist(lapply(seq_len(model$K), function(i) which(w$type == i)))
    values <- unlist(lapply(r, `[[`, "values"))
    values[order(at)]
  }))
}

# One data set simulated from the fitted model on the fit's windows, on the
# data's clock, with the windows' start and end times: each window starts
# from the fitted initial state, with marks drawn from each component's own
# marks in the data.
bootstrap_data <- function(fit) {
  model <- fit$model
  mark <- if (!is.null(model$eta)) component_mark_sampler(fitted_component_marks(fit))
  sims <- lapply(fit$sequences, function(seq) {
    m <- baseline_continue(model, seq, at = seq$start)
    path <- hsim(m, horizon = seq$end - seq$start, mark = mark)
    clock <- sequence_clock(seq)
    list(data = data.frame(time = clock_time(clock, seq$start + path$time),
                           type = model_components(model)[path$type], mark = path$mark),
         start = clock_time(clock, seq$start), end = clock_time(clock, seq$end))
  })
  list(data = lapply(sims, `[[`, "data"), start = do.call(c, lapply(sims, `[[`, "start")),
       end = do.call(c, lapply(sims, `[[`, "end")))
}

# The statistics of the refit of one simulated data set, or NULL when the
# refit fails or does not converge.
bootstrap_replicate <- function(fit, sim) {
  data <- if (length(sim$data) == 1L) sim$data[[1L]] else sim$data
  refit <- tryCatch(suppressWarnings(refit_with(fit, model = fit$model, data = data,
                                                start = sim$start, end = sim$end,
                                                starts = 1L, cl = NULL)),
                    vortelle_error = function(e) NULL)
  if (is.null(refit) || !identical(refit$convergence, 0L)) return(NULL)
  gof_statistics(refit)
}

# Bootstrap p-values of the statistics `observed` (rows: components and
# "pooled") from `B` replicates run through `cl` or the future plan.
bootstrap_p <- function(fit, observed, B, cl, seed) {
  # The data sets are drawn here, so that a seed gives the same ones however
  # the refits are spread.
  sims <- with_seed(seed, lapply(seq_len(B), function(b) bootstrap_data(fit)))
  stats <- if (is.null(cl) && future_workers() <= 1L) {
    tick <- progress_steps(B)
    lapply(sims, function(sim) {
      out <- bootstrap_replicate(fit, sim)
      tick()
      out
    })
  } else {
    run_rows(sims, cl, function(sim, fit) bootstrap_replicate(fit, sim), fit = fit)
  }
  stats <- stats[!vapply(stats, is.null, NA)]
  used <- length(stats)
  if (used < B)
    warn(sprintf("%d of %d bootstrap refits failed or did not converge and were left out",
                 B - used, B), class = "vortelle_bootstrap_failures")
  if (!used) return(matrix(NA_real_, nrow(observed), 2L))
  ks <- vapply(stats, function(s) s[, 1L], numeric(nrow(observed)))
  lb <- vapply(stats, function(s) s[, 2L], numeric(nrow(observed)))
  ks <- matrix(ks, nrow(observed))
  lb <- matrix(lb, nrow(observed))
  p_ks <- (1 + rowSums(ks >= observed[, 1L], na.rm = TRUE)) / (1 + rowSums(!is.na(ks)))
  p_lb <- (1 + rowSums(lb <= observed[, 2L], na.rm = TRUE)) / (1 + rowSums(!is.na(lb)))
  p_ks[is.na(observed[, 1L])] <- NA
  p_lb[is.na(observed[, 2L])] <- NA
  structure(cbind(p_ks, p_lb), used = used)
}
