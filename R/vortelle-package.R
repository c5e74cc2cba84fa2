#' vortelle: multivariate Hawkes processes with exponential kernels
#'
#' The compiled core evaluates log-likelihoods (with exact scores, state
#' sensitivities, histories and residuals) and simulates event paths.
#' @keywords internal
"_PACKAGE"
