// The callback simulator: equal decays within each component, exact draws,
// and up to three extras per event: a mark drawn by the R function `rmark`,
// a mark-scaled jump `eta` on the triggered columns, and a jump returned by
// the R function `impact` from the pre-jump state, added to every cell.
#include "simulation.h"
#include "named_call.h"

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

}  // namespace

template <typename T>
Rcpp::List hawkes_simulate_callbacks_cpp_impl(
    Rcpp::NumericVector mu, Rcpp::NumericMatrix alpha, Rcpp::NumericMatrix beta,
    Rcpp::NumericMatrix initial_state, Rcpp::List kernel_mapping, Rcpp::NumericMatrix N,
    Rcpp::NumericMatrix Nc, Rcpp::NumericVector inter_arrival, Rcpp::NumericVector type,
    Rcpp::NumericVector mark, SEXP eta, SEXP rmark, SEXP impact, SEXP component_template) {
    const SimulationModel model = validate_simulation_inputs(
        mu, alpha, beta, initial_state, kernel_mapping, N, Nc, inter_arrival, type, mark);
    if (!model.equal_decays)
        Rcpp::stop("Native callback simulation requires equal within-row decays.");
    const ModelSize& m = model.size;

    const bool use_eta = !Rf_isNull(eta);
    std::vector<double> eta_values;
    if (use_eta) {
        Rcpp::NumericMatrix eta_matrix =
            checked_matrix(eta, m, "Invalid native simulation eta dimensions.");
        for (double value : eta_matrix)
            if (!R_finite(value)) Rcpp::stop("Native simulation requires finite eta.");
        eta_values.assign(eta_matrix.begin(), eta_matrix.end());
    }
    const bool use_rmark = !Rf_isNull(rmark);
    if (use_rmark && !Rf_isFunction(rmark)) Rcpp::stop("Invalid native mark callback.");
    const bool use_impact = !Rf_isNull(impact);
    Rcpp::NumericMatrix state_template;
    if (use_impact) {
        if (!Rf_isFunction(impact)) Rcpp::stop("Invalid native impact callback.");
        state_template = checked_matrix(component_template, m,
                                        "Invalid native component template dimensions.");
    }

    const DecayGroups groups = build_decay_groups(model.beta.data(), m);
    SimulationBuffers buffers(initial_state, m);
    double* S = buffers.S.data();
    double* D = buffers.D.data();
    if (!state_is_admissible<T>(S, model.beta.data(), m, groups))
        Rcpp::stop(simulation_message::initial_state);

    SimulationPath path =
        start_path<T>(model, S, {mu, alpha, beta, initial_state, eta, component_template},
                      inter_arrival, type, mark, N, Nc, use_rmark);
    if (m.n < 2) return path.result();

    // The calls rmark() and impact(lambda_component_n = ., event = .), built
    // once; the impact call's two values are replaced at every event.
    Rcpp::RObject mark_call;
    if (use_rmark) mark_call = Rf_lang1(rmark);
    const ArgumentMessages no_messages{"", "", ""};
    NamedCall impact_call(use_impact ? impact : R_NilValue,
                          Rcpp::List::create(Rcpp::Named(arg::state) = R_NilValue,
                                             Rcpp::Named(arg::event) = R_NilValue),
                          no_messages);
    const SEXP state_slot = impact_call.slot(arg::state);
    const SEXP event_slot = impact_call.slot(arg::event);

    auto draw = [&]() {
        return draw_next_event_exact<T>(model, S, buffers.E.data(), buffers.U.data());
    };
    auto record = [&](int l, NextEvent next) {
        const int w = next.w;
        path.record_arrival(l, next.h, w);
        if (use_rmark) {
            Rcpp::RObject value = eval_between_draws(mark_call);
            if (!is_real_numeric(value)) Rcpp::stop("rmark must return a real numeric mark.");
            path.set_mark(l, Rcpp::as<double>(value));
        }
        path.add_mark(l, w);
        decay_per_component(model, S, next.h, buffers.U.data(), D);
        path.record_pre_jump<T>(l, model.mu.data(), D);
        apply_jump(model, D, w, S);
        if (use_eta) {
            const double scale = path.mark(l) - 1;
            for (int p = model.triggered_begin[w]; p < model.triggered_begin[w + 1]; ++p) {
                const int c = model.triggered[p];
                for (int k = 0; k < m.K; ++k) S[m.cell(k, c)] += scale * eta_values[m.cell(k, c)];
            }
        }
        if (use_impact) {
            // A fresh copy of the template for every event, so the callback may
            // keep or modify what it receives.
            Rcpp::NumericMatrix state = filled_copy(state_template, D);
            Rcpp::NumericVector event = Rcpp::NumericVector::create(w + 1);
            NamedCall::set(state_slot, state);
            NamedCall::set(event_slot, event);
            Rcpp::RObject value = eval_between_draws(impact_call.get());
            if (!is_real_numeric(value))
                Rcpp::stop("impact must return real numeric components.");
            Rcpp::NumericMatrix jump =
                checked_matrix(value, m, "Invalid native simulation impact dimensions.");
            for (int x = 0; x < m.cells(); ++x) S[x] += jump[x];
        }
        path.record_post_jump<T>(l, model.mu.data(), S);
    };
    run_event_loop<T>(model, groups, S, draw, record);
    return path.result();
}

template Rcpp::List hawkes_simulate_callbacks_cpp_impl<double>(
    Rcpp::NumericVector, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericMatrix,
    Rcpp::List, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericVector,
    Rcpp::NumericVector, Rcpp::NumericVector, SEXP, SEXP, SEXP, SEXP);
template Rcpp::List hawkes_simulate_callbacks_cpp_impl<long double>(
    Rcpp::NumericVector, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericMatrix,
    Rcpp::List, Rcpp::NumericMatrix, Rcpp::NumericMatrix, Rcpp::NumericVector,
    Rcpp::NumericVector, Rcpp::NumericVector, SEXP, SEXP, SEXP, SEXP);

}  // namespace vortelle
