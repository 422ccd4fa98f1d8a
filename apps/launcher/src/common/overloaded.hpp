#pragma once

namespace wickerloom {

// Combines lambdas into one visitor for std::visit.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};

// Clang does not yet deduce the lambdas' types from the aggregate's initialiser on its own.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace wickerloom
