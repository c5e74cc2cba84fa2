#include "loglik_engine.h"

#include <memory>
#include <type_traits>
#include "impact_callback.h"
#include "loglik_histories.h"
#include "loglik_inputs.h"
#include "loglik_lazy_pass.h"
#include "loglik_pass.h"
#include "loglik_score.h"
#include "precision.h"
#include "sensitivity.h"

namespace vortelle {
namespace {

// Calls f with std::true_type or std::false_type: a run-time flag made a
// compile-time one.
template <class F>
auto branch(bool flag, F&& f) {
    return flag ? f(std::true_type{}) : f(std::false_type{});
}

// The full pass, or where the mode allows it and `lazy` asks for it, the
// lazy pass (loglik_lazy_pass.h).
template <bool LazyServes>
struct PassChoice {
    template <typename T, class Mode, class Score, class Sensitivity>
    static PassEnd run(const LoglikInputs& in, PassState<T>& state, Score& score,
                       Sensitivity& sensitivity, bool) {
        ForwardPass<T, Mode, Score, Sensitivity> pass(in, state, score, sensitivity);
        return pass.run();
    }
};

template <>
struct PassChoice<true> {
    template <typename T, class Mode, class Score, class Sensitivity>
    static PassEnd run(const LoglikInputs& in, PassState<T>& state, Score& score,
                       Sensitivity& sensitivity, bool lazy) {
        if (lazy) {
            LazyPass<T, Mode, Score> pass(in, state, score);
            return pass.run();
        }
        return PassChoice<false>::run<T, Mode>(in, state, score, sensitivity, false);
    }
};

// Runs the pass compiled for the evaluation's mode.  Combinations that the
// checks of the arguments exclude are folded into allowed ones, so they
// produce no code of their own.
template <typename T, class Score, class Sensitivity>
PassEnd run_pass(const LoglikInputs& in, PassState<T>& state, Score& score,
                 Sensitivity& sensitivity) {
    const bool lazy = !in.infer && !in.callback_mode && !in.sensitivity_mode &&
                      lazy_pass_chosen(in);
    return branch(in.infer, [&](auto infer) {
        return branch(in.callback_mode, [&](auto callback) {
            return branch(in.observed_mode, [&](auto observed) {
                return branch(in.impact_matrix != nullptr, [&](auto impacts) {
                    return branch(in.eta != nullptr, [&](auto marks) {
                        constexpr bool with_callback = decltype(callback)::value && !Score::active;
                        using Mode = PassMode<decltype(infer)::value && !Sensitivity::active,
                                              with_callback,
                                              decltype(observed)::value && !Score::active,
                                              decltype(impacts)::value && !with_callback,
                                              decltype(marks)::value>;
                        return PassChoice<LazyPassServes<Mode, Sensitivity>::value>::
                            template run<T, Mode>(in, state, score, sensitivity, lazy);
                    });
                });
            });
        });
    });
}

// The evaluation after the checks, from the checked inputs alone.
template <typename T>
Rcpp::List evaluate_checked(const LoglikInputs& in) {
    // In sensitivity mode the state-sensitivity object is built right after
    // the checks; its "stateful" flag decides whether the impact call
    // receives the pre-jump state.  The engine owns it, so every exit (the
    // callback's special results, errors, R errors) releases it.
    std::unique_ptr<StateSensitivity> sensitivity;
    if (in.sensitivity_mode)
        sensitivity = std::make_unique<StateSensitivity>(
            Rcpp::List(SEXP(in.objects.sensitivity_spec)), in.size.K, in.size.C, in.size.n,
            in.observed_mode, in.callback_mode || in.impact_matrix != nullptr);
    const bool component_flag = sensitivity ? sensitivity->is_stateful() : true;

    std::unique_ptr<ImpactCallback> callback;
    if (in.callback_mode)
        callback = std::make_unique<ImpactCallback>(
            in.objects.impact, in.objects.impact_arguments, in.objects.beta, in.size, component_flag,
            in.namespace_mode, in.evaluate_in_namespace);
    PassState<T> state(in, LoglikHistories::create<T>(in), callback.get());

    NoSensitivity no_sensitivity;
    NoScore no_score;
    std::unique_ptr<LoglikScore> score;
    PassEnd end;
    if (in.score_mode) {
        score = std::make_unique<LoglikScore>(in);
        end = run_pass<T>(in, state, *score, no_sensitivity);
    } else if (sensitivity) {
        end = run_pass<T>(in, state, no_score, *sensitivity);
    } else {
        end = run_pass<T>(in, state, no_score, no_sensitivity);
    }
    if (end == PassEnd::unsupported) return unsupported_impact_result();
    if (end == PassEnd::nonfinite_impact) return nonfinite_impact_result();

    const bool finite = R_finite(state.loglik);
    Rcpp::List out;
    out.push_back(Rcpp::wrap(state.loglik), "loglikelihood");
    if (sensitivity) out.push_back(sensitivity->gradient(finite), "gradient");
    if (score) {
        out.push_back(score->result(finite), "score");
        if (in.impact_score_mode) out.push_back(score->impact_score(in, finite), "impact_score");
    }
    if (in.infer) {
        const LoglikHistories& hist = state.histories;
        out.push_back(hist.lambda, "lambda");
        out.push_back(hist.lambda_component, "lambda_component");
        out.push_back(hist.rambda, "rambda");
        out.push_back(hist.rambda_component, "rambda_component");
        out.push_back(state.residuals.result(), "residuals");
    }
    return out;
}

}  // namespace

Rcpp::List evaluate_loglik(const LoglikArguments& args) {
    return in_r_precision([&](auto accumulator) {
        return evaluate_checked<typename decltype(accumulator)::type>(check_loglik_inputs(args));
    });
}

}  // namespace vortelle
