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

call_loglik <- function(seq, model, infer = FALSE, score = FALSE, impact_matrix = NULL,
                        impact = NULL, keep_lambda = FALSE, keep_lambda_component = FALSE,
                        observed = NULL, impact_arguments = NULL, spec = NULL,
                        in_namespace = FALSE) {
  tail <- window_tail(seq)
  if (tail > 0) {
    if (!is.null(impact) || !is.null(spec$baseline))
      abort("a window that ends after the last event is not available with an impact ",
            "function, nor with a baseline in the gradient; end the window at the last event")
    return(call_closed(seq, model, tail, infer, score, impact_matrix, spec, observed))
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
  closed <- seq$closed
  if (is.null(closed) || length(closed$type) != length(seq$type) + 1L ||
      closed$type[length(closed$type)] != K + 1L)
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
