# How many events a path may hold: the rows the routines index and the
# memory the machine has.

# The most events a path can hold: its rows (events and the start row) are
# indexed by 32-bit integers in the routines and in R's matrices.
max_events <- .Machine$integer.max - 1L

# Events a request asks for: `n`, or the expected count up to the horizon
# of a stationary model; for other models with nonnegative jumps the
# baselines' events alone, a lower bound (the path is checked again as it
# grows).  Jumps of mixed sign give no bound.
expected_events <- function(model, n, horizon) {
  if (!is.null(n)) return(n)
  if (is_stationary(model)) {
    return(sum(stationary_rate(model)) * horizon)
  }
  if (all(model$alpha >= 0) && is.null(model$eta)) sum(model$mu) * horizon else 0
}

# Bytes a path of one event holds: time, type and mark, the counts, the
# cumulative marks and the intensities before and after the jump (K each),
# the kernel cells before and after the jump (K C each) when the path keeps
# them, plus the routine's own copies while the path is assembled.
path_bytes_per_event <- function(model, cells = TRUE) {
  8 * (3 + 4 * model$K + if (cells) 2 * model$K * model$C else 0) * 2
}

# The most events a path can hold in the memory available: with its cell
# histories if it keeps them at that length, else without.
path_capacity <- function(model) {
  with_cells <- available_memory() / path_bytes_per_event(model)
  if (is.na(with_cells) || keeps_cells(model, with_cells)) return(with_cells)
  available_memory() / path_bytes_per_event(model, cells = FALSE)
}

# Stops before allocating a path that cannot fit: more rows than the
# routines index, or more memory than the machine has available.
check_path_memory <- function(model, events, what, cells = TRUE, who = "hsim") {
  if (events > max_events)
    abort(sprintf("%s: the %s path holds about %s events, more than the %d a path can hold; ",
                  who, what, format(signif(events, 3)), max_events),
          "simulate a shorter horizon", class = "vortelle_too_large")
  available <- available_memory()
  need <- events * path_bytes_per_event(model, cells)
  if (!is.na(available) && need > available)
    abort(sprintf("%s: the %s path of about %s events needs about %s of memory, more than the %s available",
                  who, what, format(signif(events, 3)), format_bytes(need),
                  format_bytes(available)),
          class = "vortelle_too_large")
  invisible(need)
}

# Memory the process may still use, in bytes: option vortelle.memory_limit
# when set, else the smaller of the cgroup limit and the system's available
# memory (Linux); NA where neither is known.
available_memory <- function() {
  limit <- getOption("vortelle.memory_limit")
  if (!is.null(limit)) return(as.double(limit))
  read_number <- function(file, pattern = NULL) {
    lines <- tryCatch(suppressWarnings(readLines(file, warn = FALSE)), error = function(e) NULL)
    if (!is.null(pattern)) lines <- sub(pattern, "\\1", grep(pattern, lines, value = TRUE))
    value <- suppressWarnings(as.double(lines[1L]))
    if (length(value) && is.finite(value)) value else NA_real_
  }
  system <- read_number("/proc/meminfo", "^MemAvailable:[[:space:]]*([0-9]+) kB.*$") * 1024
  group <- read_number("/sys/fs/cgroup/memory.max")
  # A limit on the process's address space (ulimit -v) counts what it
  # already maps.
  space <- read_number("/proc/self/limits", "^Max address space[[:space:]]+([0-9]+) .*$") -
    read_number("/proc/self/status", "^VmSize:[[:space:]]*([0-9]+) kB.*$") * 1024
  values <- c(system, group, space)
  if (all(is.na(values))) NA_real_ else min(values, na.rm = TRUE)
}

format_bytes <- function(bytes) {
  units <- c("bytes", "kB", "MB", "GB", "TB", "PB")
  i <- max(1L, min(length(units), floor(log(max(bytes, 1), 1000)) + 1L))
  paste(format(signif(bytes / 1000^(i - 1L), 3)), units[i])
}
