# A representative subset of the six routines for the valgrind run of
# `make sanitize`: each routine on small inputs, with its callback paths, its
# special results and its error paths (engine messages, conversion errors, R
# errors raised in callbacks, R errors raised by an allocation).  Every call
# runs to its end; the run fails only if a call does not behave as expected.
suppressPackageStartupMessages(library(vortelle))
ns <- asNamespace("vortelle")
call_native <- function(name, ...) .Call(get(paste0("_vortelle_", name), envir = ns), ...)

failures <- 0L
# Runs `expr`; `expect` is "ok", "warning" or a fragment of the error message.
check <- function(label, expr, expect = "ok") {
  got <- tryCatch({ force(expr); "ok" },
                  warning = function(w) "warning",
                  error = function(e) conditionMessage(e))
  pass <- if (expect %in% c("ok", "warning")) identical(got, expect) else grepl(expect, got, fixed = TRUE)
  if (!pass) {
    failures <<- failures + 1L
    cat("UNEXPECTED:", label, "->", got, "\n")
  }
  invisible(got)
}

K <- 2L; C <- 2L
mu <- c(0.5, 0.8)
alpha <- matrix(c(0.3, 0.1, 0.2, 0.25), K, C)
beta <- matrix(c(1.5, 2, 0.7, 1.1), K, C)
beta_equal <- matrix(c(1.5, 2, 1.5, 2), K, C)
initial <- matrix(0.1, K, C, dimnames = list(c("a", "b"), c("x", "y")))
mapping <- list(0L, c(0L, 1L))
n <- 12L
set.seed(1)
ia <- c(0, rexp(n - 1))
type <- c(1L, sample(1:2, n - 1, replace = TRUE))
mark <- c(1, runif(n - 1, 0.5, 1.5))
eta <- matrix(0.05, K, C)

loglik <- function(inter_arrival = ia, type_ = type, mark_ = mark, mu_ = mu, alpha_ = alpha,
                   beta_ = beta, eta_ = NULL, initial_state = initial, kernel_mapping = mapping,
                   infer = FALSE, gradient = FALSE, impact_matrix = NULL, impact = NULL,
                   keep_lambda = FALSE, keep_lambda_component = FALSE,
                   observed_baseline = NULL, impact_arguments = NULL, sensitivity_spec = NULL,
                   evaluate_in_namespace = FALSE)
  call_native("hawkes_loglik_cpp", inter_arrival, type_, mark_, mu_, alpha_, beta_, eta_,
              initial_state, kernel_mapping, infer, gradient, impact_matrix, impact,
              keep_lambda, keep_lambda_component, observed_baseline, impact_arguments,
              sensitivity_spec, evaluate_in_namespace)

# Likelihood: plain, inference, score, impact score, observed baseline.
check("loglik plain", loglik())
check("loglik infer", loglik(infer = TRUE, eta_ = eta))
check("loglik score", loglik(gradient = TRUE, eta_ = eta))
check("loglik impact score", loglik(gradient = TRUE, impact_matrix = matrix(0.01, K * C, n)))
check("loglik observed baseline", loglik(infer = TRUE, observed_baseline = matrix(0.7, K, n + 1)))
# Impact callback: histories kept (and kept by the function), every slot.
kept <- NULL
impact_keep <- function(n, lambda, lambda_component, lambda_component_n) {
  kept <<- list(lambda, lambda_component)
  lambda_component_n * 0.01
}
check("loglik callback", loglik(impact = impact_keep, infer = TRUE, keep_lambda = TRUE,
                                keep_lambda_component = TRUE,
                                impact_arguments = list(n = NULL, lambda = NULL,
                                                        lambda_component = NULL,
                                                        lambda_component_n = NULL)))
check("loglik callback namespace", loglik(impact = function(...) matrix(0, K, C),
                                          impact_arguments = list(n = NULL, x = quote(1 + 1)),
                                          evaluate_in_namespace = TRUE))
r <- loglik(impact = function(...) "a", impact_arguments = list())
if (is.null(r$unsupported)) { failures <- failures + 1L; cat("UNEXPECTED: unsupported\n") }
r <- loglik(impact = function(...) matrix(NaN, K, C), impact_arguments = list())
if (!isTRUE(r$nonfinite_impact)) { failures <- failures + 1L; cat("UNEXPECTED: nonfinite\n") }
check("loglik callback R error", loglik(impact = function(n) if (n > 4) stop("impact broke") else matrix(0, K, C),
                                        impact_arguments = list(n = NULL)), "impact broke")
check("loglik bad argument names", loglik(impact = function(...) matrix(0, K, C),
                                          impact_arguments = list(1)),
      "Sequential impact arguments must be named.")
check("loglik dimensions", loglik(mu_ = 1), "Native Hawkes inputs have inconsistent dimensions.")
check("loglik observation", loglik(inter_arrival = c(0, -1, ia[-(1:2)])), "Invalid native Hawkes observation.")
check("loglik kernel mapping", loglik(kernel_mapping = list(0L, c(1L, 1L))), "Invalid native kernel mapping.")
check("loglik conversion", loglik(alpha_ = c(alpha)), "Not a matrix.")
check("loglik sensitivity check order", loglik(sensitivity_spec = list()),
      "Full state sensitivities require gradient = true and infer = false.")
nm <- c("p1", "p2")
jac <- function(r) matrix(0.1, r, 2, dimnames = list(NULL, nm))
spec <- list(names = nm, mu = jac(K), alpha = jac(K * C), beta = jac(K * C), eta = jac(K * C),
             initial = jac(K * C), stateful = TRUE,
             impact_param = function(n, lambda_component_n) jac(K * C),
             impact_state = function(lambda_component_n) diag(0.01, K * C),
             impact_arguments = list(param = list(n = NULL, lambda_component_n = NULL),
                                     state = list(lambda_component_n = NULL)))
# Runs the sensitivity path where the build has it; an error is fine here.
invisible(tryCatch(loglik(gradient = TRUE, sensitivity_spec = spec,
                impact = function(lambda_component_n) lambda_component_n * 0.01,
                impact_arguments = list(lambda_component_n = NULL)),
         error = function(e) NULL))
invisible(tryCatch(loglik(gradient = TRUE, sensitivity_spec = within(spec, { stateful <- FALSE }),
                observed_baseline = matrix(0.7, K, n)), error = function(e) NULL))
check("loglik sensitivity missing element", loglik(gradient = TRUE, sensitivity_spec = list(names = nm)),
      "")

# A coercion warning that a handler turns into a jump out of the call: the
# jump must unwind the engine (its buffers were lost when it skipped them).
check("loglik coercion warning", tryCatch(loglik(kernel_mapping = list(0L, c(1, 3e10))),
                                          warning = function(w) stop("left by a handler")),
      "left by a handler")
check("loglik eta coercion warning", tryCatch(loglik(eta_ = eta + 1i),
                                              warning = function(w) stop("left by a handler")),
      "left by a handler")

# Simulators.
sim_args <- function(rows = 30L, beta_ = beta, mu_ = mu, initial_state = initial)
  list(mu_, alpha, beta_, initial_state, mapping, matrix(0, rows, K), matrix(0, rows, K),
       numeric(rows), numeric(rows), rep(1, rows))
sim <- function(name, args, extra = list()) do.call(call_native, c(list(name), args, extra))
check("simulate thinning", sim("hawkes_simulate_cpp", sim_args()))
check("simulate exact", sim("hawkes_simulate_cpp", sim_args(beta_ = beta_equal)))
check("simulate equal", sim("hawkes_simulate_equal_cpp", sim_args(beta_ = beta_equal)))
check("simulate early stop", sim("hawkes_simulate_equal_cpp", sim_args(beta_ = beta_equal, mu_ = c(5e-324, 5e-324),
                                                                      initial_state = matrix(0, K, C))), "warning")
check("simulate tiny baseline", sim("hawkes_simulate_cpp", sim_args(mu_ = c(1e-300, 1))))
check("simulate equal decays", sim("hawkes_simulate_equal_cpp", sim_args()),
      "Native equal-decay simulation requires equal within-row decays.")
check("simulate initial state", sim("hawkes_simulate_cpp", sim_args(initial_state = matrix(-1, K, C))),
      "Invalid native simulation initial state.")
check("simulate dimensions", sim("hawkes_simulate_cpp", replace(sim_args(), 1, list(1))),
      "Invalid native simulation dimensions.")
cb <- function(rows = 30L, eta_ = eta, rmark = function() runif(1, 0.5, 1.5),
               impact = function(lambda_component_n, event) lambda_component_n * 0.01,
               template = initial)
  sim("hawkes_simulate_callbacks_cpp", sim_args(rows, beta_equal), list(eta_, rmark, impact, template))
check("callbacks all", cb())
check("callbacks none", cb(eta_ = NULL, rmark = NULL, impact = NULL, template = NULL))
check("callbacks rmark error", cb(rmark = local({ i <- 0; function() { i <<- i + 1; if (i > 3) stop("mark broke"); 1 } })),
      "mark broke")
check("callbacks rmark type", cb(rmark = function() TRUE), "rmark must return a real numeric mark.")
check("callbacks rmark length", cb(rmark = function() c(1, 2)), "Expecting a single value")
check("callbacks impact shape", cb(impact = function(...) matrix(0, 1, 1)),
      "Invalid native simulation impact dimensions.")
check("callbacks impact vector", cb(impact = function(...) numeric(4)), "Not a matrix.")
check("callbacks template", cb(template = NULL), "Not compatible with requested type")
check("callbacks eta coercion warning", tryCatch(cb(eta_ = eta + 1i), warning = function(w) stop("left by a handler")),
      "left by a handler")

# Baseline path.
base <- function(fn, args = list(n = NULL), k = K, obs = n, initial_baseline = NULL,
                 infer = TRUE, integer_index = TRUE)
  call_native("hawkes_baseline_cpp", fn, args, k, obs, initial_baseline, infer, integer_index)
check("baseline path", base(function(n) matrix(n / 10, K, 1)))
check("baseline initial", base(function(n) matrix(1, K, 1), initial_baseline = matrix(2, K, 1),
                               integer_index = FALSE))
if (is.null(base(function(n) "a")$unsupported)) { failures <- failures + 1L; cat("UNEXPECTED: baseline unsupported\n") }
if (!isTRUE(base(function(n) matrix(-1, K, 1))$invalid)) { failures <- failures + 1L; cat("UNEXPECTED: baseline invalid\n") }
check("baseline R error", base(function(n) stop("baseline broke")), "baseline broke")
check("baseline names", base(function(...) 1, args = list(1)), "Baseline arguments must be named.")
check("baseline dimensions", base(function(n) 1, k = 0L), "Invalid native baseline path dimensions.")
# A path R cannot allocate: R's error must unwind the routine.
check("baseline allocation", base(function(n) 1, k = .Machine$integer.max, obs = 1000L), "cannot allocate")

check("baseline coercion warning", tryCatch(base(function(n) matrix(1, K, 1), initial_baseline = matrix(1i, K, 1)),
                                             warning = function(w) stop("left by a handler")), "left by a handler")

# Baseline Jacobian path.
jp <- function(fn, k = 3L, rows = 10L, args = list(n = NULL), names = nm) {
  set.seed(2)
  call_native("hawkes_jacobian_path_cpp", fn, args, k, c(0, rexp(rows - 1)),
              c(NA, sample.int(k, rows - 1, replace = TRUE)), names)
}
jfn <- function(k) function(n) matrix(n + seq_len(k * 2), k, 2, dimnames = list(NULL, rev(nm)))
check("jacobian matrix form", jp(jfn(2L), k = 2L))
check("jacobian projected form", jp(jfn(3L)))
check("jacobian fixed matrix", jp(matrix(1, 3, 2, dimnames = list(NULL, nm))))
check("jacobian names", jp(function(n) matrix(1, 3, 2)), "jacobian$mu column names must match all fitted parameters.")
check("jacobian R error", jp(function(n) stop("jacobian broke")), "jacobian broke")
check("jacobian duplicate argument names", jp(jfn(3L), args = list(n = NULL, n = NULL)),
      "matched by multiple actual arguments")
check("jacobian allocation", jp(function(n) stop("not reached"), k = 3L, rows = 1000000L,
                                names = paste0("p", 1:100000)), "cannot allocate")

invisible(gc())
cat(sprintf("valgrind subset: %d unexpected outcome(s)\n", failures))
quit(status = if (failures) 1L else 0L)
