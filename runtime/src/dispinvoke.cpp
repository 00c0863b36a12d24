// Late-bound calls: DISPPARAMS become the prepared arguments of a member's thunk, and [out]
// values and the retval go back to the caller.
#include "dispinvoke.h"

#include <cstring>
#include <new>
#include <vector>

#include "runtime/errorinfo.h"
#include "runtime/variantref.h"

namespace {

// Bytes a by-reference target of this type holds; 0 when it cannot be passed by reference.
size_t RefSize(VARTYPE base) {
    if (base & VT_ARRAY)
        return sizeof(SAFEARRAY*);
    switch (base) {
        case VT_I1:
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_UI2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_I8:
        case VT_UI8:
        case VT_R8:
        case VT_DATE:
        case VT_CY:
            return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void*);
        case VT_DECIMAL:
            return sizeof(DECIMAL);
        default:
            return 0;
    }
}

// The value field, as raw storage (decVal is the widest member).
void* Payload(VARIANT& v) {
    return &v.decVal;
}

// Types stored alike, so an [out] target of one can take a value of the other.
VARTYPE StorageClass(VARTYPE vt) {
    switch (vt) {
        case VT_INT:
            return VT_I4;
        case VT_UINT:
            return VT_UI4;
        case VT_DATE:
            return VT_R8;
        default:
            return vt;
    }
}

// The argument's value with references followed; shallow, nothing is copied or owned.
bool Plain(const VARIANT& arg, VARIANT& out) {
    VariantInit(&out);
    const VARIANT* v = &arg;
    for (int depth = 0; v->vt == (VT_BYREF | VT_VARIANT); ++depth) {
        v = static_cast<const VARIANT*>(VariantRef(*v));
        if (!v || depth == 8)
            return false;
    }
    if (!(v->vt & VT_BYREF)) {
        out = *v;
        return true;
    }
    const VARTYPE base = v->vt & ~VT_BYREF;
    const size_t size = RefSize(base);
    const void* target = VariantRef(*v);
    if (!size || !target)
        return false;
    out.vt = base;
    std::memcpy(Payload(out), target, size);
    return true;
}

// Moves `value` into the target of the caller's by-reference argument, replacing (and
// freeing) what the target held.
void WriteBack(const VARIANT& ref, VARIANT& value) {
    void* target = VariantRef(ref);
    const VARTYPE base = ref.vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
        auto* dest = static_cast<VARIANT*>(target);
        VariantClear(dest);
        *dest = value;
    } else {
        if (base == VT_BSTR) {
            SysFreeString(*static_cast<BSTR*>(target));
        } else if (base == VT_DISPATCH || base == VT_UNKNOWN) {
            if (IUnknown* old = *static_cast<IUnknown**>(target))
                old->Release();
        }
        std::memcpy(target, Payload(value), RefSize(base));
    }
    VariantInit(&value);
}

// The prepared arguments of one call; frees what it owns when it goes.
class Arguments {
  public:
    enum class Own { Nothing, Value, Interface };

    explicit Arguments(size_t count) : args_(count), own_(count, Own::Nothing), refs_(count) {
        for (InvokeArg& a : args_)
            VariantInit(&a.value);
    }
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;
    ~Arguments() {
        for (size_t i = 0; i < args_.size(); ++i) {
            if (own_[i] == Own::Value)
                VariantClear(&args_[i].value);
            if (own_[i] == Own::Interface && args_[i].iface)
                static_cast<IUnknown*>(args_[i].iface)->Release();
        }
    }

    InvokeArg& operator[](size_t i) { return args_[i]; }
    InvokeArg* data() { return args_.data(); }
    void Owns(size_t i, Own what) { own_[i] = what; }
    // The caller's by-reference argument that parameter i's [out] value goes back to.
    void ReturnsTo(size_t i, const VARIANT* ref) { refs_[i] = ref; }
    const VARIANT* ReturnTarget(size_t i) const { return refs_[i]; }

  private:
    std::vector<InvokeArg> args_;
    std::vector<Own> own_;
    std::vector<const VARIANT*> refs_;
};

const MemberDescription* FindMember(const InterfaceDescription& itf, DISPID id, WORD flags) {
    for (const MemberDescription& m : itf.members) {
        if (m.id == id && (flags & m.kind))
            return &m;
    }
    return nullptr;
}

HRESULT Fail(HRESULT hr, UINT* argErr, UINT where) {
    if (argErr)
        *argErr = where;
    return hr;
}

// Fills `excep` from the thread's error information, which it takes.
void FillException(EXCEPINFO* excep, HRESULT hr) {
    *excep = EXCEPINFO{};
    excep->scode = hr;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) == S_OK && info) {
        info->GetSource(&excep->bstrSource);
        info->GetDescription(&excep->bstrDescription);
        info->GetHelpFile(&excep->bstrHelpFile);
        info->GetHelpContext(&excep->dwHelpContext);
        info->Release();
    }
}

// Prepares parameter i from the caller's argument rgvarg[where].
HRESULT Prepare(const ParamDescription& pd, size_t i, VARIANT& arg, UINT where, Arguments& args,
                UINT* argErr) {
    if (pd.flags & PARAMFLAG_FOUT) {
        const VARTYPE base = arg.vt & ~VT_BYREF;
        if (!(arg.vt & VT_BYREF) || !VariantRef(arg))
            return Fail(DISP_E_TYPEMISMATCH, argErr, where);
        if (pd.vt == VT_VARIANT) {
            // Passed straight through: the member may read what the caller put in it.
            if (base != VT_VARIANT)
                return Fail(DISP_E_TYPEMISMATCH, argErr, where);
            args[i].ref = static_cast<VARIANT*>(VariantRef(arg));
            return S_OK;
        }
        if (base != VT_VARIANT && StorageClass(base) != StorageClass(pd.vt))
            return Fail(DISP_E_TYPEMISMATCH, argErr, where);
        args[i].value.vt = pd.vt;
        args.Owns(i, Arguments::Own::Value);
        args.ReturnsTo(i, &arg);
        return S_OK;
    }
    VARIANT plain;
    if (!Plain(arg, plain))
        return Fail(DISP_E_TYPEMISMATCH, argErr, where);
    if (pd.vt == VT_VARIANT) {
        args[i].value = plain;  // the caller's own, lent for the call
        return S_OK;
    }
    if (pd.iid) {
        IUnknown* unknown = plain.vt == VT_DISPATCH  ? static_cast<IUnknown*>(plain.pdispVal)
                            : plain.vt == VT_UNKNOWN ? plain.punkVal
                                                     : nullptr;
        if (plain.vt != VT_DISPATCH && plain.vt != VT_UNKNOWN)
            return Fail(DISP_E_TYPEMISMATCH, argErr, where);
        if (unknown) {
            if (FAILED(unknown->QueryInterface(*pd.iid, &args[i].iface)) || !args[i].iface)
                return Fail(DISP_E_TYPEMISMATCH, argErr, where);
            args.Owns(i, Arguments::Own::Interface);
        }
        return S_OK;
    }
    HRESULT hr = VariantChangeType(&args[i].value, &plain, 0, pd.vt);
    if (FAILED(hr))
        return Fail(hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH, argErr, where);
    args.Owns(i, Arguments::Own::Value);
    return S_OK;
}

HRESULT Call(const MemberDescription& m, void* instance, DISPPARAMS& dp, VARIANT* result,
             EXCEPINFO* excep, UINT* argErr) {
    const size_t count = m.params.size();
    const bool hasRetval = count && (m.params.back().flags & PARAMFLAG_FRETVAL);
    const size_t inputs = count - (hasRetval ? 1 : 0);
    if (dp.cArgs != inputs)
        return DISP_E_BADPARAMCOUNT;
    const bool put = m.kind == INVOKE_PROPERTYPUT || m.kind == INVOKE_PROPERTYPUTREF;

    // The rgvarg entry of each parameter: named arguments come first in rgvarg, the
    // positional ones after them, last argument first.
    std::vector<UINT> source(inputs, dp.cArgs);
    const UINT positional = dp.cArgs - dp.cNamedArgs;
    for (UINT p = 0; p < positional; ++p)
        source[p] = dp.cArgs - 1 - p;
    bool valueNamed = false;
    for (UINT j = 0; j < dp.cNamedArgs; ++j) {
        const DISPID id = dp.rgdispidNamedArgs[j];
        size_t p = inputs;
        if (id == DISPID_PROPERTYPUT && put) {
            p = inputs - 1;
            valueNamed = true;
        } else if (id >= 0 && static_cast<size_t>(id) < inputs) {
            p = static_cast<size_t>(id);
        }
        if (p == inputs || source[p] != dp.cArgs)
            return Fail(DISP_E_PARAMNOTFOUND, argErr, j);
        source[p] = j;
    }
    if (put && !valueNamed)
        return DISP_E_PARAMNOTFOUND;

    Arguments args(count);
    for (size_t i = 0; i < inputs; ++i) {
        HRESULT hr = Prepare(m.params[i], i, dp.rgvarg[source[i]], source[i], args, argErr);
        if (FAILED(hr))
            return hr;
    }
    if (hasRetval) {
        InvokeArg& r = args[count - 1];
        if (m.params.back().vt == VT_VARIANT)
            r.ref = &r.value;
        else
            r.value.vt = m.params.back().vt;
        args.Owns(count - 1, Arguments::Own::Value);
    }

    // A failure must not carry the text of an earlier one.
    SetErrorInfo(0, nullptr);
    const HRESULT hr = m.invoke(instance, args.data());
    if (FAILED(hr)) {
        if (excep)
            FillException(excep, hr);
        return DISP_E_EXCEPTION;
    }
    for (size_t i = 0; i < inputs; ++i) {
        if (const VARIANT* ref = args.ReturnTarget(i))
            WriteBack(*ref, args[i].value);
    }
    if (result) {
        VariantInit(result);
        if (hasRetval) {
            *result = args[count - 1].value;
            VariantInit(&args[count - 1].value);
        }
    }
    return hr;
}

}  // namespace

HRESULT InvokeDescribed(const InterfaceDescription& itf, void* instance, DISPID memid, WORD flags,
                        DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    if (!params || !instance)
        return E_INVALIDARG;
    if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs && !params->rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    const MemberDescription* m = FindMember(itf, memid, flags);
    if (!m || !m->invoke)
        return DISP_E_MEMBERNOTFOUND;
    try {
        return Call(*m, instance, *params, result, excep, argErr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
