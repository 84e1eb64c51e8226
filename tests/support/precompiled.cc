// The program that owns the tests' precompiled headers (see precompiled.h).
int main() { return 0; }
