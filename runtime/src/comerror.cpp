// The component error and the helpers that raise it.
#include "runtime/comerror.h"

#include <cstdio>
#include <utility>

#include "runtime/bstr.h"

namespace {

// Calls one of the BSTR getters of info through the member pointer, converts the result to UTF-8
// and frees the BSTR. A failing getter gives an empty string.
std::string Text(IErrorInfo* info, HRESULT (IErrorInfo::*get)(BSTR*)) {
    BSTR b = nullptr;
    if (FAILED((info->*get)(&b)))
        return {};
    std::string text = Utf8FromBstr(b);
    SysFreeString(b);
    return text;
}

}  // namespace

// Returns static text for a fixed set of HRESULTs and nullptr for any other. ErrorMessage turns
// nullptr into "Unknown error" plus the hex code.
const char* KnownErrorText(HRESULT hr) {
    switch (hr) {
        case E_NOTIMPL:
            return "Not implemented";
        case E_NOINTERFACE:
            return "No such interface supported";
        case E_POINTER:
            return "Invalid pointer";
        case E_FAIL:
            return "Unspecified error";
        case E_UNEXPECTED:
            return "Unexpected failure";
        case E_OUTOFMEMORY:
            return "Not enough memory";
        case E_INVALIDARG:
            return "Invalid argument";
        case E_ACCESSDENIED:
            return "Access denied";
        case CLASS_E_NOAGGREGATION:
            return "Class does not support aggregation";
        case CLASS_E_CLASSNOTAVAILABLE:
            return "Class not available from this library";
        case REGDB_E_CLASSNOTREG:
            return "Class not registered";
        case REGDB_E_READREGDB:
            return "Cannot read the class registry";
        case REGDB_E_WRITEREGDB:
            return "Cannot write the class registry";
        case CO_E_NOTINITIALIZED:
            return "Component runtime not initialised on this thread";
        case CO_E_CLASSSTRING:
            return "Invalid class string";
        case CO_E_DLLNOTFOUND:
            return "Component library not found";
        case CO_E_ERRORINDLL:
            return "Component library lacks an entry point";
        case DISP_E_TYPEMISMATCH:
            return "Type mismatch.";
        case DISP_E_BADINDEX:
            return "Invalid index.";
        case DISP_E_OVERFLOW:
            return "Out of present range.";
        default:
            return nullptr;
    }
}

// Adopts the caller's reference on info without adding one; the destructor releases it.
// Description and source are read first because ErrorMessage, which fills what_, prefers the
// description.
_com_error::_com_error(HRESULT hr, IErrorInfo* info) : hr_(hr), info_(info) {
    if (info_) {
        description_ = Text(info_, &IErrorInfo::GetDescription);
        source_ = Text(info_, &IErrorInfo::GetSource);
    }
    what_ = ErrorMessage();
}

// The copy shares info but takes its own reference, so each copy releases independently.
_com_error::_com_error(const _com_error& other)
    : std::exception(other),
      hr_(other.hr_),
      info_(other.info_),
      description_(other.description_),
      source_(other.source_),
      what_(other.what_) {
    if (info_)
        info_->AddRef();
}

// Copy and swap. The temporary takes a reference on the info of other, swaps it in, and its
// destructor then releases this object's old info.
_com_error& _com_error::operator=(const _com_error& other) {
    if (this != &other) {
        _com_error copy(other);
        std::swap(hr_, copy.hr_);
        std::swap(info_, copy.info_);
        std::swap(description_, copy.description_);
        std::swap(source_, copy.source_);
        std::swap(what_, copy.what_);
    }
    return *this;
}

_com_error::~_com_error() {
    if (info_)
        info_->Release();
}

// Returns the pointer with an added reference that the caller must Release, or nullptr when there
// is no info.
IErrorInfo* _com_error::ErrorInfo() const {
    if (info_)
        info_->AddRef();
    return info_;
}

// A non-empty description wins. Otherwise a listed code gives its text followed by the hex code in
// brackets, and an unlisted one such as 0x80001234 gives "Unknown error 0x80001234".
std::string _com_error::ErrorMessage() const {
    if (!description_.empty())
        return description_;
    char code[16];
    // "0x" plus 8 hex digits plus the terminator fits in the 16-byte buffer.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr_));
    const char* known = KnownErrorText(hr_);
    return known ? std::string(known) + " (" + code + ")" : std::string("Unknown error ") + code;
}

// With no source, takes whatever the thread's slot holds. With a source, takes it only if
// ISupportErrorInfo confirms that iid reports error info. GetErrorInfo empties the slot and hands
// its reference to the thrown error.
void _com_issue_errorex(HRESULT hr, IUnknown* source, REFIID iid) {
    IErrorInfo* info = nullptr;
    if (!source) {
        GetErrorInfo(0, &info);
    } else {
        ISupportErrorInfo* support = nullptr;
        if (SUCCEEDED(source->QueryInterface(ISupportErrorInfo::iid,
                                             reinterpret_cast<void**>(&support))) &&
            support) {
            // Only S_OK counts. S_FALSE or a failure leaves info null and the slot untouched.
            if (support->InterfaceSupportsErrorInfo(iid) == S_OK)
                GetErrorInfo(0, &info);
            support->Release();
        }
    }
    throw _com_error(hr, info);
}

void _com_issue_error(HRESULT hr) {
    throw _com_error(hr);
}
