# make demo   installs what is missing, installs the package, runs the demo
# make test   installs what is missing, checks man/ against R/, lints, runs
#             the test suite, then R CMD check
# make lint   checks src/ against .clang-format and R/ against .lintr
# make fuzz-api SECONDS=60 SEED=1  random calls of the R API against invariants
# make coverage  line coverage of R/ and src/ by the tests, per file, in
#             out/coverage.txt (reruns the suite instrumented: slow)
#
# The package is installed into a library inside the checkout (.rlib), so a
# run never touches the system library beyond installing missing dependencies.

R_LIB    := $(CURDIR)/.rlib
DEPS     := Rcpp testthat numDeriv knitr rmarkdown progressr future future.apply roxygen2 lintr cyclocomp
RSCRIPT  := Rscript --vanilla
OUT      := $(CURDIR)/out

.PHONY: deps exports docs docs-check lint coverage install demo test check bench sanitize fuzz fuzz-api robust clean

deps:
	@bash tools/install-deps.sh $(DEPS)
	@bash tools/install-tools.sh

# Regenerate the routine registration (C collation keeps the file order stable).
exports:
	@LC_ALL=C $(RSCRIPT) -e 'Rcpp::compileAttributes(".")'

# Regenerate man/ and NAMESPACE from the roxygen comments in R/.
docs: deps
	@$(RSCRIPT) -e 'roxygen2::roxygenise(roclets = c("rd", "namespace"))'

# Fail when man/ or NAMESPACE are out of date with the comments in R/.
docs-check: deps
	@bash tools/check-docs.sh

# Style of src/ and R/; every finding is printed with its file and line.
# (The name checks of R/ read the installed package.)
lint: install
	@mkdir -p $(OUT)
	@bash tools/lint.sh

# Line coverage of R/ and src/ by the test suite, per file (covr is needed
# for this target only).
coverage: deps
	@bash tools/install-deps.sh covr
	@mkdir -p $(OUT)
	@$(RSCRIPT) tools/coverage.R $(OUT)/coverage.txt

# Build and install; a warning raised in our own sources fails the build.
install: deps
	@mkdir -p $(R_LIB) $(OUT)
	@R_MAKEVARS_USER=$(CURDIR)/tools/strict.mk R CMD INSTALL --preclean --no-multiarch \
	    --library=$(R_LIB) . > $(OUT)/install.log 2>&1 || { cat $(OUT)/install.log; exit 1; }
	@bash tools/own-warnings.sh $(OUT)/install.log

demo: install
	@R_LIBS=$(R_LIB) $(RSCRIPT) tools/demo.R

test: install
	@bash tools/check-docs.sh
	@bash tools/lint.sh
	@R_LIBS=$(R_LIB) $(RSCRIPT) tools/run-tests.R $(OUT)/test-summary.txt
	@$(MAKE) --no-print-directory check
	@cat $(OUT)/test-summary.txt

check: deps
	@mkdir -p $(OUT)
	@rm -rf $(OUT)/vortelle.Rcheck $(OUT)/vortelle_*.tar.gz
	@cd $(OUT) && R CMD build $(CURDIR) > build.log 2>&1 || { cat build.log; exit 1; }
	@cd $(OUT) && _R_CHECK_FORCE_SUGGESTS_=false R CMD check --no-manual vortelle_*.tar.gz > check.log 2>&1; \
	    status=$$?; grep -E '^\* checking|WARNING|ERROR|NOTE' check.log | grep -vE '\.\.\. OK$$' || true; \
	    if [ $$status -ne 0 ] || grep -qE '(WARNING|ERROR)$$' check.log; then \
	      echo "R CMD check failed; see $(OUT)/check.log"; tail -40 check.log; exit 1; fi
	@echo "R CMD check: no ERROR or WARNING"

bench: install
	@bash tools/install-deps.sh bench
	@for f in bench/*.R; do echo "== $$f"; R_LIBS=$(R_LIB) $(RSCRIPT) $$f || exit 1; done

# Test suite under AddressSanitizer/UBSan, and a subset under valgrind.
sanitize: install
	@bash tools/sanitize.sh

# Fuzz the six routines: FUZZ_CALLS calls per routine and batch, each batch in
# a child R process; findings and crashing inputs are saved under out/fuzz/.
FUZZ_CALLS   ?= 3000
FUZZ_SEED    ?= 1
FUZZ_BATCHES ?= 1
fuzz: install
	@R_LIBS=$(R_LIB) $(RSCRIPT) tools/fuzz.R $(FUZZ_CALLS) $(FUZZ_SEED) $(FUZZ_BATCHES)

# Fuzz the R API for SECONDS seconds from SEED: random models, data and calls
# of the public functions, each case in a child R process under a time and a
# memory cap, checked against the invariants listed in tools/fuzz-api.R.
# Violations are printed as reproducers; the last line counts calls and
# violations, and any violation fails the target.
SECONDS ?= 60
SEED    ?= 1
fuzz-api: install
	@R_LIBS=$(R_LIB) $(RSCRIPT) tools/fuzz-api.R $(SECONDS) $(SEED)

# Slow robustness checks: every routine under gctorture, user interrupts
# delivered to child R processes, then the API fuzzer for SECONDS seconds.
robust: install
	@VORTELLE_SLOW_TESTS=true R_LIBS=$(R_LIB) $(RSCRIPT) -e 'testthat::test_file("tests/testthat/test-robust.R", package = "vortelle", load_package = "installed", reporter = "summary")'
	@$(MAKE) --no-print-directory fuzz-api

clean:
	rm -rf $(R_LIB) $(CURDIR)/.rlib-asan $(OUT) src/*.o src/*.so
