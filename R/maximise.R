# The optimiser behind hawkes_fit(): L-BFGS-B on the exact score within
# bounds, then Newton steps with the score's finite-difference Hessian, which
# also decides whether the optimum is reached and gives the standard errors.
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
  typical <- pmax(abs(start), 1e-2 * max(abs(start)), 1e-8)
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

# Newton steps from `par` while they gain; the verdict and the covariance come
# from the last Hessian.  A Hessian is reused while the steps it gives gain
# about what it predicts (each one costs an evaluation per parameter and
# component), and formed anew when they fall short.
polish <- function(problem, par, message, typical) {
  evaluate <- problem$evaluate
  # A problem may bring its own exact Hessian.
  hessian <- if (!is.null(problem$hessian)) problem$hessian
             else function(p) score_hessian(p, function(q) evaluate(q)$score, typical,
                                            problem$lower, problem$upper, problem$owner)
  H <- hessian(par)
  fresh <- TRUE
  refreshed <- 0L
  for (round in 1:12) {
    at <- evaluate(par)
    step <- newton_step(par, at$score, H, problem$lower, problem$upper, typical)
    stepped <- list(par = par, H = H, step = step)
    if (!is.null(step) && step$gain < 1e-6) break
    trial <- if (!is.null(step)) pmin.int(pmax.int(par + step$delta, problem$lower), problem$upper)
    better <- FALSE
    for (shrink in seq_len(if (is.null(step)) 0L else 8L)) {
      ll <- evaluate(trial)$loglik
      if (is.finite(ll) && ll > at$loglik) {
        better <- TRUE
        break
      }
      trial <- par + (trial - par) / 4
    }
    # A fresh Hessian whose step gains nothing leaves the rest to the search.
    if (!better && fresh) break
    if (better) par <- trial
    fresh <- FALSE
    if (!(better && ll - at$loglik > step$gain / 2)) {
      if (refreshed >= 4L) break
      H <- hessian(par)
      refreshed <- refreshed + 1L
      fresh <- TRUE
    }
  }
  at <- evaluate(par)
  # The last step stands when neither the point nor the Hessian moved since.
  step <- if (identical(stepped$par, par) && identical(stepped$H, H)) stepped$step
          else newton_step(par, at$score, H, problem$lower, problem$upper, typical)
  verdict(problem, par, at, H, step, message)
}

# Parameters held at a bound by the score (it points outward there).
at_bound <- function(par, score, lower, upper) {
  tol <- 1e-10 * pmax.int(1, abs(par))
  (par <= lower + tol & score <= 0) | (par >= upper - tol & score >= 0)
}

# The Newton step over the parameters not held at a bound, on the scale of
# `typical` values, and its expected gain in log-likelihood.  Directions of
# zero or negative curvature (parameters the data do not identify) take no
# step; `flat` is the size of the score along them.  NULL without a usable
# score and Hessian.
newton_step <- function(par, score, H, lower, upper, typical) {
  if (any(!is.finite(score)) || any(!is.finite(H))) return(NULL)
  inner <- !at_bound(par, score, lower, upper)
  delta <- numeric(length(par))
  if (!any(inner)) return(list(delta = delta, gain = 0, flat = 0))
  d <- typical[inner]
  g <- score[inner] * d
  E <- eigen(-H[inner, inner, drop = FALSE] * outer(d, d), symmetric = TRUE)
  curved <- E$values > 1e-10 * max(abs(E$values), 1e-300)
  along <- drop(crossprod(E$vectors, g))
  step <- E$vectors[, curved, drop = FALSE] %*% (along[curved] / E$values[curved])
  delta[inner] <- step * d
  list(delta = delta, gain = sum(along[curved]^2 / E$values[curved]) / 2,
       flat = sqrt(sum(along[!curved]^2)))
}

verdict <- function(problem, par, at, H, step, message) {
  score <- at$score
  names(score) <- problem$names
  moving <- score
  moving[at_bound(par, score, problem$lower, problem$upper)] <- 0
  largest <- if (length(moving)) moving[which.max(abs(moving))] else 0
  converged <- is.finite(at$loglik) && !is.null(step) && step$gain < 1e-4 && step$flat < 1e-3
  why <- if (!is.finite(at$loglik)) "the log-likelihood is not finite at the end"
         else if (is.null(step)) "the score or its Hessian is not finite there"
         else if (step$gain >= 1e-4)
           sprintf("a Newton step would still gain %s in log-likelihood",
                   format(signif(step$gain, 3L)))
         else "the log-likelihood still rises where the information is not positive definite"
  list(par = par, loglik = at$loglik, score = score, hessian = H, largest_score = largest,
       convergence = if (converged) 0L else 1L,
       message = if (converged) message else paste0(message, "; not converged: ", why))
}

# Hessian of the log-likelihood by forward differences of the analytic score
# (backward at an upper bound), symmetrised.  `owner` gives the component of
# each parameter when the log-likelihood is a sum of per-component terms,
# each depending on its own component's parameters only: the Hessian is then
# block diagonal and one evaluation differences one parameter of every
# component at once.
score_hessian <- function(p, score, typical, lower, upper, owner = NULL) {
  k <- length(p)
  dense <- is.null(owner)
  if (dense) owner <- seq_len(k)
  steps <- difference_steps(p, 1e-6 * pmax.int(abs(p), typical * 1e-2), lower, upper)
  steps[attr(steps, "central")] <- abs(steps[attr(steps, "central")])
  at <- score(p)
  H <- matrix(0, k, k)
  groups <- if (dense) as.list(seq_len(k)) else owner_groups(owner)
  for (group in groups) {
    h <- numeric(k)
    h[group] <- steps[group]
    d <- score(p + h) - at
    for (j in group) {
      rows <- dense | owner == owner[j]
      H[rows, j] <- d[rows] / h[j]
    }
  }
  (H + t(H)) / 2
}

# Parameters grouped so that each group holds at most one parameter of each
# component: the j-th parameters of every component form group j.
owner_groups <- function(owner) {
  rank <- integer(length(owner))
  seen <- integer(max(owner))
  for (j in seq_along(owner)) {
    seen[owner[j]] <- seen[owner[j]] + 1L
    rank[j] <- seen[owner[j]]
  }
  lapply(seq_len(max(rank)), function(r) which(rank == r))
}

# The inverse observed information; NA with a warning where it cannot be had
# (a Hessian with non-finite entries, or one that is not negative definite over
# the parameters off their bounds).  Parameters on a bound get NA.
covariance <- function(H, names, par, lower, upper) {
  k <- length(names)
  V <- matrix(NA_real_, k, k, dimnames = list(names, names))
  problem <- if (any(!is.finite(H))) "the score could not be differenced at the estimate"
  if (is.null(problem)) {
    inner <- par > lower & par < upper
    inv <- tryCatch(solve(-H[inner, inner, drop = FALSE]), error = function(e) NULL)
    if (is.null(inv) || any(!is.finite(inv)) || any(diag(inv) <= 0))
      problem <- "the observed information is not positive definite"
    else V[inner, inner] <- inv
  }
  if (!is.null(problem))
    warning(problem, "; the estimate is kept without standard errors", call. = FALSE)
  V
}

# Fits from `starts` start points: the given one, then perturbations of it
# (from a fixed seed, leaving the user's random numbers alone); the best is
# kept and every run is reported in `starts`.
maximise_from <- function(problem, starts) {
  points <- c(list(problem$start), if (starts > 1L) perturbed_starts(problem, starts - 1L))
  runs <- lapply(points, function(p) maximise(problem, p))
  ok <- !vapply(runs, is.null, NA)
  if (!ok[1L]) abort("the log-likelihood is not finite at the start values")
  ll <- vapply(runs, function(r) if (is.null(r)) NA_real_ else r$loglik, 0)
  best <- runs[[which.max(replace(ll, !is.finite(ll), -Inf))]]
  best$vcov <- covariance(best$hessian, problem$names, best$par, problem$lower, problem$upper)
  if (starts > 1L) {
    distance <- vapply(runs, function(r) if (is.null(r)) NA_real_
                       else max(abs(r$par - best$par) / pmax(abs(best$par), 1e-8)), 0)
    best$starts <- data.frame(start = seq_along(runs), loglik = ll,
                              gap = best$loglik - ll, distance = distance,
                              converged = vapply(runs, function(r) !is.null(r) &&
                                                   r$convergence == 0L, NA))
  }
  if (best$convergence != 0L)
    warning(sprintf("the fit did not converge: %s; largest score component %s (%s)",
                    best$message, format(signif(best$largest_score, 3L)),
                    names(best$largest_score)), call. = FALSE)
  best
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
