# Every rejection message, and cases where two inputs are bad at once, which
# show the order of the checks.

valid_checks_args <- function() {
  loglik_args(inter_arrival = c(0, 0.5, 1, 0.25), type = c(1L, 2L, 1L, 2L),
              mark = c(1, 2, 1, 0.5), mu = c(0.5, 1), alpha = matrix(0.2, 2, 2),
              beta = matrix(1, 2, 2), initial_state = matrix(0.1, 2, 2),
              kernel_mapping = list(0L, 1L))
}

no_impact <- function(...) matrix(0, 2, 2)

m_sens_args <- "Full state sensitivities require gradient = true and infer = false."
m_sens_hist <- "Analytic state sensitivities do not support full intensity histories."
m_pair <- "Sequential impacts require a callback and named arguments together."
m_cb_grad <- "Sequential impacts do not support gradients or precomputed impacts."
m_hist <- "State histories require a sequential impact callback."
m_dims <- "Invalid native Hawkes dimensions."
m_shape <- "Native Hawkes inputs have inconsistent dimensions."
m_ob_grad <- "Observed baseline paths do not support gradients."
m_ob_dims <- "Native baseline dimensions must include the terminal next baseline for inference."
m_ob_val <- "Invalid native observed baseline."
m_eta <- "Native eta dimensions do not match beta."
m_imp_dims <- "Native impact dimensions must be components by observations."
m_imp_val <- "Invalid native impact value."
m_obs <- "Invalid native Hawkes observation."
m_start <- "Native inter-arrival times must start with zero."
m_mu <- "Invalid native baseline intensity."
m_par <- "Invalid native Hawkes parameter or initial state."
m_map_empty <- "Empty native kernel mapping."
m_map <- "Invalid native kernel mapping."

check_cases <- list(
  # Sensitivity mode comes first, whatever else is wrong.
  list("sens, gradient false", m_sens_args,
       function(a) { a$sensitivity_spec <- list(); a$beta <- matrix(0, 0, 2); a }),
  list("sens, infer true", m_sens_args,
       function(a) { a$sensitivity_spec <- list(); a$gradient <- TRUE; a$infer <- TRUE; a }),
  list("sens, histories", m_sens_hist,
       function(a) { a$sensitivity_spec <- list(); a$gradient <- TRUE; a$keep_lambda <- TRUE; a }),
  list("callback without arguments", m_pair, function(a) { a$impact <- no_impact; a }),
  list("arguments without callback", m_pair,
       function(a) { a$impact_arguments <- list(); a$keep_lambda <- TRUE; a }),
  list("callback and score", m_cb_grad,
       function(a) { a$impact <- no_impact; a$impact_arguments <- list(); a$gradient <- TRUE; a }),
  # The precomputed impacts are only tested for presence here.
  list("callback and impacts", m_cb_grad,
       function(a) { a$impact <- no_impact; a$impact_arguments <- list(); a$impact_matrix <- "x"; a }),
  list("histories without callback", m_hist,
       function(a) { a$keep_lambda_component <- TRUE; a$inter_arrival <- numeric(0); a }),
  list("no rows of beta", m_dims, function(a) { a$beta <- matrix(0, 0, 2); a }),
  list("no columns of beta", m_dims, function(a) { a$beta <- matrix(0, 2, 0); a }),
  list("no observations", m_dims,
       function(a) { a$inter_arrival <- numeric(0); a$mu <- 1; a }),
  list("type length", m_shape, function(a) { a$type <- a$type[-1]; a$eta <- 1; a }),
  list("mark length", m_shape, function(a) { a$mark <- 1; a }),
  list("mu length", m_shape, function(a) { a$mu <- 1; a }),
  list("alpha shape", m_shape, function(a) { a$alpha <- matrix(0.2, 2, 1); a }),
  list("initial shape", m_shape, function(a) { a$initial_state <- t(1:4); a }),
  list("mapping length", m_shape,
       function(a) { a$kernel_mapping <- list(0L); a$observed_baseline <- matrix(-1, 1, 1); a }),
  list("observed baseline with score", m_ob_grad,
       function(a) { a$gradient <- TRUE; a$observed_baseline <- matrix(NA_real_, 2, 4); a }),
  list("observed baseline rows", m_ob_dims,
       function(a) { a$observed_baseline <- matrix(1, 3, 4); a }),
  list("observed baseline without terminal column", m_ob_dims,
       function(a) { a$infer <- TRUE; a$observed_baseline <- matrix(1, 2, 4); a }),
  list("observed baseline with extra column", m_ob_dims,
       function(a) { a$observed_baseline <- matrix(1, 2, 5); a }),
  list("observed baseline NA", m_ob_val,
       function(a) { a$observed_baseline <- matrix(c(1, 1, NA, 1), 2, 4); a$eta <- 1; a }),
  list("observed baseline negative", m_ob_val,
       function(a) { a$observed_baseline <- matrix(c(1, 1, 1, -1e-300), 2, 4); a }),
  list("observed baseline infinite", m_ob_val,
       function(a) { a$observed_baseline <- matrix(Inf, 2, 4); a }),
  list("eta not a matrix", "Not a matrix.", function(a) { a$eta <- c(1, 1, 1, 1); a }),
  list("eta shape", m_eta,
       function(a) { a$eta <- matrix(0, 2, 3); a$impact_matrix <- matrix(NA_real_, 4, 4); a }),
  list("impact shape", m_imp_dims, function(a) { a$impact_matrix <- matrix(0, 2, 4); a }),
  list("impact NaN", m_imp_val,
       function(a) { a$impact_matrix <- matrix(c(0, NaN), 4, 4); a$mark[2] <- NA; a }),
  list("negative gap", m_obs, function(a) { a$inter_arrival[3] <- -1; a$mu[1] <- -1; a }),
  list("infinite gap", m_obs, function(a) { a$inter_arrival[2] <- Inf; a }),
  list("negative start is an observation error", m_obs,
       function(a) { a$inter_arrival[1] <- -1; a }),
  list("mark NA", m_obs, function(a) { a$mark[4] <- NA; a }),
  list("mark of row 0 infinite", m_obs, function(a) { a$mark[1] <- Inf; a }),
  list("type 0", m_obs, function(a) { a$type[2] <- 0L; a }),
  list("type K + 1", m_obs, function(a) { a$type[4] <- 3L; a }),
  list("type NA", m_obs, function(a) { a$type[3] <- NA; a }),
  list("start not zero", m_start,
       function(a) { a$inter_arrival[1] <- 1e-300; a$mu[1] <- -1; a }),
  list("negative mu", m_mu, function(a) { a$mu[2] <- -1; a$beta[1] <- 0; a }),
  list("NA mu", m_mu, function(a) { a$mu[1] <- NA; a }),
  list("beta zero", m_par,
       function(a) { a$beta[2, 2] <- 0; a$kernel_mapping <- list(integer(0), 0L); a }),
  list("beta negative", m_par, function(a) { a$beta[1] <- -1; a }),
  list("alpha infinite", m_par, function(a) { a$alpha[3] <- Inf; a }),
  list("initial NaN", m_par, function(a) { a$initial_state[4] <- NaN; a }),
  list("eta NA", m_par, function(a) { a$eta <- matrix(c(0, NA), 2, 2); a }),
  list("mapping empty", m_map_empty,
       function(a) { a$kernel_mapping <- list(integer(0), 5L); a }),
  list("mapping repeat", m_map, function(a) { a$kernel_mapping <- list(0L, c(1L, 1L)); a }),
  list("mapping out of range", m_map, function(a) { a$kernel_mapping <- list(2L, 0L); a }),
  list("mapping negative", m_map, function(a) { a$kernel_mapping <- list(0L, -1L); a }),
  list("mapping NA", m_map, function(a) { a$kernel_mapping <- list(0L, NA_integer_); a }),
  list("mapping of characters", "Not compatible with requested type: [type=character; target=integer].",
       function(a) { a$kernel_mapping <- list(0L, "a"); a }),
  # Sensitivity mode passing every check builds its sensitivity object (here
  # from an unusable specification) before the callback setup.
  list("sensitivity object before callback", "Object was created without names.",
       function(a) {
         a$sensitivity_spec <- list(); a$gradient <- TRUE
         a$impact <- no_impact; a$impact_arguments <- list(1); a
       }),
  # The callback setup runs after the checks, even with n = 1.
  list("callback unnamed arguments", "Sequential impact arguments must be named.",
       function(a) { a$impact <- no_impact; a$impact_arguments <- list(1, 2); a }),
  list("callback empty name", "Invalid sequential impact argument name.",
       function(a) {
         a$impact <- no_impact; a$impact_arguments <- list(n = 1, 2)
         a$inter_arrival <- 0; a$type <- 1L; a$mark <- 1; a
       }),
  list("callback NA name", "Invalid sequential impact argument name.",
       function(a) {
         a$impact <- no_impact; a$impact_arguments <- setNames(list(1), NA); a
       }),
  list("parameters before callback setup", m_par,
       function(a) { a$impact <- no_impact; a$impact_arguments <- list(1); a$beta[1] <- NA; a })
)

test_that("each check raises its message, in order", {
  for (case in check_cases) {
    a <- case[[3]](valid_checks_args())
    expect_error(run_loglik(a), case[[2]], fixed = TRUE, info = case[[1]])
  }
})

test_that("engine messages are Rcpp exceptions", {
  a <- valid_checks_args()
  a$mu[1] <- -1
  err <- tryCatch(run_loglik(a), error = identity)
  expect_identical(conditionMessage(err), m_mu)
  expect_identical(class(err)[1], "Rcpp::exception")
})

test_that("accepted edge inputs give the result of their canonical form", {
  a <- valid_checks_args()
  # Each case: the edge input, and the canonical input it must agree with
  # exactly, or NULL for the plain-R likelihood of the same data.
  as_given <- function(a) a
  accepted <- list(
    "type of row 0 NA" = list(function(a) { a$type[1] <- NA; a }, as_given),
    "type of row 0 out of range" = list(function(a) { a$type[1] <- 99L; a }, as_given),
    "negative zero start" = list(function(a) { a$inter_arrival[1] <- -0; a }, as_given),
    "mapping as doubles" = list(function(a) { a$kernel_mapping <- list(c(0, 1), 1); a },
                                function(a) { a$kernel_mapping <- list(0:1, 1L); a }),
    "integer matrices" = list(function(a) { a$alpha <- matrix(0L, 2, 2); a$beta <- matrix(1L, 2, 2); a },
                              function(a) { a$alpha <- matrix(0, 2, 2); a$beta <- matrix(1, 2, 2); a }),
    "NA logical counts as true" = list(function(a) { a$infer <- NA; a },
                                       function(a) { a$infer <- TRUE; a }),
    "later zero gap" = list(function(a) { a$inter_arrival[3] <- 0; a }, NULL),
    "zero mu" = list(function(a) { a$mu[] <- 0; a }, NULL),
    "n = 1 with infer and K x 1 baseline" = list(function(a) {
      a$inter_arrival <- 0; a$type <- 1L; a$mark <- 1; a$infer <- TRUE
      a$observed_baseline <- matrix(1, 2, 1); a
    }, NULL),
    "n = 4 with infer and K x 5 baseline" = list(function(a) {
      a$infer <- TRUE; a$observed_baseline <- matrix(c(1, 2, 0.5, 1, 3, 0.25, 1, 1, 2, 2), 2, 5); a
    }, NULL)
  )
  for (nm in names(accepted)) {
    edge <- accepted[[nm]][[1]](a)
    got <- run_loglik(edge)
    canonical <- accepted[[nm]][[2]]
    if (!is.null(canonical)) {
      expect_identical(got, run_loglik(canonical(a)), info = nm)
    } else {
      ref <- reference_loglik(edge)
      expect_equal(got, if (isTRUE(edge$infer)) ref else ref["loglikelihood"], tolerance = 1e-10,
                   info = nm)
    }
  }
  expect_named(run_loglik(accepted[["NA logical counts as true"]][[1]](a))[1:2],
               c("loglikelihood", "lambda"))
})

test_that("argument conversions report the wrapper's messages", {
  a <- valid_checks_args()
  a$infer <- logical(0)
  expect_error(run_loglik(a), "Expecting a single value: [extent=0].", fixed = TRUE)
  a <- valid_checks_args()
  a$beta <- 1:4
  expect_error(run_loglik(a), "Not a matrix.", fixed = TRUE)
})
