// Describing an interface member from its C++ member-function pointer: the parameter types
// are deduced and the invocation thunk generated.
//
//   Member<&IFrame::GetData>(5, "GetData", INVOKE_FUNC, "Pick up data", {"pvData"})
//   Member<&IFrame::InitFrame>(3, "InitFrame", INVOKE_FUNC, "Initialize frame",
//                              {{"nFrameBufLen", VT_INT}})
//   Member<&IFrame::CheckFrame>(7, "CheckFrame", INVOKE_FUNC, "Check frame",
//                               {Retval("pbResult")})
//
// C++ type -> VARTYPE: LONG/INT -> VT_I4 (or VT_INT), UINT/ULONG -> VT_UINT (or VT_UI4),
// VARIANT_BOOL/SHORT -> VT_BOOL (or VT_I2), USHORT -> VT_UI2, CHAR -> VT_I1, BYTE -> VT_UI1,
// float -> VT_R4, double -> VT_R8 (or VT_DATE), CY -> VT_CY, BSTR -> VT_BSTR,
// VARIANT -> VT_VARIANT, pointers to interfaces -> VT_DISPATCH (VT_UNKNOWN when not derived
// from IDispatch). A pointer to any of these (BSTR*, VARIANT*, IFrame**, ...) is [out]. The
// types in parentheses share the C++ type and are chosen by naming them in the parameter.
// The last [out] parameter is the retval of a property get, and of a method when marked with
// Retval(). A description that does not fit the signature throws std::invalid_argument.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/typedesc.h"

struct ParamSpec {
    const char* name;
    VARTYPE vt = VT_EMPTY;  // VT_EMPTY: as deduced
    bool retval = false;

    ParamSpec(const char* n) : name(n) {}
    ParamSpec(const char* n, VARTYPE type) : name(n), vt(type) {}
};

inline ParamSpec Retval(const char* name, VARTYPE vt = VT_EMPTY) {
    ParamSpec p(name, vt);
    p.retval = true;
    return p;
}

// What the C++ signature says of one parameter.
struct DeducedParam {
    VARTYPE vt;
    VARTYPE alternative;  // the other VARTYPE of the same C++ type, or vt
    USHORT flags;         // PARAMFLAG_FIN or PARAMFLAG_FOUT
    const IID* iid;
};

// Checks the specs against the signature and builds the description.
VKRT_API MemberDescription DescribeMember(DISPID id, const char* name, INVOKEKIND kind,
                                          const char* help, const DeducedParam* deduced,
                                          size_t count, std::initializer_list<ParamSpec> specs,
                                          InvokeThunk thunk);

namespace typemember {

template <class>
inline constexpr bool kUnsupported = false;

template <class T>
inline constexpr bool kInterface = (std::is_class_v<T> && std::is_base_of_v<IUnknown, T>);

// The VARIANT field a scalar of type T lives in.
template <class T>
T& Field(VARIANT& v) {
    if constexpr (std::is_same_v<T, int32_t>)
        return v.lVal;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return v.uintVal;
    else if constexpr (std::is_same_v<T, int16_t>)
        return v.iVal;
    else if constexpr (std::is_same_v<T, uint16_t>)
        return v.uiVal;
    else if constexpr (std::is_same_v<T, int8_t>)
        return v.cVal;
    else if constexpr (std::is_same_v<T, uint8_t>)
        return v.bVal;
    else if constexpr (std::is_same_v<T, float>)
        return v.fltVal;
    else if constexpr (std::is_same_v<T, double>)
        return v.dblVal;
    else if constexpr (std::is_same_v<T, CY>)
        return v.cyVal;
    else if constexpr (std::is_same_v<T, BSTR>)
        return v.bstrVal;
    else
        static_assert(kUnsupported<T>, "parameter type has no automation type");
}

template <class T>
constexpr DeducedParam Scalar(USHORT flags) {
    if constexpr (std::is_same_v<T, int32_t>)
        return {VT_I4, VT_INT, flags, nullptr};
    else if constexpr (std::is_same_v<T, uint32_t>)
        return {VT_UINT, VT_UI4, flags, nullptr};
    else if constexpr (std::is_same_v<T, int16_t>)
        return {VT_BOOL, VT_I2, flags, nullptr};
    else if constexpr (std::is_same_v<T, uint16_t>)
        return {VT_UI2, VT_UI2, flags, nullptr};
    else if constexpr (std::is_same_v<T, int8_t>)
        return {VT_I1, VT_I1, flags, nullptr};
    else if constexpr (std::is_same_v<T, uint8_t>)
        return {VT_UI1, VT_UI1, flags, nullptr};
    else if constexpr (std::is_same_v<T, float>)
        return {VT_R4, VT_R4, flags, nullptr};
    else if constexpr (std::is_same_v<T, double>)
        return {VT_R8, VT_DATE, flags, nullptr};
    else if constexpr (std::is_same_v<T, CY>)
        return {VT_CY, VT_CY, flags, nullptr};
    else if constexpr (std::is_same_v<T, BSTR>)
        return {VT_BSTR, VT_BSTR, flags, nullptr};
    else
        static_assert(kUnsupported<T>, "parameter type has no automation type");
}

template <class I>
constexpr DeducedParam Interface(USHORT flags) {
    VARTYPE vt = std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN;
    return {vt, vt, flags, &uuidof<I>()};
}

// One parameter: its description and how the thunk passes it.
template <class P>
struct Arg {
    using T = std::remove_cv_t<std::remove_pointer_t<P>>;
    static constexpr bool kInterfaceOut =
        std::is_pointer_v<P> && std::is_pointer_v<T> && kInterface<std::remove_pointer_t<T>>;

    InvokeArg* a;
    std::conditional_t<kInterfaceOut, T, std::nullptr_t> out{};  // an [out] interface

    static constexpr DeducedParam Deduce() {
        if constexpr (std::is_same_v<P, VARIANT>)
            return {VT_VARIANT, VT_VARIANT, PARAMFLAG_FIN, nullptr};
        else if constexpr (std::is_same_v<P, VARIANT*>)
            return {VT_VARIANT, VT_VARIANT, PARAMFLAG_FOUT, nullptr};
        else if constexpr (std::is_same_v<P, BSTR> || std::is_same_v<P, LPCOLESTR>)
            return Scalar<BSTR>(PARAMFLAG_FIN);
        else if constexpr (std::is_pointer_v<P> && kInterface<T>)
            return Interface<T>(PARAMFLAG_FIN);
        else if constexpr (kInterfaceOut)
            return Interface<std::remove_pointer_t<T>>(PARAMFLAG_FOUT);
        else if constexpr (std::is_pointer_v<P>)
            return Scalar<T>(PARAMFLAG_FOUT);
        else
            return Scalar<P>(PARAMFLAG_FIN);
    }

    P get() {
        if constexpr (std::is_same_v<P, VARIANT>)
            return a->value;
        else if constexpr (std::is_same_v<P, VARIANT*>)
            return a->ref;
        else if constexpr (std::is_same_v<P, LPCOLESTR>)
            return a->value.bstrVal;
        else if constexpr (std::is_same_v<P, BSTR>)
            return a->value.bstrVal;
        else if constexpr (std::is_pointer_v<P> && kInterface<T>)
            return static_cast<P>(a->iface);
        else if constexpr (kInterfaceOut)
            return &out;
        else if constexpr (std::is_pointer_v<P>)
            return &Field<T>(a->value);
        else
            return Field<P>(a->value);
    }

    void finish() {
        if constexpr (kInterfaceOut) {
            if constexpr (std::is_base_of_v<IDispatch, std::remove_pointer_t<T>>)
                a->value.pdispVal = out;
            else
                a->value.punkVal = out;
        }
    }
};

template <auto Method, class C, class... P>
HRESULT Thunk(void* instance, InvokeArg* args) {
    return [&]<size_t... N>(std::index_sequence<N...>) {
        std::tuple<Arg<P>...> holders{Arg<P>{&args[N]}...};
        HRESULT hr = (static_cast<C*>(instance)->*Method)(std::get<N>(holders).get()...);
        (std::get<N>(holders).finish(), ...);
        return hr;
    }
    (std::index_sequence_for<P...>{});
}

template <auto Method, class C, class... P>
MemberDescription Describe(HRESULT (C::*)(P...), DISPID id, const char* name, INVOKEKIND kind,
                           const char* help, std::initializer_list<ParamSpec> specs) {
    const DeducedParam deduced[] = {Arg<P>::Deduce()..., DeducedParam{}};
    return DescribeMember(id, name, kind, help, deduced, sizeof...(P), specs,
                          &Thunk<Method, C, P...>);
}

}  // namespace typemember

template <auto Method>
MemberDescription Member(DISPID id, const char* name, INVOKEKIND kind, const char* help,
                         std::initializer_list<ParamSpec> params = {}) {
    return typemember::Describe<Method>(Method, id, name, kind, help, params);
}
