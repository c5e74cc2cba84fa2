# The optimiser behind hawkes_fit(): L-BFGS-B on the exact score within
# bounds, then Newton steps with the score's finite-difference Hessian, which
# also decides whether the optimum is reached; the standard errors come from
# the information at the estimate, by central differences of the score.
#
# `problem` holds evaluate(p) -> list(loglik, score) (loglik -Inf outside the
# model's domain), the start point, the bounds, the parameter names and the
# user's optim() controls.

maximise <- function(problem, start) {
  evaluate <- problem$evaluate
  first <- evaluate(start)
  if (!is.finite(first$loglik)) return(NULL)
  # Outside the model's domain (a non-positive intensity at an event) the
  # value is a large finite number so that the line search backs off.
  wall <- 1e300
  f <- function(p) {
    ll <- evaluate(p)$loglik
    if (is.finite(ll)) -ll else wall
  }
  g <- function(p) {
    r <- evaluate(p)
    if (is.finite(r$loglik) && all(is.finite(r$score))) -r$score else numeric(length(p))
  }
  typical <- typical_sizes(start)
  # A loose tolerance: the Newton steps that follow finish the job in fewer
  # evaluations than quasi-Newton steps near the optimum.
  # Short rounds of the search: on a badly scaled likelihood the Newton steps
  # between them get further than more quasi-Newton steps.
  control <- merge_controls(list(parscale = typical, maxit = 30L, factr = 1e11),
                            problem$control)
  # A search that stops short (a flat stretch, a step cut at a bound, the end
  # of a round) is taken up again from where the Newton steps left it.
  for (cycle in 1:6) {
    opt <- stats::optim(start, f, g, method = "L-BFGS-B", lower = problem$lower,
                        upper = problem$upper, control = control)
    result <- polish(problem, opt$par, opt$message, typical)
    if (result$convergence == 0L || !is.finite(result$loglik)) break
    start <- result$par
    control$factr <- if (is.null(problem$control$factr)) 1e7 else problem$control$factr
  }
  result
}

# Newton steps from `par` while they gain; the verdict comes from the last
# Hessian (the covariance from the information at the estimate, refine()).
# A Hessian is reused while the steps it gives gain about what it predicts
# (each one costs an evaluation per parameter and component), and formed
# anew when they fall short.
#
# With `problem$central`, the last Hessian (where the forward-difference
# one's step would gain less than 1e-6) is formed by central differences,
# the search ends on its Newton step (last_step()), and the information
# comes back with the run for the standard errors: refine() reuses it while
# the estimate stays where it was formed.
polish <- function(problem, par, message, typical) {
  run <- newton_rounds(problem, par, problem_hessian(problem, typical), typical)
  if (!is.null(run$at)) return(last_step(problem, run$par, run$at, message, typical))
  at <- problem$evaluate(run$par)
  # The last step stands when neither the point nor the Hessian moved since.
  last <- run$stepped
  step <- if (identical(last$par, run$par) && identical(last$H, run$H)) last$step
          else newton_step(run$par, at$score, run$H, problem$lower, problem$upper, typical)
  verdict(problem, run$par, at, run$H, step, message)
}

# The rounds of Newton steps of polish(): list(par, H, stepped: the last
# step formed), or list(par, at) where the central-difference last step
# takes over.  A Hessian is formed anew (at most four times) when its step
# gains less than half of what it predicts.
newton_rounds <- function(problem, par, hessian, typical) {
  H <- hessian(par)
  fresh <- TRUE
  refreshed <- 0L
  for (round in 1:12) {
    r <- newton_round(problem, par, H, fresh, typical)
    par <- r$par
    if (r$action == "central") return(list(par = par, at = r$at))
    stepped <- r$stepped
    if (r$action == "stop" || r$action == "refresh" && refreshed >= 4L) break
    fresh <- r$action == "refresh"
    if (fresh) {
      H <- hessian(par)
      refreshed <- refreshed + 1L
    }
  }
  list(par = par, H = H, stepped = stepped)
}

# One Newton step of polish() from `par` with Hessian `H` (`fresh` when just
# formed): list(action, par, stepped), the action "central" (hand over to
# last_step(), with `at`), "stop", "keep" the Hessian or "refresh" it.
newton_round <- function(problem, par, H, fresh, typical) {
  at <- problem$evaluate(par)
  step <- newton_step(par, at$score, H, problem$lower, problem$upper, typical)
  small <- !is.null(step) && step$gain < 1e-6
  if (small && isTRUE(problem$central)) return(list(action = "central", par = par, at = at))
  stepped <- list(par = par, H = H, step = step)
  if (small) return(list(action = "stop", par = par, stepped = stepped))
  tried <- line_search(problem$evaluate, par, at$loglik, step, problem$lower, problem$upper)
  # A fresh Hessian whose step gains nothing leaves the rest to the search.
  if (!tried$better && fresh) return(list(action = "stop", par = par, stepped = stepped))
  gained <- tried$better && tried$loglik - at$loglik > step$gain / 2
  list(action = if (gained) "keep" else "refresh", par = tried$par, stepped = stepped)
}

# The Hessian of the problem at a point: its own exact one where it brings
# one, else differences of the score.
problem_hessian <- function(problem, typical) {
  if (!is.null(problem$hessian)) return(problem$hessian)
  function(p) score_hessian(p, function(q) problem$evaluate(q)$score,
                            pmax.int(abs(p), 1e-2 * typical), problem$lower, problem$upper,
                            problem$owner, diagonal = problem$diagonal)
}

# The Newton `step` from `par` (log-likelihood `loglik`) within the bounds,
# cut to a quarter up to eight times until it gains: list(better, par, and
# the log-likelihood there when better).
line_search <- function(evaluate, par, loglik, step, lower, upper) {
  if (is.null(step)) return(list(better = FALSE, par = par))
  trial <- pmin.int(pmax.int(par + step$delta, lower), upper)
  for (shrink in 1:8) {
    ll <- evaluate(trial)$loglik
    if (is.finite(ll) && ll > loglik) return(list(better = TRUE, par = trial, loglik = ll))
    trial <- par + (trial - par) / 4
  }
  list(better = FALSE, par = par)
}

# The search's last Newton step, from `par` (evaluated: `at`) where the
# forward-difference Hessian's step gains less than 1e-6: a step with the
# information there by central differences, which stands unless it loses.
# The verdict is the one of the next step from where the search ends, and
# the information comes back with the point it was formed at, for refine().
last_step <- function(problem, par, at, message, typical) {
  info <- information_at(problem, par)
  formed_at <- par
  H <- curvature(info)
  step <- newton_step(par, at$score, H, problem$lower, problem$upper, typical)
  if (!is.null(step) && step$gain > visible_gain(at$loglik)) {
    trial <- pmin.int(pmax.int(par + step$delta, problem$lower), problem$upper)
    landed <- problem$evaluate(trial)
    if (landed$loglik >= at$loglik) {
      par <- trial
      at <- landed
      step <- newton_step(par, at$score, H, problem$lower, problem$upper, typical)
    }
  }
  c(verdict(problem, par, at, H, step, message), list(information = info, formed_at = formed_at))
}

# The least gain worth a trial step from a point of log-likelihood `loglik`:
# a gain below the rounding of the value (a sum over all events, some 1e-8
# at a million of them) cannot be seen in it, and the trial is as likely to
# look like a loss.
visible_gain <- function(loglik) max(1e-10, 1e-13 * abs(loglik))

# The Hessian that an information matrix stands for in a Newton step:
# parameters on a bound (NA) neither curve nor couple.
curvature <- function(info) replace(-info, is.na(info), 0)

# Which bound each parameter sits on: -1 the lower, 1 the upper, 0 neither
# (within a tolerance relative to its typical size).
bound_side <- function(par, lower, upper, typical) {
  tol <- 1e-10 * typical
  ifelse(par <= lower + tol, -1, ifelse(par >= upper - tol, 1, 0))
}

# The Newton step projected onto the bounds, on the scale of `typical`
# values, and its expected gain in log-likelihood.  Parameters on a bound
# whose score points outward are held there.  A parameter that the step
# would carry across a bound is held at that bound and the others are
# stepped anew given that move, until the step stays within the bounds: the
# gain is then one the bounds allow (a step judged without them can promise
# a gain that only lies beyond a bound).  Directions of zero or negative
# curvature (parameters the data do not identify) take no step; `flat` is
# the size of the score along them.  NULL without a usable score and Hessian.
newton_step <- function(par, score, H, lower, upper, typical) {
  if (any(!is.finite(score)) || any(!is.finite(H))) return(NULL)
  side <- bound_side(par, lower, upper, typical)
  held <- side < 0 & score <= 0 | side > 0 & score >= 0
  target <- ifelse(side < 0, lower, upper)
  outward <- held
  for (round in seq_along(par)) {
    moved <- ifelse(held, target - par, 0)
    step <- free_step(score, H, typical, !held, moved)
    if (round == 1L) first <- step
    beyond <- !held & (par + step$delta < lower | par + step$delta > upper)
    if (!any(beyond)) break
    target[beyond] <- ifelse(par[beyond] + step$delta[beyond] < lower[beyond], lower[beyond],
                             upper[beyond])
    held <- held | beyond
  }
  # Carrying the parameters that would cross a bound all the way to it can
  # lose (far from the bound the quadratic model says little): then either
  # they stay where they are and only the others step, or the first step is
  # cut short where it meets the first bound; the one that gains more is
  # taken.  Neither loses where the information of the parameters that step
  # is positive definite.  Only parameters on a bound count as held: one
  # kept where it is inside its bounds still has its score, and the cut
  # step still moves it, so a point is not taken for an optimum because a
  # step along a flat direction would overshoot a bound.
  if (step$gain < 0) {
    on_bound <- side != 0 & held
    kept <- free_step(score, H, typical, !held, ifelse(on_bound, target - par, 0))
    room <- ifelse(first$delta < 0, (lower - par) / first$delta,
                   ifelse(first$delta > 0, (upper - par) / first$delta, Inf))
    cut <- first
    cut$delta <- first$delta * min(1, room[!outward])
    cut$gain <- sum(score * cut$delta) + sum(cut$delta * (H %*% cut$delta)) / 2
    if (cut$gain > kept$gain) {
      step <- cut
      held <- outward
    } else {
      step <- kept
      held <- on_bound
    }
  }
  c(step, list(held = held))
}

# The Newton step over the parameters `inner`, the others moved by `moved`,
# and the gain that the quadratic model of the log-likelihood gives it.
free_step <- function(score, H, typical, inner, moved) {
  delta <- moved
  gain <- function(d) sum(score * d) + sum(d * (H %*% d)) / 2
  if (!any(inner)) return(list(delta = delta, gain = gain(delta), flat = 0))
  d <- typical[inner]
  g <- (score[inner] + H[inner, !inner, drop = FALSE] %*% moved[!inner]) * d
  E <- eigen(-H[inner, inner, drop = FALSE] * outer(d, d), symmetric = TRUE)
  curved <- E$values > 1e-10 * max(abs(E$values), 1e-300)
  along <- drop(crossprod(E$vectors, g))
  step <- E$vectors[, curved, drop = FALSE] %*% (along[curved] / E$values[curved])
  delta[inner] <- step * d
  list(delta = delta, gain = gain(delta), flat = sqrt(sum(along[!curved]^2)))
}

verdict <- function(problem, par, at, H, step, message) {
  score <- at$score
  names(score) <- problem$names
  moving <- score
  if (!is.null(step)) moving[step$held] <- 0
  largest <- if (length(moving)) moving[which.max(abs(moving))] else 0
  # A step that would lose is no proof of a maximum either: the quadratic
  # model is then not concave within the bounds.
  converged <- is.finite(at$loglik) && !is.null(step) && abs(step$gain) < 1e-4 &&
    step$flat < 1e-3
  why <- if (!is.finite(at$loglik)) "the log-likelihood is not finite at the end"
         else if (is.null(step)) "the score or its Hessian is not finite there"
         else if (step$gain >= 1e-4)
           sprintf("a Newton step would still gain %s in log-likelihood",
                   format(signif(step$gain, 3L)))
         else if (step$gain <= -1e-4)
           "the log-likelihood is not concave there within the bounds"
         else "the log-likelihood still rises where the information is not positive definite"
  list(par = par, loglik = at$loglik, score = score, hessian = H, largest_score = largest,
       convergence = if (converged) 0L else 1L, message = message,
       reason = if (!converged) why)
}

# Hessian of the log-likelihood by differences of the analytic score,
# symmetrised.  `size` is each parameter's own scale; the steps are `rel`
# times it, so that they follow the time unit of the data.  Forward
# differences (backward near an upper bound) are cheap and serve the Newton
# steps; `central = TRUE` gives second-order differences for the covariance:
# central ones, or one-sided three-point ones where a bound is within a step.
# `skip` marks parameters whose columns are not wanted (left NA).  `owner`
# gives the component of each parameter when the log-likelihood is a sum of
# per-component terms, each depending on its own component's parameters
# only: the Hessian is then block diagonal and one evaluation differences one
# parameter of every component at once.  `diagonal` marks parameters whose
# scores depend on no other marked parameter (the bins of a baseline
# profile): one evaluation differences all of them, for the diagonal of
# their block, and their cross terms with the others come from the others'
# columns.
score_hessian <- function(p, score, size, lower, upper, owner = NULL, central = FALSE,
                          skip = rep(FALSE, length(p)), diagonal = NULL) {
  k <- length(p)
  dense <- is.null(owner)
  if (dense) owner <- seq_len(k)
  steps <- hessian_steps(p, size, lower, upper, central)
  at <- score(p)
  H <- matrix(NA_real_, k, k)
  alone <- if (is.null(diagonal)) rep(FALSE, k) else diagonal
  groups <- if (dense) as.list(which(!skip & !alone)) else owner_groups(owner, skip | alone)
  if (any(alone & !skip)) groups <- c(list(which(alone & !skip)), groups)
  for (group in groups) {
    rows <- lapply(group, function(j) if (alone[j]) seq_len(k) == j else dense | owner == owner[j])
    H <- difference_group(H, group, rows, p, score, at, steps)
  }
  for (j in which(alone & !skip)) {
    H[!alone, j] <- H[j, !alone]
    H[alone & seq_len(k) != j, j] <- 0
  }
  if (!dense) H[is.na(H) & outer(owner, owner, "!=")] <- 0
  (H + t(H)) / 2
}

# The steps of score_hessian(): `h` of 1e-6 (1e-4 when `central`) of each
# parameter's `size`, two-sided where `central` and there is room on both
# sides, else one-sided towards the side with more room, within it.
hessian_steps <- function(p, size, lower, upper, central) {
  h <- (if (central) 1e-4 else 1e-6) * size
  above <- upper - p
  below <- p - lower
  two_sided <- central & below >= h & above >= h
  backward <- !two_sided & above < below
  room <- ifelse(backward, below, above)
  h <- pmin(h, room / (if (central) 2 else 1))
  h[backward] <- -h[backward]
  list(h = h, two_sided = two_sided, central = central)
}

# Columns `group` of the Hessian `H` (their rows `rows`, one per column) from
# the score at `p` moved by the group's steps at once (and, for central
# differences, moved back, or twice as far one-sided).
difference_group <- function(H, group, rows, p, score, at, steps) {
  h <- steps$h
  step <- numeric(length(p))
  step[group] <- h[group]
  plus <- score(p + step)
  if (steps$central) {
    second <- step
    second[group] <- ifelse(steps$two_sided[group], -step[group], 2 * step[group])
    other <- score(p + second)
  }
  for (i in seq_along(group)) {
    j <- group[i]
    r <- rows[[i]]
    H[r, j] <- if (!steps$central) (plus[r] - at[r]) / h[j]
               else if (steps$two_sided[j]) (plus[r] - other[r]) / (2 * h[j])
               else (4 * plus[r] - 3 * at[r] - other[r]) / (2 * h[j])
  }
  H
}

# Parameters grouped so that each group holds at most one parameter of each
# component: the j-th parameters of every component form group j.
owner_groups <- function(owner, skip = rep(FALSE, length(owner))) {
  rank <- integer(length(owner))
  seen <- integer(max(owner))
  for (j in which(!skip)) {
    seen[owner[j]] <- seen[owner[j]] + 1L
    rank[j] <- seen[owner[j]]
  }
  lapply(seq_len(max(rank)), function(r) which(rank == r))
}

# Typical sizes of the parameters, for scaling steps: their own size, but at
# least a hundredth of the largest (all relative, so that a change of time
# unit changes only the scale).
typical_sizes <- function(p) {
  top <- max(abs(p))
  if (!(top > 0)) top <- 1
  pmax(abs(p), 1e-2 * top)
}

# The observed information at the estimate `par`: the problem's own exact
# Hessian when it brings one, else central differences of the exact score in
# steps of each parameter's own size (two score evaluations per parameter);
# parameters on a bound are left out (NA).
information_at <- function(problem, par) {
  size <- difference_sizes(problem, par)
  on_bound <- par <= problem$lower | par >= problem$upper
  if (!is.null(problem$hessian)) {
    H <- problem$hessian(par)
    H[on_bound, ] <- NA
    H[, on_bound] <- NA
    return(-H)
  }
  -score_hessian(par, function(q) problem$evaluate(q)$score, size, problem$lower,
                 problem$upper, problem$owner, central = TRUE, skip = on_bound,
                 diagonal = problem$diagonal)
}

# Each parameter's own size at `par`, the scale of its difference steps.
difference_sizes <- function(problem, par) pmax.int(abs(par), 1e-2 * typical_sizes(problem$start))

# An information formed at `formed_at` serves at `par` while no parameter
# has moved by more than 1e-6 of its size, a hundredth of the central
# difference step: the curvature of these likelihoods varies on the scale
# of the parameters, so the standard errors then change by a few 1e-6 at
# most, as much as between two points that both pass refine()'s test.
still_serves <- function(problem, par, formed_at) {
  !is.null(formed_at) && all(abs(par - formed_at) <= 1e-6 * difference_sizes(problem, formed_at))
}

# The inverse observed information over the free, identified parameters.
# Parameters on a bound, and those along which the information is singular
# (a decay whose jump is 0, parameters the data cannot tell apart), get NA,
# with a warning that names them; the others come from the information of
# the remaining block.  Singular directions are found in the information
# scaled to unit diagonal, so that the units of the parameters do not matter.
covariance <- function(info, names, par, lower, upper) {
  k <- length(names)
  V <- matrix(NA_real_, k, k, dimnames = list(names, names))
  held <- par <= lower | par >= upper
  keep <- !held
  if (any(!is.finite(info[keep, keep]))) {
    warn("the score could not be differenced at the estimate; the estimate is kept ",
         "without standard errors", class = "vortelle_no_se")
    return(list(vcov = V, on_bound = stats::setNames(held, names)))
  }
  flat <- rep(FALSE, k)
  repeat {
    flat <- flat | keep & !(diag(info) > 0)
    keep <- keep & !flat
    if (!any(keep)) break
    d <- sqrt(diag(info)[keep])
    E <- eigen(info[keep, keep, drop = FALSE] / outer(d, d), symmetric = TRUE)
    singular <- E$values < 1e-9
    if (!any(singular)) {
      # Inverted in the unit-diagonal scaling, whose condition number the
      # eigenvalue threshold bounds: the raw information of decays in the
      # thousands next to baselines in the hundredths can be singular to
      # working precision for solve() while its scaled form is not.
      V[keep, keep] <- (E$vectors %*% (t(E$vectors) / E$values)) / outer(d, d)
      break
    }
    loading <- rowSums(E$vectors[, singular, drop = FALSE]^2)
    flat[which(keep)[loading > 1e-6]] <- TRUE
    keep <- keep & !flat
  }
  V <- (V + t(V)) / 2
  if (any(held | flat)) {
    why <- c(if (any(held)) sprintf("%s (on a bound)", paste(names[held], collapse = ", ")),
             if (any(flat)) sprintf("%s (the observed information is singular along %s)",
                                    paste(names[flat], collapse = ", "),
                                    if (sum(flat) > 1L) "them" else "it"))
    warn("no standard errors for ", paste(why, collapse = " and "), class = "vortelle_no_se")
  }
  list(vcov = V, on_bound = stats::setNames(held, names))
}

# Fits from `starts` start points: the given one, then perturbations of it
# (from a fixed seed, leaving the user's random numbers alone); the best is
# kept and every run is reported in `starts`.  Without `with_vcov` (the
# constrained fits of a profile need only their maximised log-likelihood)
# the information at the estimate is not formed and vcov is NULL.
maximise_from <- function(problem, starts, with_vcov = TRUE) {
  points <- c(list(problem$start), if (starts > 1L) perturbed_starts(problem, starts - 1L))
  # A single run ends on the information its standard errors need; with
  # several, only the best one's is formed.
  problem$central <- with_vcov && starts == 1L && is.null(problem$hessian)
  tick <- progress_steps(length(points))
  runs <- lapply(points, function(p) {
    run <- ran_off(problem, maximise(problem, p))
    tick()
    run
  })
  ok <- !vapply(runs, is.null, NA)
  if (!ok[1L]) abort("the log-likelihood is not finite at the start values",
                     class = "vortelle_fit_error")
  ll <- vapply(runs, function(r) if (is.null(r)) NA_real_ else r$loglik, 0)
  top <- which.max(replace(ll, !is.finite(ll), -Inf))
  if (with_vcov) {
    best <- runs[[top]] <- refine(problem, runs[[top]])
    ll[top] <- best$loglik
    best[c("vcov", "on_bound")] <- covariance(best$information, problem$names, best$par,
                                             problem$lower, problem$upper)
  } else {
    best <- runs[[top]]
  }
  if (starts > 1L) {
    distance <- vapply(runs, function(r) if (is.null(r)) NA_real_
                       else max(abs(r$par - best$par) / pmax(abs(best$par), 1e-8)), 0)
    best$starts <- data.frame(start = seq_along(runs), loglik = ll,
                              gap = best$loglik - ll, distance = distance,
                              converged = vapply(runs, function(r) !is.null(r) &&
                                                   r$convergence == 0L, NA))
  }
  if (best$convergence != 0L)
    warn(sprintf("the fit did not converge: %s; largest score component %s (%s)",
                 convergence_text(best), format(signif(best$largest_score, 3L)),
                 names(best$largest_score)), class = "vortelle_not_converged")
  best
}

# The information at the estimate of a converged run, after Newton steps
# with it: the search stops where a step would gain less than 1e-4, and the
# steps with the exact information take the estimate to where the gain is
# negligible, so that the estimate and its standard errors do not depend on
# the path the search took (nor on the time unit).  The verdict is then
# given anew, with this information.
#
# An information that the search brought (its last Hessian) is reused while
# the estimate stays where it was formed (still_serves()), and formed anew
# where it moved further.
refine <- function(problem, run) {
  par <- run$par
  held <- information_for(problem, par, list(info = run$information, at = run$formed_at))
  run$formed_at <- NULL
  run$information <- held$info
  if (run$convergence != 0L) return(run)
  typical <- typical_sizes(problem$start)
  for (round in 1:3) {
    at <- problem$evaluate(par)
    step <- newton_step(par, at$score, curvature(held$info), problem$lower, problem$upper,
                        typical)
    if (is.null(step) || !(step$gain > visible_gain(at$loglik))) break
    trial <- pmin.int(pmax.int(par + step$delta, problem$lower), problem$upper)
    if (!(problem$evaluate(trial)$loglik >= at$loglik)) break
    par <- trial
    held <- information_for(problem, par, held)
  }
  info <- held$info
  if (identical(par, run$par)) return(run)
  at <- problem$evaluate(par)
  step <- newton_step(par, at$score, curvature(info), problem$lower, problem$upper, typical)
  c(ran_off(problem, verdict(problem, par, at, curvature(info), step, run$message)),
    list(information = info))
}

# The information at `par`: the one `held` (list(info, at: where it was
# formed)) while it still serves there, else formed anew.
information_for <- function(problem, par, held) {
  if (still_serves(problem, par, held$at)) return(held)
  list(info = information_at(problem, par), at = par)
}

# A run that went off to the edge of the domain, where the likelihood is
# unbounded, is not converged whatever its last steps gained.
ran_off <- function(problem, run) {
  why <- if (!is.null(run) && !is.null(problem$ran_off)) problem$ran_off(run$par)
  if (is.null(why)) return(run)
  run$reason <- paste(c(run$reason, why), collapse = "; ")
  run$convergence <- 1L
  run
}

perturbed_starts <- function(problem, m) {
  p0 <- problem$start
  positive <- problem$lower >= 0
  with_fixed_seed(20240601L, lapply(seq_len(m), function(r) {
    z <- stats::rnorm(length(p0))
    p <- ifelse(positive, pmax(p0, 1e-3 * max(abs(p0))) * exp(0.7 * z),
                p0 + 0.5 * pmax(abs(p0), 0.1) * z)
    pmin(pmax(p, problem$lower), problem$upper)
  }))
}

# The optimiser's message and, for a run that did not converge, why not.
convergence_text <- function(run) {
  if (is.null(run$reason)) run$message else paste0(run$message, "; not converged: ", run$reason)
}

merge_controls <- function(defaults, given) {
  defaults[names(given)] <- given
  defaults
}
