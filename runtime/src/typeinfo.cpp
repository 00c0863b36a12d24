// ITypeLib and ITypeInfo objects served from a type library's static description.
#include "runtime/typeinfo.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "dispinvoke.h"
#include "runtime/bstr.h"
#include "typelibmodule.h"

namespace {

// Answered only by this runtime's type library objects.
constexpr IID kOwnTypeLib = MakeGuid("9F4D2B71-3C8A-4E65-B0D9-6A1E7C2F8B34");

// Case folding covers only ASCII A–Z. The wide name must end exactly where the ASCII text ends:
// "Value" matches u"VALUE" but not u"Values". A shorter name stops at its terminator, because 0
// differs from the next ASCII character.
bool SameNameNoCase(std::string_view ascii, LPCOLESTR name) {
    if (!name)
        return false;
    for (char c : ascii) {
        char16_t n = *name++;
        auto lower = [](char16_t x) { return x >= u'A' && x <= u'Z' ? x + (u'a' - u'A') : x; };
        if (lower(static_cast<unsigned char>(c)) != lower(n))
            return false;
    }
    return *name == 0;
}

// Sets each requested text; E_OUTOFMEMORY leaves none allocated.
HRESULT GiveTexts(std::string_view name, std::string_view doc, BSTR* pName, BSTR* pDoc,
                  DWORD* pContext, BSTR* pFile) {
    // Both strings are allocated before any output is written, so a failure never leaves a
    // half-filled result.
    BSTR n = pName ? BstrFromUtf8(name) : nullptr;
    BSTR d = pDoc ? BstrFromUtf8(doc) : nullptr;
    if ((pName && !n) || (pDoc && !d)) {
        SysFreeString(n);
        SysFreeString(d);
        return E_OUTOFMEMORY;
    }
    if (pName)
        *pName = n;
    if (pDoc)
        *pDoc = d;
    // No help context or help file is kept, so these report 0 and null.
    if (pContext)
        *pContext = 0;
    if (pFile)
        *pFile = nullptr;
    return S_OK;
}

class TypeLib;

// Each type info describes exactly one of an enum, an interface or a class; TypeLib's constructor
// sets exactly one of the three pointers, and Name, Help, Guid and Kind choose by which one is
// non-null.
class TypeInfo final : public ITypeInfo {
  public:
    TypeInfo(TypeLib& lib, UINT index, const EnumDescription* e, const InterfaceDescription* i,
             const ClassDescription* c)
        : lib_(lib), index_(index), enum_(e), itf_(i), class_(c) {}

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_ITypeInfo) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    // The type infos live and die with their library.
    ULONG AddRef() override;
    ULONG Release() override;

    HRESULT GetTypeAttr(TYPEATTR* attr) override;
    // Only interfaces have functions; the index runs over the interface's members in order.
    HRESULT GetFuncDesc(UINT index, const MemberDescription** desc) override {
        if (!desc)
            return E_INVALIDARG;
        *desc = nullptr;
        if (!itf_ || index >= itf_->members.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *desc = &itf_->members[index];
        return S_OK;
    }
    HRESULT GetVarDesc(UINT index, const ConstantDescription** desc) override {
        if (!desc)
            return E_INVALIDARG;
        *desc = nullptr;
        if (!enum_ || index >= enum_->constants.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *desc = &enum_->constants[index];
        return S_OK;
    }
    // An interface reports IDispatch as its single base type, a class reports its default
    // interface, and an enum reports none. Valid checks that every default interface is present.
    HRESULT GetImplTypeGuid(UINT index, GUID* guid) override {
        if (!guid)
            return E_INVALIDARG;
        if (index != 0 || enum_)
            return TYPE_E_ELEMENTNOTFOUND;
        *guid = itf_ ? IID_IDispatch : class_->defaultInterface;
        return S_OK;
    }
    HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) override;
    // Calls are dispatched through the interface's description; enums and classes have no members
    // to invoke.
    HRESULT Invoke(void* instance, DISPID memid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr) override {
        if (!itf_)
            return DISP_E_MEMBERNOTFOUND;
        return InvokeDescribed(*itf_, instance, memid, flags, params, result, excep, argErr);
    }
    // MEMBERID_NIL asks for the type's own texts; otherwise the first member whose id matches
    // supplies them.
    HRESULT GetDocumentation(DISPID memid, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                             BSTR* pFile) override {
        if (memid == MEMBERID_NIL)
            return GiveTexts(Name(), Help(), pName, pDoc, pContext, pFile);
        if (itf_) {
            for (const MemberDescription& m : itf_->members) {
                if (m.id == memid)
                    return GiveTexts(m.name, m.help, pName, pDoc, pContext, pFile);
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;

    const std::string& Name() const {
        return enum_ ? enum_->name : itf_ ? itf_->name : class_->name;
    }
    const std::string& Help() const {
        return enum_ ? enum_->help : itf_ ? itf_->help : class_->help;
    }
    // Enums report GUID_NULL, which is why GetTypeInfoOfGuid refuses GUID_NULL rather than return
    // an enum.
    GUID Guid() const { return enum_ ? GUID_NULL : itf_ ? itf_->iid : class_->clsid; }
    TYPEKIND Kind() const { return enum_ ? TKIND_ENUM : itf_ ? TKIND_DISPATCH : TKIND_COCLASS; }

  private:
    TypeLib& lib_;
    UINT index_;
    const EnumDescription* enum_;
    const InterfaceDescription* itf_;
    const ClassDescription* class_;
};

class TypeLib final : public ITypeLib {
  public:
    // Indices follow the order enums, interfaces, classes, so index_ equals the position in
    // infos_. For example, 2 enums, 1 interface and 1 class give indices 0 and 1, then 2, then 3.
    explicit TypeLib(const TypeLibDescription& d) : desc_(d) {
        UINT n = 0;
        for (const auto& e : d.enums)
            infos_.push_back(std::make_unique<TypeInfo>(*this, n++, &e, nullptr, nullptr));
        for (const auto& i : d.interfaces)
            infos_.push_back(std::make_unique<TypeInfo>(*this, n++, nullptr, &i, nullptr));
        for (const auto& c : d.classes)
            infos_.push_back(std::make_unique<TypeInfo>(*this, n++, nullptr, nullptr, &c));
    }

    // Answering kOwnTypeLib lets TypeLibHoldModule recognise this runtime's objects among any
    // ITypeLib.
    HRESULT QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid != IID_IUnknown && riid != IID_ITypeLib && riid != kOwnTypeLib) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    // The count starts at 1, so the object returned by new already carries the caller's reference.
    ULONG AddRef() override { return ++refs_; }
    // Deleting the library also destroys every TypeInfo in infos_; type infos share this single
    // count.
    ULONG Release() override {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    UINT GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
    // The AddRef on the type info is forwarded to this library.
    HRESULT GetTypeInfo(UINT index, ITypeInfo** info) override {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        if (index >= infos_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *info = infos_[index].get();
        (*info)->AddRef();
        return S_OK;
    }
    HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
        if (!kind)
            return E_INVALIDARG;
        if (index >= infos_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        *kind = infos_[index]->Kind();
        return S_OK;
    }
    HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** info) override {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        if (guid == GUID_NULL)
            return TYPE_E_ELEMENTNOTFOUND;
        for (auto& i : infos_) {
            if (i->Guid() == guid) {
                *info = i.get();
                i->AddRef();
                return S_OK;
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }
    // The locale is reported as 0 and the platform is always linux64.
    HRESULT GetLibAttr(TLIBATTR* attr) override {
        if (!attr)
            return E_INVALIDARG;
        *attr = TLIBATTR{desc_.libid, 0, SYS_LINUX64, desc_.major, desc_.minor, 0};
        return S_OK;
    }
    // Index -1 means the library itself; any other valid index gives that type's own texts.
    HRESULT GetDocumentation(INT index, BSTR* pName, BSTR* pDoc, DWORD* pContext,
                             BSTR* pFile) override {
        if (index == -1)
            return GiveTexts(desc_.name, desc_.help, pName, pDoc, pContext, pFile);
        if (index < 0 || static_cast<size_t>(index) >= infos_.size())
            return TYPE_E_ELEMENTNOTFOUND;
        return infos_[index]->GetDocumentation(MEMBERID_NIL, pName, pDoc, pContext, pFile);
    }

    const TypeLibDescription& desc() const { return desc_; }
    void HoldModule(void* handle) { module_ = handle; }

  private:
    // The destructor is private, so only Release deletes the object.
    ~TypeLib() {
        // The description lives in that library; nothing reads it past this point.
        if (module_)
            ::dlclose(module_);
    }

    // This is a reference, not a copy: the description must outlive the object, and for a loaded
    // module that is what module_ ensures.
    const TypeLibDescription& desc_;
    void* module_ = nullptr;
    std::vector<std::unique_ptr<TypeInfo>> infos_;
    std::atomic<ULONG> refs_{1};
};

// Counting goes to the library, so a held type info keeps the library, its siblings and the
// description alive.
ULONG TypeInfo::AddRef() {
    return lib_.AddRef();
}
ULONG TypeInfo::Release() {
    return lib_.Release();
}

HRESULT TypeInfo::GetTypeAttr(TYPEATTR* attr) {
    if (!attr)
        return E_INVALIDARG;
    const TypeLibDescription& d = lib_.desc();
    *attr = TYPEATTR{Guid(), Kind(), 0, 0, 0, 0, d.major, d.minor};
    if (enum_) {
        attr->cVars = static_cast<WORD>(enum_->constants.size());
    } else if (itf_) {
        // The counts are narrowed to WORD.
        attr->cFuncs = static_cast<WORD>(itf_->members.size());
        // Both interfaces and classes report one implemented type, matching index 0 in
        // GetImplTypeGuid.
        attr->cImplTypes = 1;
        attr->wTypeFlags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    } else {
        attr->cImplTypes = 1;
        attr->wTypeFlags = TYPEFLAG_FCANCREATE;
    }
    return S_OK;
}

// names[0] is a member name and the rest are its parameter names; a parameter's id is its
// position. For names {"Item", "index"} on Item(index, result), ids become {Item's id, 0}.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* names, UINT count, DISPID* ids) {
    if (!ids || (count && !names))
        return E_INVALIDARG;
    // Every slot starts as DISPID_UNKNOWN, so names left unmatched keep that value.
    for (UINT i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    if (count == 0)
        return S_OK;
    // A property has a get and a put entry; parameter names may belong to either.
    std::vector<const MemberDescription*> matches;
    if (itf_) {
        for (const MemberDescription& m : itf_->members) {
            if (SameNameNoCase(m.name, names[0]))
                matches.push_back(&m);
        }
    }
    if (matches.empty())
        return DISP_E_UNKNOWNNAME;
    // When several members match, the id of the first is used.
    ids[0] = matches.front()->id;
    HRESULT hr = S_OK;
    for (UINT n = 1; n < count; ++n) {
        for (const MemberDescription* m : matches) {
            // The search over all matches stops once this name has an id; the first matching
            // parameter wins.
            for (size_t p = 0; p < m->params.size() && ids[n] == DISPID_UNKNOWN; ++p) {
                if (SameNameNoCase(m->params[p].name, names[n]))
                    ids[n] = static_cast<DISPID>(p);
            }
        }
        // An unknown parameter does not stop the loop; the remaining names are still resolved.
        if (ids[n] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
    if (!lib)
        return E_INVALIDARG;
    // A reference is added before the library is handed out, and the caller must release it.
    lib_.AddRef();
    *lib = &lib_;
    if (index)
        *index = index_;
    return S_OK;
}

// Every member needs an invoke thunk, and every class's default interface must be one of this
// library's interfaces.
bool Valid(const TypeLibDescription& d) {
    for (const InterfaceDescription& i : d.interfaces) {
        for (const MemberDescription& m : i.members) {
            if (!m.invoke)
                return false;
        }
    }
    for (const ClassDescription& c : d.classes) {
        bool found = false;
        for (const InterfaceDescription& i : d.interfaces)
            found = found || i.iid == c.defaultInterface;
        if (!found)
            return false;
    }
    return true;
}

}  // namespace

bool TypeLibHoldModule(ITypeLib* lib, void* handle) {
    void* own = nullptr;
    // Only TypeLib answers kOwnTypeLib, which is what justifies the cast below.
    if (!lib || FAILED(lib->QueryInterface(kOwnTypeLib, &own)) || !own)
        return false;
    auto* typeLib = static_cast<TypeLib*>(static_cast<ITypeLib*>(own));
    typeLib->HoldModule(handle);
    // This undoes the reference that QueryInterface added.
    typeLib->Release();
    return true;
}

HRESULT TypeLibFromDescription(const TypeLibDescription& description, ITypeLib** ppTLib) {
    if (!ppTLib)
        return E_INVALIDARG;
    *ppTLib = nullptr;
    // The description is validated before any object is built.
    if (!Valid(description))
        return E_INVALIDARG;
    // Vector growth in the constructor can also throw bad_alloc, which is caught here.
    try {
        *ppTLib = new TypeLib(description);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT TypeInfoFromDescription(const TypeLibDescription& description, REFGUID guid,
                                ITypeInfo** ppTInfo) {
    if (!ppTInfo)
        return E_INVALIDARG;
    *ppTInfo = nullptr;
    ITypeLib* lib = nullptr;
    HRESULT hr = TypeLibFromDescription(description, &lib);
    if (FAILED(hr))
        return hr;
    hr = lib->GetTypeInfoOfGuid(guid, ppTInfo);
    // The returned type info forwards its reference to the library, so releasing the library here
    // does not destroy it.
    lib->Release();
    return hr;
}
