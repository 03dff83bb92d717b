// A small library for the module-loading tests.
extern "C" int TestModuleAdd(int a, int b) { return a + b; }
extern "C" int TestModuleSeven() { return 7; }
