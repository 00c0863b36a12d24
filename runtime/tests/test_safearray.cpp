/*
 * Checks the SAFEARRAY functions on one-dimensional arrays. The cases cover creation with a given
 * element type and bounds, bound and type queries, element reads and writes with index checks, and
 * a lock count that blocks destruction. They also check that BSTR and VARIANT elements are copied
 * deeply. Each case creates an array, works on it through the public calls, and destroys it, often
 * looking into pvData to check the raw storage.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/bstr.h"
#include "runtime/safearray.h"
#include "runtime/variant.h"

namespace {

// Converts a BSTR to UTF-8 so its text can be compared with a string literal.
std::string Text(BSTR b) {
    return Utf8FromBstr(b);
}

TEST(SafeArray, CreatesZeroFilledVectorsOfEachElementType) {
    struct Case {
        VARTYPE vt;
        UINT size;
    };
    // Expected element size for each supported type. VT_BOOL takes 2 bytes, a BSTR element is
    // stored as a pointer, and a VARIANT element is stored whole.
    const Case cases[] = {{VT_I1, 1},
                          {VT_UI1, 1},
                          {VT_I2, 2},
                          {VT_UI2, 2},
                          {VT_BOOL, 2},
                          {VT_I4, 4},
                          {VT_UI4, 4},
                          {VT_INT, 4},
                          {VT_UINT, 4},
                          {VT_R4, 4},
                          {VT_R8, 8},
                          {VT_CY, 8},
                          {VT_DATE, 8},
                          {VT_BSTR, sizeof(BSTR)},
                          {VT_VARIANT, sizeof(VARIANT)}};
    for (const Case& c : cases) {
        // A lower bound of -2 with 5 elements gives bounds -2 to 2, since the upper bound is -2 +
        // 5 - 1.
        SAFEARRAY* psa = SafeArrayCreateVector(c.vt, -2, 5);
        ASSERT_NE(psa, nullptr) << c.vt;
        EXPECT_EQ(SafeArrayGetElemsize(psa), c.size) << c.vt;
        EXPECT_EQ(SafeArrayGetDim(psa), 1u);
        VARTYPE vt = 0;
        EXPECT_EQ(SafeArrayGetVartype(psa, &vt), S_OK);
        EXPECT_EQ(vt, c.vt);
        LONG lower = 0, upper = 0;
        EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
        EXPECT_EQ(lower, -2);
        EXPECT_EQ(upper, 2);
        // Every byte of the 5 elements starts at zero, which for BSTR is a null pointer and for
        // VARIANT means VT_EMPTY.
        const auto* bytes = static_cast<const unsigned char*>(psa->pvData);
        for (UINT i = 0; i < 5 * c.size; ++i)
            ASSERT_EQ(bytes[i], 0) << c.vt << " byte " << i;
        EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    }
}

TEST(SafeArray, RefusesUnsupportedShapes) {
    // Each of these element types yields a null array instead of an array.
    for (VARTYPE vt : {VT_EMPTY, VT_NULL, VT_I8, VT_DECIMAL, VT_UNKNOWN, VT_DISPATCH}) {
        EXPECT_EQ(SafeArrayCreateVector(vt, 0, 4), nullptr) << vt;
    }
    // Two dimensions, and zero dimensions below, are both refused.
    SAFEARRAYBOUND bounds[2] = {{4, 0}, {4, 0}};
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 2, bounds), nullptr);
    EXPECT_EQ(SafeArrayCreate(VT_UI1, 0, bounds), nullptr);
    // The upper bound would not fit a LONG.
    EXPECT_EQ(SafeArrayCreateVector(VT_UI1, INT32_MAX, 2), nullptr);
}

TEST(SafeArray, LockedArrayIsNotDestroyed) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 8);
    ASSERT_NE(psa, nullptr);
    void* data = nullptr;
    // AccessData hands back pvData and counts as a lock.
    EXPECT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    EXPECT_EQ(data, psa->pvData);
    EXPECT_EQ(SafeArrayLock(psa), S_OK);
    // Two locks are now held, and destruction is refused while any remains.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnlock(psa), S_OK);
    // The lock taken by AccessData is still held, so Lock/Unlock and AccessData/UnaccessData share
    // one count.
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // The count is already zero, so a further Unlock gives E_UNEXPECTED.
    EXPECT_EQ(SafeArrayUnlock(psa), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
}

TEST(SafeArray, ChecksIndicesDimensionsAndNullArrays) {
    // Lower bound 5 with 3 elements: the valid indices are 5, 6 and 7.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_I4, 5, 3);
    ASSERT_NE(psa, nullptr);
    LONG value = 42;
    // 4 and 8 lie one step outside each end, and the extreme LONG values are refused as well.
    for (LONG index : {INT32_MIN, 4, 8, INT32_MAX}) {
        EXPECT_EQ(SafeArrayPutElement(psa, &index, &value), DISP_E_BADINDEX) << index;
        EXPECT_EQ(SafeArrayGetElement(psa, &index, &value), DISP_E_BADINDEX) << index;
    }
    for (LONG index : {5, 7}) {
        value = index * 10;
        EXPECT_EQ(SafeArrayPutElement(psa, &index, &value), S_OK);
    }
    LONG index = 7;
    LONG read = 0;
    EXPECT_EQ(SafeArrayGetElement(psa, &index, &read), S_OK);
    EXPECT_EQ(read, 70);
    // Index 5, the lower bound, is the first element of pvData.
    EXPECT_EQ(static_cast<LONG*>(psa->pvData)[0], 50);

    LONG bound = 0;
    // Dimensions are numbered from 1, so 0 and 2 are invalid for a vector.
    EXPECT_EQ(SafeArrayGetLBound(psa, 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
    EXPECT_EQ(SafeArrayLock(nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetElement(nullptr, &index, &read), E_INVALIDARG);
    // copy starts non-null, so the check below shows that a failed copy still clears the output.
    SAFEARRAY* copy = psa;
    EXPECT_EQ(SafeArrayCopy(nullptr, &copy), E_INVALIDARG);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    // A vector with zero elements: its upper bound is the lower bound minus 1, here -1, and no
    // index is valid.
    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &bound), S_OK);
    EXPECT_EQ(bound, -1);
    index = 0;
    BYTE b = 0;
    EXPECT_EQ(SafeArrayGetElement(empty, &index, &b), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
}

TEST(SafeArray, BstrAndVariantElementsAreDeepCopies) {
    SAFEARRAY* psa = SafeArrayCreateVector(VT_BSTR, 0, 2);
    ASSERT_NE(psa, nullptr);
    BSTR text = BstrFromUtf8("收费机");
    LONG index = 1;
    // For VT_BSTR the element is passed as the BSTR itself, not as a pointer to it.
    EXPECT_EQ(SafeArrayPutElement(psa, &index, text), S_OK);
    SysFreeString(text);  // the array keeps its own copy
    BSTR other = BstrFromUtf8("replaced");
    EXPECT_EQ(SafeArrayPutElement(psa, &index, other), S_OK);  // frees the first copy
    SysFreeString(other);

    SAFEARRAY* copy = nullptr;
    // The copy owns its own strings, so destroying the source below leaves them readable.
    EXPECT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);
    BSTR read = nullptr;
    EXPECT_EQ(SafeArrayGetElement(copy, &index, &read), S_OK);
    EXPECT_EQ(Text(read), "replaced");
    // Reading gives the caller a fresh copy to free, not the pointer stored in the array.
    EXPECT_NE(read, static_cast<BSTR*>(copy->pvData)[1]);
    SysFreeString(read);
    index = 0;
    EXPECT_EQ(SafeArrayGetElement(copy, &index, &read), S_OK);
    // Element 0 was never written and reads back as a null BSTR.
    EXPECT_EQ(read, nullptr);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);

    SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
    ASSERT_NE(variants, nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = BstrFromUtf8("inner");
    // index is 0 again here; the array stores its own copy of the VARIANT, so v can be cleared
    // right after.
    EXPECT_EQ(SafeArrayPutElement(variants, &index, &v), S_OK);
    EXPECT_EQ(VariantClear(&v), S_OK);
    v.vt = VT_I4;  // an out parameter: what it held is not freed
    EXPECT_EQ(SafeArrayGetElement(variants, &index, &v), S_OK);
    EXPECT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(Text(v.bstrVal), "inner");
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
}

}  // namespace
