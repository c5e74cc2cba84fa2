# The lazy pass (each cell brought up to date only when an event reads or
# jumps it) against the full pass, which decays every cell at every row.
# VORTELLE_LOGLIK_PASS forces either one; unset, the size of the model
# decides.

with_pass <- function(pass, expr) {
  old <- Sys.getenv("VORTELLE_LOGLIK_PASS", NA)
  if (is.na(pass)) Sys.unsetenv("VORTELLE_LOGLIK_PASS")
  else Sys.setenv(VORTELLE_LOGLIK_PASS = pass)
  on.exit(if (is.na(old)) Sys.unsetenv("VORTELLE_LOGLIK_PASS")
          else Sys.setenv(VORTELLE_LOGLIK_PASS = old))
  force(expr)
}
run_on <- function(pass, a) with_pass(pass, run_loglik(a))

# Value within 1e-12 relative; each score block within 1e-10 of its scale.
expect_paths_agree <- function(a, info) {
  full <- run_on("full", a)
  lazy <- run_on("lazy", a)
  expect_identical(names(lazy), names(full))
  expect_equal(lazy$loglikelihood, full$loglikelihood, tolerance = 1e-12, info = info)
  for (nm in names(full$score)) {
    scale <- max(abs(full$score[[nm]]), 1)
    expect_lt(max(abs(lazy$score[[nm]] - full$score[[nm]])) / scale, 1e-10,
              label = paste(info, "score", nm))
    expect_identical(dim(lazy$score[[nm]]), dim(full$score[[nm]]))
  }
  if (!is.null(full$impact_score)) {
    scale <- max(abs(full$impact_score), 1)
    expect_lt(max(abs(lazy$impact_score - full$impact_score)) / scale, 1e-10, label = info)
  }
}

# A network: one decay per row of beta (several rows sharing one), signed
# jumps that keep the intensity positive, marks, a start state, components
# that map to one to three columns.
network_model <- function(K, C, n, seed, eta = TRUE) {
  set.seed(seed)
  beta <- matrix(sample(c(0.7, 1.3, 2.9), K, replace = TRUE), K, C)
  alpha <- matrix(runif(K * C, -0.05, 0.3) * (runif(K * C) < 0.4), K, C)
  loglik_args(
    inter_arrival = c(0, rexp(n - 1, K)),
    type = c(1L, sample.int(K, n - 1, replace = TRUE)),
    mark = c(1, runif(n - 1, 0.5, 2)), mu = runif(K, 0.5, 1.5), alpha = alpha, beta = beta,
    eta = if (eta) matrix(runif(K * C, -0.02, 0.05), K, C) else NULL,
    initial_state = matrix(runif(K * C, -0.1, 0.4), K, C),
    kernel_mapping = lapply(seq_len(K), function(h) sample.int(C, sample.int(min(C, 3), 1)) - 1L))
}

test_that("the two passes agree on random models up to K = 100", {
  cases <- list(
    list(K = 1, C = 1, n = 200), list(K = 1, C = 4, n = 200), list(K = 5, C = 3, n = 300),
    list(K = 12, C = 12, n = 400), list(K = 30, C = 7, n = 300), list(K = 100, C = 100, n = 150))
  for (cs in cases) {
    info <- sprintf("K = %d, C = %d", cs$K, cs$C)
    a <- network_model(cs$K, cs$C, cs$n, seed = cs$K + cs$C)
    expect_paths_agree(a, info)
    a$gradient <- TRUE
    expect_paths_agree(a, paste(info, "score"))
  }
  # The generic random models: several columns per component, shared
  # mapping, precomputed impacts (with their score), an observed baseline.
  expect_paths_agree(random_loglik_model(4, 3, 120, seed = 3, marks = TRUE, eta = TRUE),
                     "random")
  a <- random_loglik_model(3, 4, 100, seed = 4, impacts = TRUE)
  expect_paths_agree(a, "impacts")
  a$gradient <- TRUE
  expect_paths_agree(a, "impacts, score")
  expect_paths_agree(random_loglik_model(6, 2, 100, seed = 5, observed = TRUE), "observed")
})

test_that("the lazy pass matches the model written out", {
  a <- network_model(6, 5, 60, seed = 11)
  expect_equal(run_on("lazy", a)$loglikelihood, reference_loglik(a)$loglikelihood,
               tolerance = 1e-10)
})

test_that("the lazy pass keeps its digits late in a long sequence", {
  # Gaps of 1e-3 after a time of 1e9: a time kept in one double would
  # lose about half of each gap's digits.
  a <- network_model(10, 10, 400, seed = 12)
  a$inter_arrival[2] <- 1e9
  a$inter_arrival[-(1:2)] <- 1e-3
  a$gradient <- TRUE
  expect_paths_agree(a, "late gaps")
})

test_that("edge cases: one row, tied times, a non-positive intensity", {
  a <- network_model(8, 8, 1, seed = 13)
  a$gradient <- TRUE
  lazy <- run_on("lazy", a)
  expect_identical(lazy$loglikelihood, 0)
  expect_identical(lazy$score$alpha, matrix(0, 8, 8))
  # Tied rows (gaps of 0) and events of the same component in a row.
  a <- network_model(8, 8, 80, seed = 14)
  a$inter_arrival[c(5, 6, 20)] <- 0
  a$type[30:35] <- 2L
  a$gradient <- TRUE
  expect_paths_agree(a, "ties")
  # A negative intensity: the value is NaN and so is every score.
  a$mu[] <- 0
  a$initial_state[] <- 0
  a$alpha[] <- -0.5
  a$type[3] <- a$type[2]
  lazy <- run_on("lazy", a)
  expect_true(is.nan(lazy$loglikelihood))
  expect_true(all(is.nan(lazy$score$beta)))
})

test_that("the automatic choice keeps small models on the full pass, bit for bit", {
  for (a in list(random_loglik_model(1, 1, 300, seed = 21),
                 random_loglik_model(3, 3, 300, seed = 22, marks = TRUE, eta = TRUE),
                 network_model(5, 5, 300, seed = 23))) {
    a$gradient <- TRUE
    expect_identical(run_on(NA, a), run_on("full", a))
  }
  # A network of 40 components, one column each: the lazy pass.
  a <- network_model(40, 40, 200, seed = 24)
  a$kernel_mapping <- as.list(seq_len(40) - 1L)
  expect_identical(run_on(NA, a), run_on("lazy", a))
  # Modes that the lazy pass does not serve run the full pass even when forced.
  a$infer <- TRUE
  expect_identical(run_on("lazy", a), run_on("full", a))
})
