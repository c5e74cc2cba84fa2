# Row-wise and L1-penalised fits of network models.
#
# The parameters of a model given directly (not through a map) belong to one
# component each: mu[i] and row i of alpha, beta and eta enter only the
# intensity of component i.  The log-likelihood is then a sum of one term per
# component, and each term is maximised on its own ("row-wise"): serially, on
# a parallel cluster, or through a future plan.  A row is evaluated in one of
# two ways:
#
# - "states": with no marks and no initial excitation, the row's term is
#     l_i = sum_j log(mu_i + U[j, ] alpha[i, ]) - mu_i T - Q alpha[i, ],
#   where U[j, c] is the unit excitation of column c (decay beta[i, c]) just
#   before the j-th event of component i and Q[c] its integral over the
#   windows.  U is formed once, by one likelihood pass over the events per
#   kernel column and distinct decay in it, so an evaluation costs
#   O(events of i x C) instead of a pass over all the data; a column whose
#   decay moves is formed anew from its own events (R/row-states.R);
# - "engine": otherwise; the whole likelihood is evaluated with the other
#   rows held at their start values (a constant), so one evaluation of a row
#   costs as much as one of the joint model.
#
# The L1 penalty lambda * sum(|alpha| / beta) acts on the free amplitudes'
# mean offspring.  Bounded below by 0 (the default) it is smooth, so the
# bounded optimiser applies as it is and amplitudes end exactly at their
# bound 0; signed amplitudes are split into positive and negative parts
# (split_signed()).

#' Network models: row-wise fits, sparse excitation and pictures of who excites
#' whom
#'
#' With many components (neurons, accounts, assets) the question is often which
#' components excite which: a \eqn{K \times K}{K x K} excitation matrix that is
#' mostly zero.  \code{hawkes_fit(rowwise = TRUE)} fits the components one by
#' one, in parallel if you like; \code{hawkes_fit(penalty = "l1")} estimates a
#' sparse excitation matrix; \code{plot(branching(fit))} draws the result as a
#' heatmap or a graph.
#'
#' \strong{Row-wise fits.} Component \eqn{i} has intensity \deqn{\lambda_i(t) =
#' \mu_i + \sum_c \sum_{t_k < t,\ c \in m(h_k)} (\alpha_{ic} + \eta_{ic}(x_k - 1))
#' e^{-\beta_{ic}(t - t_k)},}{lambda_i(t) = mu_i + sum_c sum_{t_k < t, c in m(h_k)}
#' (alpha_ic + eta_ic (x_k - 1)) exp(-beta_ic (t - t_k)),} where \eqn{t_k}, \eqn{h_k} and
#' \eqn{x_k} are the time, component and mark of event \eqn{k} and \eqn{m(h)}
#' the kernel columns that an event of \eqn{h} triggers.  The log-likelihood
#' over a window \eqn{[0, T]} is the sum over components of \deqn{\ell_i =
#' \sum_{k: h_k = i} \log \lambda_i(t_k) - \int_0^T \lambda_i(s)\,ds,}{
#' l_i = sum_{k: h_k = i} log lambda_i(t_k) - int_0^T lambda_i(s) ds,} and
#' \eqn{\ell_i}{l_i} depends only on \eqn{\mu_i}{mu_i} and row \eqn{i} of
#' \eqn{\alpha}{alpha}, \eqn{\beta}{beta} and \eqn{\eta}{eta}.  With
#' \code{rowwise = TRUE} each \eqn{\ell_i}{l_i} is maximised on its own; the
#' estimates are those of the joint fit (to the optimiser's tolerance), the
#' covariance is block diagonal, and the rows run on the workers of \code{cl}
#' (a \pkg{parallel} cluster), or, without \code{cl}, through the \pkg{future}
#' plan you set (\code{future::plan(multisession)}, a PSOCK cluster over SSH, a
#' batch scheduler through \pkg{future.batchtools}) when it has more than one
#' worker and \pkg{future.apply} is installed, and in the session otherwise.
#' The errors and warnings of a row reach you as the same conditions wherever
#' it ran, with the row's component as \code{e$component}
#' (\link{vortelle-conditions}).
#'
#' Without marks and initial excitation, a row is evaluated from the unit
#' excitation of each kernel column just before each event of its component,
#' formed once by one pass over the events per column and distinct decay in
#' it: an evaluation then costs the events of that component times the number
#' of columns.  A free decay that moves forms its column anew from the events
#' of the component and those that trigger the column alone.  With marks or an
#' initial excitation each evaluation of a row is one of the whole likelihood
#' (with the other rows held), so a row costs as much as the joint model.
#'
#' \strong{Sparse excitation.} \code{penalty = "l1"} maximises \deqn{\ell_i -
#' \lambda \sum_c |\alpha_{ic}| / \beta_{ic}}{l_i - lambda sum_c |alpha_ic| /
#' beta_ic} for every row, over the free amplitudes: the penalty weighs the
#' mean offspring \eqn{\alpha_{ic}/\beta_{ic}}{alpha_ic / beta_ic} of each
#' kernel, which does not depend on the time unit, so a long, low kernel (a
#' decay near 0) is no cheaper than a short, high one.  The decays are held in
#' the penalised fits and estimated in the relaxed fits below: at each
#' \eqn{\lambda}{lambda} the penalised fit holds them at those of the relaxed
#' fit on its own support, the two fits taken in turn until they agree (at most
#' three rounds).  The decay of an amplitude that is 0 is not identified; it
#' stays where it is while the amplitude stays 0.  Bounded below by 0 (the
#' default) the amplitudes that the penalty removes end exactly at 0.  Signed
#' amplitudes (a negative lower bound, e.g. \code{lower = c(alpha = -2)}, for
#' inhibition) are each written as \eqn{\alpha = \alpha^+ - \alpha^-}{alpha =
#' a+ - a-} with both parts bounded below by 0 and the penalty
#' \eqn{\lambda(\alpha^+ + \alpha^-)/\beta}{lambda (a+ + a-) / beta}: the same
#' optimum as \eqn{\lambda|\alpha|/\beta}{lambda |alpha| / beta} (one part is
#' 0 there), but smooth, so the same bounded optimiser applies.  The bounds of
#' a penalised amplitude must include 0.  A given \code{lambda} is used as it
#' is; several values, or \code{lambda = NULL}, give a path: by default twenty
#' values equally spaced on the log scale from \eqn{\lambda_{max}}{lambda_max},
#' the largest \eqn{\beta_{ic}}{beta_ic} times the score of \eqn{\alpha_{ic}}{
#' alpha_ic} when every amplitude is zero, each decay at its start value and
#' each baseline its component's rate (raised by a relative \eqn{10^{-4}}{1e-4},
#' so that every amplitude is exactly 0 there), down to
#' \eqn{\lambda_{max}/1000}{lambda_max / 1000}.  Each row follows the path from
#' the largest value down, from amplitudes 0, each fit starting where the
#' previous one ended.  At each value the amplitudes that are not zero are
#' refitted without penalty (the relaxed fit), and the value with the smallest
#' \deqn{\mathrm{BIC} = -2 \ell_{relaxed} + \log(n)\, d}{BIC = -2 l_relaxed +
#' log(n) d} is chosen, \eqn{n} the number of events and \eqn{d} the number of
#' free parameters that are neither a zero amplitude nor the decay or mark
#' effect of one.  Amplitudes within a relative \eqn{10^{-9}}{1e-9} of 0 count
#' as zero.
#'
#' The penalised estimates are shrunk towards 0, so the penalised fit has no
#' standard errors.  With \code{refit = TRUE} the fit returned is the
#' unpenalised one on the chosen support: the zero amplitudes, their decays and
#' mark effects are held, and the standard errors are those of that model.
#'
#' @aliases network_fits plot.hawkes_branching plot.hawkes_penalty_path
#'   coef.hawkes_fit_penalised
#' @param x a branching structure from \code{\link{branching}}, or a
#' penalty path (\code{fit$penalty$path}).
#' @param object a penalised fit.
#' @param lambda a penalty (one nonnegative number), or \code{NULL} for the
#' estimates of the fit.
#' @param type \code{"heatmap"}: the matrix of mean offspring, rows the
#' triggered components, columns the triggering ones, zero cells white;
#' \code{"graph"}: the components on a circle with an arrow from \eqn{h} to
#' \eqn{i} for each mean offspring \eqn{G_{ih}}{G[i, h]} whose size is above
#' \code{threshold} (a ring for self-excitation), its width growing with
#' \eqn{G_{ih}}{G[i, h]}.
#' @param threshold the smallest mean offspring drawn as an edge.
#' @param main the title.
#' @param ... further graphical arguments: for the heatmap, \code{col} (colours
#' from the smallest to the largest value) and arguments of
#' \code{\link{image}}; for the graph, arguments of \code{\link{plot}}; for
#' the path, arguments of \code{\link{matplot}}.  Not used by \code{coef}.
#' @return \code{plot} returns \code{x} invisibly; \code{coef} the named
#' estimates.  A penalised fit carries
#' \code{penalty}, a list with \code{type} (\code{"l1"}), the chosen
#' \code{lambda}, the \code{criterion} (\code{"BIC"} or \code{"given"}),
#' \code{path} (a data frame of class \code{"hawkes_penalty_path"} of
#' \code{lambda}, \code{relaxed_loglik}, \code{df}, \code{BIC},
#' \code{nonzero} amplitudes and whether every row \code{converged}, with the
#' penalised estimates at each \code{lambda} as its attribute
#' \code{"coefficients"}; \code{plot} draws the amplitudes along the path,
#' the chosen \code{lambda} dashed), \code{coefficients} (the penalised estimates, one column
#' per \code{lambda}), \code{zero} (a logical matrix like \code{alpha}: the
#' amplitudes that are zero), \code{refit} and \code{df} (the free parameters
#' at the chosen \code{lambda} that are neither a zero amplitude nor attached to
#' one; \code{logLik()} and \code{print()} of a fit that was not refitted count
#' these, and give the log-likelihood without the penalty).  A row-wise fit has
#' \code{rowwise = TRUE} and the class \code{"hawkes_fit_rowwise"}; a
#' penalised fit also \code{"hawkes_fit_penalised"}, first.
#'
#' The chosen \code{lambda} is one answer among the path's:
#' \code{coef(fit, lambda = )} gives the penalised estimates at any penalty,
#' those of the path on its grid and, off it, those of a penalised fit at that
#' penalty started from the estimates at the nearest value of the grid (the
#' same optimum as a fit of its own, to the optimiser's tolerance, when the
#' decays are held).  Without \code{lambda} \code{coef} gives the estimates
#' of the fit (refitted with \code{refit = TRUE}).
#' @seealso \code{\link{hawkes_fit}}, \code{\link{branching}}
#' @examples
#'
#' # Three components: 1 excites itself and 3, 2 only itself, 3 nobody.
#' truth <- hawkes(mu = c(0.3, 0.2, 0.4), alpha = matrix(c(0.8, 0, 0.6, 0, 0.7, 0, 0, 0, 0), 3),
#'                 beta = 2)
#' set.seed(12)
#' p <- hsim(truth, n = 2000)
#' fit <- hawkes_fit(truth, p, fixed = "beta", penalty = "l1", refit = TRUE)
#' fit$penalty$zero
#' fit$penalty$path
#' plot(fit$penalty$path)
#' coef(fit, lambda = 1)
#' summary(fit)
#' plot(branching(fit))
#' plot(branching(fit), type = "graph", threshold = 0.05)
#'
#' # The same fit with the components spread over two processes.
#' \donttest{
#' cl <- parallel::makePSOCKcluster(2)
#' parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
#' hawkes_fit(truth, p, rowwise = TRUE, cl = cl)
#' parallel::stopCluster(cl)
#' }
#'
#' @name network_fits
NULL

# A row-wise fit from its setup (model_setup()): each component's parameters
# maximised as a problem of its own, on `cl` or a future plan when given
# (run_rows()).
fit_rowwise <- function(x, call, with_vcov, setup) {
  rows_fit(x, setup$model, setup$sequences, setup$problem, call, with_vcov)
}

rows_fit <- function(x, model, sequences, problem, call, with_vcov) {
  jobs <- row_jobs(model, sequences, problem$par, problem$free, problem$bounds,
                   rep(FALSE, length(problem$par)))
  rows <- run_rows(jobs, x$cl, fit_row, control = x$control, starts = x$starts,
                   with_vcov = with_vcov)
  assemble_rowwise(rows, model, problem, sequences, call)
}

# A penalised fit from its setup: every row followed along the penalties
# `x$lambda` (or a grid from the data), the penalty chosen by BIC, and with
# `x$refit` the chosen support refitted without penalty.  With `warm`, the rows start
# from the amplitudes of the start model instead of 0 (coef(fit, lambda =)
# refits from the nearest point of a path).
fit_penalised <- function(x, call, with_vcov, setup, warm = FALSE) {
  model <- setup$model
  sequences <- setup$sequences
  problem <- setup$problem
  par <- problem$par
  penalised <- penalised_amplitudes(par, problem$free, problem$bounds)
  jobs <- row_jobs(model, sequences, par, problem$free, problem$bounds, penalised)
  lambda <- x$lambda
  if (is.null(lambda))
    lambda <- lambda_grid(jobs, model, sequences, par, penalised,
                          penalised & problem$bounds$lower < 0)
  lambda <- sort(lambda, decreasing = TRUE)
  rows <- run_rows(jobs, x$cl, fit_row_path, lambdas = lambda, control = x$control, warm = warm)
  path <- assemble_path(rows, lambda, model, sequences, par, problem$free, penalised)
  problem$par <- path$par[, path$chosen]
  zero <- penalised & problem$par == 0
  fit <- if (x$refit) refit_support(x, model, sequences, problem, zero, call, with_vcov)
         else assemble_penalised(path, model, problem, sequences, call)
  fit$penalty <- list(type = "l1", lambda = lambda[path$chosen],
                      path = penalty_path(path$table, path$par, penalised, lambda[path$chosen]),
                      criterion = if (length(lambda) > 1L) "BIC" else "given",
                      coefficients = path$par, zero = zero_matrix(model, zero), refit = x$refit,
                      df = path$table$df[path$chosen])
  class(fit) <- c("hawkes_fit_penalised", class(fit))
  fit
}

# The row-wise fit without penalty on the support of the chosen penalised
# fit (`problem$par`): the support is kept and everything attached to a
# zero amplitude (its decay and mark effect) is held, since it does not
# enter the likelihood.
refit_support <- function(x, model, sequences, problem, zero, call, with_vcov) {
  problem$free <- problem$free & !(zero | attached_to(model, zero))
  rows_fit(x, set_model_parameters(model, problem$par), sequences, problem, call, with_vcov)
}

# The free amplitudes (alpha) that the penalty acts on; 0 must lie within
# their bounds.
penalised_amplitudes <- function(par, free, bounds) {
  amp <- free & sub("\\[.*$", "", names(par)) == "alpha"
  if (!any(amp)) arg_error("the L1 penalty acts on free amplitudes 'alpha'; none is free")
  if (any(bounds$lower[amp] > 0 | bounds$upper[amp] < 0))
    arg_error("the L1 penalty needs bounds on the amplitudes 'alpha' that include 0")
  amp
}

# Cells (decays, mark effects) whose amplitude is flagged in `zero`.
attached_to <- function(model, zero) {
  cells <- model$K * model$C
  alpha <- zero[model$K + seq_len(cells)]
  c(rep(FALSE, model$K), rep(FALSE, cells), alpha, if (!is.null(model$eta)) alpha)
}

zero_matrix <- function(model, zero) {
  z <- matrix(zero[model$K + seq_len(model$K * model$C)], model$K, model$C)
  dimnames(z) <- list(model_components(model), kernel_column_names(model))
  z
}

# ---------------------------------------------------------------------------
# Rows as independent jobs

# One job per component: the indices of its parameters in the model's vector,
# their start values, bounds, names and which are free or penalised, and what
# evaluates the row (unit states, or the data and model for the engine).
row_jobs <- function(model, sequences, par, free, bounds, penalised) {
  owner <- parameter_component(model)
  states <- states_apply(model)
  units <- if (states) unit_states(model, sequences)
  events <- if (states) row_events(model, sequences)
  lapply(seq_len(model$K), function(i) {
    index <- which(owner == i)
    job <- list(component = i, index = index, par = unname(par[index]),
                free = free[index], lower = bounds$lower[index], upper = bounds$upper[index],
                names = names(par)[index], penalised = penalised[index])
    # (the events go with a row only when its decays may move: a job is sent
    # to a worker whole)
    moves <- any(job$free & grepl("^beta", job$names))
    if (states) c(job, kind = "states", units[[i]],
                  list(decays = unname(model$beta[i, ]), events = if (moves) events,
                       columns = new.env()))
    else c(job, list(kind = "engine", model = model, sequences = sequences))
  })
}

# The unit-state evaluation serves models without marks and without initial
# excitation (R/row-states.R).
states_apply <- function(model) is.null(model$eta) && all(model$initial_state == 0)

# For every component i: U, the unit excitation of each kernel column c
# (decaying at beta[i, c]) just before each event of i, pooled over the
# sequences; Q, the integral of each column's unit excitation over the
# windows; and the total window length.  A column's unit excitation depends
# only on the events that trigger it and on its decay, so one pass per
# column and distinct decay in it serves every row with that decay: O(events)
# each, instead of one pass over all K x C cells per row.
unit_states <- function(model, sequences) {
  K <- model$K
  C <- model$C
  span <- sum(vapply(sequences, function(s) s$end - s$start, 0))
  triggers <- column_triggers(model)
  types <- lapply(sequences, function(seq) seq$type[-1L])
  # Filled in place below: a matrix per component and sequence.
  U <- lapply(seq_len(K), function(i)
    lapply(types, function(type) matrix(0, sum(type == i), C)))
  Q <- matrix(0, K, C)
  for (g in decay_groups(model)) for (s in seq_along(sequences)) {
    part <- decay_states(sequences[[s]], types[[s]] %in% triggers[[g$c]], g$b)
    if (is.null(part)) next
    for (i in g$rows) U[[i]][[s]][, g$c] <- part$u[types[[s]] == i]
    Q[g$rows, g$c] <- Q[g$rows, g$c] + part$q
  }
  lapply(seq_len(K), function(i) list(U = do.call(rbind, U[[i]]), Q = Q[i, ], span = span))
}

# The cells that share a column and a decay: list(c, b, rows).
decay_groups <- function(model) {
  groups <- lapply(seq_len(model$C), function(c)
    lapply(unique(model$beta[, c]), function(b)
      list(c = c, b = b, rows = which(model$beta[, c] == b))))
  unlist(groups, recursive = FALSE)
}

# The components that trigger each kernel column.
column_triggers <- function(model) {
  lapply(seq_len(model$C), function(c)
    which(vapply(model$kernel_mapping, function(cols) c %in% cols, NA)))
}

# The unit excitation, decaying at `b`, of the events of `seq` flagged in
# `at` just before each event (column_states()), and its integral over the
# window; NULL when no event is flagged.
decay_states <- function(seq, at, b) {
  if (!any(at)) return(NULL)
  list(u = column_states(seq, at, b), q = sum(integrated_decay(b, seq$end - seq$time[at])))
}

# The unit excitation, decaying at `b`, of the events flagged in `at`, just
# before each event of a sequence.  The likelihood's histories give it: with
# the flagged events as component 1 and the rest as component 2, a model
# whose only excitation is a unit jump of column 1 at events of 1 has the
# intensity of component 1 equal to that excitation (baseline 0).
column_states <- function(seq, at, b) {
  probe <- hawkes(mu = c(0, 0), alpha = matrix(c(1, 1, 0, 0), 2), beta = matrix(c(b, b, 1, 1), 2),
                  kernel_mapping = list(1L, 2L))
  recoded <- list(inter_arrival = seq$inter_arrival, type = c(0L, 2L - at),
                  mark = rep.int(1, seq$events + 1L), events = seq$events)
  call_loglik(recoded, probe, infer = TRUE)$lambda[-1L, 1L]
}

# The events a row needs: per sequence the times (from the window start),
# types and the window length, and which components trigger each column.
row_events <- function(model, sequences) {
  list(sequences = lapply(sequences, function(s)
         list(time = s$time - s$start, type = s$type[-1L], end = s$end - s$start)),
       triggers = lapply(seq_len(model$C), function(c)
         which(vapply(model$kernel_mapping, function(cols) c %in% cols, NA))))
}

# ---------------------------------------------------------------------------
# Putting the rows together

# The row-wise fit as a fit object: the rows' estimates in the model's
# order, a block-diagonal covariance, the total log-likelihood (the rows'
# terms, or one evaluation of the whole model for the engine).  `problem`
# holds the start values, which are free, their bounds and their owners.
assemble_rowwise <- function(rows, model, problem, sequences, call) {
  par <- problem$par
  free <- problem$free
  owner <- problem$owner
  for (i in seq_along(rows)) par[owner == i] <- rows[[i]]$par
  model <- set_model_parameters(model, par)
  for (i in seq_along(rows)) for (w in rows[[i]]$warnings)
    relay(w, list(component = i), prefix = sprintf("component %s: ", model_components(model)[i]))
  best <- rows_best(rows, names(par), owner, free, model_components(model))
  terms <- vapply(rows, `[[`, 0, "term")
  best$loglik <- if (anyNA(terms)) total_loglik(model, sequences) else sum(terms)
  new_fit(best, model, par, free, sequences, call, sum(vapply(rows, `[[`, 0L, "evaluations")),
          "rowwise", bounds = named_bounds(problem$bounds, names(par)), rowwise = TRUE)
}

# The rows' runs put together as one: the covariance block diagonal (nothing
# is shared across components), the scores, which parameters are on a
# bound, the largest score component and the convergence of every row, the
# reasons of the rows that did not converge named by their component.
rows_best <- function(rows, names, owner, free, components) {
  names_free <- names[free]
  V <- matrix(0, sum(free), sum(free), dimnames = list(names_free, names_free))
  score <- stats::setNames(numeric(sum(free)), names_free)
  on_bound <- stats::setNames(logical(sum(free)), names_free)
  reasons <- character(0)
  for (i in seq_along(rows)) {
    r <- rows[[i]]
    if (is.null(r$best)) next
    at <- match(names[owner == i][r$free], names_free)
    # (fits made for a profile carry no covariance)
    if (!is.null(r$best$vcov)) V[at, at] <- r$best$vcov
    if (!is.null(r$best$on_bound)) on_bound[at] <- r$best$on_bound
    score[at] <- r$best$score
    if (r$best$convergence != 0L)
      reasons <- c(reasons, sprintf("component %s: %s", components[i], r$best$reason))
  }
  # As in a joint fit, a parameter without a variance (on a bound, or not
  # identified) has no covariance with any other either.
  unknown <- is.na(diag(V))
  V[unknown, ] <- NA
  V[, unknown] <- NA
  # Each row's largest score leaves out parameters that the score holds on a
  # bound, as in a joint fit.
  largest <- unlist(lapply(rows, function(r) r$best$largest_score))
  largest <- if (length(largest)) largest[which.max(abs(largest))] else 0
  list(vcov = V, on_bound = on_bound, score = score, largest_score = largest,
       convergence = if (length(reasons)) 1L else 0L, message = "row-wise fits",
       reason = if (length(reasons)) paste(reasons, collapse = "; "))
}

total_loglik <- function(model, sequences) {
  sum(vapply(sequences, function(s) call_loglik(s, model)$loglikelihood, 0))
}

# The penalty path: the estimates at every lambda (one column each), the
# log-likelihood of the relaxed fits, the number of their free parameters,
# BIC, and the chosen column (the smallest BIC).  A parameter counts when it
# is free and not a zero amplitude or attached to one.
assemble_path <- function(rows, lambdas, model, sequences, par, free, penalised) {
  owner <- parameter_component(model)
  P <- R <- matrix(par, length(par), length(lambdas), dimnames = list(names(par), NULL))
  for (i in seq_along(rows)) {
    P[owner == i, ] <- rows[[i]]$par
    R[owner == i, ] <- rows[[i]]$relaxed
  }
  terms <- Reduce(`+`, lapply(rows, `[[`, "term"))
  loglik <- vapply(seq_along(lambdas), function(l) {
    if (!is.na(terms[l])) return(terms[l])
    total_loglik(set_model_parameters(model, R[, l]), sequences)
  }, 0)
  df <- vapply(seq_along(lambdas), function(l) {
    zero <- penalised & P[, l] == 0
    sum(free & !zero & !attached_to(model, zero))
  }, 0)
  bic <- -2 * loglik + log(count_events(sequences)) * df
  converged <- Reduce(`&`, lapply(rows, `[[`, "converged"))
  table <- data.frame(lambda = lambdas, relaxed_loglik = loglik, df = df, BIC = bic,
                      nonzero = colSums(P[penalised, , drop = FALSE] != 0),
                      converged = converged)
  largest <- do.call(rbind, lapply(rows, `[[`, "largest"))
  list(par = P, table = table, chosen = which.min(bic),
       largest = apply(abs(largest), 2L, max),
       evaluations = sum(vapply(rows, `[[`, 0L, "evaluations")))
}

# The penalised fit at the chosen lambda (`problem$par`): estimates without
# standard errors (the penalty biases them; refit = TRUE gives ones that
# mean what they say).
assemble_penalised <- function(path, model, problem, sequences, call) {
  par <- problem$par
  names_free <- names(par)[problem$free]
  k <- length(names_free)
  model <- set_model_parameters(model, par)
  converged <- path$table$converged[path$chosen]
  best <- list(vcov = matrix(NA_real_, k, k, dimnames = list(names_free, names_free)),
               loglik = total_loglik(model, sequences),
               score = stats::setNames(rep(NA_real_, k), names_free),
               largest_score = c(`penalised score` = path$largest[path$chosen]),
               convergence = if (converged) 0L else 1L, message = "penalised row-wise fits",
               reason = if (!converged) "a penalised row-wise fit did not converge")
  new_fit(best, model, par, problem$free, sequences, call, path$evaluations, "rowwise",
          bounds = named_bounds(problem$bounds, names(par)))
}

# A path of penalties from the smallest that makes every penalised amplitude
# zero down to a thousandth of it, twenty values equally spaced on the log
# scale.  The largest is the largest score of an amplitude where all of them
# are zero and each free baseline is its rate (events over window length).
lambda_grid <- function(jobs, model, sequences, par, penalised, signed, size = 20L) {
  at_zero <- par
  at_zero[penalised] <- 0
  span <- sum(vapply(sequences, function(s) s$end - s$start, 0))
  counts <- tabulate(unlist(lapply(sequences, function(s) s$type[-1L])), model$K)
  mu <- seq_len(model$K)
  free_mu <- vapply(jobs, function(j) j$free[1L], NA)
  at_zero[mu[free_mu]] <- pmax(counts[free_mu], 0.5) / span
  top <- 0
  # The penalty weighs alpha / beta, so an amplitude leaves 0 where beta
  # times its score exceeds lambda (its decay held).
  decay <- at_zero[sub("^alpha", "beta", names(par))]
  if (jobs[[1L]]$kind == "states") {
    for (job in jobs) {
      job$par <- at_zero[job$index]
      job$free <- !grepl("^beta", job$names)
      s <- row_objective(job)(job$par[job$free])$score * decay[job$index][job$free]
      pen <- job$penalised[job$free]
      if (any(pen)) top <- max(top, ifelse(job$lower[job$free] < 0, abs(s), s)[pen])
    }
  } else {
    m <- set_model_parameters(model, at_zero)
    score <- Reduce(`+`, lapply(sequences, function(s) {
      r <- sequence_score(s, m)$score
      c(r$mu, r$alpha, r$beta, if (!is.null(m$eta)) r$eta)
    })) * decay
    top <- max(0, ifelse(signed, abs(score), score)[penalised])
  }
  if (!is.finite(top) || top <= 0)
    abort("no amplitude gains from leaving 0 at the start decays; there is no penalty path",
          class = "vortelle_fit_error")
  # (A hair above the largest score: at the score itself the optimum is 0
  # but flat, and a search may end a tolerance away from it.)
  top * (1 + 1e-4) * 10^seq(0, -3, length.out = size)
}

# ---------------------------------------------------------------------------
# Arguments

check_penalty_arguments <- function(penalty, lambda, refit, rowwise) {
  check_flag(rowwise, "rowwise")
  check_flag(refit, "refit")
  if (!is.null(penalty) && !identical(penalty, "l1"))
    arg_error("'penalty' must be NULL or \"l1\"")
  if (is.null(penalty)) {
    if (!is.null(lambda)) arg_error("'lambda' is the weight of a penalty; give 'penalty' too")
    if (refit) arg_error("'refit' refits the support of a penalised fit; give 'penalty' too")
    return(invisible())
  }
  if (!is.null(lambda) && !is_penalty_grid(lambda))
    arg_error("'lambda' must be NULL or nonnegative finite numbers")
  invisible()
}

# Nonnegative finite numbers, at least one.
is_penalty_grid <- function(x) {
  is_plain_numbers(x) && length(x) > 0L && all(is.finite(x)) && all(x >= 0)
}

# The path as a data frame of class "hawkes_penalty_path", one row per
# lambda, with the estimates at each (one column per lambda) as its
# "coefficients", which of them are penalised and the chosen lambda.
penalty_path <- function(table, coefficients, penalised, chosen) {
  structure(table, coefficients = coefficients, penalised = penalised, chosen = chosen,
            class = c("hawkes_penalty_path", "data.frame"))
}

#' @rdname network_fits
#' @export
plot.hawkes_penalty_path <- function(x, main = "L1 penalty path", ...) {
  amplitudes <- attr(x, "coefficients")[attr(x, "penalised"), , drop = FALSE]
  graphics::matplot(x$lambda, t(amplitudes), type = "l", log = if (all(x$lambda > 0)) "x" else "",
                    lty = 1L, xlab = expression(lambda), ylab = "amplitude", main = main, ...)
  graphics::abline(h = 0, col = "grey")
  graphics::abline(v = attr(x, "chosen"), lty = 2L)
  invisible(x)
}

# The estimates of a penalised fit at the penalty `lambda`: those of the
# path on its grid, else a penalised fit at `lambda` from the estimates of
# the nearest point of the grid.
#' @rdname network_fits
#' @export
coef.hawkes_fit_penalised <- function(object, lambda = NULL, ...) {
  if (is.null(lambda)) return(object$coefficients)
  if (!is.numeric(lambda) || length(lambda) != 1L || !is.finite(lambda) || lambda < 0)
    arg_error("'lambda' must be a single nonnegative finite number")
  p <- object$penalty
  grid <- p$path$lambda
  near <- which.min(abs(grid - lambda))
  if (abs(grid[near] - lambda) <= 1e-12 * max(grid)) return(p$coefficients[, near])
  inputs <- object$inputs
  inputs$model <- set_model_parameters(object$model, p$coefficients[, near])
  inputs[c("K", "lambda")] <- list(NULL, lambda)
  inputs$refit <- FALSE
  coef(fit_penalised(inputs, NULL, FALSE, model_setup(inputs), warm = TRUE))
}

# The lines that print() adds for a penalised fit.
describe_penalty <- function(x, digits) {
  p <- x$penalty
  if (is.null(p)) return(invisible())
  zero <- sum(p$zero)
  cat(sprintf("L1 penalty on the amplitudes: lambda %s (%s%s); %d of %d amplitudes are zero%s\n",
              format(signif(p$lambda, digits)),
              if (p$criterion == "BIC") "smallest BIC over " else "given",
              if (p$criterion == "BIC") sprintf("%d values", nrow(p$path)) else "",
              zero, length(p$zero),
              if (p$refit) "; refitted without penalty on the rest" else
                "; no standard errors (refit = TRUE gives them)"))
}
