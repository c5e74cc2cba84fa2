#' Evaluate a time-varying baseline at every observation
#'
#' Calls a baseline function once per observation index and collects its values
#' into the baseline path that the likelihood accepts as an observed baseline:
#' a matrix with one row per component and one column per observation.
#'
#' \code{fn} is called for the indices \code{1, ..., n + 1} (only \code{1} when
#' \code{n = 1}), starting at \code{2} when \code{initial} is given.  The value
#' for \code{n + 1} is kept only with \code{infer = TRUE}; without it, it is
#' computed and ignored.
#'
#' @param fn a function with an argument \code{n}, the 1-based observation
#' index (an integer), returning the baselines of all \code{K} components at
#' that observation as a plain numeric \code{K} x 1 matrix of finite,
#' non-negative values.
#' @param K number of components.
#' @param n number of observations, counting the start row.
#' @param ... further named arguments passed to \code{fn} unchanged at every
#' call.
#' @param initial optional baseline at observation 1 (\code{K} values); when
#' given, \code{fn} is not called for observation 1 and these values are used
#' as they are.
#' @param infer when \code{TRUE} and \code{n >= 2}, add a column for
#' observation \code{n + 1}, the baseline after the last event, which the
#' likelihood needs for its post-event intensities.
#' @return A numeric matrix with \code{K} rows and \code{n} columns, or \code{n
#' + 1} columns with \code{infer = TRUE} and \code{n >= 2}.  Column \code{t}
#' holds the baselines at observation \code{t}.
#'
#' An error is raised when \code{fn} returns something other than a plain
#' numeric \code{K} x 1 matrix, or a baseline that is negative, \code{NA} or
#' not finite.
#' @examples
#'
#' # Two components, a daily cycle in the first and a trend in the second,
#' # with the observation times passed in as an extra argument.
#' times <- c(0, 0.4, 1.1, 1.5, 2.8)
#' season <- function(n, times) {
#'   t <- times[min(n, length(times))]
#'   matrix(c(1 + 0.5 * sin(2 * pi * t), 0.2 + 0.1 * t), 2, 1)
#' }
#' baseline_path(season, K = 2, n = length(times), times = times)
#' baseline_path(season, K = 2, n = length(times), times = times, infer = TRUE)
#'
#' @export baseline_path
#' @export
baseline_path <- function(fn, K, n, ..., initial = NULL, infer = FALSE) {
  check_function(fn, "fn")
  K <- check_count(K, "K")
  n <- check_count(n, "n")
  check_flag(infer, "infer")
  extra <- list(...)
  if (length(extra) && (is.null(names(extra)) || any(names(extra) == "")))
    arg_error("extra arguments for 'fn' must be named")
  if (!is.null(initial)) {
    if (!is.numeric(initial) || length(initial) != K)
      arg_error(sprintf("'initial' must be a numeric vector or matrix with %d values", K))
    initial <- matrix(as.double(initial), K, 1L)
  }
  evaluate_baseline(fn, c(list(n = NULL), extra), K, n, initial, infer, "fn")
}
