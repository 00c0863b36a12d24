/*
 * Checks the script-driven registrar against a registry file. RegistrarRun parses a brace-nested
 * script of roots, keys and values and expands %name% variables from a name/value list; passing
 * true writes the keys and passing false removes them. RegistrarApply does the same to an
 * in-memory RegistryKey tree. The fixture gives each case its own TempRegistry, and results are
 * read back through RegistryGetValue and RegistryKeyExists or by comparing the file's raw bytes.
 * Besides plain registration, the cases cover quoting, ForceRemove, Delete and NoRemove, and check
 * that a script with any syntax error changes nothing.
 */
#include <gtest/gtest.h>

#include "runtime/registrar.h"
#include "support.h"

namespace {

// Registers one class. Two ProgID keys get default values set with s. Under the NoRemove CLSID key
// sits a ForceRemove class key holding a ProgID, a Programmable key with no value, and an
// InprocServer32 key. That key's default is the %MODULE% variable and its named values are set
// with val; the d '0x10' entry is written as the decimal text 16.
constexpr char kClassScript[] = R"(
HKCR
{
    VkTest.Thing.1 = s 'Thing Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    VkTest.Thing = s 'Thing Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
        CurVer = s 'VkTest.Thing.1'
    }
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
        {
            ProgID = s 'VkTest.Thing.1'
            ForceRemove Programmable
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
                val Count = d '0x10'
            }
        }
    }
}
)";
// Full path of the class key in the form the registry functions take, with the short root name;
// several checks read values below it.
constexpr char kClassKey[] = "HKCR\\CLSID\\{11111111-2222-3333-4444-555555555555}";

// The variable list passed with kClassScript; the script spells the name MODULE, so variable names
// match without regard to case and %MODULE% expands to the library path.
const RegistrarVariables kModule{{"Module", "/opt/lib/libthing.so"}};

}  // namespace

// The TempRegistry lives for one case only, so the registry functions read and write that case's
// own file at reg_.path() and nothing carries over between cases.
class Registrar : public ::testing::Test {
  protected:
    TempRegistry reg_;
};

TEST_F(Registrar, RegistersKeysValuesAndVariables) {
    // true registers; the checks that follow read back every kind of entry the script wrote.
    ASSERT_EQ(RegistrarRun(kClassScript, kModule, true), S_OK);
    EXPECT_EQ(RegistryGetValue("HKCR\\VkTest.Thing.1"), "Thing Class");
    EXPECT_EQ(RegistryGetValue("HKCR\\VkTest.Thing\\CurVer"), "VkTest.Thing.1");
    EXPECT_EQ(RegistryGetValue(kClassKey), "Thing Class");
    // Programmable holds no value, so only its existence can be checked.
    EXPECT_TRUE(RegistryKeyExists(std::string(kClassKey) + "\\Programmable"));
    std::string server = std::string(kClassKey) + "\\InprocServer32";
    EXPECT_EQ(RegistryGetValue(server), "/opt/lib/libthing.so");
    EXPECT_EQ(RegistryGetValue(server, "ThreadingModel"), "Apartment");
    // The d value was written from hexadecimal 0x10 and reads back as the decimal text 16.
    EXPECT_EQ(RegistryGetValue(server, "Count"), "16");
}

TEST_F(Registrar, QuotedNamesApostrophesPercentAndCase) {
    // Lower-case spellings of the root and the keyword are accepted. A quoted name may hold spaces
    // and braces, '' inside quotes is one apostrophe, %% is one percent sign, and a backslash is
    // not an escape.
    ASSERT_EQ(RegistrarRun(R"(hkey_classes_root {
                 'With Space {x}' = s 'O''Brien''s 100%%' { val 'A Name' = s '' }
                 noremove Plain = s '%Dir%\sub' })",
                           {{"DIR", "it''s"}}, true),
              S_OK);
    EXPECT_EQ(RegistryGetValue("HKCR\\With Space {x}"), "O'Brien's 100%");
    EXPECT_EQ(RegistryGetValue("HKCR\\With Space {x}", "A Name"), "");
    // DIR matches %Dir% without regard to case, and its value it''s goes through the same
    // apostrophe rule, so the key reads it's followed by a backslash and sub.
    EXPECT_EQ(RegistryGetValue("HKCR\\Plain"), "it's\\sub");
}

TEST_F(Registrar, ForceRemoveReplacesAndDeleteRemoves) {
    // Seed a subkey below the class key, one below the plain VkTest.Thing key, and a two-level
    // tree for Delete to remove.
    ASSERT_EQ(RegistrySetValue(std::string(kClassKey) + "\\Stale", "", "old"), S_OK);
    ASSERT_EQ(RegistrySetValue("HKCR\\VkTest.Thing\\Extra", "", "kept"), S_OK);
    ASSERT_EQ(RegistrySetValue("HKCR\\Obsolete\\Sub", "", "x"), S_OK);
    // ForceRemove empties the class key before writing it, while a key without that keyword keeps
    // what it already held.
    ASSERT_EQ(RegistrarRun(kClassScript, kModule, true), S_OK);
    // Delete removes Obsolete together with its Sub child; an empty variable list is enough for a
    // script that uses no variables.
    ASSERT_EQ(RegistrarRun("HKCR { Delete Obsolete }", {}, true), S_OK);

    EXPECT_FALSE(RegistryKeyExists(std::string(kClassKey) + "\\Stale"));  // ForceRemove
    EXPECT_EQ(RegistryGetValue("HKCR\\VkTest.Thing\\Extra"), "kept");     // plain key merges
    EXPECT_FALSE(RegistryKeyExists("HKCR\\Obsolete"));
}

TEST_F(Registrar, UnregisterRemovesAllButNoRemoveKeys) {
    // An unrelated class under CLSID and a value of Shared that no script writes; both must
    // survive unregistration.
    ASSERT_EQ(RegistrySetValue("HKCR\\CLSID\\{OTHER}", "", "another class"), S_OK);
    ASSERT_EQ(RegistrySetValue("HKCR\\Shared", "Keep", "1"), S_OK);
    ASSERT_EQ(RegistrarRun(kClassScript, kModule, true), S_OK);
    // Registering adds the value Mine to the NoRemove key Shared.
    ASSERT_EQ(RegistrarRun("HKCR { NoRemove Shared { val Mine = s 'x' } }", {}, true), S_OK);

    // false unregisters with the same script and variables: every key the script names is removed
    // except the NoRemove ones.
    ASSERT_EQ(RegistrarRun(kClassScript, kModule, false), S_OK);
    ASSERT_EQ(RegistrarRun("HKCR { NoRemove Shared { val Mine = s 'x' } }", {}, false), S_OK);
    EXPECT_FALSE(RegistryKeyExists("HKCR\\VkTest.Thing.1"));
    EXPECT_FALSE(RegistryKeyExists("HKCR\\VkTest.Thing"));
    EXPECT_FALSE(RegistryKeyExists(kClassKey));
    EXPECT_TRUE(RegistryKeyExists("HKCR\\CLSID"));
    EXPECT_EQ(RegistryGetValue("HKCR\\CLSID\\{OTHER}"), "another class");
    // NoRemove spares only the key itself: a value the script lists inside it is still removed,
    // while Keep, which the script never names, stays.
    EXPECT_FALSE(RegistryGetValue("HKCR\\Shared", "Mine"));
    EXPECT_EQ(RegistryGetValue("HKCR\\Shared", "Keep"), "1");
}

TEST_F(Registrar, SyntaxErrorsChangeNothing) {
    ASSERT_EQ(RegistrySetValue("HKCR\\Before", "", "1"), S_OK);
    // Raw bytes of the file before any run; each bad script must leave them exactly as they are,
    // whether registering or unregistering.
    const std::string before = ReadWholeFile(reg_.path());
    // The first script has a complete HKCR block before its error, so an unchanged file shows the
    // whole script is checked before any key is written. 4294967296 is one more than the largest
    // 32-bit unsigned value.
    for (const char* script : {
             "HKCR { A = s 'x' } HKCR { B = s 'y' ",  // missing closing brace at the end
             "HKXX { A }",                            // unknown root
             "HKCR { A = s 'unterminated }",          // unterminated string
             "HKCR { A = s '%NOPE%' }",               // unknown variable
             "HKCR { A = s '50% off' }",              // lone percent sign
             "HKCR { val A = s 'x' }",                // value outside a key
             "HKCR { A = b '01' }",                   // unknown value type
             "HKCR { A = d 'twelve' }",               // not a number
             "HKCR { A = d '4294967296' }",           // out of range
             "HKCR { A = 'x' }",                      // value without type
             "HKCR { 'a\\b' }",                       // separator in a name
             "HKCR { '' }",                           // empty name
             "{ A }",                                 // no root
             "HKCR { A { val B s 'x' } }",            // missing equals sign
             "HKCR { A } }",                          // stray brace
         }) {
        EXPECT_EQ(RegistrarRun(script, kModule, true), E_INVALIDARG) << script;
        // Unregistering parses the same way and refuses the same scripts.
        EXPECT_EQ(RegistrarRun(script, kModule, false), E_INVALIDARG) << script;
        EXPECT_EQ(ReadWholeFile(reg_.path()), before) << script;
    }
}

TEST(RegistrarApply, WorksOnATreeInMemory) {
    RegistryKey root;
    // HKLM is stored under its full name, so Find must use HKEY_LOCAL_MACHINE.
    ASSERT_EQ(RegistrarApply(root, "HKLM { Software { Vk = s 'x' } }", {}, true), S_OK);
    RegistryKey* key = root.Find("HKEY_LOCAL_MACHINE\\Software\\Vk");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(*key->Value(""), "x");
    // This script lacks its final closing brace; Software already exists, and the refused run adds
    // no Other key beneath it.
    EXPECT_EQ(RegistrarApply(root, "HKLM { Software { Other } ", {}, true), E_INVALIDARG);
    EXPECT_EQ(root.Find("HKEY_LOCAL_MACHINE\\Software\\Other"), nullptr);
}
