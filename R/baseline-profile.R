# The fitted baseline profile of each component, with standard errors and
# pointwise Wald intervals, and its plot.

#' The fitted baseline profile of a piecewise baseline
#'
#' The estimated baseline of every component in every bin of a fit with a
#' piecewise-constant baseline, with standard errors and pointwise Wald
#' intervals, and a plot of it.
#'
#' The standard error of \eqn{\hat\mu_{ik}}{mu-hat[i, k]} is the square root of
#' its diagonal element of \code{vcov(fit)}, and the interval is
#' \eqn{\hat\mu_{ik} \pm z\,\mathrm{se}}{mu-hat[i, k] +- z se}, with \eqn{z}
#' the normal quantile of \code{level} and the lower end cut at 0.  Bins held
#' at a bound or fixed in the fit have no standard error (\code{NA}).
#'
#' @aliases baseline_profile print.hawkes_profile plot.hawkes_profile
#' @param fit a fit from \code{\link{hawkes_fit}} with a \code{baseline} made
#' by \code{\link{piecewise}}.
#' @param level the confidence level of the pointwise intervals.
#' @param x a profile from \code{baseline_profile()}.
#' @param digits significant digits to print.
#' @param components names of the components to draw, one panel each.
#' @param last the width drawn for the last bin, in hours for clock-time breaks
#' and in the data's time otherwise; by default that of a typical bin (the last
#' bin runs on to the next period's first break).
#' @param ... further arguments, passed on to \code{print} or to the plot of
#' each panel (for example \code{ylim} or \code{main}).
#' @return A data frame of class \code{"hawkes_profile"} with one row per
#' component and bin: \code{component}, \code{bin} (the label of the bin's
#' first break), \code{start} (that break in the units of the breaks, seconds
#' for clock times), \code{estimate}, \code{se}, \code{lower} and \code{upper}.
#' The plot draws each component's profile as a step function with its
#' intervals as a band, over hours of the period for clock-time breaks.
#' @seealso \code{\link{piecewise}}, \code{\link{confint.hawkes_fit}}.
#' @keywords models
#' @examples
#'
#' model <- hawkes(c(0.5, 2), alpha = 0.4, beta = 1.5,
#'                 baseline = piecewise(c(0, 2), period = 4))
#' path <- hsim(model, horizon = 200)
#' fit <- hawkes_fit(path$time, K = 1, baseline = piecewise(c(0, 2), period = 4), end = 200)
#' profile <- baseline_profile(fit)
#' profile
#' plot(profile)
#'
#' @export
baseline_profile <- function(fit, level = 0.95) {
  if (!inherits(fit, "hawkes_fit") || !is_piecewise(model_baseline(fit$model)))
    arg_error("'fit' must be a fit made by hawkes_fit() with a piecewise baseline")
  if (!is.numeric(level) || length(level) != 1L || !(level > 0 && level < 1))
    arg_error("'level' must be a single number between 0 and 1")
  model <- fit$model
  p <- model$profile
  B <- length(p$baseline$breaks)
  names <- baseline_names(model)
  V <- fit$vcov
  se <- rep(NA_real_, length(names))
  found <- names %in% rownames(V)
  se[found] <- sqrt(pmax(diag(V)[names[found]], 0))
  estimate <- as.vector(t(p$mu))
  z <- stats::qnorm((1 + level) / 2)
  out <- data.frame(component = rep(model_components(model), each = B),
                    bin = rep(p$baseline$labels, model$K),
                    start = rep(p$baseline$breaks, model$K),
                    estimate = estimate, se = se,
                    lower = pmax(estimate - z * se, 0), upper = estimate + z * se,
                    stringsAsFactors = FALSE)
  structure(out, baseline = p$baseline, level = level, time_unit = describe_unit(fit),
            class = c("hawkes_profile", "data.frame"))
}

describe_unit <- function(fit) {
  unit <- attr(fit$sequences, "time_unit")
  if (is.null(unit) && length(fit$sequences)) unit <- fit$sequences[[1L]]$time_unit
  unit
}

#' @rdname baseline_profile
#' @export
print.hawkes_profile <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  unit <- attr(x, "time_unit")
  cat(sprintf("Baseline profile with %g%% pointwise intervals%s\n", 100 * attr(x, "level"),
              if (is.null(unit)) "" else sprintf(" (rates per %s)", sub("s$", "", unit))))
  print.data.frame(x[setdiff(names(x), "start")], digits = digits, row.names = FALSE, ...)
  invisible(x)
}

# Each component's profile as a step function over one period (or over the
# breaks), with its pointwise interval as a band.
#' @rdname baseline_profile
#' @export
plot.hawkes_profile <- function(x, components = unique(x$component), last = NULL, ...) {
  baseline <- attr(x, "baseline")
  if (!all(components %in% x$component))
    arg_error(sprintf("'components' must name components among %s", quote_names(unique(x$component))))
  hours <- baseline$clock
  at <- baseline$breaks
  B <- length(at)
  # The last bin runs to the next period's first break (or on for ever):
  # drawn as wide as a typical bin unless `last` says how wide.
  if (is.null(last)) last <- if (B > 1L) stats::median(diff(at)) else 1
  else last <- check_number(last, "last", lower = 0) * if (hours) 3600 else 1
  end <- at[B] + last
  edges <- c(at, end)
  if (hours) edges <- edges / 3600
  old <- graphics::par(mfrow = c(length(components), 1L), mar = c(4, 4, 2, 1),
                       mgp = c(2.2, 0.7, 0))
  on.exit(graphics::par(old))
  colour <- grDevices::hcl.colors(max(length(components), 2L), "Dark 3")
  for (j in seq_along(components)) {
    rows <- x[x$component == components[j], ]
    step_x <- rep(edges, each = 2L)[-c(1L, 2L * (B + 1L))]
    twice <- function(v) rep(v, each = 2L)
    upper <- twice(ifelse(is.na(rows$upper), rows$estimate, rows$upper))
    lower <- twice(ifelse(is.na(rows$lower), rows$estimate, rows$lower))
    panel(step_x, twice(rows$estimate),
          list(type = "n", ylim = range(0, upper, na.rm = TRUE),
               xlab = if (hours) "hour of the period" else "time",
               ylab = "baseline", main = sprintf("component %s", components[j])), list(...))
    graphics::polygon(c(step_x, rev(step_x)), c(lower, rev(upper)),
                      col = grDevices::adjustcolor(colour[j], 0.25), border = NA)
    graphics::lines(step_x, twice(rows$estimate), col = colour[j], lwd = 2)
  }
  invisible(x)
}
