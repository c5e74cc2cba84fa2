# The converted form of the last long sequence of bare event times (a
# univariate model, no types, marks or time unit), kept for the next call on
# the same times: a likelihood evaluated at many parameter values, a fit
# repeated from other starts or with other bounds.  Such a call then skips
# the checks and the three vectors of n + 1 rows, whose fresh memory costs
# more than the likelihood itself at 1e6 events.
#
# A hit needs the same times bit for bit; identical() answers at once when
# it is the same vector and in one pass without allocating otherwise.  The
# cache holds a reference to the times (R copies a vector on change, so the
# reference keeps the values that were checked) and one converted sequence,
# replaced by the next one remembered; sequences shorter than
# `cache_min_events` are cheap to convert and are not kept.
sequence_cache <- new.env(parent = emptyenv())
cache_min_events <- 1e4

# TRUE for times that the cache serves.
cacheable_times <- function(time, type, mark, time_unit, K) {
  K == 1L && is.null(type) && is.null(mark) && is.null(time_unit) && is_bare_double(time)
}

is_bare_double <- function(x) is.double(x) && !is.object(x)

cached_sequence <- function(time) {
  slot <- sequence_cache$slot
  if (!is.null(slot) && identical(slot$time, time, num.eq = FALSE)) slot$seq else NULL
}

remember_sequence <- function(time, seq) {
  if (length(time) >= cache_min_events) sequence_cache$slot <- list(time = time, seq = seq)
  seq
}
