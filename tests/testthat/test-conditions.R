test_that("errors of the compiled routines carry the package's classes and keep their own", {
  m <- hawkes(mu = 1, alpha = 0.2, beta = 1)
  sim <- vortelle:::simulation_routine(m)
  cases <- list(
    list(quote(sim(m$initial_state, matrix(0, 2, 1), matrix(0, 3, 1), numeric(2), numeric(2),
                   rep(1, 2))),
         "Invalid native simulation dimensions.", "vortelle_routine_error"),
    list(quote(vortelle:::baseline_jacobian_path(list(), list(n = NULL), 0L,
                                                 list(inter_arrival = 0, type = 1), "a")),
         "Invalid native baseline Jacobian dimensions.", "vortelle_routine_error"))
  for (case in cases) {
    e <- tryCatch(eval(case[[1]]), error = identity)
    expect_identical(conditionMessage(e), case[[2]])
    expect_s3_class(e, case[[3]])
    expect_s3_class(e, "vortelle_error")
    expect_s3_class(e, "Rcpp::exception")
    expect_false(inherits(e, "vortelle_domain_error"))
  }
})

test_that("an impact function's unusable value is one error, worded alike everywhere", {
  m <- hawkes(mu = c(1, 1), alpha = matrix(0.2, 2, 2), beta = 1)
  msg <- paste("'impact' must return a plain numeric 2 x 2 matrix",
               "(one row per component, one column per kernel column)")
  expect_error(hawkes_loglik(m, c(1, 2), c(1, 2), impact = function() 1), msg, fixed = TRUE,
               class = "vortelle_error")
  map <- function(theta) hawkes(mu = c(1, 1), alpha = matrix(theta[["a"]], 2, 2), beta = 1)
  expect_error(hawkes_gradient(c(a = 0.2), map, c(1, 2), c(1, 2),
                               impact = function(n, theta) 1),
               msg, fixed = TRUE, class = "vortelle_error")
})

test_that("hsim's early stop is a classed warning, and a mark function's warnings pass as they are", {
  m <- hawkes(mu = 1e-320, alpha = 0, beta = 1, initial_state = 5)
  seen <- list()
  set.seed(5)
  p <- withCallingHandlers(
    hsim(m, n = 10, mark = function() {
      warning("from the mark function")
      1
    }),
    warning = function(w) {
      seen[[length(seen) + 1L]] <<- w
      invokeRestart("muffleWarning")
    })
  expect_length(p$time, 4)
  expect_length(seen, 5)
  for (w in seen[1:4]) {
    expect_identical(conditionMessage(w), "from the mark function")
    expect_false(inherits(w, "vortelle_warning"))
  }
  expect_s3_class(seen[[5]], "vortelle_early_stop")
  expect_s3_class(seen[[5]], "vortelle_warning")
  expect_warning(hsim(hawkes(mu = 1e-320, alpha = 0.5, beta = 1), n = 5),
                 class = "vortelle_early_stop")
})

test_that("a failed run gives the routine's held warnings, classed, before its error", {
  # Thinning with a bound the samplers cannot use: R's "NAs produced", then the error.
  m <- hawkes(mu = 1, alpha = matrix(c(0.5, 0.1), 1, 2), beta = matrix(c(1, 2), 1, 2),
              kernel_mapping = list(1:2))
  sim <- vortelle:::simulation_routine(m)
  state <- matrix(c(1e308, 1e308), 1, 2)
  w <- NULL
  e <- tryCatch(withCallingHandlers(
    sim(state, matrix(0, 3, 1), matrix(0, 3, 1), numeric(3), numeric(3), rep(1, 3)),
    warning = function(x) {
      w <<- x
      invokeRestart("muffleWarning")
    }), error = identity)
  expect_s3_class(e, "vortelle_numerical_error")
  expect_identical(conditionMessage(w), "NAs produced")
  expect_s3_class(w, "vortelle_routine_warning")
})

test_that("an inadmissible state between two routine calls has its own class", {
  m <- hawkes(mu = 1, alpha = matrix(c(0.5, -0.1), 1, 2), beta = matrix(1, 1, 2),
              kernel_mapping = list(1:2))
  k <- 0
  breaking <- function(lambda_component_n, event) {
    k <<- k + 1
    out <- 0 * lambda_component_n
    if (k == 1000) out[1, 2] <- -100
    out
  }
  set.seed(1)
  expect_error(hsim(m, horizon = 1e6, impact = breaking), class = "vortelle_inadmissible_state")
  k <- 0
  set.seed(1)
  # cut elsewhere, the routine's own message has the same class
  expect_error(hsim(m, n = 3000, impact = breaking), class = "vortelle_inadmissible_state")
})

test_that("'param_fn' of hawkes_gradient() still works, with a deprecation warning", {
  map <- function(theta) hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
  times <- c(0.5, 1.2, 2.9, 3.1)
  expect_warning(old <- hawkes_gradient(c(a = 0.3), param_fn = map, data = times),
                 "'param_fn' of hawkes_gradient() is deprecated; use 'map'", fixed = TRUE,
                 class = "vortelle_deprecated")
  expect_identical(old, hawkes_gradient(c(a = 0.3), map, times))
  expect_identical(hawkes_gradient(c(a = 0.3), map = map, data = times), old)
  expect_error(hawkes_gradient(c(a = 0.3), map, times, param_fn = map),
               "give the parameter map once, as 'map'", fixed = TRUE, class = "vortelle_error")
})

test_that("a map's own error while the branching standard errors are differenced is not swallowed", {
  set.seed(3)
  p <- hsim(hawkes(mu = 0.5, alpha = 0.3, beta = 1.5), horizon = 200)
  map <- function(theta) hawkes(mu = 0.5, alpha = theta[["a"]], beta = 1.5)
  fit <- hawkes_fit(map, p, theta = c(a = 0.3))
  a <- coef(fit)[["a"]]
  # beyond the estimate the map stops on its own terms
  fit$map <- function(theta) {
    if (theta[["a"]] > a) stop("the map stops above the estimate")
    map(theta)
  }
  expect_error(branching(fit), "the map stops above the estimate", fixed = TRUE)
  # a step outside the model's domain makes the quotient one-sided instead
  fit$map <- function(theta) hawkes(mu = 0.5, alpha = theta[["a"]],
                                    beta = if (theta[["a"]] > a) -1 else 1.5)
  expect_true(is.finite(branching(fit)$se[1, 1]))
})

test_that("the conditions check finds direct stop() and warning(), and undocumented classes", {
  checker <- test_path("..", "..", "tools", "conditions.R")
  skip_if_not(file.exists(checker), "the package's tools are not here (an installed copy)")
  check <- new.env()
  sys.source(checker, envir = check)
  dir <- tempfile()
  dir.create(file.path(dir, "R"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE))
  rd <- file.path(dir, "conditions.Rd")
  writeLines(c("\\name{vortelle-conditions}", "\\alias{vortelle-conditions}",
               "\\alias{vortelle_argument_error}"), rd)
  writeLines(c("#' @examples", "#' stop(\"in an example\")",
               "f <- function(x) if (x) stop(\"bare\") else warning(\"bare too\")",
               "g <- function() abort(\"fine\", class = \"vortelle_argument_error\")",
               "h <- function() abort(\"no class\")",
               "k <- function() warn(\"w\", class = c(\"vortelle_typo\", \"vortelle_argument_error\"))",
               "internal <- \"vortelle_other vortelle_argument_error\""),
             file.path(dir, "R", "a.R"))
  found <- check$condition_findings(file.path(dir, "R"), rd)
  expect_identical(sub("^.*a[.]R:", "", found), c(
    "3: stop() called directly; use abort() or warn() with a class",
    "3: warning() called directly; use abort() or warn() with a class",
    "5: abort() without a 'class'",
    "6: class \"vortelle_typo\" is not documented in ?vortelle-conditions",
    "7: class \"vortelle_other\" is not documented in ?vortelle-conditions"))
  # The package itself passes.
  source_dir <- test_path("..", "..", "R")
  expect_identical(check$condition_findings(source_dir, test_path("..", "..", "man",
                                                                  "vortelle-conditions.Rd")),
                   character(0))
})

# The condition that `expr` signals first (an error or a warning).
first_condition <- function(expr) {
  tryCatch(expr, condition = identity)
}

test_that("each kind of condition carries its documented class", {
  set.seed(1)
  p <- hsim(hawkes(0.5, 0.3, 1.5), horizon = 200)
  m <- hawkes(0.5, 0.3, 1)
  jacobian_wrong <- function(n) matrix(0, 2, 1, dimnames = list(NULL, "a"))
  cases <- list(
    list(quote(hawkes_fit(m, p, starts = 0)), "vortelle_argument_error"),
    list(quote(confint(hawkes_fit(m, p), method = "nope")), "vortelle_argument_error"),
    list(quote(hawkes(-1, 0.2, 1)), "vortelle_domain_error"),
    list(quote(hawkes_loglik(m, c(1, 2), start = 1.5)), "vortelle_data_error"),
    list(quote(hawkes_fit(m, numeric(0))), "vortelle_data_error"),
    list(quote(hawkes_loglik(m, c(1, 2), score = TRUE, impact = function(n) 1)),
         "vortelle_unsupported"),
    list(quote(hsim(m, n = 5, mark = function() NA)), "vortelle_callback_error"),
    list(quote(hawkes_fit(hawkes(0, 0.3, 1.5), p)), "vortelle_fit_error"),
    list(quote(hsim(hawkes(0.5, 1.5, 1), horizon = 1e6)), "vortelle_explosive"),
    list(quote(hsim(hawkes(0.5, 1.5, 1), horizon = 1e6)), "vortelle_too_large"),
    list(quote(hawkes_loglik(m, c(1, 2), cl = "x")), "vortelle_cluster_error"),
    list(quote(vortelle:::baseline_jacobian_path(jacobian_wrong, list(n = NULL), 1L,
                                                 list(inter_arrival = c(0, 1), type = c(0L, 1L)),
                                                 "a")),
         "vortelle_callback_error"),
    list(quote(hawkes_fit(m, p, upper = c(alpha = 0.1))), "vortelle_no_se"),
    list(quote(hawkes_loglik(hawkes(mu = 0.1, alpha = -1, beta = 1), c(1, 1.1))),
         "vortelle_negative_intensity"),
    list(quote(hawkes_fit(m, sort(c(p$time, p$time[1:50])))), "vortelle_ties"),
    list(quote(confint(suppressWarnings(hawkes_fit(m, c(0.5, 1.2, 2.9))), "mu[1]",
                       method = "profile")),
         "vortelle_profile_uncertain"),
    list(quote(hsim(hawkes(mu = 1e-320, alpha = 0.5, beta = 1), n = 5)), "vortelle_early_stop"))
  for (case in cases) {
    cond <- suppressWarnings(first_condition(eval(case[[1]])))
    expect_s3_class(cond, case[[2]])
    kind <- if (inherits(cond, "error")) "vortelle_error" else "vortelle_warning"
    expect_s3_class(cond, kind)
    expect_identical(class(cond)[length(class(cond)) - 0:1],
                     c("condition", if (kind == "vortelle_error") "error" else "warning"))
  }
  # A search that finds no optimum says so with its own class.
  rising <- list(evaluate = function(p) list(loglik = sum(p), score = rep(1, length(p))),
                 start = 3, lower = -Inf, upper = Inf, names = "a", control = list(),
                 hessian = function(p) matrix(0, 1, 1))
  seen <- character(0)
  withCallingHandlers(vortelle:::maximise_from(rising, 1L), warning = function(w) {
    seen <<- c(seen, class(w)[1])
    invokeRestart("muffleWarning")
  })
  expect_true("vortelle_not_converged" %in% seen)
})

test_that("the routines' messages get their classes from one table", {
  classes <- vortelle:::routine_classes
  expect_identical(classes("loglik", "Invalid native baseline intensity."), "vortelle_domain_error")
  expect_identical(classes("loglik", "Native eta dimensions do not match beta."),
                   "vortelle_routine_error")
  expect_identical(classes("loglik", "Nonfinite native sensitivity: alpha"),
                   c("vortelle_callback_error", "vortelle_domain_error"))
  expect_identical(classes("jacobian", "jacobian$mu has incorrect dimensions."),
                   "vortelle_callback_error")
  expect_identical(classes("simulate", paste("Simulation stopped early: no further event occurs",
                                             "on this path. Returned 3 of 10 requested rows",
                                             "(including the initial row).")),
                   c("vortelle_early_stop", "vortelle_routine_warning"))
  # a message the table does not hold gets the routine's default
  expect_identical(classes("loglik", "Not a matrix."), "vortelle_routine_error")
  expect_identical(classes("simulate", "Not a matrix."), "vortelle_routine_error")
  # "%s" stands for text, the rest of a message is matched exactly
  expect_false(vortelle:::fixed_message_matches("%s has incorrect dimensions.",
                                                "jacobian$mu has incorrect dimensionsX"))
  expect_true(vortelle:::fixed_message_matches("Nonfinite native sensitivity: %s",
                                               "Nonfinite native sensitivity: mu"))
  # every class in the table is documented
  documented <- c("vortelle_routine_error", "vortelle_domain_error", "vortelle_callback_error",
                  "vortelle_inadmissible_state", "vortelle_numerical_error", "vortelle_early_stop",
                  "vortelle_routine_warning")
  used <- unique(unlist(strsplit(vortelle:::routine_messages$class, " ")))
  expect_setequal(used, documented)
})

test_that("a fit steps back only from parameters outside the domain, not from internal faults", {
  rejected <- function(message) {
    e <- structure(class = c("Rcpp::exception", "C++Error", "error", "condition"),
                   list(message = message, call = NULL))
    vortelle:::guarded(function(seq) vortelle:::routine_rejection(e, "loglik"))
  }
  # a parameter the routine rejects is a wall
  expect_identical(rejected("Invalid native baseline intensity.")(NULL),
                   list(domain = "Invalid native baseline intensity."))
  # shapes, conversions and data were checked before the call: their rejection stops the fit
  for (m in c("Not a matrix.", "Invalid native Hawkes observation.",
              "Native inter-arrival times must start with zero."))
    expect_error(rejected(m)(NULL), class = "vortelle_routine_error")
})

test_that("conditions raised on a cluster's worker arrive as they were raised, with their sequence", {
  cl <- parallel::makePSOCKcluster(1L)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterCall(cl, function(p) .libPaths(p), .libPaths())
  m <- hawkes(mu = 0.5, alpha = 0.3, beta = 1)
  data <- list(c(1, 2, 3), c(0.5, 1.5))
  mine <- function(n) {
    if (n > 1) stop(structure(class = c("my_error", "error", "condition"),
                              list(message = "mine", call = NULL, extra = 7)))
    matrix(0.5, 1, 1)
  }
  e <- tryCatch(hawkes_loglik(m, data, baseline = mine, cl = cl), error = identity)
  expect_s3_class(e, "my_error")
  expect_false(inherits(e, "vortelle_error"))
  expect_identical(c(e$message, e$extra, e$sequence), c("mine", "7", "1"))
  # the package's own errors keep their classes too
  e <- tryCatch(hawkes_loglik(m, data, impact = function(lambda_component_n) 1,
                              impact_args = list(lambda_component_n = NULL), cl = cl),
                error = identity)
  expect_s3_class(e, "vortelle_callback_error")
  expect_identical(e$sequence, 1L)
  # and so do the warnings
  warns <- function(n) {
    warning(structure(class = c("my_warning", "warning", "condition"),
                      list(message = "careful", call = NULL)))
    matrix(0.5, 1, 1)
  }
  seen <- list()
  withCallingHandlers(hawkes_loglik(m, data[2], baseline = warns, cl = cl),
                      warning = function(w) {
                        seen[[length(seen) + 1L]] <<- w
                        invokeRestart("muffleWarning")
                      })
  expect_gt(length(seen), 0L)
  expect_s3_class(seen[[1]], "my_warning")
  expect_identical(seen[[1]]$sequence, 1L)
  # A row-wise fit's warnings carry the row's component.
  truth <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.3, 0.1, 0.1, 0.2), 2), beta = 1.5)
  set.seed(2)
  p <- hsim(truth, horizon = 300)
  w <- tryCatch(hawkes_fit(truth, p, rowwise = TRUE, fixed = "beta",
                           upper = c("alpha[2,2]" = 0.05), cl = cl), warning = identity)
  expect_s3_class(w, "vortelle_no_se")
  expect_identical(w$component, 2L)
  expect_match(conditionMessage(w), "^component 2: no standard errors for alpha\\[2,2\\]")
  # A row that cannot start: no baseline for the first event of component 2.
  silent <- hawkes(mu = c(0.5, 0), alpha = truth$alpha, beta = 1.5)
  for (where in list(cl, NULL)) {
    e <- tryCatch(hawkes_fit(silent, p, rowwise = TRUE, fixed = "beta", cl = where), error = identity)
    expect_s3_class(e, "vortelle_fit_error")
    expect_identical(e$component, 2L)
  }
  # The same through a future plan.
  skip_if_not_installed("future.apply")
  old <- future::plan(future::multisession, workers = 2L)
  on.exit(future::plan(old), add = TRUE)
  w <- tryCatch(hawkes_fit(truth, p, rowwise = TRUE, fixed = "beta",
                           upper = c("alpha[2,2]" = 0.05)), warning = identity)
  expect_s3_class(w, "vortelle_no_se")
  expect_identical(w$component, 2L)
  e <- tryCatch(hawkes_fit(silent, p, rowwise = TRUE, fixed = "beta"), error = identity)
  expect_s3_class(e, "vortelle_fit_error")
  expect_identical(e$component, 2L)
})
