#include <cstddef>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "platform/memory.hpp"

namespace wickerloom::platform {

namespace {

constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;

}  // namespace

void* reserve_address_space(std::size_t bytes) noexcept {
  // The kernel backs only whole, aligned 2 MiB stretches with a large page. A reservation that
  // starts between two of them leaves every commit's last stretch split between committed and
  // not: its small pages are faulted in one by one, and on a virtual machine each such fault
  // costs as much as receiving the page. Reserving a large page more than asked and giving back
  // the ends puts every stretch on the boundary.
  const std::size_t padded = bytes + kLargePage;
  if (padded < bytes) {
    return nullptr;
  }
  void* mapped =
      ::mmap(nullptr, padded, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargePage - 1) & ~(kLargePage - 1);
  if (aligned > start) {
    ::munmap(mapped, aligned - start);
  }
  if (const std::uintptr_t tail = start + padded - (aligned + bytes); tail > 0) {
    ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  }
  void* base = reinterpret_cast<void*>(aligned);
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

void advise_small_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_NOHUGEPAGE
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = start & ~(kLargePage - 1);
  ::madvise(reinterpret_cast<void*>(first), start + bytes - first, MADV_NOHUGEPAGE);
#else
  static_cast<void>(data);
  static_cast<void>(bytes);
#endif
}

}  // namespace wickerloom::platform
