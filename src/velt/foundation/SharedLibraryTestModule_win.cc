// The DLL the SharedLibrary tests load: it lies only beside the test executable.
extern "C" __declspec(dllexport) int VeltTestModuleAnswer() {
    return 42;
}
