// A record's JSON keys written once: a table of fields, each a key and a member, that the
// record's reader, its writer and every other view of it (the web UI's safe copy, its save
// request) walk in the table's order. Reading goes through ObjectReader, so it stays lenient.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json_read.h"

namespace core::json {

using OrderedJson = nlohmann::ordered_json;

template <typename Record>
struct Field {
  std::string_view key;
  unsigned tags = 0;  // marks the record's own code gives its fields (a secret, ...)
  void (*readInto)(ObjectReader& r, std::string_view key, Record& rec) = nullptr;
  void (*writeFrom)(OrderedJson& j, std::string_view key, const Record& rec) = nullptr;
  bool (*isSetIn)(const Record& rec) = nullptr;

  void read(ObjectReader& r, Record& rec) const { readInto(r, key, rec); }
  void write(OrderedJson& j, const Record& rec) const { writeFrom(j, key, rec); }
  // Not empty, false or zero.
  bool isSet(const Record& rec) const { return isSetIn(rec); }
  bool has(unsigned tag) const { return (tags & tag) != 0; }
};

namespace detail {
template <typename M>
struct MemberOf;
template <typename R, typename T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};
template <auto Member>
using RecordOf = typename MemberOf<decltype(Member)>::Record;
}  // namespace detail

// A text, integer or flag member.
template <auto Member>
constexpr Field<detail::RecordOf<Member>> field(std::string_view key, unsigned tags = 0) {
  using R = detail::RecordOf<Member>;
  using T = typename detail::MemberOf<decltype(Member)>::Type;
  return {key, tags, [](ObjectReader& r, std::string_view k, R& rec) { r.field(k, rec.*Member); },
          [](OrderedJson& j, std::string_view k, const R& rec) { j[std::string(k)] = rec.*Member; },
          [](const R& rec) { return rec.*Member != T{}; }};
}

// A list of nested records, each read with ReadOne (const Json&, Typing -> Result<T>; the
// typing of the enclosing record) and written with WriteOne (const T& -> OrderedJson).
// Written as an array even when empty.
template <auto Member, auto ReadOne, auto WriteOne>
constexpr Field<detail::RecordOf<Member>> listField(std::string_view key, unsigned tags = 0) {
  using R = detail::RecordOf<Member>;
  return {key, tags,
          [](ObjectReader& r, std::string_view k, R& rec) {
            r.list(k, rec.*Member,
                   [typing = r.typing()](const Json& v) { return ReadOne(v, typing); });
          },
          [](OrderedJson& j, std::string_view k, const R& rec) {
            OrderedJson list = OrderedJson::array();
            for (const auto& item : rec.*Member) list.push_back(WriteOne(item));
            j[std::string(k)] = std::move(list);
          },
          [](const R& rec) { return !(rec.*Member).empty(); }};
}

// Reads every field of the table into rec (missing keys keep rec's values); the first error
// names the record.
template <typename R>
Result<R> readRecord(const Json& j, std::string record, std::span<const Field<R>> fields,
                     R rec = R{}, Typing typing = Typing::Exact) {
  ObjectReader r(j, std::move(record), typing);
  for (const Field<R>& f : fields) f.read(r, rec);
  if (!r.ok()) return fail(*r.error());
  return rec;
}

// Every field of the table, in its order.
template <typename R>
OrderedJson writeRecord(const R& rec, std::span<const Field<R>> fields) {
  OrderedJson j = OrderedJson::object();
  for (const Field<R>& f : fields) f.write(j, rec);
  return j;
}

}  // namespace core::json
