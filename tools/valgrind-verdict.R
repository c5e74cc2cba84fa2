# Reads a valgrind log and fails on invalid accesses anywhere, or on a
# definitely lost block whose allocation stack passes through vortelle.so.
log <- readLines(commandArgs(TRUE)[1])
body <- sub("^==[0-9]+== ?", "", log)
starts <- grep("^(Invalid|Conditional jump|Use of uninitialised|Mismatched|[0-9,]+ bytes in [0-9,]+ blocks are definitely lost)", body)
blocks <- lapply(starts, function(s) {
  e <- s + 1
  while (e <= length(body) && nzchar(body[e])) e <- e + 1
  body[s:(e - 1)]
})
ours <- Filter(function(b) any(grepl("vortelle", b)), blocks)
invalid <- Filter(function(b) grepl("^Invalid", b[1]), blocks)
bad <- unique(c(ours, invalid))
summary_line <- grep("ERROR SUMMARY|definitely lost:", body, value = TRUE)
cat(tail(summary_line, 2), sep = "\n")
if (length(bad)) {
  for (b in bad) cat(b, sep = "\n")
  quit(status = 1)
}
cat("valgrind: no invalid access, no definite leak from vortelle\n")
