// The component error: raised by the smart-pointer wrappers when an interface call returns a
// failure code, carrying the HRESULT and the error information the failing component installed.
#pragma once

#include <exception>
#include <string>

#include "runtime/errorinfo.h"

class VKRT_API _com_error : public std::exception {
  public:
    // Takes ownership of one reference of `info` (may be null).
    explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr);
    _com_error(const _com_error& other);
    _com_error& operator=(const _com_error& other);
    ~_com_error() override;

    HRESULT Error() const { return hr_; }
    IErrorInfo* ErrorInfo() const;  // AddRef'd, or nullptr
    // UTF-8 texts from the error information; empty when there is none.
    std::string Description() const { return description_; }
    std::string Source() const { return source_; }
    // The description when there is one, otherwise a generic text naming the code.
    std::string ErrorMessage() const;
    const char* what() const noexcept override { return what_.c_str(); }

  private:
    HRESULT hr_;
    IErrorInfo* info_;
    std::string description_;
    std::string source_;
    std::string what_;
};

// The text of a known code, the one table both the error's message and the database error
// report use; null for a code it does not know.
VKRT_API const char* KnownErrorText(HRESULT hr);

// Raises _com_error for hr. When `source` supports rich error information for `iid`
// (ISupportErrorInfo), or when source is null, the thread's error object is taken along.
[[noreturn]] VKRT_API void _com_issue_errorex(HRESULT hr, IUnknown* source, REFIID iid);
[[noreturn]] VKRT_API void _com_issue_error(HRESULT hr);
