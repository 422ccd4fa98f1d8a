#include <cstddef>

#include <windows.h>

#include "platform/memory.hpp"

namespace wickerloom::platform {

void* reserve_address_space(std::size_t bytes) noexcept {
  return ::VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS);
}

bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept {
  auto* pages = static_cast<std::byte*>(reservation) + offset;
  if (::VirtualAlloc(pages, bytes, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    return false;
  }
  // Committed memory is only charged, not yet made: each page is made on its first touch. Touch
  // them here, where the caller chose to pay for it, rather than wherever they are first written.
  const std::size_t step = page_size();
  for (std::size_t at = 0; at < bytes; at += step) {
    static_cast<volatile std::byte*>(pages)[at] = std::byte{0};
  }
  return true;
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

void advise_small_pages(void* /*data*/, std::size_t /*bytes*/) noexcept {}

}  // namespace wickerloom::platform
