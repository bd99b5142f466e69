// Naming of exceptions in error reports.
#include "common/Exceptions.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

// Our own exceptions report their ClassName; any other type gets its demangled typeid name, or the
// raw mangled name when demangling fails. The unique_ptr frees the demangler's buffer with
// std::free.
std::string ExceptionClassName(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->ClassName();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(e).name());
}

std::string ExceptionText(const std::exception& e) {
  return ExceptionClassName(e) + " Exception: " + e.what();
}
