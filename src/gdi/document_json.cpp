// JSON reading and writing of the print document.
#include "core/json_fields.h"
#include "gdi/document.h"

namespace gdi {

namespace {

using core::json::field;
using core::json::listField;

// An operation is written with "op" and only the other members that are set.
constexpr unsigned kAlwaysWritten = 1;

// Both irOpFromJSON and irOpToJSON walk this table, so one row serves both directions and the row
// order is the key order of the output. IROp::Mono has no row: it is not written, and an operation
// read from JSON keeps it false.
constexpr core::json::Field<IROp> kOpFields[] = {
    field<&IROp::Op>("op", kAlwaysWritten),
    field<&IROp::Text>("text"),
    field<&IROp::Left>("left"),
    field<&IROp::Right>("right"),
    field<&IROp::Align>("align"),
    field<&IROp::Scale>("scale"),
    field<&IROp::Bold>("bold"),
    field<&IROp::Invert>("invert"),
    field<&IROp::Underline>("underline"),
    field<&IROp::Box>("box"),
    field<&IROp::Pattern>("pattern"),
    field<&IROp::Lines>("lines"),
    field<&IROp::Value>("value"),
    field<&IROp::Caption>("caption"),
    field<&IROp::Size>("size"),
    field<&IROp::Level>("level"),
    field<&IROp::URL>("url"),
    field<&IROp::MaxWidthPct>("max_width_pct"),
    field<&IROp::MaxHeightPx>("max_height_px"),
};

constexpr core::json::Field<IRCopy> kCopyFields[] = {
    field<&IRCopy::CopyIndex>("copy_index"),
    listField<&IRCopy::Ops, &irOpFromJSON, &irOpToJSON>("ops"),
};

// Values travel raw in both directions. A missing width reads as 0, and Normalize, which nothing
// here calls, is what turns 0 into a real size.
constexpr core::json::Field<Document> kDocumentFields[] = {
    field<&Document::Version>("version"),
    field<&Document::PaperSize>("paper_size"),
    field<&Document::PaperWidthMM>("paper_width_mm"),
    field<&Document::PaperHeightMM>("paper_height_mm"),
    field<&Document::MarginMM>("margin_mm"),
    field<&Document::FontSizePx>("font_size_px"),
    field<&Document::CharsPerLine>("chars_per_line"),
    field<&Document::Locale>("locale"),
    listField<&Document::Copies, &irCopyFromJSON, &irCopyToJSON>("copies"),
};

}  // namespace

// The name string ends up in error messages, so a wrong type reads as "IROp.bold"; the tests
// compare that text in full.
core::Result<IROp> irOpFromJSON(const nlohmann::json& j, core::json::Typing typing) {
  return core::json::readRecord<IROp>(j, "IROp", kOpFields, {}, typing);
}

core::Result<IRCopy> irCopyFromJSON(const nlohmann::json& j, core::json::Typing typing) {
  return core::json::readRecord<IRCopy>(j, "IRCopy", kCopyFields, {}, typing);
}

core::Result<Document> documentFromJSON(const nlohmann::json& j, core::json::Typing typing) {
  return core::json::readRecord<Document>(j, "Document", kDocumentFields, {}, typing);
}

// Uses the default Exact typing, so a caller that needs Php typing has to parse the text itself
// and call documentFromJSON.
core::Result<Document> parseDocument(std::string_view text) {
  auto j = core::json::parse(text);
  if (!j) return core::fail(j.error());
  return documentFromJSON(*j);
}

nlohmann::ordered_json irOpToJSON(const IROp& op) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  // An empty Op is still written, while the other members are left out when empty, false or zero.
  // Lines of -1 counts as set and is written.
  for (const auto& f : kOpFields)
    if (f.has(kAlwaysWritten) || f.isSet(op)) f.write(j, op);
  return j;
}

nlohmann::ordered_json irCopyToJSON(const IRCopy& c) {
  return core::json::writeRecord<IRCopy>(c, kCopyFields);
}

nlohmann::ordered_json documentToJSON(const Document& d) {
  return core::json::writeRecord<Document>(d, kDocumentFields);
}

}  // namespace gdi
