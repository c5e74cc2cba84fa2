# Cost of the R side at 1e6 and 1e7 events: hawkes_loglik() against its
# likelihood routine alone, and hsim() against its simulation routine alone
# (with the routine's own argument objects), for a univariate model.  Each
# size and function runs in a fresh R process, which also reports its peak
# resident memory (VmHWM) beside the size of the data: the times for the
# log-likelihood, the path for hsim().  hsim's routine time includes making
# the objects the routine writes into; the R side is the rest.
#   Rscript bench/scale.R            1e6 events (3 runs each)
#   Rscript bench/scale.R 1e6 1e7    the sizes given (1e7 needs a few GB and minutes)
# The package is the one first on the library path (R_LIBS), so an older
# version installed elsewhere can be measured the same way.
args <- commandArgs(trailingOnly = TRUE)

# The routine and the whole function timed alternately, `runs` times each
# (the machine is shared, so alternating keeps the load alike for both);
# medians of the elapsed times.
alternate <- function(runs, routine, total) {
  times <- matrix(NA_real_, runs, 2L)
  for (r in seq_len(runs)) {
    times[r, 1L] <- as.numeric(bench::bench_time(routine())[["real"]])
    times[r, 2L] <- as.numeric(bench::bench_time(total())[["real"]])
  }
  apply(times, 2L, stats::median)
}

child <- function(what, n) {
  suppressPackageStartupMessages(library(vortelle))
  ns <- asNamespace("vortelle")
  m <- hawkes(mu = 0.5, alpha = 0.4, beta = 1.5)
  runs <- if (n >= 1e7) 3L else 10L
  if (what == "loglik") {
    set.seed(1)
    time <- cumsum(rexp(n, 1.5))
    data_mb <- 8 * n / 1e6
    s <- ns$as_sequences(time, m$K)[[1L]]
    # Of the R side, building the routine's three input vectors alone.
    inputs <- if (!exists("inter_arrival_times", ns)) NA_real_ else
      stats::median(vapply(seq_len(runs), function(r) as.numeric(bench::bench_time({
        ns$inter_arrival_times(time)
        rep.int(1L, n + 1)
        rep.int(1, n + 1)
      })[["real"]]), 0))
    med <- alternate(runs, function()
      ns$hawkes_loglik_cpp(s$inter_arrival, s$type, s$mark, m$mu, m$alpha, m$beta, NULL,
                           m$initial_state, m$mapping0, FALSE, FALSE, NULL, NULL, FALSE, FALSE,
                           NULL, NULL, NULL, FALSE),
      function() hawkes_loglik(m, time))
    s <- NULL
  } else {
    rows <- n + 1L
    med <- alternate(runs, function() {
      set.seed(1)
      ns$hawkes_simulate_equal_cpp(m$mu, m$alpha, m$beta, m$initial_state, m$mapping0,
                                   matrix(0, rows, 1L), matrix(0, rows, 1L), numeric(rows),
                                   numeric(rows), rep(1, rows))
    }, function() {
      set.seed(1)
      hsim(m, n = n)
    })
    set.seed(1)
    data_mb <- as.numeric(utils::object.size(hsim(m, n = n))) / 1e6
    inputs <- NA_real_
  }
  status <- readLines("/proc/self/status")
  peak_mb <- as.numeric(gsub("[^0-9]", "", grep("^VmHWM", status, value = TRUE))) / 1024
  cat(sprintf("RESULT %s %.0f %.4f %.4f %.1f %.1f %.4f\n", what, n, med[1], med[2], data_mb, peak_mb,
              inputs))
}

if (length(args) == 3L && args[1L] == "child") {
  child(args[2L], as.numeric(args[3L]))
} else {
  sizes <- if (length(args)) as.numeric(args) else 1e6
  script <- normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
  lines <- character(0)
  for (n in sizes) for (what in c("loglik", "hsim")) {
    out <- system2(file.path(R.home("bin"), "Rscript"),
                   c("--vanilla", shQuote(script), "child", what, format(n, scientific = FALSE)),
                   stdout = TRUE, env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
    lines <- c(lines, grep("^RESULT", out, value = TRUE))
  }
  fields <- do.call(rbind, strsplit(sub("^RESULT ", "", lines), " "))
  table <- data.frame(fun = fields[, 1], events = as.numeric(fields[, 2]),
                      routine_s = as.numeric(fields[, 3]), total_s = as.numeric(fields[, 4]))
  table$r_side_s <- table$total_s - table$routine_s
  table$r_share <- table$r_side_s / table$routine_s
  table$inputs_s <- suppressWarnings(as.numeric(fields[, 7]))
  table$data_mb <- as.numeric(fields[, 5])
  table$peak_rss_mb <- as.numeric(fields[, 6])
  table$rss_per_data <- table$peak_rss_mb * 2^20 / 1e6 / table$data_mb
  cat("R side against the routine (medians; r_share = R side / routine time; inputs_s =",
      "building the likelihood routine's three input vectors alone; peak RSS of the loglik",
      "process includes the benchmark's own converted copy of the data)\n")
  print(table, digits = 3, row.names = FALSE)
}
