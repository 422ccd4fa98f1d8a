#include <stdlib.h>

#include "support/environment.hpp"

namespace wickerloom::test {
namespace {

// Windows on ARM64 keeps the thread's TEB in x18 and reserves the register for it. The ARM64
// Wine the suite runs under here builds its own DLLs as Linux code, where x18 is a scratch
// register: its _putenv_s returns with x18 cleared, and the caller's next thread-local access
// faults. Putting the value back is a no-op on Windows, where x18 never changes in a thread.
class TebRegisterKeeper {
 public:
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
  TebRegisterKeeper() {
    asm volatile("mov %0, x18" : "=r"(teb_));
  }
  ~TebRegisterKeeper() {
    asm volatile("mov x18, %0" : : "r"(teb_));
  }
  TebRegisterKeeper(const TebRegisterKeeper&) = delete;
  TebRegisterKeeper& operator=(const TebRegisterKeeper&) = delete;

 private:
  void* teb_ = nullptr;
#endif
};

}  // namespace

// The C runtime's copy of the environment is the one getenv, and the libraries that read their
// settings with it (curl's proxy variables), see. An empty value removes the variable there.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
  [[maybe_unused]] const TebRegisterKeeper keeper;
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
}

}  // namespace wickerloom::test
