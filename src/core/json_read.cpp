#include "core/json_read.h"

#include <limits>

#include "core/text.h"

namespace core::json {

Result<Json> parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    if (startsWith(msg, "[json.exception.")) {
      auto close = msg.find("] ");
      if (close != std::string::npos) msg = msg.substr(close + 2);
    }
    if (trim(text).empty()) msg = "unexpected end of JSON input";
    return fail(msg);
  }
}

std::string typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number " + v.dump();
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "value";
  }
}

Error typeMismatch(std::string_view record, std::string_view key, const Json& got,
                   std::string_view want) {
  return Error("json: cannot unmarshal " + typeName(got) + " into field " + std::string(record) +
               "." + std::string(key) + " of type " + std::string(want));
}

ObjectReader::ObjectReader(const Json& value, std::string record)
    : value_(value), record_(std::move(record)) {
  if (!value_.is_object() && !value_.is_null())
    error_ = Error("json: cannot unmarshal " + typeName(value_) + " into value of type " +
                   record_);
}

const Json* ObjectReader::find(std::string_view key) const {
  if (!value_.is_object()) return nullptr;
  auto exact = value_.find(std::string(key));
  if (exact != value_.end()) return exact->is_null() ? nullptr : &*exact;
  for (auto it = value_.begin(); it != value_.end(); ++it)
    if (equalFold(it.key(), key)) return it->is_null() ? nullptr : &*it;
  return nullptr;
}

bool ObjectReader::typeError(std::string_view key, const Json& v, std::string_view want) {
  setError(typeMismatch(record_, key, v, want));
  return false;
}

void ObjectReader::setError(Error e) {
  if (!error_) error_ = std::move(e);
}

void ObjectReader::field(std::string_view key, std::string& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  if (!v->is_string()) return (void)typeError(key, *v, "string");
  out = v->get<std::string>();
}

void ObjectReader::field(std::string_view key, int64_t& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  if (v->is_number_unsigned()) {  // checked first: nlohmann counts it as an integer too
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return (void)typeError(key, *v, "int64");
    out = static_cast<int64_t>(u);
  } else if (v->is_number_integer()) {
    out = v->get<int64_t>();
  } else {
    typeError(key, *v, "int64");
  }
}

void ObjectReader::field(std::string_view key, int& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  int64_t wide = 0;
  field(key, wide);
  if (error_) return;
  if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
    return (void)typeError(key, *v, "int");
  out = static_cast<int>(wide);
}

void ObjectReader::field(std::string_view key, bool& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  if (!v->is_boolean()) return (void)typeError(key, *v, "bool");
  out = v->get<bool>();
}

void ObjectReader::field(std::string_view key, double& out) {
  if (error_) return;
  const Json* v = find(key);
  if (!v) return;
  if (!v->is_number()) return (void)typeError(key, *v, "float64");
  out = v->get<double>();
}

}  // namespace core::json
