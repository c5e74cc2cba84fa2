# Cost of state sensitivities: a sensitivity-mode evaluation against the
# plain score on the same data, for P = 5 and P = 20 fitted parameters, and
# the cost per call of a Jacobian function evaluated at every observation.
suppressPackageStartupMessages({ library(vortelle); library(bench) })
loglik <- vortelle:::hawkes_loglik_cpp
jacobian_path <- vortelle:::hawkes_jacobian_path_cpp

set.seed(42)
K <- 2L; C <- 2L; n <- 1e5L
dt <- c(0, rexp(n - 1L, 4))
type <- c(1L, sample.int(K, n - 1L, TRUE))
mark <- c(1, runif(n - 1L, 0.5, 1.5))
mu <- c(0.8, 0.6); alpha <- matrix(c(0.3, 0.1, 0.2, 0.4), K, C)
beta <- matrix(c(1.5, 2, 1.2, 2.5), K, C); eta <- matrix(0.05, K, C)
init <- matrix(0, K, C); mapping <- list(0L, 1L)

dense <- function(rows, P) matrix(runif(rows * P, 0.1, 1), rows, P)
spec_for <- function(P) list(names = paste0("p", seq_len(P)), mu = dense(K, P),
                             alpha = dense(K * C, P), beta = dense(K * C, P),
                             eta = dense(K * C, P), initial = dense(K * C, P), stateful = FALSE)
run <- function(spec) loglik(dt, type, mark, mu, alpha, beta, eta, init, mapping, FALSE,
                                  TRUE, NULL, NULL, FALSE, FALSE, NULL, NULL, spec, FALSE)
median_s <- function(expr_list) {
  b <- bench::mark(exprs = expr_list, iterations = 5, check = FALSE, memory = FALSE,
                   filter_gc = FALSE)
  setNames(as.numeric(b$median), names(expr_list))
}

spec5 <- spec_for(5L); spec20 <- spec_for(20L)
t <- median_s(list(score = quote(run(NULL)), P5 = quote(run(spec5)), P20 = quote(run(spec20))))
cat(sprintf("Likelihood on n = %d, K = %d, C = %d (median of 5 runs)\n", n, K, C))
print(data.frame(mode = c("score (analytic)", "sensitivities, P = 5", "sensitivities, P = 20"),
                 median_ms = round(1000 * t, 1), ratio_to_score = round(t / t[["score"]], 2)),
      row.names = FALSE)

# A Jacobian function called at every observation, against the same Jacobian
# given as a fixed matrix (no R call): the difference per observation.
P <- 5L; m <- 2e4L
J <- dense(K, P); colnames(J) <- paste0("p", seq_len(P))
fn <- function(n) J
dt_m <- dt[1:m]; type_m <- type[1:m]
tj <- median_s(list(fixed = quote(jacobian_path(J, list(), K, dt_m, type_m, colnames(J))),
                    fn = quote(jacobian_path(fn, list(n = NULL), K, dt_m, type_m, colnames(J)))))
cat(sprintf("\nBaseline Jacobian path, K = %d, P = %d, %d observations\n", K, P, m))
print(data.frame(source = c("fixed matrix", "R function"), median_ms = round(1000 * tj, 1)),
      row.names = FALSE)
cat(sprintf("per call of the Jacobian function: %.2f us\n", 1e6 * (tj[["fn"]] - tj[["fixed"]]) / m))

# The same per-event call inside the likelihood: an impact Jacobian by
# parameter (K*C x P) evaluated at every jump, against a fixed matrix; the
# impacts themselves are precomputed, so no other R code runs.
Ji <- dense(K * C, P); colnames(Ji) <- paste0("p", seq_len(P))
spec_fixed <- c(spec_for(P), list(impact_param = Ji,
                                  impact_arguments = list(param = list(), state = list())))
spec_fn <- spec_fixed
spec_fn$impact_param <- function(n) Ji
spec_fn$impact_arguments$param <- list(n = NULL)
impacts <- matrix(0.01, K * C, n)
run_impacts <- function(spec) loglik(dt, type, mark, mu, alpha, beta, eta, init, mapping, FALSE,
                                     TRUE, impacts, NULL, FALSE, FALSE, NULL, NULL, spec, FALSE)
ti <- median_s(list(fixed = quote(run_impacts(spec_fixed)), fn = quote(run_impacts(spec_fn))))
cat(sprintf("\nLikelihood with an impact Jacobian (K*C = %d, P = %d), n = %d\n", K * C, P, n))
print(data.frame(source = c("fixed matrix", "R function"), median_ms = round(1000 * ti, 1)),
      row.names = FALSE)
cat(sprintf("per call of the Jacobian function: %.2f us\n", 1e6 * (ti[["fn"]] - ti[["fixed"]]) / (n - 1)))
