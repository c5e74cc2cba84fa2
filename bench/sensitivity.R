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
run <- function(spec, ...) loglik(dt, type, mark, mu, alpha, beta, eta, init, mapping, FALSE,
                                  TRUE, NULL, NULL, FALSE, FALSE, NULL, NULL, spec, FALSE)
median_s <- function(expr_list) {
  b <- bench::mark(exprs = expr_list, iterations = 5, check = FALSE, memory = FALSE,
                   filter_gc = FALSE)
  setNames(as.numeric(b$median), names(expr_list))
}

t <- median_s(list(score = quote(run(NULL)), P5 = quote(run(spec_for(5L))),
                   P20 = quote(run(spec_for(20L)))))
cat(sprintf("Likelihood on n = %d, K = %d, C = %d (median of 5 runs)\n", n, K, C))
print(data.frame(mode = c("score (analytic)", "sensitivities, P = 5", "sensitivities, P = 20"),
                 median_ms = round(1000 * t, 1), ratio_to_score = round(t / t[["score"]], 2)),
      row.names = FALSE)

# A Jacobian function called at every observation, against the same Jacobian
# given as a fixed matrix (no R call): the difference per observation.
P <- 5L; m <- 2e4L
J <- dense(K, P); colnames(J) <- paste0("p", seq_len(P))
fn <- function(n) J
tj <- median_s(list(fixed = quote(jacobian_path(J, list(), K, dt[1:m], type[1:m], colnames(J))),
                    fn = quote(jacobian_path(fn, list(n = NULL), K, dt[1:m], type[1:m],
                                             colnames(J)))))
cat(sprintf("\nBaseline Jacobian path, K = %d, P = %d, %d observations\n", K, P, m))
print(data.frame(source = c("fixed matrix", "R function"), median_ms = round(1000 * tj, 1)),
      row.names = FALSE)
cat(sprintf("per call of the Jacobian function: %.2f us\n", 1e6 * (tj[["fn"]] - tj[["fixed"]]) / m))
