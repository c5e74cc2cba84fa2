# Robustness: failures inside the routines release what they hold; with
# VORTELLE_SLOW_TESTS=true also every routine under gctorture and user
# interrupts of long runs delivered to a child R process.

# The first lines of every child R process in this file: the installed
# package and `robust_native`.
robust_child_prologue <- c(
  sprintf("suppressPackageStartupMessages(library(vortelle, lib.loc = %s))",
          deparse(dirname(system.file(package = "vortelle")))),
  "robust_native <- function(name, ...)",
  "  .Call(get(paste0('_vortelle_', name), envir = asNamespace('vortelle')), ...)")
# Runs `code` (R lines) in a child R process and returns what it prints.
robust_child <- function(code) as.character(run_child(c(robust_child_prologue, code)))

test_that("a result R cannot allocate fails cleanly and leaks nothing", {
  # Each case asks for a result of hundreds of gigabytes after its inputs
  # passed their checks.  R's error must unwind the routine: the calls used
  # to strand their converted arguments, about 6 R cells per call.  The
  # child prints the message and the cells still in use after 20 more calls,
  # beyond what 20 plain R errors leave.
  out <- robust_child(c(
    "huge_rows <- c(0, rep(1, 999999)); huge_types <- rep(1L, 1000000L)",
    "wide <- 100000L; column <- matrix(1, wide, 1)",
    "cases <- list(",
    "  baseline = function() robust_native('hawkes_baseline_cpp', function(n) 1, list(n = NULL),",
    "    .Machine$integer.max, 1000L, NULL, FALSE, TRUE),",
    "  jacobian = function() robust_native('hawkes_jacobian_path_cpp', function(n) 1,",
    "    list(n = NULL), 3L, huge_rows, huge_types, paste0('p', seq_len(100000))),",
    "  histories = function() robust_native('hawkes_loglik_cpp', huge_rows, huge_types,",
    "    rep(1, 1000000L), rep(1, wide), column, column, NULL, column, rep(list(0L), wide),",
    "    TRUE, FALSE, NULL, NULL, FALSE, FALSE, NULL, NULL, NULL, FALSE))",
    "growth <- function(f) {",
    "  for (i in 1:3) try(f(), silent = TRUE)",
    "  before <- gc()[1, 1]",
    "  for (i in 1:20) try(f(), silent = TRUE)",
    "  gc()[1, 1] - before",
    "}",
    "plain <- growth(function() stop('an R error'))  # what R itself keeps",
    "for (name in names(cases)) {",
    "  message <- tryCatch({ cases[[name]](); 'no error' }, error = conditionMessage)",
    "  cat(name, growth(cases[[name]]) - plain, message, '\\n')",
    "}"))
  expect_length(out, 3)
  for (line in out) {
    expect_match(line, "cannot allocate vector", info = line)
    expect_lt(as.numeric(strsplit(line, " ")[[1]][2]), 10, label = line)
  }
})

test_that("thinning ends when a component's excitation has died away", {
  # With a tiny baseline the intensity after the excitation is gone is far
  # below the bound, so a candidate was practically never accepted and the
  # run never ended.  Each case must now return its whole path.
  cases <- list(
    tiny_baseline = list(mu = c(1.46, 1e-300), beta = matrix(c(0.75, 2.92, 0.21, 1.51), 2, 2)),
    first_component = list(mu = c(1e-300, 1), beta = matrix(c(3, 1, 0.5, 1.5), 2, 2)),
    fast_decay = list(mu = c(1e-12, 1e-12), beta = matrix(c(1e9, 1e9, 2e9, 2e9), 2, 2)))
  setTimeLimit(elapsed = 60)
  on.exit(setTimeLimit())
  for (name in names(cases)) {
    m <- robust_model()
    m$mu <- cases[[name]]$mu
    path <- robust_simulate("hawkes_simulate_cpp", m, beta = cases[[name]]$beta)
    expect_identical(path$generated, 6L, info = name)
    expect_true(all(is.finite(path$inter_arrival)), info = name)
  }
})

test_that("every routine gives the same results under gctorture", {
  skip_if_not(robust_slow(), "set VORTELLE_SLOW_TESTS=true")
  m <- robust_model()
  kept <- NULL
  impact <- function(n, lambda, lambda_component, lambda_component_n) {
    kept <<- list(lambda, lambda_component)
    lambda_component_n * 0.01 + n / 100
  }
  rmark <- function() runif(1, 0.5, 1.5)
  sim_impact <- function(lambda_component_n, event) lambda_component_n * 0.01 + event / 100
  nm <- c("p1", "p2")
  jacobian <- function(n) matrix(n + 1:6, 3, 2, dimnames = list(NULL, rev(nm)))
  jac <- function(r) matrix(0.1, r, 2, dimnames = list(NULL, nm))
  spec <- list(names = nm, mu = jac(2), alpha = jac(4), beta = jac(4), eta = jac(4),
               initial = jac(4), stateful = TRUE,
               impact_param = function(n, lambda_component_n) jac(4) * n,
               impact_state = function(lambda_component_n) diag(0.01, 4),
               impact_arguments = list(param = list(n = NULL, lambda_component_n = NULL),
                                       state = list(lambda_component_n = NULL)))
  sensitivity <- function(spec)
    robust_native("hawkes_loglik_cpp", m$inter_arrival, m$type, m$mark, m$mu, m$alpha, m$beta,
                  NULL, m$initial, m$mapping, FALSE, TRUE, NULL,
                  function(lambda_component_n) lambda_component_n * 0.01, FALSE, FALSE, NULL,
                  list(lambda_component_n = NULL), spec, FALSE)
  calls <- list(
    loglik = function() robust_loglik(m, infer = TRUE),
    sensitivity = function() sensitivity(spec),
    sensitivity_error = function() tryCatch(
      sensitivity(replace(spec, "impact_state", list(function(...) stop("no state Jacobian")))),
      error = conditionMessage),
    score = function() robust_loglik(m, gradient = TRUE, impact_matrix = matrix(0.01, 4, 5)),
    callback = function() robust_loglik(m, infer = TRUE, impact = impact, keep_lambda = TRUE,
                                        keep_lambda_component = TRUE,
                                        impact_arguments = list(n = NULL, lambda = NULL,
                                                                lambda_component = NULL,
                                                                lambda_component_n = NULL)),
    unsupported = function() robust_loglik(m, impact = function() "a", impact_arguments = list()),
    callback_error = function() tryCatch(
      robust_loglik(m, impact = function(n) stop("no ", n), impact_arguments = list(n = NULL)),
      error = conditionMessage),
    thinning = function() robust_simulate("hawkes_simulate_cpp", m, beta = m$beta),
    equal = function() robust_simulate("hawkes_simulate_equal_cpp", m),
    sim_callbacks = function() robust_simulate("hawkes_simulate_callbacks_cpp", m,
                                               list(m$alpha, rmark, sim_impact, m$initial)),
    sim_error = function() tryCatch(
      robust_simulate("hawkes_simulate_callbacks_cpp", m, list(NULL, function() TRUE, NULL, NULL)),
      error = conditionMessage),
    baseline = function() robust_native("hawkes_baseline_cpp", function(n) matrix(n, 2, 1),
                                        list(n = NULL), 2L, 4L, NULL, TRUE, FALSE),
    jacobian_matrix = function() robust_native("hawkes_jacobian_path_cpp", jacobian,
                                               list(n = NULL), 3L, c(0, 1, 1), c(NA, 1L, 3L), nm),
    jacobian_projected = function() robust_native("hawkes_jacobian_path_cpp", jacobian,
                                                  list(n = NULL), 3L, rep(1, 8),
                                                  c(NA, 1:3, 1:3, 2L), nm),
    jacobian_error = function() tryCatch(
      robust_native("hawkes_jacobian_path_cpp", function(n) matrix(1, 3, 2), list(n = NULL),
                    3L, c(0, 1), c(NA, 1L), nm), error = conditionMessage))
  for (name in names(calls)) {
    expected <- calls[[name]]()
    gctorture(TRUE)
    got <- calls[[name]]()
    gctorture(FALSE)
    expect_identical(got, expected, info = name)
  }
})

# Starts `code` in a child R process, sends it SIGINT once it reports that
# the long call has started, and returns what the child wrote: "interrupted
# after <seconds>" when the interrupt ended the call.
interrupt_child <- function(code, wait = 1) {
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  pid_file <- file.path(dir, "pid")
  out_file <- file.path(dir, "out")
  run_child(c(
    robust_child_prologue,
    code,
    sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
    "started <- proc.time()[[3]]",
    sprintf("out <- tryCatch({ run(); 'completed' }, interrupt = function(e)
               sprintf('interrupted after %%.2f', proc.time()[[3]] - started))"),
    sprintf("writeLines(out, %s)", deparse(out_file))), stdout = FALSE, wait = FALSE)
  for (i in 1:600) if (file.exists(pid_file) && length(readLines(pid_file)) == 1) break else Sys.sleep(0.1)
  Sys.sleep(wait)
  tools::pskill(as.integer(readLines(pid_file)), tools::SIGINT)
  for (i in 1:300) if (file.exists(out_file)) break else Sys.sleep(0.1)
  if (file.exists(out_file)) return(readLines(out_file))
  tools::pskill(as.integer(readLines(pid_file)), tools::SIGKILL)
  "no answer"
}

test_that("long evaluations and simulations stop at a user interrupt", {
  skip_if_not(robust_slow(), "set VORTELLE_SLOW_TESTS=true")
  skip_on_os("windows")
  runs <- list(
    # 10^6 rows of 900 cells: a row poll every 1024 rows.
    loglik = c(
      "K <- 30L; n <- 1000000L; set.seed(1)",
      "beta <- matrix(1, K, K); mapping <- rep(list(0:(K - 1L)), K)",
      "ia <- c(0, rexp(n - 1)); ty <- sample.int(K, n, TRUE); mk <- rep(1, n)",
      "run <- function() robust_native('hawkes_loglik_cpp', ia, ty, mk, rep(1, K), beta * 0.01,",
      "  beta, NULL, beta * 0, mapping, FALSE, TRUE, NULL, NULL, FALSE, FALSE, NULL, NULL, NULL, FALSE)"),
    # Thinning whose excitation is gone before the first candidate, so that
    # a candidate is accepted with probability 1e-12 / 2 until the bound is
    # lowered after 65536 rejections: candidate polls every 1024 candidates.
    thinning = c(
      "n <- 5000L",
      "run <- function() robust_native('hawkes_simulate_cpp', 1e-12, matrix(c(1, 1), 1, 2),",
      "  matrix(c(1e9, 2e9), 1, 2), matrix(c(1, 1), 1, 2), list(0:1), matrix(0, n, 1),",
      "  matrix(0, n, 1), numeric(n), numeric(n), rep(1, n))"),
    # Many rows, each calling a mark function in R: the interrupt lands in
    # the row poll or inside the R code of the callback.
    callbacks = c(
      "n <- 3000000L",
      "run <- function() robust_native('hawkes_simulate_callbacks_cpp', 1, matrix(0.1), matrix(1),",
      "  matrix(0), list(0L), matrix(0, n, 1), matrix(0, n, 1), numeric(n), numeric(n), rep(1, n),",
      "  NULL, function() 1, NULL, NULL)"))
  for (name in names(runs)) {
    out <- interrupt_child(runs[[name]])
    expect_match(out, "^interrupted after", info = name)
    message(sprintf("%s: SIGINT sent 1 s after the start, %s s", name,
                    sub("interrupted after ", "run ended after ", out, fixed = TRUE)))
  }
})
