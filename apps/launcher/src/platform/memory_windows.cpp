#include <cstddef>

#include <windows.h>

#include "platform/memory.hpp"

namespace wickerloom::platform {

void* reserve_address_space(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept {
  return ::VirtualAlloc(static_cast<std::byte*>(reservation) + offset, bytes, MEM_COMMIT,
                        PAGE_READWRITE) != nullptr;
}

void release_address_space(void* reservation, std::size_t /*bytes*/) noexcept {
  ::VirtualFree(reservation, 0, MEM_RELEASE);
}

std::size_t page_size() noexcept {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  // Reservations are made in units of the allocation granularity, commits in pages.
  return static_cast<std::size_t>(info.dwPageSize);
}

void advise_large_pages(void* /*data*/, std::size_t /*bytes*/) noexcept {
  // Large pages need a privilege ordinary users lack; the heap manages its own pages here.
}

}  // namespace wickerloom::platform
