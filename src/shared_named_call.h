// An R call fn(name1 = value1, ...) built once from a named list and
// re-evaluated many times, with a few argument cells ("slots") whose values
// the engine replaces before each evaluation.  Used by every routine that
// calls a user's function per observation.
#ifndef VORTELLE_SHARED_NAMED_CALL_H
#define VORTELLE_SHARED_NAMED_CALL_H

#include <Rcpp.h>
#include <cstring>

namespace vortelle {

// Messages of the three ways an argument list can be unusable; each caller
// words them for its own users.
struct ArgumentMessages {
    const char* unnamed;       // non-empty list without a names attribute
    const char* names_length;  // names vector not as long as the list
    const char* bad_name;      // an NA or empty name
};

class NamedCall {
public:
    // Builds the call with `fn` itself in function position and one tagged
    // cell per element of `args`, values inserted unchanged.
    NamedCall(SEXP fn, const Rcpp::List& args, const ArgumentMessages& messages) {
        const R_xlen_t size = args.size();
        SEXP names_attr = Rf_getAttrib(args, R_NamesSymbol);
        if (size > 0 && Rf_isNull(names_attr)) Rcpp::stop(messages.unnamed);
        Rcpp::CharacterVector names =
            Rf_isNull(names_attr) ? Rcpp::CharacterVector(0) : Rcpp::CharacterVector(names_attr);
        if (names.size() != size) Rcpp::stop(messages.names_length);

        call_ = Rf_lcons(fn, R_NilValue);  // protected from here on by the handle
        SEXP tail = call_;
        for (R_xlen_t m = 0; m < size; ++m) {
            SEXP name = STRING_ELT(names, m);
            if (name == NA_STRING || CHAR(name)[0] == '\0') Rcpp::stop(messages.bad_name);
            SEXP cell = Rf_cons(args[m], R_NilValue);
            SETCDR(tail, cell);
            SET_TAG(cell, Rf_installChar(name));
            tail = cell;
        }
    }

    // The last argument cell tagged exactly `name`, or R NULL.
    SEXP slot(const char* name) const {
        SEXP found = R_NilValue;
        for (SEXP cell = CDR(call_); cell != R_NilValue; cell = CDR(cell))
            if (std::strcmp(CHAR(PRINTNAME(TAG(cell))), name) == 0) found = cell;
        return found;
    }

    // Sets the value of a slot; an empty slot (R NULL) is ignored.
    static void set(SEXP slot, SEXP value) {
        if (slot != R_NilValue) SETCAR(slot, value);
    }

    // Evaluates the call in `env` under R's unwind protection: an R error in
    // the user's function unwinds the native frames and continues in R.
    SEXP eval(SEXP env) const { return Rcpp::Rcpp_fast_eval(call_, env); }

    SEXP get() const { return call_; }

private:
    Rcpp::RObject call_;
};

// The namespace environment of this package.
inline SEXP package_namespace() {
    return Rcpp::Environment::namespace_env("vortelle");
}

}  // namespace vortelle

#endif
