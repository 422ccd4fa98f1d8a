// D3DCompile for Dear ImGui's Direct3D 11 back end, which compiles its two small shaders when its
// device objects are made.
//
// Linked against d3dcompiler.lib, a program that finds no d3dcompiler_47.dll does not start at
// all, and then no other renderer can take over. So the DLL is loaded on first use instead, from
// the system folder only (a DLL of that name beside a downloaded program is not taken), and when
// it cannot be loaded the call fails like a compiler error: the back end reports that it could not
// make its device objects, and the program chooses another renderer.
// clang-format off
#include <windows.h>
#include <d3dcompiler.h>
// clang-format on

namespace {

pD3DCompile load_compiler() {
  HMODULE module = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) {
    return nullptr;
  }
  // The module stays loaded for the rest of the run, as an imported DLL would.
  return reinterpret_cast<pD3DCompile>(
      reinterpret_cast<void*>(GetProcAddress(module, "D3DCompile")));
}

}  // namespace

extern "C" HRESULT WINAPI D3DCompile(const void* data, SIZE_T data_size, const char* filename,
                                     const D3D_SHADER_MACRO* defines, ID3DInclude* include,
                                     const char* entrypoint, const char* target, UINT sflags,
                                     UINT eflags, ID3DBlob** shader, ID3DBlob** error_messages) {
  // Loaded once; a thread-safe static, as the back end may be started from any thread.
  static const pD3DCompile compile = load_compiler();
  if (error_messages != nullptr) {
    *error_messages = nullptr;
  }
  if (compile == nullptr) {
    if (shader != nullptr) {
      *shader = nullptr;
    }
    return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  }
  return compile(data, data_size, filename, defines, include, entrypoint, target, sflags, eflags,
                 shader, error_messages);
}
