# Helpers for the robustness tests: the registered routines by name and a
# small model on which every routine has a valid call.

robust_native <- function(name, ...)
  .Call(get(paste0("_vortelle_", name), envir = asNamespace("vortelle")), ...)

robust_slow <- function() identical(Sys.getenv("VORTELLE_SLOW_TESTS"), "true")

robust_model <- function() {
  K <- 2L
  C <- 2L
  list(K = K, C = C, n = 5L, mu = c(0.5, 0.8),
       alpha = matrix(c(0.3, 0.1, 0.2, 0.25), K, C),
       beta = matrix(c(1.5, 2, 0.7, 1.1), K, C),
       beta_equal = matrix(c(1.5, 2, 1.5, 2), K, C),
       initial = matrix(0.1, K, C, dimnames = list(c("a", "b"), c("x", "y"))),
       mapping = list(0L, c(0L, 1L)),
       inter_arrival = c(0, 0.4, 1.1, 0.3, 0.8), type = c(1L, 2L, 1L, 2L, 2L),
       mark = c(1, 1.2, 0.8, 1.1, 0.9))
}

robust_loglik <- function(m, ..., infer = FALSE, gradient = FALSE, impact_matrix = NULL,
                          impact = NULL, keep_lambda = FALSE, keep_lambda_component = FALSE,
                          impact_arguments = NULL)
  robust_native("hawkes_loglik_cpp", m$inter_arrival, m$type, m$mark, m$mu, m$alpha, m$beta,
                NULL, m$initial, m$mapping, infer, gradient, impact_matrix, impact,
                keep_lambda, keep_lambda_component, NULL, impact_arguments, NULL, FALSE)

# The ten common simulator arguments, fresh objects on every call.
robust_sim_args <- function(m, rows = 6L, beta = m$beta_equal)
  list(m$mu, m$alpha, beta, m$initial, m$mapping, matrix(0, rows, m$K), matrix(0, rows, m$K),
       numeric(rows), numeric(rows), rep(1, rows))

robust_simulate <- function(name, m, extra = list(), beta = m$beta_equal, seed = 1) {
  set.seed(seed)
  do.call(robust_native, c(list(name), robust_sim_args(m, beta = beta), extra))
}
