# One row of a row-wise or penalised fit (R/network.R) as a problem of its
# own: its evaluation (from its columns, R/row-states.R, or by the engine),
# the penalty on its amplitudes, and its fits, plain or along a path of
# penalties.  These run on the workers, one job (row_jobs()) each.

# evaluate(p) -> list(loglik, score) of a row's free parameters `p`; the
# engine's value carries the other rows' terms as a constant.
row_objective <- function(job) row_evaluation(job)$evaluate

# The exact Hessian of a row evaluated from its columns; NULL for the engine,
# whose Hessian the optimiser forms from differences of the score.
row_hessian <- function(job) row_evaluation(job)$hessian

# What evaluates a row: list(evaluate, hessian), from its columns
# (R/row-states.R) or by the engine.
row_evaluation <- function(job) {
  if (job$kind == "states") states_evaluation(job) else engine_evaluation(job)
}

# The engine evaluates the whole likelihood with the other rows held (a
# constant in the value); the optimiser differences the score.
engine_evaluation <- function(job) {
  # The whole model with the other rows held: its parameters, of which this
  # row's free ones are searched.
  par <- model_parameters(job$model)
  par[job$index] <- job$par
  free <- logical(length(par))
  free[job$index[job$free]] <- TRUE
  evaluate <- guarded(sequence_score)
  handle <- list(run = function(model) lapply(job$sequences, evaluate, model = model))
  list(evaluate = free_objective(handle, job$model, par, free, model_total(job$model)),
       hessian = NULL)
}

# The row's own log-likelihood term at its parameters `full` (the states
# evaluation only; NA for the engine, whose value holds the other rows).
row_term <- function(job, full) {
  if (job$kind != "states") return(NA_real_)
  job$free[] <- FALSE
  job$par <- full
  row_objective(job)(numeric(0))$loglik
}

# The row's problem for the optimiser, with the penalty lambda * sum(alpha /
# beta) over its penalised amplitudes: the mean offspring of each kernel,
# which does not change with the time unit and cannot be bought cheaply by a
# long, low kernel (a decay near 0).
row_problem <- function(job, lambda = 0, control = list()) {
  free <- job$free
  space <- c(row_evaluation(job), list(start = job$par[free], lower = job$lower[free],
                                        upper = job$upper[free], names = job$names[free],
                                        to_par = identity))
  pen <- job$penalised[free]
  signed <- pen & space$lower < 0
  if (lambda > 0 && any(signed)) {
    space <- split_signed(space, which(signed))
    pen <- c(pen, rep(TRUE, sum(signed)))
  }
  if (lambda > 0 && any(pen)) {
    decay <- penalty_decays(job, signed)
    space$hessian <- penalised_hessian(space$hessian, lambda, which(pen), decay)
    space$evaluate <- penalised_objective(space$evaluate, lambda, which(pen), decay)
  }
  search_problem(space$evaluate, space$start, space$lower, space$upper, space$names, control,
                 hessian = space$hessian, to_par = space$to_par)
}

# For each penalised parameter of a row's problem (the negative parts of
# split amplitudes last), its decay: the position of the decay among the
# problem's parameters when free (`at`), else its held value (`value`).
penalty_decays <- function(job, signed) {
  cell <- sub("^[^[]*", "", job$names)
  block <- sub("\\[.*$", "", job$names)
  amp <- which(job$free & job$penalised)
  amp <- c(amp, amp[signed[job$penalised[job$free]]])
  own <- match(cell[amp], ifelse(block == "beta", cell, NA))
  list(at = match(own, which(job$free)), value = job$par[own])
}

# l - lambda sum(q / beta) over the penalised parameters q, with its score.
penalised_objective <- function(evaluate, lambda, pen, decay) {
  force(evaluate)
  function(q) {
    r <- evaluate(q)
    b <- ifelse(is.na(decay$at), decay$value, q[decay$at])
    r$loglik <- r$loglik - lambda * sum(q[pen] / b)
    r$score[pen] <- r$score[pen] - lambda / b
    for (k in which(!is.na(decay$at)))
      r$score[decay$at[k]] <- r$score[decay$at[k]] + lambda * q[pen[k]] / b[k]^2
    r
  }
}

penalised_hessian <- function(hessian, lambda, pen, decay) {
  if (is.null(hessian) || all(is.na(decay$at))) return(hessian)
  function(q) {
    H <- hessian(q)
    for (k in which(!is.na(decay$at))) {
      a <- pen[k]
      d <- decay$at[k]
      b <- q[d]
      H[a, d] <- H[a, d] + lambda / b^2
      H[d, a] <- H[d, a] + lambda / b^2
      H[d, d] <- H[d, d] - 2 * lambda * q[a] / b^3
    }
    H
  }
}

# Signed amplitudes under the L1 penalty: each is written as the difference
# of a positive and a negative part, both bounded below by 0, so that
# lambda |alpha| becomes the linear lambda (positive + negative) and the
# bounded optimiser applies as it does to nonnegative amplitudes.  (At an
# optimum one part is 0: both above 0 would pay the penalty twice.)  The
# negative parts are appended to the problem's parameters; to_par() maps
# back.  `space` holds the row's evaluate(), hessian(), start, bounds and
# names over its free parameters.
split_signed <- function(space, s) {
  evaluate <- space$evaluate
  problem <- space
  k <- length(problem$start)
  m <- length(s)
  to_par <- function(q) {
    p <- q[seq_len(k)]
    p[s] <- p[s] - q[k + seq_len(m)]
    p
  }
  A <- cbind(diag(k), -diag(k)[, s, drop = FALSE])  # d par / d q
  hessian <- problem$hessian
  start <- problem$start
  list(evaluate = function(q) {
         r <- evaluate(to_par(q))
         r$score <- c(r$score, -r$score[s])
         r
       },
       hessian = if (!is.null(hessian)) function(q) crossprod(A, hessian(to_par(q)) %*% A),
       start = c(replace(start, s, pmax(start[s], 0)), pmax(-start[s], 0)),
       lower = c(replace(problem$lower, s, 0), rep(0, m)),
       upper = c(replace(problem$upper, s, pmax(problem$upper[s], 0)), -problem$lower[s]),
       names = c(problem$names, paste0(problem$names[s], "-")), to_par = to_par)
}

# Runs on a worker: the unpenalised fit of one row, warnings held and sent
# back (as condition objects).
fit_row <- function(job, control, starts, with_vcov = TRUE) {
  if (!any(job$free)) return(list(par = job$par, free = job$free, evaluations = 0L,
                                  warnings = list(), term = row_term(job, job$par)))
  problem <- row_problem(job, 0, control)
  run <- held_warnings(maximise_from(problem, starts, with_vcov))
  best <- run$value
  full <- job$par
  full[job$free] <- problem$to_par(best$par)
  list(par = full, free = job$free, best = best, evaluations = problem$count(),
       warnings = run$warnings, term = row_term(job, full))
}

# Runs on a worker: one row along the penalty path, each fit started where
# the one with the next larger penalty ended.  Amplitudes that end within a
# relative 1e-9 of 0 are set to 0.  At every penalty the row is also refitted
# without penalty on the amplitudes that are not zero (the "relaxed" fit):
# the selection criterion compares those, since the penalty's shrinkage of
# the amplitudes it keeps would otherwise favour small penalties.
#
# The penalised fits hold the decays, at those of the relaxed fit on their
# support: the penalty chooses the support from the amplitudes, the decays
# are fitted in the relaxed fits (which the criterion compares), and a decay
# that moves in a search would cost its column formed anew at every step.
# The two fits are taken in turn until the penalised fit's decays are those
# of its support's relaxed fit (at most three rounds).
fit_row_path <- function(job, lambdas, control, warm = FALSE) {
  pars <- relaxed <- matrix(job$par, length(job$par), length(lambdas))
  terms <- rep(NA_real_, length(lambdas))
  converged <- logical(length(lambdas))
  largest <- numeric(length(lambdas))
  evaluations <- 0L
  if (!any(job$free))
    return(list(par = pars, relaxed = relaxed, term = rep(row_term(job, job$par), length(lambdas)),
                converged = !converged, largest = largest, evaluations = 0L))
  # The path starts where the largest penalty ends: every amplitude at 0,
  # their decays held at the start values (unless it starts `warm`, from
  # the start values as they are).
  if (!warm) job$par[job$penalised] <- 0
  decay <- grepl("^beta", job$names)
  # The relaxed fit depends on the support alone: each support met is fitted
  # once (its estimates and term kept by the support's zero amplitudes).
  known <- list()
  for (l in seq_along(lambdas)) {
    entry <- job$par
    for (round in 1:3) {
      done <- penalised_row_fit(job, lambdas[l], decay & lambdas[l] > 0, control)
      evaluations <- evaluations + done$evaluations
      full <- done$par
      job$par <- full
      zero <- job$penalised & full == 0
      key <- paste(c("support", which(!zero & job$penalised)), collapse = " ")
      if (is.null(known[[key]])) {
        known[[key]] <- relaxed_row_fit(job, zero, control)
        evaluations <- evaluations + known[[key]]$evaluations
      }
      fitted <- decay & !attached_cells(zero, job$names)
      if (identical(known[[key]]$par[fitted], full[fitted])) break
      job$par[fitted] <- known[[key]]$par[fitted]
    }
    # A decay moved in a round whose amplitude has since left the support
    # goes back: a zero amplitude's decay stays where it was.
    idle <- attached_cells(zero, job$names)
    full[idle] <- job$par[idle] <- entry[idle]
    pars[, l] <- full
    converged[l] <- done$best$convergence == 0L
    largest[l] <- done$best$largest_score
    relaxed[, l] <- replace(known[[key]]$par, idle, entry[idle])
    terms[l] <- known[[key]]$term
  }
  list(par = pars, relaxed = relaxed, term = terms, converged = converged, largest = largest,
       evaluations = evaluations)
}

# The penalised fit of a row from its current values, with the parameters
# flagged in `held` held.  The decay (and mark effect) of a zero amplitude is
# not identified: it is held where it is while the amplitude stays 0, and
# freed, with the fit taken up again, once the amplitude leaves 0.
penalised_row_fit <- function(job, lambda, held, control) {
  fit <- job
  fit$free <- job$free & !held & !attached_cells(job$penalised & job$par == 0, job$names)
  evaluations <- 0L
  repeat {
    done <- suppressWarnings(fit_row_at(fit, lambda, control))
    if (is.null(done)) abort(sprintf("component %d: the log-likelihood is not finite at the ",
                                     job$component), "start values", class = "vortelle_fit_error")
    evaluations <- evaluations + done$evaluations
    full <- done$par
    small <- job$penalised & abs(full) < 1e-9 * max(1, abs(full[job$penalised]))
    full[small] <- 0
    fit$par <- full
    woken <- job$free & !fit$free & !held & attached_cells(job$penalised & full != 0, job$names)
    if (!any(woken)) break
    fit$free <- fit$free | woken
  }
  list(par = full, best = done$best, evaluations = evaluations)
}

# The unpenalised fit of a row on the support where `zero` amplitudes are 0
# (they, their decays and mark effects held), from the row's current values.
relaxed_row_fit <- function(job, zero, control) {
  support <- job
  support$free <- job$free & !zero & !attached_cells(zero, job$names)
  full <- job$par
  evaluations <- 0L
  if (any(support$free)) {
    again <- suppressWarnings(fit_row_at(support, 0, control))
    if (!is.null(again)) {
      evaluations <- again$evaluations
      full <- again$par
    }
  }
  list(zero = zero, par = full, term = row_term(job, full), evaluations = evaluations)
}

# One run of the optimiser from the problem's start, taken on by refine():
# the search stops where a Newton step would gain less than 1e-4, and the
# steps with the exact information that a fit takes from there make the
# estimate independent of the path (a penalty of 0 gives the plain fit).
maximise_refined <- function(problem) {
  run <- maximise(problem, problem$start)
  if (is.null(run)) run else refine(problem, run)
}

# Within one row (parameters named alpha[i,c], beta[i,c], eta[i,c]): the
# decays and mark effects of the cells whose amplitude is flagged.
attached_cells <- function(flag, names) {
  block <- sub("\\[.*$", "", names)
  cell <- sub("^[^[]*", "", names)
  block %in% c("beta", "eta") & cell %in% cell[flag & block == "alpha"]
}

# The fit of a row at penalty `lambda`: list(par, best, evaluations), NULL
# where the log-likelihood is not finite at the start.
fit_row_at <- function(job, lambda, control) {
  problem <- row_problem(job, lambda, control)
  best <- maximise_refined(problem)
  if (is.null(best)) return(NULL)
  full <- job$par
  full[job$free] <- problem$to_par(best$par)
  list(par = full, best = best, evaluations = problem$count())
}
