// A library for tests to load the way the client loads the FFmpeg libraries, so that the system
// holds its file as it holds theirs.
extern "C" __declspec(dllexport) int wickerloom_test_library_version() {
  return 1;
}
