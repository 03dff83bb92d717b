/*
 * Checks loading of shared libraries, first through Module with an absolute path and then through
 * the Win32-style calls, which look in the program folder. Exports are found by name or by
 * ordinal, and ordinals work only after a table has mapped them to names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/module.h"
#include "platform/paths.h"
#include "test_folder.h"

using namespace platform;

TEST(Module, LoadsByAbsolutePathOnly) {
  Module m;
  EXPECT_FALSE(m.Load("libcore_test_module.so"));
  EXPECT_NE(m.Error().find("absolute"), std::string::npos);
  // TEST_MODULE_PATH must be absolute, as the refusal above shows. ASSERT stops the test here
  // because the symbol calls below need a loaded module.
  ASSERT_TRUE(m.Load(TEST_MODULE_PATH)) << m.Error();
  auto add = reinterpret_cast<int (*)(int, int)>(m.Symbol("TestModuleAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  EXPECT_EQ(m.Symbol("NoSuchExport"), nullptr);
  EXPECT_FALSE(m.Error().empty());
  // Shared objects export names, not numbers, so number 3 has to be tied to a name before
  // SymbolByOrdinal can find it.
  m.SetOrdinals({{3, "TestModuleSeven"}});
  auto seven = reinterpret_cast<int (*)()>(m.SymbolByOrdinal(3));
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven(), 7);
  EXPECT_EQ(m.SymbolByOrdinal(4), nullptr);
  Module missing;
  EXPECT_FALSE(missing.Load("/nonexistent/libx.so"));
  EXPECT_FALSE(missing.Error().empty());
}

TEST(Module, LoadLibraryFindsTheDllBesideTheProgram) {
  TempProgramFolder t;
  // The link gives the test module the name that "CoreTest.dll" maps to, libCoreTest.so, inside
  // the temporary program folder.
  ASSERT_EQ(symlink(TEST_MODULE_PATH, t.Native("libCoreTest.so").c_str()), 0);
  RegisterOrdinals("CoreTest.dll", {{1, "TestModuleAdd"}, {2, "TestModuleSeven"}});
  HMODULE h = LoadLibrary(L"coretest.dll");
  ASSERT_NE(h, nullptr) << LastModuleError();
  // MAKEINTRESOURCEA carries the number 2 in the pointer argument, so GetProcAddress must tell
  // small values from real names.
  auto seven = reinterpret_cast<int (*)()>(GetProcAddress(h, MAKEINTRESOURCEA(2)));
  ASSERT_NE(seven, nullptr);
  EXPECT_EQ(seven(), 7);
  EXPECT_NE(GetProcAddress(h, "TestModuleAdd"), nullptr);
  EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(9)), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(LoadLibrary(L"Absent.dll"), nullptr);
  EXPECT_FALSE(LastModuleError().empty());
}
