// gdi_pages: drives the driver output end to end for the tests that read its pages back.
//   gdi_pages render <out-prefix> <dpi>   draws the test document and a fallback document on an
//                                         in-memory 4 x 6 inch device (page images on Windows,
//                                         one PDF per document on Linux)
//   gdi_pages print <printer> <doc-name>  prints the test document through the printer's driver
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/os.h"
#include "gdi/builtin_docs.h"
#include "tools/gdi_pages/gdi_pages.h"
#include "spooler/driver/windows_gdi.h"

int main(int argc, char** argv) {
  core::os::prepareStdStreams();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "render" && argc == 4) {
    const std::string prefix = argv[2];
    const int dpi = std::atoi(argv[3]);
    const gdi::Document test = gdi::BuildLocalTestDocument("Memory Device", "gdi-pages");
    const gdi::Document fallback = gdi::BuildFallbackDocument(
        {"Kestrovia Order", "------------", "2 x Coffee beans   24.00", "", "Total 24.00"}, "4x6in",
        102, "en");
    for (auto [doc, name] : {std::pair{&test, "test"}, {&fallback, "fallback"}}) {
      if (auto r = spooler::renderToPageFiles(*doc, prefix + "-" + name, dpi); !r) {
        std::fprintf(stderr, "render %s: %s\n", name, r.error().message.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (mode == "print" && argc == 4) {
    spooler::WindowsGDISpooler out(argv[2]);
    auto r = out.WriteDocument(argv[3], gdi::BuildLocalTestDocument(argv[2], "gdi-pages"));
    if (!r) {
      std::fprintf(stderr, "print: %s\n", r.error().message.c_str());
      return 1;
    }
    return 0;
  }
  std::fprintf(stderr, "usage: gdi_pages render <out-prefix> <dpi> | print <printer> <doc-name>\n");
  return 2;
}
