# Confidence intervals for the parameters of a fit: Wald intervals from the
# observed information, or profile-likelihood intervals in which every point
# of a profile is a fit with the profiled parameter held fixed.

#' Confidence intervals for the parameters of a Hawkes fit
#'
#' Wald intervals from the observed information, or profile-likelihood
#' intervals.
#'
#' The Wald interval of a parameter \eqn{\theta}{theta} is \eqn{\hat\theta \pm
#' z\,\mathrm{se}(\hat\theta)}{estimate +- z se}, with \eqn{z} the normal
#' quantile for \code{level} and the standard error from \code{vcov(object)}.
#' It is quick but symmetric, and poor near a bound (a jump near 0) or when the
#' likelihood is skewed.
#'
#' Which to use: in simulations of about 2,000 events (400 paths of a bivariate
#' model, 400 of a univariate one, \file{bench/coverage.R} in the package
#' sources) 95\% Wald intervals covered the baselines, the jumps, the decays of
#' the larger jumps and the spectral radius 93--96\% of the time, but the decay
#' of a small cross-excitation (a jump of 0.2 against a decay of 1.5) only
#' 90\%: its estimate is skewed to the right, and the Wald interval fell wholly
#' below the truth 40 times in 400 and above it once.  Profile intervals (on
#' 100 and 200 of those paths) covered that decay 95\% of the time, and the
#' other parameters 92--97.5\%.  Use profile intervals for decays, above all
#' those of weak kernels, and for any parameter near a bound; Wald intervals
#' are fine for baselines and for jumps well away from 0.
#'
#' The profile-likelihood interval is the set of values \eqn{\theta_0}{theta0}
#' whose profile log-likelihood, the largest log-likelihood with
#' \eqn{\theta}{theta} held at \eqn{\theta_0}{theta0} and every other free
#' parameter fitted, lies within \eqn{\chi^2_1(\mathrm{level})/2}{qchisq(level,
#' 1) / 2} of the maximum.  Each point of the profile is a fit with the
#' parameter held fixed (with the exact score), started at the estimate; the
#' limits are found by stepping out from the estimate in multiples of the Wald
#' half-width and then solving for the crossing.  A profile that stays above
#' the threshold up to a bound of the parameter (a jump at 0, say) ends at that
#' bound.  Fixed parameters have no profile.  A limit that cannot be found is
#' \code{NA}, with a warning.  Profiles of several parameters report their
#' progress through \pkg{progressr} where progress is enabled.
#'
#' @param object a fit from \code{\link{hawkes_fit}}.
#' @param parm the parameters, by name (as in \code{coef(object)}, for example
#' \code{"alpha[1,2]"}) or position; by default every free parameter.
#' @param level the confidence level.
#' @param method \code{"wald"} or \code{"profile"}.
#' @param ... with \code{method = "profile"}: only \code{cl}, a cluster for the
#' constrained fits (a fit keeps none of its own).  They use the fit's own
#' data, bounds and controls (through
#' \code{\link[=hawkes_fit]{update}}); refit with \code{update()} to change
#' those.
#' @return A matrix with one row per parameter and the lower and upper limits
#' in columns labelled by their percentages.  Wald limits of fixed parameters
#' are \code{NA}.
#' @seealso \code{\link{hawkes_fit}}, \code{\link{branching}}
#' @examples
#'
#' set.seed(3)
#' p <- hsim(hawkes(mu = 0.5, alpha = 0.8, beta = 2), n = 300)
#' fit <- hawkes_fit(hawkes(mu = 0.4, alpha = 0.5, beta = 2), p, fixed = "beta")
#' confint(fit)
#' confint(fit, "alpha[1,1]", method = "profile")
#'
#' @export
confint.hawkes_fit <- function(object, parm, level = 0.95, method = c("wald", "profile"), ...) {
  method <- choose_arg(method, c("wald", "profile"), "method")
  if (is_penalised(object))
    abort("a penalised fit has no confidence intervals: its estimates are shrunk towards 0; ",
          "fit with refit = TRUE for intervals on the chosen support",
          class = "vortelle_penalised_fit")
  check_level(level)
  est <- coef(object)
  free <- names(est)[object$free]
  parm <- if (missing(parm)) free else chosen_parameters(parm, names(est))
  probs <- c((1 - level) / 2, (1 + level) / 2)
  out <- matrix(NA_real_, length(parm), 2L,
                dimnames = list(parm, sprintf("%s %%", format(100 * probs, trim = TRUE,
                                                               digits = 3L))))
  if (method == "wald") {
    se <- sqrt(diag(object$vcov))[match(parm, free)]
    z <- stats::qnorm(probs[2L])
    out[, 1L] <- est[parm] - z * se
    out[, 2L] <- est[parm] + z * se
    return(out)
  }
  profile_intervals(object, parm, free, level, out, list(...))
}

# The profile intervals of parameters `parm` (rows of `out`) at `level`.
profile_intervals <- function(object, parm, free, level, out, dots) {
  fixed <- parm[!parm %in% free]
  if (length(fixed))
    arg_error(sprintf("no profile for fixed parameter%s: %s", if (length(fixed) > 1L) "s" else "",
                      paste(fixed, collapse = ", ")))
  refit <- profile_refitter(object, dots)
  target <- object$loglik - stats::qchisq(level, 1) / 2
  tick <- progress_steps(length(parm))
  for (p in parm) {
    out[p, ] <- profile_limits(object, p, target, refit)
    tick()
  }
  out
}

chosen_parameters <- function(parm, names) {
  if (is.numeric(parm) && all(parm %in% seq_along(names))) return(names[parm])
  if (is.character(parm) && all(parm %in% names)) return(parm)
  arg_error("'parm' must name coefficients of the fit (or give their positions)")
}

# refit(name, value) -> the maximised log-likelihood with parameter `name`
# held at `value` and the other free parameters fitted from the estimate: the
# fit's own data, bounds and controls, through update().  `dots` may only
# give another cluster `cl` to spread the work.
profile_refitter <- function(object, dots) {
  other <- setdiff(names(dots), "cl")
  if (length(other) || length(dots) && is.null(names(dots)))
    arg_error("profile intervals use the fit's own data, bounds and controls; only 'cl' may be ",
              "given (refit with update() to change the others)")
  fixed_before <- names(coef(object))[!object$free]
  # Each constrained fit starts from the one nearest in the profiled value.
  done <- list()
  list(bounds = object$bounds,
       run = function(name, value) {
         par <- coef(object)
         near <- Filter(function(d) d$name == name, done)
         if (length(near)) {
           gap <- vapply(near, function(d) abs(d$value - value), 0)
           if (min(gap) < abs(value - par[[name]])) par <- near[[which.min(gap)]]$par
         }
         par[[name]] <- value
         if (sum(object$free) == 1L) {
           ll <- sum_loglik(lapply(object$sequences, call_loglik, model = model_at(object, par)))
           return(list(loglik = ll, converged = TRUE))
         }
         changes <- c(list(fixed = c(fixed_before, name), starts = 1L), dots, start_at(object, par))
         fit <- suppressWarnings(do.call(refit_with, c(list(object), changes, with_vcov = FALSE)))
         if (fit$convergence == 0L)
           done[[length(done) + 1L]] <<- list(name = name, value = value, par = coef(fit))
         list(loglik = fit$loglik, converged = fit$convergence == 0L)
       })
}

# The limit on one side of the estimate `est` where f (the profile minus its
# target) crosses 0 in `direction` (-1 or 1): steps of 1, 2, 4, ... times
# `width` up to `bound`, then a root between the last two points; NA when f
# fails or stays above 0 over all steps.
profile_side <- function(f, f_or_stop, est, width, direction, bound) {
  inside <- est
  for (k in 0:7) {
    v <- est + direction * width * 2^k
    at_bound <- direction * (v - bound) >= 0
    if (at_bound) v <- bound
    value <- f(v)
    if (is.na(value)) return(NA_real_)
    if (value < 0)
      return(tryCatch(stats::uniroot(f_or_stop, sort(c(inside, v)), tol = 1e-4 * width)$root,
                      error = function(e) NA_real_))
    if (at_bound) return(bound)
    inside <- v
  }
  NA_real_
}

# The two points where the profile log-likelihood of `name` falls to
# `target`: stepping out from the estimate by multiples of the Wald half-width
# until the profile drops below the target, then solving between the last two
# steps.  A profile that stays above the target up to a bound ends there.
profile_limits <- function(object, name, target, refit) {
  est <- coef(object)[[name]]
  se <- sqrt(diag(object$vcov))[[name]]
  width <- if (is.finite(se) && se > 0) stats::qnorm(0.975) * se else 0.2 * max(abs(est), 0.1)
  failed <- FALSE
  f <- function(v) {
    r <- tryCatch(refit$run(name, v), vortelle_error = function(e) NULL)
    if (is.null(r) || !is.finite(r$loglik)) return(NA_real_)
    if (!r$converged) failed <<- TRUE
    r$loglik - target
  }
  # A refit that fails inside the bracket ends the search: uniroot() would
  # take its NA for a large value, with a warning, and go on.
  f_or_stop <- function(v) {
    value <- f(v)
    if (is.na(value))
      abort("the profile has a gap in the bracket", class = "vortelle_not_converged")
    value
  }
  limits <- c(profile_side(f, f_or_stop, est, width, -1, refit$bounds$lower[[name]]),
              profile_side(f, f_or_stop, est, width, 1, refit$bounds$upper[[name]]))
  if (failed || anyNA(limits))
    warn(sprintf("the profile of %s is uncertain: %s", name,
                 if (anyNA(limits)) "a limit could not be found"
                 else "some constrained fits did not converge"),
         class = "vortelle_profile_uncertain")
  limits
}
