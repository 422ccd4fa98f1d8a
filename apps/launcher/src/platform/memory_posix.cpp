#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/memory.hpp"

namespace wickerloom::platform {

void* reserve_address_space(std::size_t bytes) noexcept {
  void* base =
      ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) {
    return nullptr;
  }
#ifdef MADV_HUGEPAGE
  // Large pages: a first write to each small page can cost microseconds, which for a payload of
  // hundreds of megabytes adds up to more than the transfer itself. Advice only; may be refused.
  ::madvise(base, bytes, MADV_HUGEPAGE);
#endif
  return base;
}

bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept {
  void* pages = static_cast<std::byte*>(reservation) + offset;
  if (::mprotect(pages, bytes, PROT_READ | PROT_WRITE) != 0) {
    return false;
  }
#ifdef MADV_POPULATE_WRITE
  // Kernels before 5.14 refuse the advice; the pages then fault in as they are written.
  ::madvise(pages, bytes, MADV_POPULATE_WRITE);
#endif
  return true;
}

void release_address_space(void* reservation, std::size_t bytes) noexcept {
  ::munmap(reservation, bytes);
}

std::size_t page_size() noexcept {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

void advise_large_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kLargePage - 1);
  if (last > first) {
    ::madvise(reinterpret_cast<void*>(first), static_cast<std::size_t>(last - first),
              MADV_HUGEPAGE);
  }
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

}  // namespace wickerloom::platform
