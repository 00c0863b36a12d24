// A component object with one dual interface I: IDispatch is answered from the type info of I.
#pragma once

#include "runtime/dispatchimpl.h"
#include "runtime/server.h"
#include "type_library.h"

namespace cardsys {

template <class I>
class DualObject : public ComObject<DispatchImpl<I, &TypeLibrary>> {
  public:
    using ComObject<DispatchImpl<I, &TypeLibrary>>::ComObject;

  protected:
    void* QueryOwnInterface(REFIID riid) override {
        if (riid == I::iid || riid == IID_IDispatch)
            return static_cast<I*>(this);
        return nullptr;
    }
};

}  // namespace cardsys
