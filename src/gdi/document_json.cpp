// JSON reading and writing of the print document.
#include "core/json_read.h"
#include "gdi/document.h"

namespace gdi {

namespace {

using core::json::Json;
using core::json::ObjectReader;

}  // namespace

core::Result<IROp> IROpFromJSON(const nlohmann::json& j, core::json::Typing typing) {
  IROp op;
  ObjectReader r(j, "IROp", typing);
  r.field("op", op.Op);
  r.field("text", op.Text);
  r.field("left", op.Left);
  r.field("right", op.Right);
  r.field("align", op.Align);
  r.field("scale", op.Scale);
  r.field("bold", op.Bold);
  r.field("invert", op.Invert);
  r.field("underline", op.Underline);
  r.field("box", op.Box);
  r.field("pattern", op.Pattern);
  r.field("lines", op.Lines);
  r.field("value", op.Value);
  r.field("caption", op.Caption);
  r.field("size", op.Size);
  r.field("url", op.URL);
  r.field("max_width_pct", op.MaxWidthPct);
  r.field("max_height_px", op.MaxHeightPx);
  if (!r.ok()) return core::fail(*r.error());
  return op;
}

core::Result<IRCopy> IRCopyFromJSON(const nlohmann::json& j, core::json::Typing typing) {
  IRCopy c;
  ObjectReader r(j, "IRCopy", typing);
  r.field("copy_index", c.CopyIndex);
  r.list("ops", c.Ops, [typing](const Json& op) { return IROpFromJSON(op, typing); });
  if (!r.ok()) return core::fail(*r.error());
  return c;
}

core::Result<Document> DocumentFromJSON(const nlohmann::json& j, core::json::Typing typing) {
  Document d;
  ObjectReader r(j, "Document", typing);
  r.field("version", d.Version);
  r.field("paper_size", d.PaperSize);
  r.field("paper_width_mm", d.PaperWidthMM);
  r.field("paper_height_mm", d.PaperHeightMM);
  r.field("margin_mm", d.MarginMM);
  r.field("font_size_px", d.FontSizePx);
  r.field("chars_per_line", d.CharsPerLine);
  r.field("locale", d.Locale);
  r.list("copies", d.Copies, [typing](const Json& c) { return IRCopyFromJSON(c, typing); });
  if (!r.ok()) return core::fail(*r.error());
  return d;
}

core::Result<Document> ParseDocument(std::string_view text) {
  auto j = core::json::parse(text);
  if (!j) return core::fail(j.error());
  return DocumentFromJSON(*j);
}

nlohmann::ordered_json IROpToJSON(const IROp& op) {
  nlohmann::ordered_json j;
  j["op"] = op.Op;
  auto str = [&](const char* key, const std::string& v) {
    if (!v.empty()) j[key] = v;
  };
  auto flag = [&](const char* key, bool v) {
    if (v) j[key] = true;
  };
  auto num = [&](const char* key, int64_t v) {
    if (v != 0) j[key] = v;
  };
  str("text", op.Text);
  str("left", op.Left);
  str("right", op.Right);
  str("align", op.Align);
  str("scale", op.Scale);
  flag("bold", op.Bold);
  flag("invert", op.Invert);
  flag("underline", op.Underline);
  flag("box", op.Box);
  str("pattern", op.Pattern);
  num("lines", op.Lines);
  str("value", op.Value);
  str("caption", op.Caption);
  str("size", op.Size);
  str("url", op.URL);
  num("max_width_pct", op.MaxWidthPct);
  num("max_height_px", op.MaxHeightPx);
  return j;
}

nlohmann::ordered_json IRCopyToJSON(const IRCopy& c) {
  nlohmann::ordered_json j;
  j["copy_index"] = c.CopyIndex;
  j["ops"] = nlohmann::ordered_json::array();
  for (const auto& op : c.Ops) j["ops"].push_back(IROpToJSON(op));
  return j;
}

nlohmann::ordered_json DocumentToJSON(const Document& d) {
  nlohmann::ordered_json j;
  j["version"] = d.Version;
  j["paper_size"] = d.PaperSize;
  j["paper_width_mm"] = d.PaperWidthMM;
  j["paper_height_mm"] = d.PaperHeightMM;
  j["margin_mm"] = d.MarginMM;
  j["font_size_px"] = d.FontSizePx;
  j["chars_per_line"] = d.CharsPerLine;
  j["locale"] = d.Locale;
  j["copies"] = nlohmann::ordered_json::array();
  for (const auto& c : d.Copies) j["copies"].push_back(IRCopyToJSON(c));
  return j;
}

}  // namespace gdi
