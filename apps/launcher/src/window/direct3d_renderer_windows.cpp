#include <array>
#include <memory>
#include <string>
#include <utility>

#include "window/direct3d_renderer.hpp"

// clang-format off
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_2.h>
#include <wrl/client.h>
// clang-format on

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_WIN32
#include <GLFW/glfw3native.h>
#include <backends/imgui_impl_dx11.h>
#include <imgui.h>

#include "platform/windows_support.hpp"

namespace wickerloom {
namespace {

using Microsoft::WRL::ComPtr;

// ImGui's shaders are shader model 4.0, which every feature level from 10_0 runs.
constexpr std::array<D3D_FEATURE_LEVEL, 3> kFeatureLevels{
    D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};

// d3d11.dll is loaded, not imported: a program that imports it does not start at all where it is
// missing or turned off, and then no other renderer could take over. Only the system folder's
// copy is taken, never one that lies beside a downloaded launcher.
Result<PFN_D3D11_CREATE_DEVICE> device_maker() {
  static const Result<PFN_D3D11_CREATE_DEVICE> maker = []() -> Result<PFN_D3D11_CREATE_DEVICE> {
    HMODULE module = LoadLibraryExW(L"d3d11.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
      return fail("d3d11.dll could not be loaded: " + platform::last_error_text());
    }
    // The module stays loaded for the rest of the run, as an imported one would.
    auto* create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
        reinterpret_cast<void*>(GetProcAddress(module, "D3D11CreateDevice")));
    if (create == nullptr) {
      return fail("d3d11.dll has no D3D11CreateDevice: " + platform::last_error_text());
    }
    return create;
  }();
  return maker;
}

std::string feature_level_name(D3D_FEATURE_LEVEL level) {
  const auto major = (static_cast<unsigned>(level) >> 12) & 0xF;
  const auto minor = (static_cast<unsigned>(level) >> 8) & 0xF;
  return std::to_string(major) + "_" + std::to_string(minor);
}

int max_texture_side(D3D_FEATURE_LEVEL level) {
  if (level >= D3D_FEATURE_LEVEL_11_0) {
    return D3D11_REQ_TEXTURE2D_U_OR_V_DIMENSION;
  }
  return D3D10_REQ_TEXTURE2D_U_OR_V_DIMENSION;
}

std::unexpected<Error> direct3d_failure(const std::string& what, HRESULT result) {
  return fail(what + ": " + platform::hresult_text(result));
}

// Everything made on one device; a lost device takes all of it along.
struct Device {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ComPtr<IDXGISwapChain1> swap_chain;
  ComPtr<ID3D11RenderTargetView> target;
  D3D_FEATURE_LEVEL level{};
  std::string adapter;
  int width = 0;
  int height = 0;
};

Result<void> make_target(Device& made) {
  ComPtr<ID3D11Texture2D> back_buffer;
  if (const HRESULT got = made.swap_chain->GetBuffer(0, IID_PPV_ARGS(&back_buffer));
      platform::hresult_failed(got)) {
    return direct3d_failure("the swap chain gave no back buffer", got);
  }
  if (const HRESULT viewed =
          made.device->CreateRenderTargetView(back_buffer.Get(), nullptr, &made.target);
      platform::hresult_failed(viewed)) {
    return direct3d_failure("no render target could be made on the back buffer", viewed);
  }
  return {};
}

Result<Device> make_device(HWND window, Direct3dDevice kind, int width, int height) {
  Result<PFN_D3D11_CREATE_DEVICE> create = device_maker();
  if (!create) {
    return std::unexpected(create.error());
  }
  Device made;
  const D3D_DRIVER_TYPE driver =
      kind == Direct3dDevice::Hardware ? D3D_DRIVER_TYPE_HARDWARE : D3D_DRIVER_TYPE_WARP;
  if (const HRESULT created = (*create)(nullptr, driver, nullptr, 0, kFeatureLevels.data(),
                                        static_cast<UINT>(kFeatureLevels.size()), D3D11_SDK_VERSION,
                                        &made.device, &made.level, &made.context);
      platform::hresult_failed(created)) {
    return direct3d_failure("D3D11CreateDevice failed", created);
  }

  // The swap chain comes from the factory that made the device's adapter, as DXGI requires.
  ComPtr<IDXGIDevice> dxgi_device;
  ComPtr<IDXGIAdapter> adapter;
  ComPtr<IDXGIFactory2> factory;
  if (const HRESULT found = made.device.As(&dxgi_device); platform::hresult_failed(found)) {
    return direct3d_failure("the device is no DXGI device", found);
  }
  if (const HRESULT found = dxgi_device->GetAdapter(&adapter); platform::hresult_failed(found)) {
    return direct3d_failure("the device names no adapter", found);
  }
  if (const HRESULT found = adapter->GetParent(IID_PPV_ARGS(&factory));
      platform::hresult_failed(found)) {
    return direct3d_failure("DXGI 1.2, which flip-model swap chains need, is missing", found);
  }
  DXGI_ADAPTER_DESC adapter_desc{};
  if (!platform::hresult_failed(adapter->GetDesc(&adapter_desc))) {
    made.adapter = platform::utf8_from_wide(adapter_desc.Description);
  }

  // Flip model: the desktop compositor takes the frame as it is, without a copy. Windows 10 and
  // later discard the old frame; Windows 8 knows only the sequential form.
  DXGI_SWAP_CHAIN_DESC1 desc{};
  desc.Width = static_cast<UINT>(width);
  desc.Height = static_cast<UINT>(height);
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
  HRESULT swapped = E_FAIL;
  for (const DXGI_SWAP_EFFECT effect :
       {DXGI_SWAP_EFFECT_FLIP_DISCARD, DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL}) {
    desc.SwapEffect = effect;
    swapped = factory->CreateSwapChainForHwnd(made.device.Get(), window, &desc, nullptr, nullptr,
                                              &made.swap_chain);
    if (!platform::hresult_failed(swapped)) {
      break;
    }
  }
  if (platform::hresult_failed(swapped)) {
    return direct3d_failure("no flip-model swap chain could be made on the window", swapped);
  }
  // The window has a fixed size; Alt+Enter must not turn it into a full-screen mode.
  static_cast<void>(factory->MakeWindowAssociation(window, DXGI_MWA_NO_ALT_ENTER));
  made.width = width;
  made.height = height;
  if (Result<void> target = make_target(made); !target) {
    return std::unexpected(std::move(target.error()));
  }
  return made;
}

// Why the back end could not make its objects, where the reason is its shader compiler: ImGui
// says only that it failed, and a missing compiler is the failure a working device leaves.
std::string shader_compiler_trouble() {
  HMODULE compiler = LoadLibraryExW(L"d3dcompiler_47.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (compiler == nullptr) {
    return ": its shader compiler, d3dcompiler_47.dll, could not be loaded: " +
           platform::last_error_text();
  }
  FreeLibrary(compiler);
  return "";
}

class Direct3d11Renderer final : public Renderer {
 public:
  Direct3d11Renderer(GLFWwindow* window, Direct3dDevice kind, Device device)
      : window_(window), kind_(kind), device_(std::move(device)) {}
  ~Direct3d11Renderer() override { stop_back_end(); }

  Result<void> start_back_end() {
    if (!ImGui_ImplDX11_Init(device_.device.Get(), device_.context.Get())) {
      return fail("Dear ImGui's Direct3D 11 back end could not start");
    }
    back_end_started_ = true;
    return {};
  }

  [[nodiscard]] std::string description() const override {
    return std::string("Direct3D 11 (") +
           (kind_ == Direct3dDevice::Hardware ? "hardware" : "WARP") + ", feature level " +
           feature_level_name(device_.level) + ", adapter \"" + device_.adapter + "\")";
  }

  [[nodiscard]] int max_texture_size() const noexcept override {
    return max_texture_side(device_.level);
  }

  Result<void> create_device_objects() override {
    if (!ImGui_ImplDX11_CreateDeviceObjects()) {
      return fail("Dear ImGui's Direct3D 11 back end could not make its shaders and textures" +
                  shader_compiler_trouble());
    }
    return {};
  }

  void new_frame() override {
    follow_window_size();
    ImGui_ImplDX11_NewFrame();
  }

  void render(ImDrawData* draw_data, const float (&background)[3]) override {
    if (!device_.target) {
      return;
    }
    const float colour[4] = {background[0], background[1], background[2], 1.0f};
    ID3D11RenderTargetView* targets[] = {device_.target.Get()};
    device_.context->OMSetRenderTargets(1, targets, nullptr);
    device_.context->ClearRenderTargetView(device_.target.Get(), colour);
    ImGui_ImplDX11_RenderDrawData(draw_data);
  }

  Result<void> present() override {
    const HRESULT shown = device_.swap_chain->Present(1, 0);
    if (shown != DXGI_ERROR_DEVICE_REMOVED && shown != DXGI_ERROR_DEVICE_RESET) {
      // Anything else (an occluded window among them) leaves the device usable for the next frame.
      return {};
    }
    return make_device_again(shown);
  }

 private:
  void stop_back_end() {
    if (back_end_started_) {
      ImGui_ImplDX11_Shutdown();
      back_end_started_ = false;
    }
  }

  // The swap chain's buffers follow the window's client area (a change of display scale resizes
  // the window); a minimised window keeps the old ones.
  void follow_window_size() {
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    if (width <= 0 || height <= 0 || (width == device_.width && height == device_.height)) {
      return;
    }
    device_.context->OMSetRenderTargets(0, nullptr, nullptr);
    device_.target.Reset();
    if (platform::hresult_failed(device_.swap_chain->ResizeBuffers(
            0, static_cast<UINT>(width), static_cast<UINT>(height), DXGI_FORMAT_UNKNOWN, 0))) {
      return;  // drawn at the old size, stretched, until the next frame tries again
    }
    device_.width = width;
    device_.height = height;
    static_cast<void>(make_target(device_));
  }

  // A driver update, a driver crash or a GPU taken away ends the device; everything made on it
  // goes, and a new device of the same kind takes its place. The lost frame is drawn again.
  Result<void> make_device_again(HRESULT lost) {
    const HRESULT reason = device_.device->GetDeviceRemovedReason();
    stop_back_end();
    device_ = Device{};  // one swap chain per window: the old one must go first
    int width = 0, height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    Result<Device> again = make_device(glfwGetWin32Window(window_), kind_, width, height);
    if (!again) {
      return fail("the Direct3D 11 device was lost (" + platform::hresult_text(lost) + ", " +
                      platform::hresult_text(reason) + ") and could not be made again",
                  std::move(again.error()));
    }
    device_ = std::move(*again);
    if (Result<void> started = start_back_end(); !started) {
      return started;
    }
    return create_device_objects();
  }

  GLFWwindow* window_;
  Direct3dDevice kind_;
  Device device_;
  bool back_end_started_ = false;
};

}  // namespace

bool direct3d_exists() noexcept {
  return true;
}

Result<std::unique_ptr<Renderer>> start_direct3d11(GLFWwindow* window, Direct3dDevice kind) {
  int width = 0, height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  Result<Device> device = make_device(glfwGetWin32Window(window), kind, width, height);
  if (!device) {
    return std::unexpected(std::move(device.error()));
  }
  auto renderer = std::make_unique<Direct3d11Renderer>(window, kind, std::move(*device));
  if (Result<void> started = renderer->start_back_end(); !started) {
    return std::unexpected(std::move(started.error()));
  }
  return renderer;
}

}  // namespace wickerloom
