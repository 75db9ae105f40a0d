#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "quillmoth " << QUILLMOTH_VERSION << "\n";
    return 0;
  }
  std::cerr << "error: the command line is not available yet\n";
  return 1;
}
