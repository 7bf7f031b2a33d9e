// A library for the LoadLibrary tests.
extern "C" __attribute__((visibility("default"))) int KxTestAnswer() { return 42; }
