# The roxygen2 that DESCRIPTION records, in .rlib-tools unless the installed
# one is that version.  It comes from the package archive of the repository R
# is configured with.  Prints the library that holds it.
want <- read.dcf("DESCRIPTION", fields = "RoxygenNote")[[1L]]
lib <- normalizePath(".rlib-tools", mustWork = FALSE)
have <- function(libs) {
  v <- tryCatch(format(packageVersion("roxygen2", lib.loc = libs)), error = function(e) "")
  identical(v, want)
}
if (!have(NULL) && !have(lib)) {
  dir.create(lib, showWarnings = FALSE)
  repos <- getOption("repos")[["CRAN"]]
  if (is.null(repos) || identical(repos, "@CRAN@")) stop("R has no package repository configured")
  current <- available.packages(repos = repos)
  from <- if ("roxygen2" %in% rownames(current) && current["roxygen2", "Version"] == want) {
    "roxygen2"
  } else {
    sprintf("%s/src/contrib/Archive/roxygen2/roxygen2_%s.tar.gz", sub("/$", "", repos), want)
  }
  message("installing roxygen2 ", want, " into .rlib-tools")
  install.packages(from, lib = lib, repos = if (identical(from, "roxygen2")) repos else NULL,
                   type = "source", quiet = TRUE)
  if (!have(lib)) stop("could not install roxygen2 ", want)
}
