# Shared by the benchmarks (sourced, not run by `make bench`).

# Median CPU (process) time of each expression over `reps` rounds, the
# expressions interleaved within each round so that they meet the same load.
cpu_medians <- function(exprs, reps, env = parent.frame()) {
  times <- matrix(NA_real_, reps, length(exprs), dimnames = list(NULL, names(exprs)))
  for (r in seq_len(reps))
    for (nm in names(exprs))
      times[r, nm] <- as.numeric(bench::system_time(eval(exprs[[nm]], env))[["process"]])
  apply(times, 2, median)
}
