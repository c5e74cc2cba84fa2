// The callback simulator: equal decays within each component, exact draws,
// and up to three extras per event: a mark drawn by the R function `rmark`,
// a mark-scaled jump `eta` on the triggered columns, and a jump returned by
// the R function `impact` from the pre-jump state, added to every cell.
#include "simulation.h"
#include "named_call.h"
#include "precision.h"
#include "simulate_run.h"

namespace vortelle {
namespace {

// A user function's value converted to the matrix it must be, or the
// corresponding error; K x C wrapped objects only.
Rcpp::NumericMatrix checked_matrix(SEXP object, const ModelSize& m, const char* wrong_shape) {
    Rcpp::NumericMatrix out(coerce_unwinding(object, REALSXP));
    if (out.nrow() != m.K || out.ncol() != m.C) Rcpp::stop(wrong_shape);
    return out;
}

bool is_real_numeric(SEXP value) {
    return TYPEOF(value) == REALSXP || TYPEOF(value) == INTSXP;
}

// The callback simulator's steps of an event: the mark drawn by `rmark`, and
// after the alpha jump the mark-scaled jump `eta` on the triggered columns
// and the jump returned by `impact`, added to every cell.
class CallbackExtras {
public:
    CallbackExtras(const SimulationModel& model, std::vector<double> eta, SEXP rmark,
                   SEXP impact, Rcpp::NumericMatrix state_template)
        : model_(model),
          eta_(std::move(eta)),
          use_rmark_(!Rf_isNull(rmark)),
          use_impact_(!Rf_isNull(impact)),
          state_template_(state_template),
          impact_call_(use_impact_ ? impact : R_NilValue,
                       Rcpp::List::create(Rcpp::Named(arg::state) = R_NilValue,
                                          Rcpp::Named(arg::event) = R_NilValue),
                       ArgumentMessages{"", "", ""}),
          state_slot_(impact_call_.slot(arg::state)),
          event_slot_(impact_call_.slot(arg::event)) {
        if (use_rmark_) mark_call_ = Rf_lang1(rmark);
    }

    void mark(int l, SimulationPath& path) {
        if (!use_rmark_) return;
        Rcpp::RObject value = eval_between_draws(mark_call_);
        if (!is_real_numeric(value)) Rcpp::stop("rmark must return a real numeric mark.");
        path.set_mark(l, Rcpp::as<double>(value));
    }

    void jump(const SimulationPath& path, int l, int w, const double* D, double* S) {
        const ModelSize& m = model_.size;
        if (!eta_.empty()) {
            const double scale = path.mark(l) - 1;
            for (int c : model_.triggered[w])
                for (int k = 0; k < m.K; ++k) S[m.cell(k, c)] += scale * eta_[m.cell(k, c)];
        }
        if (use_impact_) {
            // A fresh copy of the template for every event, so the callback may
            // keep or modify what it receives.
            Rcpp::NumericMatrix state = filled_copy(state_template_, D);
            Rcpp::NumericVector event = Rcpp::NumericVector::create(w + 1);
            NamedCall::set(state_slot_, state);
            NamedCall::set(event_slot_, event);
            Rcpp::RObject value = eval_between_draws(impact_call_.get());
            if (!is_real_numeric(value))
                Rcpp::stop("impact must return real numeric components.");
            Rcpp::NumericMatrix jump =
                checked_matrix(value, m, "Invalid native simulation impact dimensions.");
            for (int x = 0; x < m.cells(); ++x) S[x] += jump[x];
        }
    }

private:
    const SimulationModel& model_;
    std::vector<double> eta_;  // empty without eta
    bool use_rmark_, use_impact_;
    Rcpp::NumericMatrix state_template_;
    Rcpp::RObject mark_call_;
    NamedCall impact_call_;
    SEXP state_slot_, event_slot_;
};

// The checks of the four further arguments, and the event loop with the
// callbacks' extras.
class CallbackRun {
public:
    explicit CallbackRun(const CallbackArguments& callbacks) : callbacks_(callbacks) {}

    void check(const SimulationModel& model) {
        if (!model.equal_decays) Rcpp::stop(simulation_message::callback_equal_decays);
        const ModelSize& m = model.size;
        if (!Rf_isNull(callbacks_.eta)) {
            Rcpp::NumericMatrix eta_matrix =
                checked_matrix(callbacks_.eta, m, "Invalid native simulation eta dimensions.");
            for (double value : eta_matrix)
                if (!R_finite(value)) Rcpp::stop("Native simulation requires finite eta.");
            eta_values_.assign(eta_matrix.begin(), eta_matrix.end());
        }
        if (!Rf_isNull(callbacks_.rmark) && !Rf_isFunction(callbacks_.rmark))
            Rcpp::stop("Invalid native mark callback.");
        if (!Rf_isNull(callbacks_.impact)) {
            if (!Rf_isFunction(callbacks_.impact)) Rcpp::stop("Invalid native impact callback.");
            state_template_ = checked_matrix(callbacks_.component_template, m,
                                             "Invalid native component template dimensions.");
        }
    }

    SimulationReads reads() const {
        return {callbacks_.eta, callbacks_.component_template, !Rf_isNull(callbacks_.rmark)};
    }

    template <typename T>
    void run(const SimulationModel& model, const ComponentDecays& decays,
             SimulationBuffers& buffers, SimulationPath& path) {
        if (model.size.n < 2) return;
        CallbackExtras extras(model, std::move(eta_values_), callbacks_.rmark, callbacks_.impact,
                              state_template_);
        run_exact_event_loop<T>(model, decays, buffers, path, extras);
    }

private:
    const CallbackArguments& callbacks_;
    std::vector<double> eta_values_;  // empty without eta
    Rcpp::NumericMatrix state_template_;
};

}  // namespace

Rcpp::List simulate_with_callbacks(const SimulationArguments& args,
                                   const CallbackArguments& callbacks) {
    return in_r_precision([&](auto accumulator) {
        CallbackRun variant(callbacks);
        return run_simulation<typename decltype(accumulator)::type>(args, variant);
    });
}

}  // namespace vortelle
