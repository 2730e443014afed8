// gdi_pages: drives the driver output end to end for the tests that read its pages back.
//   gdi_pages render <out-prefix> <dpi>   draws the test document and a fallback document on an
//                                         in-memory 4 x 6 inch device (page images on Windows,
//                                         one PDF per document on Linux)
//   gdi_pages render-doc <doc.json> <out-prefix> <dpi>
//                                         the same for a print document read from a file
//   gdi_pages render-lines <lines.txt> <paper> <locale> <out-prefix> <dpi>
//                                         the same for the fallback document of text lines
//   gdi_pages print <printer> <doc-name> [doc.json]
//                                         prints the test document (or the one in the file)
//                                         through the printer's driver
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/os.h"
#include "gdi/builtin_docs.h"
#include "spooler/driver/driver_output.h"
#include "tools/gdi_pages/gdi_pages.h"

namespace {

core::Result<std::string> readText(const std::string& path) {
  auto text = core::os::readFile(path);
  if (!text) return core::fail(text.error());
  if (!*text) return core::fail("no file " + path);
  return std::move(**text);
}

core::Result<gdi::Document> readDocument(const std::string& path) {
  auto text = readText(path);
  if (!text) return core::fail(text.error());
  return gdi::parseDocument(*text);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

int fail(const char* what, const core::Error& e) {
  std::fprintf(stderr, "%s: %s\n", what, e.message.c_str());
  return 1;
}

}  // namespace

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
  if (mode == "render-doc" && argc == 5) {
    auto doc = readDocument(argv[2]);
    if (!doc) return fail("render-doc", doc.error());
    if (auto r = spooler::renderToPageFiles(*doc, argv[3], std::atoi(argv[4])); !r)
      return fail("render-doc", r.error());
    return 0;
  }
  if (mode == "render-lines" && argc == 7) {
    auto text = readText(argv[2]);
    if (!text) return fail("render-lines", text.error());
    const gdi::Document doc = gdi::BuildFallbackDocument(splitLines(*text), argv[3], 0, argv[4]);
    if (auto r = spooler::renderToPageFiles(doc, argv[5], std::atoi(argv[6])); !r)
      return fail("render-lines", r.error());
    return 0;
  }
  if (mode == "print" && (argc == 4 || argc == 5)) {
    spooler::WindowsGDISpooler out(argv[2]);
    core::Result<gdi::Document> doc =
        argc == 5 ? readDocument(argv[4]) : gdi::BuildLocalTestDocument(argv[2], "gdi-pages");
    if (!doc) return fail("print", doc.error());
    auto r = out.WriteDocument(argv[3], std::move(*doc));
    if (!r) return fail("print", r.error());
    return 0;
  }
  std::fprintf(stderr,
               "usage: gdi_pages render <out-prefix> <dpi> | render-doc <doc.json> <out-prefix> "
               "<dpi> | render-lines <lines.txt> <paper> <locale> <out-prefix> <dpi> | print "
               "<printer> <doc-name> [doc.json]\n");
  return 2;
}
