# Methods for fitted models.  A fit that did not converge says so first.

fit_status <- function(x) {
  if (x$convergence == 0L) "Hawkes process fitted by maximum likelihood"
  else "Hawkes process fit that DID NOT CONVERGE (estimates are not an optimum)"
}

# Convergence, the optimiser's message and the largest score component at the
# estimate (bounds holding a parameter excepted).
fit_diagnostics <- function(x, digits) {
  largest <- x$largest_score
  cat(sprintf("convergence: %s (optimiser: %s); largest score component %s (%s); %d evaluations\n",
              if (x$convergence == 0L) "yes" else "no", x$message,
              format(signif(largest, digits)), names(largest), x$evaluations))
  if (!is.null(x$starts)) {
    others <- x$starts[-which.min(x$starts$gap), , drop = FALSE]
    cat(sprintf("%d starts; the others ended %s below the best in log-likelihood\n",
                nrow(x$starts), paste(format(signif(others$gap, 3L)), collapse = ", ")))
  }
}

print.hawkes_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(fit_status(x), "\n", sep = "")
  cat(sprintf("%d events, log-likelihood %s, %d free parameters\n", x$nobs,
              format(signif(x$loglik, digits + 3L)), sum(x$free)))
  describe_time_unit(x$sequences)
  fit_diagnostics(x, digits)
  describe_penalty(x, digits)
  cat("\nCoefficients:\n")
  print.default(format(coef(x), digits = digits), print.gap = 2L, quote = FALSE)
  describe_branching(x, digits)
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
                 aic = stats::AIC(object), call = object$call, fit = object),
            class = "summary.hawkes_fit")
}

print.summary.hawkes_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  cat(fit_status(x$fit), "\n\nCall:\n", sep = "")
  print(x$call)
  cat("\nCoefficients:\n")
  stats::printCoefmat(x$coefficients, digits = digits, na.print = "NA", ...)
  if (length(x$fixed)) {
    cat("\nFixed:\n")
    print.default(format(x$fixed, digits = digits), print.gap = 2L, quote = FALSE)
  }
  cat(sprintf("\nlog-likelihood: %s (df = %d), AIC: %s\n",
              format(signif(as.numeric(x$loglik), digits + 3L)), attr(x$loglik, "df"),
              format(signif(x$aic, digits + 3L))))
  fit_diagnostics(x$fit, digits)
  invisible(x)
}
