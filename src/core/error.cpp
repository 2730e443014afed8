/*
 * Builds chains of errors by wrapping, and searches them from the outermost inwards.
 */
#include "core/error.h"

namespace core {

Error Error::wrap(std::string_view lead, Error cause) {
  Error e;
  // Must come before the move below, which takes the text out of cause.
  e.message = std::string(lead) + ": " + cause.message;
  e.cause = std::make_shared<const Error>(std::move(cause));
  return e;
}

bool Error::chainHas(std::string_view msg) const {
  for (const Error* e = this; e; e = e->cause.get())
    if (e->message == msg) return true;
  return false;
}

}  // namespace core
