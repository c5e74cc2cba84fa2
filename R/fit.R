# Maximum-likelihood fitting with the analytic score.
#
# The free parameters are those of model_parameters() minus `fixed`; optim()
# (L-BFGS-B) works on them directly within bounds.  Each evaluation calls the
# likelihood routine once per sequence for both the value and the score, and
# the last result is cached because optim asks for them separately.

hawkes_fit <- function(model, data, type = NULL, mark = NULL, fixed = NULL, start = NULL,
                       lower = NULL, upper = NULL, cl = NULL, control = list()) {
  call <- match.call()
  if (is.function(model))
    return(fit_theta(call, model, data, type, mark, fixed, start, lower, upper, cl, control))
  check_model(model)
  if (!is.null(start)) stop("'start' is for a parameter map; the model holds the start values",
                            call. = FALSE)
  if (!is.list(control)) stop("'control' must be a list of optim() controls", call. = FALSE)
  if (!is.null(cl)) cluster_ready(cl)
  sequences <- as_sequences(data, model$K, type, mark)
  par <- model_parameters(model)
  free <- !select_parameters(fixed, names(par), "fixed")
  if (!any(free)) stop("every parameter is fixed; nothing to fit", call. = FALSE)
  bounds <- parameter_bounds(par, lower, upper)
  start_free <- pmin(pmax(par[free], bounds$lower[free]), bounds$upper[free])

  handle <- data_handle(sequences, cl, sequence_score)
  on.exit(handle$close(), add = TRUE)
  objective <- cached_objective(function(p) {
    full <- par
    full[free] <- p
    results <- handle$run(model = set_model_parameters(model, full))
    list(loglik = sum_loglik(results), score = sum_score(results, model)[free])
  })
  opt <- run_optim(start_free, objective, bounds$lower[free], bounds$upper[free], control)

  par[free] <- opt$par
  new_fit(opt, objective, set_model_parameters(model, par), par, free, sequences, call)
}

# The fitted object at optim's optimum: the log-likelihood there, and the
# covariance from the Hessian of the score over the free parameters.
# `evaluations` counts likelihood evaluations made outside the objective;
# `...` adds further elements.
new_fit <- function(opt, objective, model, coefficients, free, sequences, call,
                    evaluations = 0L, ...) {
  loglik <- objective$evaluate(opt$par)$loglik
  hessian <- score_hessian(opt$par, function(p) objective$evaluate(p)$score)
  structure(list(model = model, coefficients = coefficients, free = free,
                 vcov = covariance(hessian, names(coefficients)[free]), loglik = loglik,
                 nobs = count_events(sequences), sequences = sequences,
                 convergence = opt$convergence, message = opt$message,
                 evaluations = objective$count() + evaluations, call = call, ...),
            class = "hawkes_fit")
}

# Which parameters a character vector names: full names (alpha[1,2]) or
# whole blocks (alpha).
select_parameters <- function(which, names, arg) {
  if (is.null(which)) return(rep(FALSE, length(names)))
  if (!is.character(which)) stop(sprintf("'%s' must name parameters", arg), call. = FALSE)
  block <- sub("\\[.*$", "", names)
  unknown <- setdiff(which, c(names, block))
  if (length(unknown))
    stop(sprintf("unknown parameter%s in '%s': %s", if (length(unknown) > 1L) "s" else "", arg,
                 paste(unknown, collapse = ", ")), call. = FALSE)
  names %in% which | block %in% which
}

# Default bounds keep baselines and decays positive and jumps nonnegative;
# `lower` and `upper` are named vectors that override them by parameter or block.
parameter_bounds <- function(par, lower, upper) {
  block <- sub("\\[.*$", "", names(par))
  tiny <- sqrt(.Machine$double.eps)
  lo <- c(mu = tiny, alpha = 0, beta = tiny, eta = -Inf)[block]
  hi <- rep(Inf, length(par))
  override <- function(bound, given, arg) {
    if (is.null(given)) return(bound)
    if (!is.numeric(given) || is.null(names(given)) || anyNA(given))
      stop(sprintf("'%s' must be a named numeric vector", arg), call. = FALSE)
    for (nm in names(given)) bound[select_parameters(nm, names(par), arg)] <- given[[nm]]
    bound
  }
  lo <- override(lo, lower, "lower")
  hi <- override(hi, upper, "upper")
  if (any(lo >= hi)) stop("each lower bound must be below its upper bound", call. = FALSE)
  list(lower = unname(lo), upper = hi)
}

sum_loglik <- function(results) {
  total <- 0
  for (r in results) total <- total + r$loglikelihood
  total
}

sum_score <- function(results, model) {
  total <- 0
  for (r in results) {
    s <- r$score
    total <- total + c(s$mu, s$alpha, s$beta, if (!is.null(model$eta)) s$eta)
  }
  total
}

# Wraps f(p) -> list(loglik, score): remembers the last point and counts calls.
cached_objective <- function(f) {
  last_par <- NULL
  last <- NULL
  calls <- 0L
  evaluate <- function(p) {
    if (!identical(p, last_par)) {
      last <<- f(p)
      last_par <<- p
      calls <<- calls + 1L
    }
    last
  }
  list(evaluate = evaluate, count = function() calls)
}

run_optim <- function(start, objective, lower, upper, control) {
  # Outside the model's domain (a non-positive intensity at an event) the
  # value is a large finite number so that the line search backs off.
  wall <- 1e300
  fn <- function(p) {
    ll <- objective$evaluate(p)$loglik
    if (is.finite(ll)) -ll else wall
  }
  gr <- function(p) {
    r <- objective$evaluate(p)
    if (is.finite(r$loglik) && all(is.finite(r$score))) -r$score else numeric(length(p))
  }
  control <- merge_controls(list(parscale = pmax(abs(start), 0.01), maxit = 500L), control)
  opt <- stats::optim(start, fn, gr, method = "L-BFGS-B", lower = lower, upper = upper,
                      control = control)
  if (opt$convergence != 0L)
    warning("optim() did not report convergence: ", opt$message, call. = FALSE)
  opt
}

merge_controls <- function(defaults, given) {
  defaults[names(given)] <- given
  defaults
}

# Hessian of the log-likelihood by central differences of the analytic score,
# symmetrised.
score_hessian <- function(p, score) {
  k <- length(p)
  H <- matrix(NA_real_, k, k)
  for (i in seq_len(k)) {
    h <- 1e-5 * max(abs(p[i]), 1e-2)
    up <- down <- p
    up[i] <- p[i] + h
    down[i] <- p[i] - h
    H[, i] <- (score(up) - score(down)) / (2 * h)
  }
  (H + t(H)) / 2
}

covariance <- function(hessian, names) {
  V <- tryCatch(solve(-hessian), error = function(e) NULL)
  if (is.null(V) || any(!is.finite(V)) || any(diag(V) < 0)) {
    warning("the observed information is not positive definite; no standard errors",
            call. = FALSE)
    V <- matrix(NA_real_, length(names), length(names))
  }
  dimnames(V) <- list(names, names)
  V
}

print.hawkes_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Hawkes process fitted by maximum likelihood\n")
  cat(sprintf("%d events, log-likelihood %s, %d free parameters\n", x$nobs,
              format(signif(x$loglik, digits + 3L)), sum(x$free)))
  if (x$convergence != 0L) cat("optim did not converge:", x$message, "\n")
  cat("\nCoefficients:\n")
  print.default(format(coef(x), digits = digits), print.gap = 2L, quote = FALSE)
  invisible(x)
}

coef.hawkes_fit <- function(object, ...) object$coefficients

vcov.hawkes_fit <- function(object, ...) object$vcov

logLik.hawkes_fit <- function(object, ...) {
  structure(object$loglik, df = sum(object$free), nobs = object$nobs, class = "logLik")
}

nobs.hawkes_fit <- function(object, ...) object$nobs

summary.hawkes_fit <- function(object, ...) {
  est <- coef(object)[object$free]
  se <- sqrt(diag(object$vcov))
  z <- est / se
  table <- cbind(Estimate = est, `Std. Error` = se, `z value` = z,
                 `Pr(>|z|)` = 2 * stats::pnorm(-abs(z)))
  fixed <- coef(object)[!object$free]
  structure(list(coefficients = table, fixed = fixed, loglik = logLik(object),
                 aic = stats::AIC(object), call = object$call, convergence = object$convergence,
                 evaluations = object$evaluations),
            class = "summary.hawkes_fit")
}

print.summary.hawkes_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat("Call:\n")
  print(x$call)
  cat("\nCoefficients:\n")
  stats::printCoefmat(x$coefficients, digits = digits, ...)
  if (length(x$fixed)) {
    cat("\nFixed:\n")
    print.default(format(x$fixed, digits = digits), print.gap = 2L, quote = FALSE)
  }
  cat(sprintf("\nlog-likelihood: %s (df = %d), AIC: %s, %d likelihood evaluations\n",
              format(signif(as.numeric(x$loglik), digits + 3L)), attr(x$loglik, "df"),
              format(signif(x$aic, digits + 3L)), x$evaluations))
  invisible(x)
}
