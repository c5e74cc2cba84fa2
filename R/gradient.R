# Gradient of the log-likelihood with respect to a user's parameters theta,
# through the state sensitivities of the likelihood routine.

#' Gradient of the log-likelihood with respect to your own parameters
#'
#' For a model whose parameters are functions of a vector \code{theta} of your
#' own parameters, computes the log-likelihood of event data and its exact
#' gradient with respect to \code{theta}.  The derivatives are propagated
#' through the intensity recursion (state sensitivities), so one evaluation
#' gives the whole gradient, also through a time-varying baseline and an impact
#' function that depend on \code{theta}.
#'
#' Observation \code{n} is row \code{n} of a sequence: row 1 is the window
#' start and row \eqn{j + 1} the \eqn{j}-th event.  When the window ends after
#' the last event, the compensator up to \code{end} enters the value and the
#' gradient (not available with a \code{baseline} or an \code{impact}).
#'
#' Every Jacobian left out of \code{jacobian} is computed for you by central
#' finite differences, with step \code{eps * max(1, abs(theta[i]))} (one-sided
#' where a fit's bound on \code{theta[i]} is closer than the step, or where the
#' point on one side is outside the model's domain, such as a decay stepped
#' below 0): those of \code{mu}, \code{alpha}, \code{beta}, \code{eta} and the
#' initial state from \code{map}, that of the baseline from
#' \code{baseline} at every observation, and those of the impact from
#' \code{impact} at every event (with respect to the state, with step \code{eps
#' * max(1, abs(x))} for each cell).  Only those Jacobians are approximate:
#' given them exactly, the gradient is exact up to rounding.  The propagation
#' itself is always exact.
#'
#' @param theta numeric vector of your parameters.  Its names name the gradient
#' (unnamed parameters are called \code{theta1}, \code{theta2}, \ldots) and are
#' the column names that Jacobian functions must use.
#' @param map the parameter map: a function of \code{theta} returning a model from
#' \code{\link{hawkes}}, or a list of its arguments (\code{mu}, \code{alpha},
#' \code{beta} and optionally \code{eta}, \code{initial_state} and
#' \code{kernel_mapping}), which goes through \code{hawkes()} as given (so
#' \code{beta} may be one number).
#' @param data,type,mark the events, as for \code{\link{hawkes_loglik}} and
#' checked the same way: event times with their components and marks, a data
#' frame or list with columns \code{time}, \code{type} and \code{mark}, a path
#' from \code{\link{hsim}}, or a list of sequences (whose gradients are
#' summed).
#' @param baseline optional function \code{function(n, theta)} giving the
#' baselines of all K components as a K x 1 matrix on the interval that ends at
#' observation \code{n}; it replaces \code{mu} in the likelihood.
#' @param impact optional function \code{function(n, theta)}, or
#' \code{function(n, theta, lambda_component_n)} when \code{stateful},
#' returning a K x C matrix added to the jump of the cells that the event of
#' observation \code{n} triggers.
#' @param stateful \code{TRUE} when \code{impact} depends on the excitation
#' state just before the jump, which it then receives as
#' \code{lambda_component_n} (a K x C matrix).
#' @param jacobian optional list of exact Jacobians with one column per
#' parameter: \code{mu} (K x P), \code{alpha}, \code{beta}, \code{eta} and
#' \code{initial} ((K C) x P, cells in column-major order) as matrices; with a
#' \code{baseline}, \code{mu} is instead a function \code{function(n, theta)}
#' (or a fixed matrix) giving the K x P Jacobian of the baseline at observation
#' \code{n} with columns named by \code{names(theta)}; with an \code{impact},
#' \code{impact$param} is a function with the arguments of \code{impact} (or a
#' fixed matrix) giving the (K C) x P Jacobian of the impact with columns named
#' by \code{names(theta)}, and with \code{stateful}, \code{impact$state} gives
#' its (K C) x (K C) Jacobian with respect to the state.
#' @param eps relative step of the finite differences.
#' @param param_fn deprecated name of \code{map}: still accepted, with a
#' warning of class \code{"vortelle_deprecated"}.
#' @param start,end the observation window, as for \code{\link{hawkes_loglik}}:
#' by default from 0 to a path's horizon or the last event.
#' @param time_unit the unit of the times, as for \code{\link{hawkes_loglik}}.
#' @return The gradient, a numeric vector named like \code{theta}, with
#' attribute \code{"loglik"} holding the log-likelihood.  Where the
#' log-likelihood is not finite (an event at zero intensity, or an impact that
#' is not finite) the gradient is \code{NaN}.
#' @examples
#'
#' # Two components with a common decay exp(theta[3]) and a baseline exp(theta[1])
#' # shared by both; theta[2] scales the cross-excitation.
#' map <- function(theta) list(
#'   mu = rep(exp(theta[["log_mu"]]), 2),
#'   alpha = matrix(c(0.3, theta[["cross"]], theta[["cross"]], 0.3), 2, 2),
#'   beta = matrix(exp(theta[["log_beta"]]), 2, 2))
#' theta <- c(log_mu = -0.5, cross = 0.1, log_beta = 0.3)
#' set.seed(1)
#' times <- cumsum(rexp(30))
#' type <- sample(1:2, 30, replace = TRUE)
#' hawkes_gradient(theta, map, times, type)
#' # observed until time 40, after the last event
#' hawkes_gradient(theta, map, times, type, end = 40)
#'
#' # A baseline that follows a daily cycle whose amplitude is fitted, with its
#' # Jacobian given exactly.
#' rows <- c(0, times)  # the time of each observation row
#' theta2 <- c(theta, amp = 0.4)
#' baseline <- function(n, theta) {
#'   t <- rows[min(n, length(rows))]
#'   matrix(exp(theta[["log_mu"]]) * (1 + theta[["amp"]] * sin(2 * pi * t)), 2, 1)
#' }
#' baseline_jac <- function(n, theta) {
#'   t <- rows[min(n, length(rows))]
#'   s <- sin(2 * pi * t)
#'   d_mu <- exp(theta[["log_mu"]]) * (1 + theta[["amp"]] * s)
#'   cbind(log_mu = rep(d_mu, 2), cross = 0, log_beta = 0,
#'         amp = rep(exp(theta[["log_mu"]]) * s, 2))
#' }
#' hawkes_gradient(theta2, map, times, type, baseline = baseline,
#'                 jacobian = list(mu = baseline_jac))
#'
#' @export hawkes_gradient
#' @export
hawkes_gradient <- function(theta, map, data, type = NULL, mark = NULL, baseline = NULL,
                            impact = NULL, stateful = FALSE, jacobian = NULL, eps = 1e-6,
                            start = NULL, end = NULL, time_unit = NULL, param_fn) {
  if (!missing(param_fn)) {
    if (!missing(map)) arg_error("give the parameter map once, as 'map'")
    map <- renamed_argument(param_fn, "param_fn", "map", "hawkes_gradient")
  }
  theta <- check_gradient_theta(theta)
  check_gradient_functions(map, baseline, impact, stateful, jacobian)
  eps <- check_number(eps, "eps", lower = 0)
  model <- map_model(map, theta, "'map'")
  sequences <- as_sequences(data, model, type, mark, time_unit, start, end)
  parts <- lapply(sequences, sequence_gradient, theta = theta, map = map,
                  baseline = baseline, impact = impact, stateful = stateful,
                  jacobian = jacobian, eps = eps, model = model)
  total <- parts[[1L]]
  for (p in parts[-1L])
    total <- structure(total + p, loglik = attr(total, "loglik") + attr(p, "loglik"))
  total
}

# theta as a named vector of doubles.
check_gradient_theta <- function(theta) {
  if (!is.numeric(theta) || is.object(theta) || !length(theta) || any(!is.finite(theta)))
    arg_error("'theta' must be a non-empty vector of finite numbers")
  if (is.null(names(theta))) names(theta) <- paste0("theta", seq_along(theta))
  if (!distinct_names(names(theta)))
    arg_error("the names of 'theta' must be distinct and non-empty")
  theta + 0  # double, names kept
}

distinct_names <- function(x) !anyNA(x) && !any(x == "") && !anyDuplicated(x)

check_gradient_functions <- function(map, baseline, impact, stateful, jacobian) {
  check_function(map, "map")
  check_function(baseline, "baseline", null_ok = TRUE)
  check_function(impact, "impact", null_ok = TRUE)
  check_flag(stateful, "stateful")
  if (stateful && is.null(impact)) arg_error("'stateful = TRUE' needs an 'impact' function")
  if (!is.null(jacobian) && (!is.list(jacobian) || is.object(jacobian)))
    arg_error("'jacobian' must be NULL or a list")
}

# The gradient for one converted sequence.  Difference quotients of the map
# stay within [lower, upper]: one-sided at a bound.
sequence_gradient <- function(seq, theta, map, baseline = NULL, impact = NULL, stateful = FALSE,
                              jacobian = NULL, eps = 1e-6, lower = -Inf, upper = Inf,
                              model = map_model(map, theta, "'map'"), start = NULL) {
  K <- model$K
  n <- length(seq$inter_arrival)
  steps <- difference_steps(theta, eps, lower, upper)
  spec <- c(list(names = names(theta)),
            model_jacobians(theta, map, model, jacobian, steps),
            list(stateful = stateful))
  # A chunk of a longer sequence starts from the state the events before it
  # left, which moves with theta through every cell's own parameters.
  if (!is.null(start)) {
    model$initial_state <- start$state
    spec$initial <- start_jacobian(start$d, spec)
  }
  fn_args <- list(n = NULL, theta = theta)
  observed <- NULL
  if (!is.null(baseline)) {
    observed <- evaluate_baseline(baseline, fn_args, K, n, NULL, FALSE, "baseline")
    source <- jacobian$mu
    if (is.null(source)) source <- difference_quotient(baseline, fn_args, steps)
    spec$baseline <- baseline_jacobian_path(source, fn_args, K, seq, names(theta))
  }
  impact_args <- NULL
  if (!is.null(impact)) {
    impact_args <- if (stateful) c(fn_args, list(lambda_component_n = NULL)) else fn_args
    spec$impact_param <- jacobian$impact$param
    if (is.null(spec$impact_param))
      spec$impact_param <- difference_quotient(impact, impact_args, steps)
    if (stateful) {
      spec$impact_state <- jacobian$impact$state
      if (is.null(spec$impact_state)) spec$impact_state <- state_difference_quotient(impact, eps)
    }
    spec$impact_arguments <- list(param = impact_args, state = impact_args)
  }
  res <- call_loglik(seq, model, impact = impact, observed = observed,
                     impact_arguments = impact_args, spec = spec, in_namespace = TRUE)
  if (isTRUE(res$nonfinite_impact))
    return(structure(rep(NaN, length(theta)), names = names(theta), loglik = -Inf))
  structure(res$gradient, loglik = res$loglikelihood)
}

# Difference steps of theta: positive for a forward quotient, negative for a
# backward one where the forward point would leave [lower, upper]; central
# quotients (attribute "central") where both points stay inside.
difference_steps <- function(theta, eps, lower = -Inf, upper = Inf) {
  h <- eps * pmax.int(1, abs(theta))
  above <- rep_len(upper, length(theta)) - theta  # room to each bound
  below <- theta - rep_len(lower, length(theta))
  central <- below >= h & above >= h
  # Too narrow a box for a full step: half the larger room.
  narrow <- below < h & above < h
  h[narrow] <- pmax.int(above, below)[narrow] / 2
  backward <- !central & above < h
  h[backward] <- -h[backward]
  structure(h, central = central)
}

# The quotient of f (a vector function of theta) for parameter i: central
# where the steps allow it, and one-sided where a point on one side is
# outside the model's domain (a decay stepped below 0), so that differencing
# never leaves the domain the map is defined on.
quotient <- function(f, theta, steps, i, f0 = NULL) {
  h <- steps[i]
  at <- function(s, strict = FALSE) {
    th <- theta
    th[i] <- theta[i] + s
    if (strict) f(th) else tryCatch(f(th), vortelle_domain_error = function(e) NULL)
  }
  centre <- function() if (is.null(f0)) f(theta) else f0
  up <- at(h)
  down <- if (attr(steps, "central")[i]) at(-h)
  if (!is.null(up) && !is.null(down)) return((up - down) / (2 * h))
  if (!is.null(up)) return((up - centre()) / h)
  if (!is.null(down)) return((centre() - down) / h)
  (at(h, strict = TRUE) - centre()) / h  # neither side in the domain: its error
}

# Jacobians of mu, alpha, beta, eta and the initial state: the user's where
# given, difference quotients of the map otherwise.
model_jacobians <- function(theta, map, model, jacobian, steps) {
  parts <- c(mu = "mu", alpha = "alpha", beta = "beta", eta = "eta", initial = "initial_state")
  rows <- c(mu = model$K, rep(model$K * model$C, 4))
  names(rows) <- names(parts)
  given <- function(part) !is.null(jacobian[[part]]) && !is.function(jacobian[[part]])
  missing <- Filter(Negate(given), names(parts))
  diffs <- if (length(missing)) map_differences(theta, map, model, steps, sum(rows))
  offsets <- cumsum(c(0, rows))
  out <- lapply(seq_along(parts), function(k) {
    part <- names(parts)[k]
    if (given(part)) return(given_jacobian(jacobian[[part]], part, rows[[part]], length(theta)))
    diffs[offsets[k] + seq_len(rows[[part]]), , drop = FALSE]
  })
  names(out) <- names(parts)
  out
}

# The values of mu, alpha, beta, eta (0 without mark effects) and the initial
# state of a model, in one vector.
model_values <- function(m) {
  c(m$mu, m$alpha, m$beta, if (is.null(m$eta)) numeric(length(m$alpha)) else m$eta,
    m$initial_state)
}

# Difference quotients of model_values() of the map, one column per parameter.
map_differences <- function(theta, map, model, steps, size) {
  flat <- function(th) {
    m <- map_model(map, th, "'map'")
    if (m$K != model$K || m$C != model$C)
      abort("'map' must return models of one size for every 'theta'",
            class = "vortelle_callback_error")
    model_values(m)
  }
  f0 <- model_values(model)
  diffs <- vapply(seq_along(theta), function(i) quotient(flat, theta, steps, i, f0),
                  numeric(size))
  matrix(diffs, ncol = length(theta))
}

# A Jacobian the user gave, checked to be a numeric `rows` x `p` matrix.
given_jacobian <- function(given, part, rows, p) {
  given <- as.matrix(given)
  if (!is.numeric(given) || nrow(given) != rows || ncol(given) != p)
    abort(sprintf("'jacobian$%s' must be a numeric %d x %d matrix", part, rows, p),
          class = "vortelle_callback_error")
  storage.mode(given) <- "double"
  unname(given)
}

# A function of the same arguments as `fn` returning the difference quotients
# of fn's matrix with respect to theta, one column per parameter.
difference_quotient <- function(fn, args, steps) {
  force(fn); force(steps)
  function(...) {
    a <- list(...)
    f <- function(th) {
      a$theta <- th
      as.vector(do.call(fn, a))
    }
    cols <- lapply(seq_along(a$theta), function(i) quotient(f, a$theta, steps, i))
    matrix(unlist(cols), ncol = length(a$theta), dimnames = list(NULL, names(a$theta)))
  }
}

# Central differences of the impact with respect to the state it receives.
state_difference_quotient <- function(fn, eps) {
  force(fn)
  function(...) {
    a <- list(...)
    x <- a$lambda_component_n
    cols <- lapply(seq_along(x), function(q) {
      h <- eps * max(1, abs(x[q]))
      up <- down <- a
      up$lambda_component_n[q] <- x[q] + h
      down$lambda_component_n[q] <- x[q] - h
      as.vector(do.call(fn, up) - do.call(fn, down)) / (2 * h)
    })
    matrix(unlist(cols), ncol = length(x))
  }
}
