# What a cluster costs per likelihood evaluation: two workers evaluating 8
# sequences of 25,000 events, against one process.  The overhead of an
# evaluation is its wall time minus the slower worker's own computation
# (timed on the worker).  Two ways of calling are compared side by side in
# one run: shipping the evaluating function and a parameter map with every
# call (as fits did before), and keeping both on the workers with the data
# (as fits do now); the map is made in a function that also holds the data,
# as a closure written in a script often does.
suppressPackageStartupMessages(library(vortelle))
ns <- asNamespace("vortelle")

m <- hawkes(mu = c(0.5, 0.3), alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
set.seed(1)
data <- lapply(1:8, function(i) hsim(m, n = 25000))
sequences <- ns$as_sequences(data, m)
make_map <- function(data) {
  force(data)   # the closure carries the data, as a map written next to them does
  function(theta) hawkes(mu = exp(theta[c("l1", "l2")]),
                         alpha = matrix(c(0.4, 0.1, 0.2, 0.3), 2), beta = 1.5)
}
map <- make_map(data)
theta <- c(l1 = log(0.5), l2 = log(0.3))

cl <- parallel::makePSOCKcluster(2)
on.exit(parallel::stopCluster(cl))
invisible(parallel::clusterCall(cl, function(paths) .libPaths(paths), .libPaths()))
ns$cluster_ready(cl)

# The worker's own time for its share, returned with the values.
timed_apply <- function(key, ...) {
  t0 <- proc.time()[[3]]
  value <- vortelle:::worker_apply(key, ...)
  list(value = value, seconds = proc.time()[[3]] - t0)
}
environment(timed_apply) <- globalenv()

# Before: the function and the map travel with every call.
old_store <- ns$spread_sequences(sequences, cl, function(seq, ...) NULL)
old_apply <- function(key, f, ...) {
  t0 <- proc.time()[[3]]
  seqs <- get(key, envir = vortelle:::worker_store)$sequences
  list(value = lapply(seqs, f, ...), seconds = proc.time()[[3]] - t0)
}
environment(old_apply) <- globalenv()
new_score <- ns$spread_sequences(sequences, cl, ns$sequence_score)
new_grad <- ns$spread_sequences(sequences, cl, ns$sequence_gradient, list(map = map))

worker_seconds <- new.env()
run_timed <- function(label, call) {
  parts <- call()
  worker_seconds[[label]] <- c(worker_seconds[[label]], max(vapply(parts, `[[`, 0, "seconds")))
}
ping <- function() NULL
environment(ping) <- globalenv()

res <- bench::mark(
  local_score = lapply(sequences, ns$sequence_score, model = m),
  old_score = run_timed("old_score", function()
    parallel::clusterCall(old_store$nodes, old_apply, old_store$key, ns$sequence_score, model = m)),
  new_score = run_timed("new_score", function()
    ns$cluster_call(new_score$nodes, timed_apply, new_score$key, model = m)),
  local_map = lapply(sequences, ns$sequence_gradient, theta = theta, map = map),
  old_map = run_timed("old_map", function()
    parallel::clusterCall(old_store$nodes, old_apply, old_store$key, ns$sequence_gradient,
                          theta = theta, map = map)),
  new_map = run_timed("new_map", function()
    ns$cluster_call(new_grad$nodes, timed_apply, new_grad$key, theta = theta)),
  round_trip = ns$cluster_call(cl, ping),
  check = FALSE, min_iterations = 15, max_iterations = 40, filter_gc = FALSE)

median_ms <- function(x) 1000 * stats::median(as.numeric(x))
table <- data.frame(expression = as.character(res$expression),
                    median_ms = vapply(res$time, median_ms, 0))
table$worker_ms <- vapply(table$expression, function(e)
  if (is.null(worker_seconds[[e]])) NA_real_ else median_ms(worker_seconds[[e]]), 0)
table$overhead_ms <- table$median_ms - table$worker_ms
table$vs_local <- table$median_ms / table$median_ms[ifelse(grepl("map", table$expression), 4, 1)]
cat("per-evaluation time, 8 sequences of 25,000 events, two workers\n")
cat(sprintf("map closure serialized: %.0f kB\n", length(serialize(map, NULL)) / 1e3))
print(table, digits = 3, row.names = FALSE)
for (s in list(old_store, new_score, new_grad)) s$close()
