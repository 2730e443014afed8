// escpos_picture: reads a receipt's printer bytes the way the agent does for its pictures.
//   escpos_picture <bytes-file> <paper-mm> <code-page> <out.png>
// prints {"document": <the document read>, "notes": [...], "width": w, "height": h} and writes
// the receipt's picture, for tests that check both against an independent encoder and readers.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "core/os.h"
#include "escpos/reader.h"
#include "spooler/picture/pictures.h"

int main(int argc, char** argv) {
  core::os::prepareStdStreams();
  if (argc != 5) {
    std::fprintf(stderr, "usage: escpos_picture <bytes-file> <paper-mm> <code-page> <out.png>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  const std::string bytes = contents.str();
  const escpos::ReadOptions options{.PaperWidthMM = std::atoi(argv[2]),
                                    .DefaultTable = escpos::codeTableFor(argv[3])};
  const escpos::ReadDocument read = escpos::ReadEscPos(bytes, options);
  auto picture = spooler::DrawReceiptPicture(bytes, options);
  if (!picture) {
    std::fprintf(stderr, "picture: %s\n", picture.error().message.c_str());
    return 1;
  }
  std::ofstream(argv[4], std::ios::binary) << picture->PNG;
  nlohmann::ordered_json out;
  out["document"] = gdi::documentToJSON(read.Doc);
  out["notes"] = read.Notes;
  out["width"] = picture->Width;
  out["height"] = picture->Height;
  // Texts and QR data are the printer's bytes, not always UTF-8 (Latin-1 in a QR code): JSON
  // shows what is not as U+FFFD instead of refusing the whole answer.
  std::cout << out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  return 0;
}
