# The one place where R calls the likelihood routine for a converted sequence.
#
# The routine integrates the intensity up to its last row only.  A window that
# ends after the last event is closed exactly by one extra row at the window
# end, an event of an extra component K + 1 with baseline 1 and no excitation
# of its own: its log-intensity is log(1) = 0, its jump comes after the last
# row, and its compensator is the window length, which is added back.  Every
# derivative with respect to the extra component's parameters is dropped, and
# in sensitivity mode its parameters are constants (zero Jacobian rows).  The
# extra component only costs when the window goes past the last event.
# For a plain value and score (no histories, impacts, observed baseline or
# parameter map) the compensator over the tail is added in closed form
# instead (call_tail): the extra component would double the routine's work
# at K = 1.

call_loglik <- function(seq, model, infer = FALSE, score = FALSE, impact_matrix = NULL,
                        impact = NULL, keep_lambda = FALSE, keep_lambda_component = FALSE,
                        observed = NULL, impact_arguments = NULL, spec = NULL,
                        in_namespace = FALSE) {
  as_domain_error(call_routine(seq, model, infer, score, impact_matrix, impact, keep_lambda,
                               keep_lambda_component, observed, impact_arguments, spec,
                               in_namespace))
}

call_routine <- function(seq, model, infer, score, impact_matrix, impact, keep_lambda,
                         keep_lambda_component, observed, impact_arguments, spec,
                         in_namespace) {
  tail <- window_tail(seq)
  if (tail > 0) {
    if (!is.null(impact) || !is.null(spec$baseline))
      abort("a window that ends after the last event is not available with an impact ",
            "function, nor with a baseline in the gradient; end the window at the last event")
    if (infer || !is.null(impact_matrix) || !is.null(spec) || !is.null(observed) ||
        !seq$events)
      return(call_closed(seq, model, tail, infer, score, impact_matrix, spec, observed))
    return(call_tail(seq, model, tail, score))
  }
  hawkes_loglik_cpp(seq$inter_arrival, seq$type, seq$mark, model$mu, model$alpha, model$beta,
                    model$eta, model$initial_state, model$mapping0, infer, score || !is.null(spec),
                    impact_matrix, impact, keep_lambda, keep_lambda_component, observed,
                    impact_arguments, spec, in_namespace)
}

# Time from the last event (or the window start) to the window end.
window_tail <- function(seq) {
  end <- seq$end
  if (is.null(end)) return(0)
  last <- if (seq$events) seq$time[seq$events] else seq$start
  end - last
}

# The routine vectors of a sequence with the closing row: an event of the
# extra component K + 1, `tail` after the last row.
closing_row <- function(seq, tail, K) {
  list(inter_arrival = c(seq$inter_arrival, tail), type = c(seq$type, K + 1L),
       mark = c(seq$mark, 1))
}

# An observed baseline comes with n + 1 columns, the last one the baseline
# after the last event; the extra component's baseline is 1 throughout.
call_closed <- function(seq, model, tail, infer, score, impact_matrix, spec, observed = NULL) {
  K <- model$K
  closed <- closing_row(seq, tail, K)
  C <- model$C
  n <- length(seq$inter_arrival)
  cells <- real_cells(K, C)
  grow <- function(x) if (is.null(x)) NULL else rbind(x, 0)
  beta <- rbind(model$beta, model$beta[1L, ])  # shares the decays of component 1
  if (!is.null(impact_matrix)) {
    wide <- matrix(0, (K + 1L) * C, n + 1L)
    wide[cells, seq_len(n)] <- impact_matrix
    impact_matrix <- wide
  }
  if (!is.null(spec)) spec <- widen_spec(spec, K, cells)
  if (!is.null(observed)) {
    observed <- rbind(observed, 1)
    if (infer) observed <- cbind(observed, observed[, n + 1L])
  }
  res <- hawkes_loglik_cpp(closed$inter_arrival, closed$type, closed$mark,
                           c(model$mu, 1), grow(model$alpha), beta, grow(model$eta),
                           grow(model$initial_state), c(model$mapping0, list(0L)), infer,
                           score || !is.null(spec), impact_matrix, NULL, FALSE, FALSE,
                           observed, NULL, spec, FALSE)
  res$loglikelihood <- res$loglikelihood + (sum(seq$inter_arrival) + tail)
  if (!is.null(res$score)) res$score <- lapply(res$score, drop_extra_component, K = K)
  if (!is.null(res$impact_score))
    res$impact_score <- res$impact_score[cells, seq_len(n), drop = FALSE]
  if (infer) {
    rows <- seq_len(n)
    for (what in c("lambda", "rambda")) res[[what]] <- res[[what]][rows, seq_len(K), drop = FALSE]
    for (what in c("lambda_component", "rambda_component"))
      res[[what]] <- res[[what]][rows, seq_len(K * C), drop = FALSE]
    res$residuals <- res$residuals[seq_len(K)]
  }
  res
}

# Positions of the K x C cells (cell-index order) among the (K + 1) x C cells.
real_cells <- function(K, C) as.vector(matrix(seq_len((K + 1L) * C), K + 1L, C)[seq_len(K), ])

drop_extra_component <- function(x, K) {
  if (is.matrix(x)) x[seq_len(K), , drop = FALSE] else x[seq_len(K)]
}

# The parameter Jacobians with zero rows for the extra component.
widen_spec <- function(spec, K, cells) {
  P <- length(spec$names)
  spec$mu <- rbind(spec$mu, matrix(0, 1L, P))
  for (part in c("alpha", "beta", "eta", "initial")) {
    wide <- matrix(0, length(cells) / K * (K + 1L), P)
    wide[cells, ] <- spec[[part]]
    spec[[part]] <- wide
  }
  spec
}

# Value (and score) of a window that ends `tail` after the last event: the
# routine's value up to the last event less the compensator over the tail,
#   sum_i mu_i tail + sum_(i,c) S(i,c) (1 - exp(-beta(i,c) tail)) / beta(i,c),
# where S(i,c) = initial(i,c) exp(-beta (t_n - start))
#              + sum_(events j of column c) (alpha(i,c) + (m_j - 1) eta(i,c)) exp(-beta (t_n - t_j))
# is the excitation state after the last event t_n.
call_tail <- function(seq, model, tail, score) {
  res <- hawkes_loglik_cpp(seq$inter_arrival, seq$type, seq$mark, model$mu, model$alpha,
                           model$beta, model$eta, model$initial_state, model$mapping0, FALSE,
                           score, NULL, NULL, FALSE, FALSE, NULL, NULL, NULL, FALSE)
  closing <- tail_excitation(seq, model, tail, score)
  res$loglikelihood <- res$loglikelihood - sum(model$mu) * tail - closing$value
  if (!score) return(res)
  s <- res$score
  s$mu <- s$mu - tail
  for (part in c("alpha", "beta", "eta", "initial"))
    if (!is.null(closing[[part]])) s[[part]] <- s[[part]] - closing[[part]]
  res$score <- s
  res
}

# The excitation's integral from the last event to the window end `tail`
# later (value) and, with `score`, its derivatives (alpha, beta, eta, initial).
tail_excitation <- function(seq, model, tail, score) {
  K <- model$K
  C <- model$C
  beta <- model$beta
  eta <- model$eta
  marked <- !is.null(eta)
  time <- seq$time
  n <- seq$events
  last <- time[n]
  span <- last - seq$start
  mapping <- model$mapping0
  A <- Ad <- M <- Md <- matrix(0, K, C)
  for (c in seq_len(C)) {
    triggers <- if (C == 1L) which(lengths(mapping) > 0L) else
      which(vapply(mapping, function(m) any(m == c - 1L), NA))
    if (!length(triggers)) next
    # Events further back than exp() resolves (beta * age > 800) add exactly 0.
    reach <- 800 / min(beta[, c])
    from <- if (reach >= span) 1L else findInterval(last - reach, time, left.open = TRUE) + 1L
    if (from > n) next
    rows <- from:n
    age <- last - time[rows]
    if (marked) w <- seq$mark[rows + 1L] - 1
    if (length(triggers) < K) {
      mine <- seq$type[rows + 1L] %in% triggers
      age <- age[mine]
      if (marked) w <- w[mine]
    }
    for (i in seq_len(K)) {
      e <- exp(-beta[i, c] * age)
      A[i, c] <- sum(e)
      if (score) Ad[i, c] <- sum(age * e)
      if (marked) {
        M[i, c] <- sum(w * e)
        if (score) Md[i, c] <- sum(w * age * e)
      }
    }
  }
  init <- model$initial_state
  decay0 <- if (any(init != 0)) exp(-beta * span) else 0
  S <- init * decay0 + model$alpha * A
  if (marked) S <- S + eta * M
  x <- beta * tail
  g <- integrated_decay(beta, tail)
  out <- list(value = sum(S * g))
  if (!score) return(out)
  out$alpha <- A * g
  if (marked) out$eta <- M * g
  decay0 <- exp(-beta * span)
  out$initial <- decay0 * g
  dS <- -init * span * decay0 - model$alpha * Ad
  if (marked) dS <- dS - eta * Md
  out$beta <- dS * g + S * tail^2 * tail_slope(x)
  out
}

# Integrated decay of a cell over an interval of length dt: (1 - exp(-beta dt)) / beta,
# written with expm1 so that short intervals keep their digits.
integrated_decay <- function(beta, dt) ifelse(beta * dt == 0, dt, -expm1(-beta * dt) / beta)

# d/dx of (1 - exp(-x)) / x; its series where the closed form cancels.
tail_slope <- function(x) {
  out <- (expm1(-x) * (1 + x) + x) / x^2
  small <- x < 1e-2
  if (any(small)) {
    y <- x[small]
    out[small] <- -1 / 2 + y / 3 - y^2 / 8 + y^3 / 30 - y^4 / 144
  }
  out
}

# Conditions of the package.  Every error the package raises itself carries
# class "vortelle_error"; a point outside the model's domain (parameter
# values that hawkes() or the likelihood routine rejects) is in addition a
# "vortelle_domain_error".  A fit treats exactly the domain errors as a wall
# of its search space and lets every other error, a user function's among
# them, stop the fit with its own message.

domain_error <- function(message) {
  stop(structure(class = c("vortelle_domain_error", "vortelle_error", "error", "condition"),
                 list(message = message, call = NULL)))
}

# The value of `expr`, with the routine's own rejections (class
# "Rcpp::exception") re-signalled as domain errors that keep their message
# and their classes.  Errors of user code that the routine calls are not the
# routine's and pass unchanged.
as_domain_error <- function(expr) {
  tryCatch(expr, "Rcpp::exception" = function(e) {
    class(e) <- c("vortelle_domain_error", "vortelle_error", class(e))
    stop(e)
  })
}
