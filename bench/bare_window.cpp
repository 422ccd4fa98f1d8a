// The least a GLFW + Dear ImGui program does to show a window like the launcher's: the same
// toolkit, the same size and OpenGL context, ImGui's own built-in font and one panel of text and a
// button. bench/run-frame-bench starts it beside the launcher to see what the launcher adds before
// its first frame; built for Windows, it is the launcher's OpenGL 3 path's counterpart under Wine
// (bare_window_d3d11_windows.cpp is the Direct3D 11 one).
//
// With WICKERLOOM_BENCH_FIRST_FRAME set it prints "first frame <ns>" on standard error once its
// first frame has been handed to the window system (see bare_panel.hpp).

#include <cstdio>

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include "bare_panel.hpp"

int main(int argc, char** argv) {
  const double redraw = bare_window::redraw_interval(argc, argv);
  if (glfwInit() != GLFW_TRUE) {
    std::fprintf(stderr, "GLFW could not start\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
  GLFWwindow* window = glfwCreateWindow(500, 420, "Bare Window", nullptr, nullptr);
  if (window == nullptr) {
    std::fprintf(stderr, "GLFW could not create the window\n");
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 130");

  bool first = true;
  while (glfwWindowShouldClose(window) == GLFW_FALSE) {
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    bare_window::build_panel();
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(0.1f, 0.1f, 0.1f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    if (first) {
      bare_window::report_first_frame();
    }
    first = false;
    if (redraw > 0) {
      glfwWaitEventsTimeout(redraw);
    } else {
      glfwWaitEvents();
    }
  }
  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return 0;
}
