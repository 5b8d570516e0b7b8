// hello.cpp - a C++ program built against an installed VELK through its C++ interface: it
// includes <velk.hpp> from the installed header folder and links the installed shared
// library. Writes one page to the path given and prints the library version.
#include <cstdio>

#include <velk.hpp>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hello OUTPUT.pdf\n");
    return 2;
  }
  velk::Document doc;
  if (!doc || doc.StartPage() == nullptr ||
      !velk::Ok(doc.EmitText("Hello from an installed VELK")) || !velk::Ok(doc.EndPage())) {
    std::fprintf(stderr, "hello: cannot build the document\n");
    return 1;
  }
  if (const velk::Result r = doc.WriteFile(argv[1]); !velk::Ok(r)) {
    std::fprintf(stderr, "hello: cannot write %s: %s\n", argv[1], velk::Describe(r));
    return 1;
  }
  std::printf("velk %s\n", VELK_VERSION_STRING);
  return 0;
}
