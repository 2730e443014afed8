#include <cstddef>
#include <cstdint>
#include <string_view>

#include "escpos/reader.h"

// Any bytes a printer could be sent: the reader must finish, stay within its bounds and give
// a document the planner takes. The first byte picks the roll and the starting table.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const escpos::ReadOptions options{
      .PaperWidthMM = (data[0] & 1) ? 58 : 80,
      .DefaultTable = (data[0] & 2) ? escpos::CodeTable::GB18030 : escpos::CodeTable::Utf8};
  std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const escpos::ReadDocument r = escpos::ReadEscPos(bytes, options);
  if (r.Doc.Copies.size() != 1) __builtin_trap();
  const auto& ops = r.Doc.Copies[0].Ops;
  if (ops.size() > escpos::kMaxOps + 1) __builtin_trap();
  int64_t dots = 0;
  for (const auto& p : r.Pictures) {
    if (!p || p->Width < 1 || p->Width > escpos::kMaxPictureWidthDots || p->Height < 1)
      __builtin_trap();
    if (p->Pixels.size() != static_cast<size_t>(p->Stride * p->Height)) __builtin_trap();
    dots += p->Width * p->Height;
  }
  if (dots > escpos::kMaxPictureDots) __builtin_trap();
  // Every picture an operation names is there.
  auto load = r.Loader();
  for (const auto& op : ops)
    if (op.Op == "image" && !load(op.URL)) __builtin_trap();
  return 0;
}
