// A library that a stand-in for libApp.so lists as needed: the test asks the
// loader whether it was loaded.
extern "C" int lumbra_test_needed_library();

extern "C" __attribute__((visibility("default"))) int lumbra_test_needed_library() { return 1; }
