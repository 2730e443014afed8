// A bare cpp-httplib server for bench/webui_status_bench.sh: GET /api/status answers with the
// bytes of a file and the headers of another ("Name: value" lines), as captured from the
// agent's own answer, so the two servers send the same bytes.
// Usage: webui_bare <body file> <headers file>; prints its loopback port.
// Header and body go out in separate writes: without TCP_NODELAY every answer waits for the
// client's delayed ACK.
#define CPPHTTPLIB_TCP_NODELAY true
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string readAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string body = readAll(argv[1]);
  std::vector<std::pair<std::string, std::string>> headers;
  std::istringstream lines(readAll(argv[2]));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    // httplib writes these itself.
    if (name == "Content-Length" || name == "Connection" || name == "Keep-Alive") continue;
    headers.emplace_back(std::move(name), line.substr(line.find_first_not_of(' ', colon + 1)));
  }
  std::string type = "application/json; charset=utf-8";
  httplib::Server svr;
  svr.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
    for (const auto& [name, value] : headers) {
      if (name == "Content-Type")
        type = value;
      else
        res.set_header(name, value);
    }
    res.set_content(body, type);
  });
  const int port = svr.bind_to_any_port("127.0.0.1");
  if (port < 0) return 1;
  std::printf("%d\n", port);
  std::fflush(stdout);
  return svr.listen_after_bind() ? 0 : 1;
}
