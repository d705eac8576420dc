// Writes ventolo's bash completion to the file named by its one argument; the build
// runs it and installs what it wrote.
#include <cstdio>
#include <string>

#include "app/completion.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: ventolo_bash_completion OUTPUT\n", stderr);
    return 2;
  }
  const std::string script = bash_completion_script();
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(script.data(), 1, script.size(), out) == script.size();
  if (std::fclose(out) != 0 || !written) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
