# The log-likelihood on an observation window [start, end] written from the
# model's definition: every intensity a sum over all earlier events, every
# compensator a closed-form integral over the whole window (O(n^2)).
window_reference <- function(model, time, type, mark = rep(1, length(time)), start = 0,
                             end = max(c(start, time))) {
  K <- model$K
  jump <- function(j) {  # K x C jump of event j
    J <- matrix(0, K, model$C)
    cols <- model$kernel_mapping[[type[j]]]
    J[, cols] <- model$alpha[, cols]
    if (!is.null(model$eta)) J[, cols] <- J[, cols] + (mark[j] - 1) * model$eta[, cols]
    J
  }
  jumps <- lapply(seq_along(time), jump)
  B <- model$beta
  intensity <- function(i, t) {
    total <- model$mu[i] + sum(model$initial_state[i, ] * exp(-B[i, ] * (t - start)))
    for (j in which(time < t)) total <- total + sum(jumps[[j]][i, ] * exp(-B[i, ] * (t - time[j])))
    total
  }
  logs <- vapply(seq_along(time), function(j) log(intensity(type[j], time[j])), 0)
  compensator <- vapply(seq_len(K), function(i) {
    total <- model$mu[i] * (end - start) +
      sum(model$initial_state[i, ] * (1 - exp(-B[i, ] * (end - start))) / B[i, ])
    for (j in seq_along(time))
      total <- total + sum(jumps[[j]][i, ] * (1 - exp(-B[i, ] * (end - time[j]))) / B[i, ])
    total
  }, 0)
  sum(logs) - sum(compensator)
}

# Three components, two kernel columns with unequal decays, marks through eta.
window_model_k3 <- function() {
  hawkes(mu = c(0.3, 0.2, 0.4), alpha = matrix(c(0.3, 0.1, 0.2, 0.05, 0.25, 0.1), 3),
         beta = matrix(c(1.2, 0.8, 2.5, 3, 0.6, 1.7), 3),
         eta = matrix(c(0.05, -0.02, 0.1, 0.03, 0.04, -0.01), 3),
         initial_state = matrix(c(0.1, 0, 0.2, 0, 0.05, 0), 3),
         kernel_mapping = list(1, 2, c(1, 2)))
}
