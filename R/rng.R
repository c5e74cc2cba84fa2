# Random streams: seeds handled as stats::simulate() handles them.

# Seeds as stats::simulate() handles them: `seed` sets the stream for this
# call only and is returned as the "seed" attribute; without it the state of
# the stream before the simulation is recorded, from which the same paths
# follow.
with_seed <- function(seed, code) {
  if (!exists(".Random.seed", envir = globalenv(), inherits = FALSE)) stats::runif(1)
  if (is.null(seed)) {
    before <- get(".Random.seed", envir = globalenv())
    return(structure(code, seed = before))
  }
  structure(with_fixed_seed(seed, code), seed = structure(seed, kind = as.list(RNGkind())))
}

# `code` evaluated from a fixed seed; the caller's random-number stream (or
# its absence) is restored afterwards.
with_fixed_seed <- function(seed, code) {
  old <- if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
           get(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", old, envir = globalenv()))
  set.seed(seed)
  code
}
