// The bare GLFW + Dear ImGui window of bare_window.cpp drawn with Direct3D 11 instead of OpenGL 3:
// a GLFW window without a graphics context, a Direct3D 11 device (hardware, else WARP) and a
// flip-model swap chain on its window handle, and ImGui's Direct3D 11 back end. It is what the
// launcher's Direct3D 11 path is compared with under Wine (bench/run-frame-bench).
//
// d3d11.dll is loaded at run time, from the system folder, as the launcher loads it: both pay for
// the same loading at the same moment, and with d3d11 taken away (WINEDLLOVERRIDES=d3d11=) this
// program still starts and says why it cannot draw.

#include <cstdio>
#include <memory>
#include <utility>

// clang-format off
// windows.h first: the Direct3D headers rely on what it declares.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
// clang-format on

#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_dx11.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include "bare_panel.hpp"

namespace {

// One reference to a COM object, released when it goes.
template <typename T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (object_ != nullptr) {
      object_->Release();
    }
  }
  T** put() { return &object_; }
  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

  template <typename U>
  HRESULT query(Com<U>& other) const {
    return object_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(other.put()));
  }

 private:
  T* object_ = nullptr;
};

struct LibraryDeleter {
  void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

struct Glfw {
  Glfw() : started(glfwInit() == GLFW_TRUE) {}
  Glfw(const Glfw&) = delete;
  Glfw& operator=(const Glfw&) = delete;
  ~Glfw() {
    if (started) {
      glfwTerminate();
    }
  }
  bool started;
};

struct WindowDeleter {
  void operator()(GLFWwindow* window) const noexcept { glfwDestroyWindow(window); }
};

// The device and its swap chain on one window, with the view of its back buffer.
struct Direct3D {
  Library library;
  Com<ID3D11Device> device;
  Com<ID3D11DeviceContext> context;
  Com<IDXGISwapChain1> swap_chain;
  Com<ID3D11RenderTargetView> target;
};

bool fail(const char* what, HRESULT result) {
  std::fprintf(stderr, "%s failed (HRESULT 0x%08lx)\n", what, static_cast<unsigned long>(result));
  return false;
}

bool make_device(Direct3D& d3d) {
  d3d.library.reset(LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!d3d.library) {
    std::fprintf(stderr, "d3d11.dll could not be loaded (error %lu)\n", GetLastError());
    return false;
  }
  const auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
      reinterpret_cast<void*>(GetProcAddress(d3d.library.get(), "D3D11CreateDevice")));
  if (create == nullptr) {
    std::fprintf(stderr, "d3d11.dll has no D3D11CreateDevice\n");
    return false;
  }
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                      D3D_FEATURE_LEVEL_10_0};
  HRESULT result = E_FAIL;
  for (const D3D_DRIVER_TYPE driver : {D3D_DRIVER_TYPE_HARDWARE, D3D_DRIVER_TYPE_WARP}) {
    result = create(nullptr, driver, nullptr, 0, levels, static_cast<UINT>(std::size(levels)),
                    D3D11_SDK_VERSION, d3d.device.put(), nullptr, d3d.context.put());
    if (SUCCEEDED(result)) {
      return true;
    }
  }
  return fail("D3D11CreateDevice", result);
}

bool make_swap_chain(Direct3D& d3d, HWND window) {
  Com<IDXGIDevice> dxgi_device;
  Com<IDXGIAdapter> adapter;
  Com<IDXGIFactory2> factory;
  HRESULT result = d3d.device.query(dxgi_device);
  if (SUCCEEDED(result)) {
    result = dxgi_device->GetAdapter(adapter.put());
  }
  if (SUCCEEDED(result)) {
    result = adapter->GetParent(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(factory.put()));
  }
  if (FAILED(result)) {
    return fail("Finding the device's DXGI factory", result);
  }
  DXGI_SWAP_CHAIN_DESC1 description{};
  description.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  description.SampleDesc.Count = 1;
  description.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  description.BufferCount = 2;
  description.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  result = factory->CreateSwapChainForHwnd(d3d.device.get(), window, &description, nullptr, nullptr,
                                           d3d.swap_chain.put());
  if (FAILED(result)) {
    return fail("CreateSwapChainForHwnd", result);
  }
  Com<ID3D11Texture2D> back_buffer;
  result = d3d.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D),
                                     reinterpret_cast<void**>(back_buffer.put()));
  if (SUCCEEDED(result)) {
    result = d3d.device->CreateRenderTargetView(back_buffer.get(), nullptr, d3d.target.put());
  }
  return SUCCEEDED(result) || fail("Making the back buffer's view", result);
}

int run(double redraw) {
  const Glfw glfw;
  if (!glfw.started) {
    std::fprintf(stderr, "GLFW could not start\n");
    return 1;
  }
  glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  const std::unique_ptr<GLFWwindow, WindowDeleter> window(
      glfwCreateWindow(500, 420, "Bare Window", nullptr, nullptr));
  if (!window) {
    std::fprintf(stderr, "GLFW could not create the window\n");
    return 1;
  }
  Direct3D d3d;
  if (!make_device(d3d) || !make_swap_chain(d3d, glfwGetWin32Window(window.get()))) {
    return 1;
  }

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOther(window.get(), true);
  ImGui_ImplDX11_Init(d3d.device.get(), d3d.context.get());

  bool first = true;
  while (glfwWindowShouldClose(window.get()) == GLFW_FALSE) {
    ImGui_ImplDX11_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    bare_window::build_panel();
    const float clear[4] = {0.1f, 0.1f, 0.1f, 1.0f};
    ID3D11RenderTargetView* target = d3d.target.get();
    d3d.context->OMSetRenderTargets(1, &target, nullptr);
    d3d.context->ClearRenderTargetView(target, clear);
    ImGui_ImplDX11_RenderDrawData(ImGui::GetDrawData());
    // Flip-model chains discard the bound target at Present; it is bound again each frame.
    d3d.swap_chain->Present(1, 0);
    if (std::exchange(first, false)) {
      bare_window::report_first_frame();
    }
    if (redraw > 0) {
      glfwWaitEventsTimeout(redraw);
    } else {
      glfwWaitEvents();
    }
  }
  ImGui_ImplDX11_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return run(bare_window::redraw_interval(argc, argv));
}
