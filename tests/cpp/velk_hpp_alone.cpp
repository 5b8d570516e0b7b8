// velk.hpp included alone, before anything else, in a translation unit of its own: it must
// bring everything it uses. Built with -std=c++17 -Wall -Wextra -pedantic -Werror.
#include "velk.hpp"

// Something of each kind the header declares, so that its templates and inline functions
// are instantiated here.
bool VelkHppAloneOk() {
  velk::Document doc;
  velk::Document other(std::move(doc));
  return velk::Ok(other.AppendData(std::string_view("x"))) && velk::Describe(velk::Result::kOk);
}
