// Static description of a type library: what a component library states about its enumerations,
// dual interfaces and classes. The runtime serves ITypeLib, ITypeInfo and IDispatch from it.
#pragma once

#include <string>
#include <vector>

#include "runtime/dispatch.h"
#include "runtime/guid.h"
#include "runtime/variant.h"

enum INVOKEKIND : WORD {
    INVOKE_FUNC = DISPATCH_METHOD,
    INVOKE_PROPERTYGET = DISPATCH_PROPERTYGET,
    INVOKE_PROPERTYPUT = DISPATCH_PROPERTYPUT,
    INVOKE_PROPERTYPUTREF = DISPATCH_PROPERTYPUTREF,
};

constexpr USHORT PARAMFLAG_NONE = 0x0;
constexpr USHORT PARAMFLAG_FIN = 0x1;
constexpr USHORT PARAMFLAG_FOUT = 0x2;
constexpr USHORT PARAMFLAG_FRETVAL = 0x8;

// One argument as the invocation thunk sees it, prepared from DISPPARAMS:
// - [in] scalar or BSTR: `value` holds it, already of the parameter's type;
// - [in] VARIANT: `value` holds a copy owned by the caller of the thunk;
// - [in] interface: `iface` holds the pointer for the parameter's interface (or nullptr);
// - [out] scalar, BSTR or interface: the method writes into `value`, whose vt is preset;
// - [out] VARIANT: `ref` is the VARIANT the method fills.
struct InvokeArg {
    VARIANT value;
    VARIANT* ref;
    void* iface;
};

// Calls the member on `instance` (a pointer to the described interface) with one prepared
// argument per parameter, in declaration order.
using InvokeThunk = HRESULT (*)(void* instance, InvokeArg* args);

struct ParamDescription {
    std::string name;
    VARTYPE vt;      // the base type; [out] parameters point at a value of this type
    USHORT flags;    // PARAMFLAG_FIN, or PARAMFLAG_FOUT with PARAMFLAG_FRETVAL on the last
    const IID* iid;  // for VT_DISPATCH / VT_UNKNOWN parameters: the interface passed
};

struct MemberDescription {
    DISPID id;
    std::string name;
    INVOKEKIND kind;
    std::string help;
    std::vector<ParamDescription> params;
    InvokeThunk invoke;
};

struct ConstantDescription {
    std::string name;
    LONG value;
    std::string help;
};

struct EnumDescription {
    std::string name;
    std::string help;
    std::vector<ConstantDescription> constants;
};

// A dual interface derived from IDispatch; members in the order of their table slots.
struct InterfaceDescription {
    IID iid;
    std::string name;
    std::string help;
    std::vector<MemberDescription> members;
};

struct ClassDescription {
    CLSID clsid;
    std::string name;
    std::string help;
    IID defaultInterface;
};

// Type infos are numbered enumerations first, then interfaces, then classes.
struct TypeLibDescription {
    GUID libid;
    std::string name;
    std::string help;
    WORD major;
    WORD minor;
    std::vector<EnumDescription> enums;
    std::vector<InterfaceDescription> interfaces;
    std::vector<ClassDescription> classes;
};
