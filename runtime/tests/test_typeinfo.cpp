// Late-bound calls through IDispatch served from type information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc.h"
#include "runtime/variantref.h"

namespace {

// One late-bound call. `args` are in rgvarg order (last argument first; named ones first).
struct Call {
    std::vector<VARIANT> args;
    // DISPIDs of the named arguments, each naming the matching leading entry of args.
    std::vector<DISPID> named;
    _variant_t result;
    EXCEPINFO excep{};
    // Starts at 99, a position no case uses, so a check can tell whether Invoke wrote an argument
    // position.
    UINT argErr = 99;

    // Invoke fills these strings only on DISP_E_EXCEPTION; freeing them after every call is
    // harmless because freeing a null BSTR does nothing.
    ~Call() {
        SysFreeString(excep.bstrSource);
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrHelpFile);
    }
    // Builds DISPPARAMS over the two vectors, with the counts narrowed to UINT, and calls Invoke
    // with GUID_NULL and the user's default locale.
    HRESULT Run(IDispatch* d, DISPID id, WORD flags) {
        DISPPARAMS dp{args.data(), named.data(), static_cast<UINT>(args.size()),
                      static_cast<UINT>(named.size())};
        return d->Invoke(id, GUID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result.Receive(), &excep,
                         &argErr);
    }
};

// A by-value VT_I4 argument.
VARIANT I4(LONG v) {
    return _variant_t::Of(VT_I4, v);
}

// A by-reference VARIANT of the given type that points at target, which must outlive the call.
VARIANT Ref(VARTYPE type, void* target) {
    VARIANT v;
    VariantSetRef(v, type, target);
    return v;
}

// Resolves one member name, failing the case on error, and returns its DISPID.
DISPID IdOf(IDispatch* d, const char16_t* name) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
}

class TypeInfoInvoke : public ::testing::Test {
  protected:
    // calc owns the object; d is the same object seen through IDispatch and holds no reference of
    // its own.
    ComPtr<ICalc> calc = NewCalc();
    IDispatch* d = calc.get();
};

}  // namespace

TEST_F(TypeInfoInvoke, NamesResolveCaseInsensitivelyWithParameterPositions) {
    struct Case {
        std::vector<const char16_t*> names;
        HRESULT hr;
        std::vector<DISPID> ids;
    };
    // Subtract is DISPID 4 and Count is DISPID 1. Names after the first map to parameter
    // positions, so a, b and pResult are 0, 1 and 2, and Count's put takes newval at 0. An unknown
    // name gives DISP_E_UNKNOWNNAME with DISPID_UNKNOWN in each slot that failed, while known
    // names are still filled in. A prefix of a name does not match.
    const Case cases[] = {
        {{u"subtract"}, S_OK, {4}},
        {{u"COUNT"}, S_OK, {1}},
        {{u"Subtract", u"B", u"a", u"PRESULT"}, S_OK, {4, 1, 0, 2}},
        {{u"Count", u"newval"}, S_OK, {1, 0}},  // the put entry's parameter
        {{u"Multiply"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Subtract", u"c", u"b"}, DISP_E_UNKNOWNNAME, {4, DISPID_UNKNOWN, 1}},
        {{u"Subtrac"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        std::vector<LPOLESTR> names;
        for (const char16_t* n : c.names)
            names.push_back(const_cast<LPOLESTR>(n));
        // Filled with 12345 so the comparison shows that every slot is written.
        std::vector<DISPID> ids(names.size(), 12345);
        EXPECT_EQ(d->GetIDsOfNames(GUID_NULL, names.data(), static_cast<UINT>(names.size()),
                                   LOCALE_USER_DEFAULT, ids.data()),
                  c.hr);
        EXPECT_EQ(ids, c.ids);
    }
}

TEST_F(TypeInfoInvoke, MethodTakesArgumentsLastFirstAndReturnsItsRetval) {
    Call call;
    call.args = {I4(5), I4(7)};  // Subtract(7, 5)
    // Arguments come last first, so rgvarg[1] = 7 is a and rgvarg[0] = 5 is b. The retval
    // parameter becomes the result: 7 - 5 = 2.
    ASSERT_EQ(call.Run(d, IdOf(d, u"Subtract"), DISPATCH_METHOD), S_OK);
    EXPECT_EQ(call.result.vt, VT_I4);
    EXPECT_EQ(call.result.lVal, 2);

    Call named;  // Subtract(7, b:=5): the named argument comes first in rgvarg
    named.args = {I4(5), I4(7)};
    named.named = {1};
    // named = {1} says rgvarg[0] is b = 5, and the positional 7 fills a; asking for METHOD and
    // PROPERTYGET together still runs the method.
    ASSERT_EQ(named.Run(d, 4, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(named.result.lVal, 2);
}

TEST_F(TypeInfoInvoke, ArgumentsAreConvertedToTheParameterTypes) {
    SHORT byRef = 9;
    _variant_t byRefArg;
    // A by-reference short argument, which is taken by its value 9.
    VariantSetRef(byRefArg, VT_I2, &byRef);
    struct Case {
        _variant_t a, b;
        HRESULT hr;
        LONG result;
        UINT argErr;
    };
    // Each row gives a and b. 7 - 5 = 2 comes from I2 and I4, and 12 - 2 = 10 after the text is
    // converted. 9 - 4 = 5 comes from the reference and a double. Text that is not a number is a
    // type mismatch in a, and 1e12 overflows LONG in b.
    const Case cases[] = {
        {_variant_t::Of(VT_I2, 7), I4(5), S_OK, 2, 99},
        {_variant_t::Text("12"), _variant_t::Of(VT_UI1, 2), S_OK, 10, 99},
        {byRefArg, _variant_t::Of(VT_R8, 4.0), S_OK, 5, 99},
        {_variant_t::Text("abc"), I4(1), DISP_E_TYPEMISMATCH, 0, 1},
        {I4(1), _variant_t::Of(VT_R8, 1e12), DISP_E_OVERFLOW, 0, 0},
    };
    for (const Case& c : cases) {
        Call call;
        // b goes first, so a is rgvarg[1] and b is rgvarg[0]. argErr reports that index, 1 for a
        // and 0 for b, and stays 99 on success.
        call.args = {c.b, c.a};
        EXPECT_EQ(call.Run(d, 4, DISPATCH_METHOD), c.hr);
        EXPECT_EQ(call.argErr, c.argErr);
        if (c.hr == S_OK) {
            EXPECT_EQ(call.result.lVal, c.result);
        }
    }
}

TEST_F(TypeInfoInvoke, PropertiesAreReadAndWritten) {
    Call put;
    put.args = {I4(42)};
    // A property put must name its value with DISPID_PROPERTYPUT.
    put.named = {DISPID_PROPERTYPUT};
    ASSERT_EQ(put.Run(d, 1, DISPATCH_PROPERTYPUT), S_OK);
    // A put returns nothing and leaves the result empty.
    EXPECT_EQ(put.result.vt, VT_EMPTY);

    Call get;
    // A get may also carry DISPATCH_METHOD.
    ASSERT_EQ(get.Run(d, 1, DISPATCH_PROPERTYGET | DISPATCH_METHOD), S_OK);
    EXPECT_EQ(get.result.vt, VT_I4);
    EXPECT_EQ(get.result.lVal, 42);

    _variant_t text = _variant_t::Text("读取设备状态");
    Call putText;
    putText.args = {text};
    putText.named = {DISPID_PROPERTYPUT};
    // DISPID 2 holds text; the non-ASCII string must come back unchanged.
    ASSERT_EQ(putText.Run(d, 2, DISPATCH_PROPERTYPUT), S_OK);
    Call getText;
    ASSERT_EQ(getText.Run(d, 2, DISPATCH_PROPERTYGET), S_OK);
    ASSERT_EQ(getText.result.vt, VT_BSTR);
    EXPECT_EQ(Utf8FromBstr(getText.result.bstrVal), "读取设备状态");
}

TEST_F(TypeInfoInvoke, WrongCallsAreRefused) {
    struct Case {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        HRESULT hr;
    };
    // DISPID 3 is a property that cannot be put, DISPID 1 is a property and not a method, and
    // Subtract takes exactly two arguments because its retval parameter is not passed. Named ids
    // must be parameter positions that exist, each used only once, and DISPID_PROPERTYPUT may only
    // name the value of a put.
    const Case cases[] = {
        {"unknown member", 99, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND},
        {"read-only property",
         3,
         DISPATCH_PROPERTYPUT,
         {I4(1)},
         {DISPID_PROPERTYPUT},
         DISP_E_MEMBERNOTFOUND},
        {"property called as method", 1, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND},
        {"too few", 4, DISPATCH_METHOD, {I4(1)}, {}, DISP_E_BADPARAMCOUNT},
        {"too many", 4, DISPATCH_METHOD, {I4(1), I4(2), I4(3)}, {}, DISP_E_BADPARAMCOUNT},
        {"put value not named", 1, DISPATCH_PROPERTYPUT, {I4(1)}, {}, DISP_E_PARAMNOTFOUND},
        {"named beyond the list", 4, DISPATCH_METHOD, {I4(1), I4(2)}, {5}, DISP_E_PARAMNOTFOUND},
        {"named twice", 4, DISPATCH_METHOD, {I4(1), I4(2)}, {0, 0}, DISP_E_PARAMNOTFOUND},
        {"put id on a method",
         4,
         DISPATCH_METHOD,
         {I4(1), I4(2)},
         {DISPID_PROPERTYPUT},
         DISP_E_PARAMNOTFOUND},
    };
    for (const Case& c : cases) {
        Call call;
        call.args = c.args;
        call.named = c.named;
        EXPECT_EQ(call.Run(d, c.id, c.flags), c.hr) << c.what;
    }
}

TEST_F(TypeInfoInvoke, OutParametersAreWrittenThroughReferences) {
    INT quotient = 0;
    LONG remainder = 0;  // VT_I4 is stored like the parameter's VT_INT
    Call call;
    // In positional order the arguments are 17, 5, then the quotient and remainder out parameters:
    // 17 = 3 × 5 + 2.
    call.args = {Ref(VT_I4, &remainder), Ref(VT_INT, &quotient), I4(5), I4(17)};
    ASSERT_EQ(call.Run(d, 5, DISPATCH_METHOD), S_OK);
    EXPECT_EQ(quotient, 3);
    EXPECT_EQ(remainder, 2);

    _variant_t boxed;  // a VARIANT taking the value
    Call intoVariant;
    // A VARIANT reference takes the out value with the parameter's own type, VT_INT, and 9 / 2
    // gives 4.
    intoVariant.args = {Ref(VT_I4, &remainder), Ref(VT_VARIANT, &boxed), I4(2), I4(9)};
    ASSERT_EQ(intoVariant.Run(d, 5, DISPATCH_METHOD), S_OK);
    EXPECT_EQ(boxed.vt, VT_INT);
    EXPECT_EQ(boxed.intVal, 4);

    SHORT narrow = 0;
    Call mismatch;
    mismatch.args = {Ref(VT_I4, &remainder), Ref(VT_I2, &narrow), I4(2), I4(9)};
    // A VT_I2 reference cannot hold the INT out parameter; argErr 1 names the quotient slot.
    EXPECT_EQ(mismatch.Run(d, 5, DISPATCH_METHOD), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(mismatch.argErr, 1u);

    Call byValue;
    byValue.args = {I4(0), Ref(VT_INT, &quotient), I4(2), I4(9)};
    // An out parameter must be passed by reference, so a by-value 0 in the remainder slot is
    // refused at rgvarg index 0.
    EXPECT_EQ(byValue.Run(d, 5, DISPATCH_METHOD), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(byValue.argErr, 0u);
}

TEST_F(TypeInfoInvoke, OutVariantReachesTheMemberWithTheCallersType) {
    // DISPID 6 takes a VARIANT by reference. The caller sets only its type, and the member writes
    // a value in that type: 0x1234 as VT_UI2, or 70000, too large for 16 bits, as VT_I4.
    for (auto [vt, expect] : {std::pair<VARTYPE, LONG>{VT_UI2, 0x1234}, {VT_I4, 70000}}) {
        _variant_t data;
        data.vt = vt;
        Call call;
        call.args = {Ref(VT_VARIANT, &data)};
        ASSERT_EQ(call.Run(d, 6, DISPATCH_METHOD), S_OK);
        EXPECT_EQ(data.vt, vt);
        EXPECT_EQ(vt == VT_UI2 ? data.uiVal : data.lVal, expect);
    }
}

TEST_F(TypeInfoInvoke, VariantAndInterfaceArgumentsAndResults) {
    LONG byRef = 77;
    Call store;
    store.args = {Ref(VT_I4, &byRef)};  // the member sees the value, not the reference
    // DISPID 10 stores the argument and DISPID 11 reads it back.
    ASSERT_EQ(store.Run(d, 10, DISPATCH_METHOD), S_OK);
    Call stored;
    ASSERT_EQ(stored.Run(d, 11, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(stored.result.vt, VT_I4);
    EXPECT_EQ(stored.result.lVal, 77);

    ComPtr<ICalc> other = NewCalc();
    // The other object's Count is 31; DISPID 8 takes that object as an IDispatch and returns its
    // count as VT_UINT.
    other->put_Count(31);
    _variant_t otherArg;
    otherArg.vt = VT_DISPATCH;
    otherArg.pdispVal = other.get();
    other->AddRef();
    Call adopt;
    adopt.args = {otherArg};
    ASSERT_EQ(adopt.Run(d, 8, DISPATCH_METHOD), S_OK);
    EXPECT_EQ(adopt.result.vt, VT_UINT);
    EXPECT_EQ(adopt.result.uintVal, 31u);

    // A type-information object has no ICalc, so passing it as VT_UNKNOWN is a type mismatch at
    // rgvarg index 0.
    ComPtr<ITypeInfo> notCalc;  // an object without ICalc
    ASSERT_EQ(d->GetTypeInfo(0, 0, notCalc.Receive()), S_OK);
    _variant_t stranger;
    stranger.vt = VT_UNKNOWN;
    stranger.punkVal = notCalc.get();
    notCalc->AddRef();
    Call refused;
    refused.args = {stranger};
    EXPECT_EQ(refused.Run(d, 8, DISPATCH_METHOD), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(refused.argErr, 0u);

    Call self;
    // DISPID 12 returns the object itself as IDispatch.
    ASSERT_EQ(self.Run(d, 12, DISPATCH_METHOD), S_OK);
    ASSERT_EQ(self.result.vt, VT_DISPATCH);
    EXPECT_EQ(self.result.pdispVal, static_cast<IDispatch*>(calc.get()));
}

TEST_F(TypeInfoInvoke, CurrencyAndDateParameters) {
    Call call;
    // In positional order the arguments are 12.5 then 45000.5, both doubles converted to the
    // parameter types; the call returns VARIANT_TRUE.
    call.args = {_variant_t::Of(VT_R8, 45000.5), _variant_t::Of(VT_R8, 12.5)};
    ASSERT_EQ(call.Run(d, 7, DISPATCH_METHOD), S_OK);
    EXPECT_EQ(call.result.vt, VT_BOOL);
    EXPECT_EQ(call.result.boolVal, VARIANT_TRUE);
    // The second argument reaches the object unchanged.
    EXPECT_EQ(static_cast<Calc*>(calc.get())->lastDeposit(), 45000.5);
    Call total;
    ASSERT_EQ(total.Run(d, 3, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(total.result.vt, VT_CY);
    // Property 3 is a currency value, which stores amounts times 10,000, so 12.5 reads as 125000.
    EXPECT_EQ(total.result.cyVal.int64, 125000);
}

TEST_F(TypeInfoInvoke, FailingMemberFillsExceptionFromItsErrorInformation) {
    Call call;
    // The member fails with error information, which Invoke moves into EXCEPINFO before answering
    // DISP_E_EXCEPTION.
    ASSERT_EQ(call.Run(d, IdOf(d, u"refuse"), DISPATCH_METHOD), DISP_E_EXCEPTION);
    EXPECT_EQ(call.excep.scode, E_CALC_REFUSED);
    EXPECT_EQ(Utf8FromBstr(call.excep.bstrSource), kCalcSource);
    EXPECT_EQ(Utf8FromBstr(call.excep.bstrDescription), kCalcRefusal);
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE);  // taken into the EXCEPINFO

    // A failure without error information does not carry an earlier failure's text.
    ASSERT_EQ(ReportError(E_FAIL, "stale", "stale text"), E_FAIL);
    Call bare;
    // These arguments make DISPID 7 fail with E_INVALIDARG and no error information, so the stale
    // object installed just before must not supply the description.
    bare.args = {_variant_t::Of(VT_R8, 0.0), _variant_t::Of(VT_CY, -1)};
    ASSERT_EQ(bare.Run(d, 7, DISPATCH_METHOD), DISP_E_EXCEPTION);
    EXPECT_EQ(bare.excep.scode, E_INVALIDARG);
    EXPECT_EQ(Utf8FromBstr(bare.excep.bstrDescription), "");
    // The failed call leaves no result.
    EXPECT_EQ(bare.result.vt, VT_EMPTY);
}

TEST_F(TypeInfoInvoke, TypeInfoIsOneCachedObjectPerInterface) {
    UINT count = 0;
    ASSERT_EQ(d->GetTypeInfoCount(&count), S_OK);
    // One type description is offered, at index 0.
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> first, second;
    ASSERT_EQ(d->GetTypeInfo(0, 0, first.Receive()), S_OK);
    ASSERT_EQ(NewCalc()->GetTypeInfo(0, 0, second.Receive()), S_OK);
    // A second Calc object returns the same pointer, because the type information is built once
    // per interface and shared.
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(d->GetTypeInfo(1, 0, second.Receive()), DISP_E_BADINDEX);
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"Count")};
    // GetIDsOfNames accepts only GUID_NULL as its interface id.
    EXPECT_EQ(d->GetIDsOfNames(ICalc::iid, names, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}
