// Lenient reading of JSON from outside (configuration file, store answers, pairing codes):
// keys match exactly first, then regardless of letter case; unknown keys are ignored; a
// missing key or a JSON null keeps the default; a value of the wrong JSON type is an error
// that names the field.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace core::json {

using Json = nlohmann::json;

// Parses text; errors carry the parser's message without the library's "[json.exception…]" tag.
Result<Json> parse(std::string_view text);

// How strictly value types are taken.
enum class Typing {
  Exact,  // a value of another JSON type is an error
  // As PHP programs write JSON, read as PHP means it: a number may come as a decimal text
  // ("10", "2.5"), a fraction where a whole number belongs is rounded (half away from
  // zero, as PHP's round), a number where text belongs is its text, 0/1 and "0"/"1" are
  // flags, an object whose keys are all whole numbers is a list in key order (what PHP
  // writes for an array with gaps), and an empty value comes as false or [] (PHP's empty
  // map) and reads like a missing key. What is still of the wrong type is an error in
  // plain words that a sentence can start with "the store sent": "the field margin_mm as
  // the text "wide" (not a whole number)".
  Php,
};

// Reads fields of one JSON object into variables. The first error is kept and later reads
// are skipped, so a record is read with a run of field() calls and one error() check.
class ObjectReader {
 public:
  // record: the record's name used in messages (for example "Config").
  ObjectReader(const Json& value, std::string record, Typing typing = Typing::Exact);

  // nullptr when missing or null (and, with Typing::Php, when false or []).
  const Json* find(std::string_view key) const;
  Typing typing() const { return typing_; }

  void field(std::string_view key, std::string& out);
  void field(std::string_view key, int64_t& out);
  void field(std::string_view key, int& out);
  void field(std::string_view key, bool& out);
  void field(std::string_view key, double& out);
  // A list of texts; a null element reads as an empty text, like a missing field.
  void field(std::string_view key, std::vector<std::string>& out);

  // Reads the array under key one element at a time with readOne (const Json& ->
  // Result<T>); missing or null keeps out as it is. typeName names the list in messages.
  template <typename T, typename ReadOne>
  void list(std::string_view key, std::vector<T>& out, ReadOne readOne,
            std::string_view typeName = "array") {
    if (error_) return;
    const Json* v = find(key);
    if (!v) return;
    auto elements = listElements(*v);
    if (!elements) return (void)typeError(key, *v, typeName);
    std::vector<T> items;
    for (const Json* item : *elements) {
      auto one = readOne(*item);
      if (!one) return setError(one.error());
      items.push_back(std::move(*one));
    }
    out = std::move(items);
  }

  // Records an error found by the caller (for nested values) unless one is already kept.
  void setError(Error e);
  bool ok() const { return !error_; }
  const std::optional<Error>& error() const { return error_; }

 private:
  bool typeError(std::string_view key, const Json& v, std::string_view want);
  // The elements of a list value: an array, or with Typing::Php an object whose keys are
  // all whole numbers, in key order. nullopt for anything else.
  std::optional<std::vector<const Json*>> listElements(const Json& v) const;

  const Json& value_;
  std::string record_;
  Typing typing_;
  std::optional<Error> error_;
};

// With Typing::Php: false and [] stand for "no value".
bool phpEmpty(const Json& v);

// The JSON type name used in messages ("string", "number", "bool", "array", "object").
std::string typeName(const Json& v);

// Message for a value of the wrong type: json: cannot unmarshal <got> into field <record>.<key>
// of type <want>; with Typing::Php the plain form: the field <key> as <got> (not <want>).
Error typeMismatch(std::string_view record, std::string_view key, const Json& got,
                   std::string_view want, Typing typing = Typing::Exact);

}  // namespace core::json
