// Compile-time comparison of two policies' hooks.  An engine runs with a
// real policy or with a stand-in whose operations vanish; both must expose
// each hook with the same parameters and result, which a static assertion
// beside the stand-in states.
#ifndef VORTELLE_SHARED_HOOK_SIGNATURE_H
#define VORTELLE_SHARED_HOOK_SIGNATURE_H

#include <type_traits>

namespace vortelle {

// The function type R(A...) of a member function, without its class.
template <class Member>
struct HookSignature;

template <class R, class C, class... A>
struct HookSignature<R (C::*)(A...)> {
    using type = R(A...);
};

template <class R, class C, class... A>
struct HookSignature<R (C::*)(A...) const> {
    using type = R(A...);
};

template <class Member1, class Member2>
constexpr bool same_hook() {
    return std::is_same<typename HookSignature<Member1>::type,
                        typename HookSignature<Member2>::type>::value;
}

}  // namespace vortelle

#endif
