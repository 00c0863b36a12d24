// Type libraries from descriptions, member descriptions, and type library registration.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "calc.h"
#include "runtime/registry.h"
#include "support.h"

namespace {

// EXPECT_EQ rather than ASSERT_EQ, because gtest's ASSERT macros only work in functions returning
// void; if the build fails the caller gets a null pointer.
ComPtr<ITypeLib> CalcTypeLib() {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(TypeLibFromDescription(CalcLib(), lib.Receive()), S_OK);
    return lib;
}

// Takes ownership of the BSTR and frees it after converting, so passing each GetDocumentation
// output through Text releases it exactly once.
std::string Text(BSTR b) {
    std::string s = Utf8FromBstr(b);
    SysFreeString(b);
    return s;
}

// Key paths under the HKCR TypeLib and Interface roots, named by GUID string, that the registry
// tests compare against what RegisterTypeLib writes.
const std::string kLibKey = "HKCR\\TypeLib\\" + GuidToString(LIBID_CalcLib);
const std::string kItfKey = "HKCR\\Interface\\" + GuidToString(ICalc::iid);

}  // namespace

TEST(TypeLib, DescribesLibraryTypesAndMembers) {
    ComPtr<ITypeLib> lib = CalcTypeLib();
    TLIBATTR attr{};
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr.guid, LIBID_CalcLib);
    EXPECT_EQ(attr.wMajorVerNum, 1);
    EXPECT_EQ(attr.wMinorVerNum, 0);
    BSTR name = nullptr, doc = nullptr;
    // Index -1 asks for the library's own name and description rather than one of its types'.
    ASSERT_EQ(lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "CALCLib");
    EXPECT_EQ(Text(doc), "Calc 1.0 Type Library");

    ASSERT_EQ(lib->GetTypeInfoCount(), 3u);
    // Expected order of the three type infos; the dispatch interface at index 1 is also the index
    // GetContainingTypeLib reports below.
    const TYPEKIND kinds[] = {TKIND_ENUM, TKIND_DISPATCH, TKIND_COCLASS};
    for (UINT i = 0; i < 3; ++i) {
        TYPEKIND kind{};
        ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, kinds[i]);
    }

    ComPtr<ITypeInfo> modes;
    ASSERT_EQ(lib->GetTypeInfo(0, modes.Receive()), S_OK);
    const ConstantDescription* constant = nullptr;
    ASSERT_EQ(modes->GetVarDesc(1, &constant), S_OK);
    EXPECT_EQ(constant->name, "CALC_ROUNDED");
    EXPECT_EQ(constant->value, 1);
    EXPECT_EQ(constant->help, "rounded mode");
    // Index 2 lies past the last constant of the enum, so the lookup fails instead of returning a
    // neighbouring entry.
    EXPECT_EQ(modes->GetVarDesc(2, &constant), TYPE_E_ELEMENTNOTFOUND);

    ComPtr<ITypeInfo> cls;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_Calc, cls.Receive()), S_OK);
    GUID itf{};
    // The coclass's first implemented interface supplies the IID used for the next lookup, so the
    // interface is reached through the class rather than directly.
    ASSERT_EQ(cls->GetImplTypeGuid(0, &itf), S_OK);
    EXPECT_EQ(itf, ICalc::iid);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(itf, info.Receive()), S_OK);
    TYPEATTR ta{};
    ASSERT_EQ(info->GetTypeAttr(&ta), S_OK);
    EXPECT_EQ(ta.cFuncs, 14);
    EXPECT_TRUE(ta.wTypeFlags & TYPEFLAG_FDUAL);
    // 4 is the id given to Subtract in its description, as in the Member<&ICalc::Subtract>(4, ...)
    // calls below; 77 matches no member.
    ASSERT_EQ(info->GetDocumentation(4, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_EQ(Text(name), "Subtract");
    EXPECT_EQ(Text(doc), "a minus b");
    EXPECT_EQ(info->GetDocumentation(77, &name, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);
    ComPtr<ITypeLib> back;
    // Preset to 9 so the test proves GetContainingTypeLib actually writes the index.
    UINT index = 9;
    ASSERT_EQ(info->GetContainingTypeLib(back.Receive(), &index), S_OK);
    // The interface points back to the very library object it came from, not to a second one.
    EXPECT_EQ(back.get(), lib.get());
    EXPECT_EQ(index, 1u);
}

TEST(TypeLib, ParameterTypesFollowTheSignatureAndTheDescription) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(TypeInfoFromDescription(CalcLib(), ICalc::iid, info.Receive()), S_OK);
    struct Case {
        UINT slot;
        size_t param;
        const char* name;
        VARTYPE vt;
        USHORT flags;
    };
    // slot is the position in the interface's function list, param the position within that
    // function; a retval parameter carries both FOUT and FRETVAL.
    const Case cases[] = {
        {0, 0, "pVal", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},  // Count get
        {1, 0, "newVal", VT_I4, PARAMFLAG_FIN},                     // Count put
        {3, 0, "newVal", VT_BSTR, PARAMFLAG_FIN},
        {4, 0, "pVal", VT_CY, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
        {5, 2, "pResult", VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
        {6, 0, "a", VT_INT, PARAMFLAG_FIN},
        {6, 3, "pRemainder", VT_INT, PARAMFLAG_FOUT},
        {7, 0, "pvData", VT_VARIANT, PARAMFLAG_FOUT},
        {8, 0, "amount", VT_CY, PARAMFLAG_FIN},
        {8, 1, "when", VT_DATE, PARAMFLAG_FIN},
        {8, 2, "pbOk", VT_BOOL, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
        {9, 0, "pOther", VT_DISPATCH, PARAMFLAG_FIN},
        {9, 1, "pCount", VT_UINT, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
        {11, 0, "value", VT_VARIANT, PARAMFLAG_FIN},
        {13, 0, "ppSelf", VT_DISPATCH, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL},
    };
    for (const Case& c : cases) {
        const MemberDescription* m = nullptr;
        ASSERT_EQ(info->GetFuncDesc(c.slot, &m), S_OK);
        // Checked before indexing so a short parameter list fails cleanly instead of reading past
        // the vector.
        ASSERT_LT(c.param, m->params.size()) << m->name;
        const ParamDescription& p = m->params[c.param];
        EXPECT_EQ(p.name, c.name) << m->name;
        EXPECT_EQ(p.vt, c.vt) << m->name << " " << p.name;
        EXPECT_EQ(p.flags, c.flags) << m->name << " " << p.name;
    }
    const MemberDescription* adopt = nullptr;
    ASSERT_EQ(info->GetFuncDesc(9, &adopt), S_OK);
    // The dispatch parameter's description also carries the IID of the interface it expects.
    EXPECT_EQ(*adopt->params[0].iid, ICalc::iid);
}

TEST(TypeLib, DescriptionsThatDoNotFitTheSignatureAreRejected) {
    // Subtract's signature has three parameters, so two names do not fit; the next case marks a
    // parameter other than the last as retval.
    EXPECT_THROW(Member<&ICalc::Subtract>(4, "Subtract", INVOKE_FUNC, "", {"a", "b"}),
                 std::invalid_argument);
    EXPECT_THROW(
        Member<&ICalc::Subtract>(4, "Subtract", INVOKE_FUNC, "", {Retval("a"), "b", "pResult"}),
        std::invalid_argument);
    // An explicit VT_I2 conflicts with put_Count's parameter type, while VT_INT is accepted; the
    // next two cases pair a setter with a property get and a getter with a property put.
    EXPECT_THROW(Member<&ICalc::put_Count>(1, "Count", INVOKE_PROPERTYPUT, "", {{"v", VT_I2}}),
                 std::invalid_argument);
    EXPECT_THROW(Member<&ICalc::put_Count>(1, "Count", INVOKE_PROPERTYGET, "", {"v"}),
                 std::invalid_argument);
    EXPECT_THROW(Member<&ICalc::get_Count>(1, "Count", INVOKE_PROPERTYPUT, "", {"v"}),
                 std::invalid_argument);
    EXPECT_NO_THROW(Member<&ICalc::put_Count>(1, "Count", INVOKE_PROPERTYPUT, "", {{"v", VT_INT}}));

    TypeLibDescription orphan = CalcLib();  // a class whose interface is not described
    orphan.interfaces.clear();
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(TypeLibFromDescription(orphan, lib.Receive()), E_INVALIDARG);
}

TEST(TypeLibRegistry, RegistersAndUnregistersLibraryAndInterfaces) {
    TempRegistry registry;
    // An unrelated interface key is seeded so the test can show unregistering removes only this
    // library's interfaces.
    ASSERT_EQ(
        RegistrySetValue("HKCR\\Interface\\{00000000-1111-2222-3333-444444444444}", "", "IOther"),
        S_OK);
    const std::string path = registry.dir() + "/lib/libcalc.so";
    ASSERT_EQ(RegisterTypeLib(CalcTypeLib().get(), path.c_str(), nullptr), S_OK);

    EXPECT_EQ(RegistryGetValue(kLibKey + "\\1.0"), "Calc 1.0 Type Library");
    EXPECT_EQ(RegistryGetValue(kLibKey + "\\1.0\\0\\linux64"), path);
    EXPECT_EQ(RegistryGetValue(kLibKey + "\\1.0\\FLAGS"), "0");
    // With no help directory given, HELPDIR is the directory containing the library path.
    EXPECT_EQ(RegistryGetValue(kLibKey + "\\1.0\\HELPDIR"), registry.dir() + "/lib");
    EXPECT_EQ(RegistryGetValue(kItfKey), "ICalc");
    EXPECT_EQ(RegistryGetValue(kItfKey + "\\TypeLib"), GuidToString(LIBID_CalcLib));
    EXPECT_EQ(RegistryGetValue(kItfKey + "\\TypeLib", "Version"), "1.0");

    ASSERT_EQ(UnRegisterTypeLib(LIBID_CalcLib, 1, 0, 0, SYS_LINUX64), S_OK);
    EXPECT_FALSE(RegistryKeyExists(kLibKey));
    EXPECT_FALSE(RegistryKeyExists(kItfKey));
    EXPECT_TRUE(RegistryKeyExists("HKCR\\Interface\\{00000000-1111-2222-3333-444444444444}"));
    // A second unregistration finds nothing and reports the library as not registered.
    EXPECT_EQ(UnRegisterTypeLib(LIBID_CalcLib, 1, 0, 0, SYS_LINUX64), TYPE_E_LIBNOTREGISTERED);
}

TEST(TypeLibRegistry, RelativePathIsStoredAbsoluteWithTheGivenHelpDirectory) {
    TempRegistry registry;
    // A relative library path is made absolute against the working directory; an explicit help
    // directory is stored unchanged.
    ASSERT_EQ(RegisterTypeLib(CalcTypeLib().get(), "libcalc.so", "/usr/share/doc/calc"), S_OK);
    EXPECT_EQ(RegistryGetValue(kLibKey + "\\1.0\\0\\linux64"),
              (std::filesystem::current_path() / "libcalc.so").string());
    EXPECT_EQ(RegistryGetValue(kLibKey + "\\1.0\\HELPDIR"), "/usr/share/doc/calc");
}

TEST(TypeLibRegistry, LoadingFindsTheRegisteredFileOnly) {
    TempRegistry registry;
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadRegTypeLib(LIBID_CalcLib, 1, 0, 0, lib.Receive()), TYPE_E_LIBNOTREGISTERED);

    const std::string missing = registry.dir() + "/missing.so";
    ASSERT_EQ(RegisterTypeLib(CalcTypeLib().get(), missing.c_str(), nullptr), S_OK);
    // CANTLOADLIBRARY shows the lookup succeeded and only loading the missing file failed; the
    // request with lcid 0x409 still finds the entry registered under lcid 0.
    EXPECT_EQ(LoadRegTypeLib(LIBID_CalcLib, 1, 0, 0x409, lib.Receive()), TYPE_E_CANTLOADLIBRARY);
    // A higher minor or major version than the one registered is not found.
    EXPECT_EQ(LoadRegTypeLib(LIBID_CalcLib, 1, 1, 0, lib.Receive()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadRegTypeLib(LIBID_CalcLib, 2, 0, 0, lib.Receive()), TYPE_E_LIBNOTREGISTERED);
    EXPECT_EQ(LoadTypeLib(missing.c_str(), lib.Receive()), TYPE_E_CANTLOADLIBRARY);
#ifdef TESTCOMPONENT_PATH
    // A component library without DllGetTypeLib.
    EXPECT_EQ(LoadTypeLib(TESTCOMPONENT_PATH, lib.Receive()), TYPE_E_CANTLOADLIBRARY);
#endif
    // No failing load leaves an object behind in the output pointer.
    EXPECT_FALSE(lib);
}
