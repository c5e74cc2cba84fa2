# Start values from the data, for hawkes_fit(data, K = ): K components, each
# event of component h exciting every component through its own exponential
# kernel (alpha and beta K x K, column h for events of component h).
#
# With per-component event rates r (events over the total window length), a
# branching ratio rho = 1/2 split in proportion to the rates, G[i, h] =
# rho r_i / sum(r), has spectral radius rho and makes r the stationary rate
# of mu = (1 - rho) r, since G r = rho r.  The decays start at the inverse of
# the median gap between consecutive events, the time scale on which events
# cluster.

data_start_model <- function(sequences, K) {
  length <- sum(vapply(sequences, function(s) s$end - s$start, 0))
  if (!(length > 0)) abort("the observation window has length 0; give its 'end'",
                           class = "vortelle_data_error")
  counts <- tabulate(unlist(lapply(sequences, function(s) s$type[-1L])), K)
  rate <- pmax(counts, 0.5) / length  # a component without events keeps a small baseline
  gaps <- unlist(lapply(sequences, function(s) s$inter_arrival[-c(1L, 2L)]))
  gaps <- gaps[gaps > 0]
  typical <- if (length(gaps)) middle(gaps) else length / max(sum(counts), 1)
  rho <- 0.5
  beta <- matrix(1 / typical, K, K)
  G <- matrix(rho * rate / sum(rate), K, K)
  hawkes(mu = (1 - rho) * rate, alpha = G * beta, beta = beta)
}

# The median of a numeric vector without NA (stats::median's work without its
# dispatch, which shows in a fit of a short catalogue).
middle <- function(x) {
  n <- length(x)
  half <- (n + 1L) %/% 2L
  if (n %% 2L == 1L) sort.int(x, partial = half)[half]
  else mean(sort.int(x, partial = half + 0:1)[half + 0:1])
}
