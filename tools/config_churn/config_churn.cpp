// Test program: saves the configuration at path argv[1] over and over until killed, so that
// a test can kill it at arbitrary moments and check the file is always whole.
#include <cstdio>

#include "config/config.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  auto store = config::Store::Load(argv[1]);
  if (!store) {
    std::fprintf(stderr, "%s\n", store.error().message.c_str());
    return 1;
  }
  config::Config c = (*store)->Get();
  c.StoreURL = "https://shop.test";
  c.AuthToken = "churn-token";
  for (long i = 0;; ++i) {
    c.LANHost = std::string(static_cast<size_t>(i % 200), 'h');
    c.LANPort = 1 + i % 65535;
    if (!(*store)->Update(c)) return 1;
    if (i == 0) {
      std::puts("saving");
      std::fflush(stdout);
    }
  }
}
