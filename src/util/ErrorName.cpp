/*
 * Turns an exception's dynamic type into a short, readable class name.
 */
#include "util/ErrorName.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace korvid::util {

std::string ErrorClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : mangled;
  // Template arguments are cut before the namespace, so "a::T<b::c>" gives "a::T" and then "T".
  name = name.substr(0, name.find_first_of("<["));
  std::size_t colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

}  // namespace korvid::util
