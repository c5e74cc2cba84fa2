# Gradient of the log-likelihood with respect to a user's parameters theta,
# through the state sensitivities of the likelihood routine.

hawkes_gradient <- function(theta, param_fn, inter_arrival, type, mark = NULL,
                            baseline = NULL, impact = NULL, stateful = FALSE,
                            jacobian = NULL, eps = 1e-6) {
  if (!is.numeric(theta) || !length(theta) || any(!is.finite(theta)))
    stop("`theta` must be a non-empty vector of finite numbers.", call. = FALSE)
  if (is.null(names(theta))) names(theta) <- paste0("theta", seq_along(theta))
  if (anyNA(names(theta)) || any(names(theta) == "") || anyDuplicated(names(theta)))
    stop("The names of `theta` must be distinct and non-empty.", call. = FALSE)
  theta <- theta + 0  # double, names kept
  if (!is.function(param_fn)) stop("`param_fn` must be a function.", call. = FALSE)
  for (f in c("baseline", "impact"))
    if (!is.null(get(f)) && !is.function(get(f)))
      stop(sprintf("`%s` must be NULL or a function.", f), call. = FALSE)
  if (!is_flag(stateful))
    stop("`stateful` must be TRUE or FALSE.", call. = FALSE)
  if (stateful && is.null(impact))
    stop("`stateful = TRUE` needs an `impact` function.", call. = FALSE)
  if (!is.null(jacobian) && !is.list(jacobian))
    stop("`jacobian` must be NULL or a list.", call. = FALSE)
  if (!is.numeric(eps) || length(eps) != 1L || !(eps > 0))
    stop("`eps` must be a positive number.", call. = FALSE)

  model <- gradient_model(param_fn(theta))
  K <- model$K
  n <- length(inter_arrival)
  if (is.null(mark)) mark <- rep(1, n)
  type <- as.integer(type)
  steps <- eps * pmax(1, abs(theta))

  spec <- c(list(names = names(theta)),
            model_jacobians(theta, param_fn, model, jacobian, steps),
            list(stateful = stateful))
  fn_args <- list(n = NULL, theta = theta)
  observed <- NULL
  if (!is.null(baseline)) {
    observed <- evaluate_baseline(baseline, fn_args, K, n, NULL, FALSE, "baseline")
    source <- jacobian$mu
    if (is.null(source)) source <- difference_quotient(baseline, fn_args, steps)
    spec$baseline <- hawkes_jacobian_path_cpp(source, fn_args, K, inter_arrival, type,
                                              names(theta))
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

  res <- hawkes_loglik_cpp(as.double(inter_arrival), type, as.double(mark), model$mu,
                           model$alpha, model$beta, model$eta, model$initial_state,
                           model$mapping0, FALSE, TRUE, NULL, impact, FALSE, FALSE, observed,
                           impact_args, spec, TRUE)
  if (!is.null(res$unsupported))
    stop(sprintf("`impact` must return a plain numeric %d x %d matrix.", K, model$C),
         call. = FALSE)
  if (isTRUE(res$nonfinite_impact))
    return(structure(rep(NaN, length(theta)), names = names(theta), loglik = -Inf))
  structure(res$gradient, loglik = res$loglikelihood)
}

# The model parameters that param_fn returns, as the likelihood routine takes them.
gradient_model <- function(p) {
  if (!is.list(p) || is.null(p$mu) || is.null(p$alpha) || is.null(p$beta))
    stop("`param_fn` must return a list with at least `mu`, `alpha` and `beta`.", call. = FALSE)
  K <- length(p$mu)
  as_kernel <- function(x, what) {
    x <- matrix(as.double(x), nrow = K)
    if (ncol(x) != ncol(beta)) stop(sprintf("`%s` must be a %d x %d matrix.", what, K, ncol(beta)),
                                    call. = FALSE)
    x
  }
  beta <- matrix(as.double(p$beta), nrow = K)
  C <- ncol(beta)
  mapping <- p$kernel_mapping
  if (is.null(mapping)) {
    if (C == K) mapping <- as.list(seq_len(K))
    else if (C == 1L) mapping <- rep(list(1L), K)
    else stop("`param_fn` must return a `kernel_mapping` when beta has neither one column ",
              "nor one per component.", call. = FALSE)
  }
  list(K = K, C = C, mu = as.double(p$mu), alpha = as_kernel(p$alpha, "alpha"), beta = beta,
       eta = if (!is.null(p$eta)) as_kernel(p$eta, "eta"),
       initial_state = if (is.null(p$initial_state)) matrix(0, K, C)
                       else as_kernel(p$initial_state, "initial_state"),
       mapping0 = lapply(mapping, function(cols) as.integer(cols) - 1L))
}

# Jacobians of mu, alpha, beta, eta and the initial state: the user's where
# given, central differences of param_fn otherwise.
model_jacobians <- function(theta, param_fn, model, jacobian, steps) {
  parts <- c(mu = "mu", alpha = "alpha", beta = "beta", eta = "eta", initial = "initial_state")
  rows <- c(mu = model$K, rep(model$K * model$C, 4))
  names(rows) <- names(parts)
  given <- function(part) !is.null(jacobian[[part]]) && !is.function(jacobian[[part]])
  missing <- Filter(Negate(given), names(parts))
  diffs <- NULL
  if (length(missing)) {
    flat <- function(th) {
      m <- gradient_model(param_fn(th))
      c(m$mu, m$alpha, m$beta, if (is.null(m$eta)) numeric(length(m$alpha)) else m$eta,
        m$initial_state)
    }
    diffs <- vapply(seq_along(theta), function(i) {
      h <- replace(numeric(length(theta)), i, steps[i])
      (flat(theta + h) - flat(theta - h)) / (2 * steps[i])
    }, numeric(sum(rows)))
    diffs <- matrix(diffs, ncol = length(theta))
  }
  offsets <- cumsum(c(0, rows))
  out <- lapply(seq_along(parts), function(k) {
    part <- names(parts)[k]
    if (given(part)) {
      given <- as.matrix(jacobian[[part]])
      if (!is.numeric(given) || nrow(given) != rows[[part]] || ncol(given) != length(theta))
        stop(sprintf("`jacobian$%s` must be a numeric %d x %d matrix.", part, rows[[part]],
                     length(theta)), call. = FALSE)
      storage.mode(given) <- "double"
      return(unname(given))
    }
    diffs[offsets[k] + seq_len(rows[[part]]), , drop = FALSE]
  })
  names(out) <- names(parts)
  out
}

# A function of the same arguments as `fn` returning the central difference
# quotients of fn's matrix with respect to theta, one column per parameter.
difference_quotient <- function(fn, args, steps) {
  force(fn); force(steps)
  function(...) {
    a <- list(...)
    theta <- a$theta
    cols <- lapply(seq_along(theta), function(i) {
      up <- down <- a
      up$theta[i] <- theta[i] + steps[i]
      down$theta[i] <- theta[i] - steps[i]
      as.vector(do.call(fn, up) - do.call(fn, down)) / (2 * steps[i])
    })
    matrix(unlist(cols), ncol = length(theta), dimnames = list(NULL, names(theta)))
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
