#pragma once

// Address space for one growing buffer: reserved whole up front, so the buffer never moves, and
// made usable (committed) piece by piece as it fills. Nothing is copied as it grows, and memory
// not yet committed costs nothing.

#include <cstddef>

namespace wickerloom::platform {

void* reserve_address_space(std::size_t bytes) noexcept;  // nullptr when refused
// Makes [offset, offset + bytes) of a reservation usable; both page-aligned. Where the system
// allows it the pages are made resident at once, which is much cheaper than faulting them in
// one by one while the buffer fills.
bool commit_pages(void* reservation, std::size_t offset, std::size_t bytes) noexcept;
void release_address_space(void* reservation, std::size_t bytes) noexcept;
std::size_t page_size() noexcept;

// Asks for large pages behind [data, data + bytes): a first write to each small page can cost
// microseconds, which for buffers of hundreds of megabytes outweighs the work done in them.
// Advice only; hosts without it do nothing.
void advise_large_pages(void* data, std::size_t bytes) noexcept;

// Takes that advice back for [data, data + bytes): small pages from now on. Where the system has
// to compact memory to find a large page, making one can take far longer than many small ones.
void advise_small_pages(void* data, std::size_t bytes) noexcept;

}  // namespace wickerloom::platform
